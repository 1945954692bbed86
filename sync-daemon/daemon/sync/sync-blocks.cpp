// Jobs on a library's files and blocks: the clean-up of blocks a synced
// library no longer needs, and the release of files whose update or
// removal waited because another program held them.
#include "sync-mgr.h"

#include "block-mgr.h"
#include "branch-mgr.h"
#include "checkout-files.h"
#include "crypt.h"
#include "filelock-mgr.h"
#include "fs-mgr.h"
#include "index.h"
#include "job-mgr.h"
#include "log.h"
#include "lumivar-session.h"
#include "office-lock.h"
#include "repo-mgr.h"
#include "sync-mgr-priv.h"
#include "sync-status.h"
#include "utils.h"
#include "wt-fileops.h"

#include <errno.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <unordered_set>
#include <vector>

#undef DEBUG_FLAG
#define DEBUG_FLAG LUMIVAR_DEBUG_SYNC

namespace {

/* The paths of a record set, so that records can be removed while walking. */
std::vector<std::string> record_paths (LockedFileSet *fset)
{
    std::vector<std::string> paths;
    GHashTableIter iter;
    gpointer key;
    g_hash_table_iter_init (&iter, fset->locked_files);
    while (g_hash_table_iter_next (&iter, &key, nullptr))
        paths.emplace_back (static_cast<const char *> (key));
    return paths;
}

/* ----------------------------------------------------- block clean-up */

struct BlocksJob {
    // The repo reference is taken in schedule_remove_repo_blocks and dropped in
    // remove_repo_blocks_done. repo_id is an owned copy for the worker thread. serial goes with
    // the id to sync_mgr_find_task, so the finishing step looks the task up by both.
    LumvSyncManager *mgr;
    LumvRepo *repo;
    std::string repo_id;
    guint serial;
};

// Only collects ids and returns TRUE so the walk continues. Blocks are removed only after the
// whole store has been walked.
gboolean collect_block (const char *store_id, int version, const char *block_id, void *data)
{
    static_cast<std::vector<std::string> *> (data)->emplace_back (block_id);
    return TRUE;
}

// Runs on a job thread. Each return path hands back the same job pointer that
// remove_repo_blocks_done later casts back to a BlocksJob.
void *remove_repo_blocks (void *data)
{
    BlocksJob *job = static_cast<BlocksJob *> (data);
    LumivarSession *session = lumv;
    const char *id = job->repo_id.c_str ();

    /* Files held back by a program still need their blocks. */
    std::unordered_set<std::string> keep;
    LockedFileSet *fset = lumv_locked_file_set_new (session->repo_mgr, id);
    GHashTableIter iter;
    gpointer value;
    g_hash_table_iter_init (&iter, fset->locked_files);
    while (g_hash_table_iter_next (&iter, nullptr, &value)) {
        LockedFile *lf = static_cast<LockedFile *> (value);
        // Only pending "update" records keep blocks. A "delete" record writes no file content, so
        // it needs none.
        if (g_strcmp0 (lf->operation, "update") != 0)
            continue;
        LumvFile *file = lumv_fs_manager_get_file (session->fs_mgr, id, 1, lf->file_id);
        // A file that cannot be loaded adds nothing to `keep`, so its blocks may be deleted
        // further down.
        if (!file) {
            g_warning ("Failed to find file %s in repo %.8s.\n", lf->file_id, id);
            continue;
        }
        // A set, so a block shared by several held-back files is kept once and looked up in
        // constant time.
        for (guint32 i = 0; i < file->n_blocks; i++)
            keep.insert (file->blk_sha1s[i]);
        lumv_file_unref (file);
    }
    lumv_locked_file_set_free (fset);

    /* Deleting thousands of block files takes seconds on a disk: the
     * store is emptied in one step and its old folder deleted in the
     * background, so that the run ends now and the next commit writes
     * into an empty store. */
    if (keep.empty ()) {
        // If retiring the whole store fails, the store is removed directly instead. Either way no
        // blocks are kept.
        if (lumv_block_manager_retire_store (session->block_mgr, id) < 0)
            lumv_block_manager_remove_store (session->block_mgr, id);
        return job;
    }
    std::vector<std::string> blocks;
    lumv_block_manager_foreach_block (session->block_mgr, id, job->repo->version, collect_block,
                                      &blocks);
    // Example: the store holds blocks A, B and C, and a held-back update needs B. Then A and C are
    // removed and B stays.
    for (const std::string &block : blocks)
        if (!keep.count (block))
            lumv_block_manager_remove_block (session->block_mgr, id, job->repo->version,
                                             block.c_str ());
    return job;
}

// The task may be gone by now; then only the repo reference and the job are released. A cancel
// requested during the clean-up ends the task as CANCELED; otherwise it ends as SYNCHRONIZED.
void remove_repo_blocks_done (void *data)
{
    BlocksJob *job = static_cast<BlocksJob *> (data);
    LumvSyncTask *task = sync_mgr_find_task (job->mgr, job->repo_id.c_str (), job->serial);
    if (task)
        transition_sync_state (task, sync_task_state (task) == SYNC_STATE_CANCEL_PENDING
                                         ? SYNC_STATE_CANCELED
                                         : SYNC_STATE_SYNCHRONIZED);
    lumv_repo_unref (job->repo);
    delete job;
}

/* ------------------------------------------- release of locked files */

struct LockedFilesJob {
    // Holds a repo reference from schedule_check_locked_files until check_locked_files_done, plus
    // an owned copy of the id for the job thread.
    LumvSyncManager *mgr;
    LumvRepo *repo;
    std::string repo_id;
};

/* Applies one "update" record; TRUE when the record is done with. */
gboolean handle_update_locked_file (LumvSyncManager *mgr, LumvRepo *repo, IndexState *istate,
                                    const char *path, LockedFile *lf, gboolean locked_on_server,
                                    CheckoutBlockAux *aux)
{
    // TRUE also covers a path with no index entry, since nothing can be written for it. FALSE (a
    // stat error, no master branch, or a failed checkout) keeps the record for the next check.
    LumivarSession *session = lumv;
    lumivar_debug ("Update previously locked file %s in repo %.8s.\n", path, repo->id);

    CacheEntry *ce = index_lookup_name (istate, path, (int)strlen (path), FALSE);
    if (!ce) {
        g_warning ("Cache entry for %s in repo %s(%.8s) is not found when update locked file.\n",
                   path, sync_repo_name (repo), repo->id);
        return TRUE;
    }

    const char *worktree = lumv_repo_get_text (&repo->worktree);
    std::string full = std::string (worktree) + "/" + path;
    LumvStat st;
    gboolean exists = lumv_fs_stat (session->fs, full.c_str (), &st) == 0;
    // A missing file is not an error: the new version is written as a fresh file. Any other stat
    // failure leaves the record for a later try.
    if (!exists && errno != ENOENT) {
        g_warning ("Failed to stat %s: %s.\n", full.c_str (), strerror (errno));
        return FALSE;
    }
    LumvBranch *master = lumv_branch_manager_get_branch (session->branch_mgr, repo->id, "master");
    if (!master) {
        g_warning ("No master branch found for repo %s(%.8s).\n", sync_repo_name (repo), repo->id);
        return FALSE;
    }

    // 41 bytes hold the 40 hex characters of the 20-byte index SHA-1 plus the terminating NUL.
    char file_id[41];
    rawdata_to_hex (ce->sha1, file_id, 20);
    LumvCrypt *crypt = nullptr;
    if (repo->encrypted) {
        unsigned char key[32], iv[16];
        lumv_repo_get_enc_key (repo, key, iv);
        crypt = lumv_crypt_new (repo->enc_version, key, iv);
        // The raw key is cleared from the stack right after lumv_crypt_new has used it.
        memset (key, 0, sizeof (key));
    }
    const char *username = lumv_repo_get_text (&repo->username);
    // The username is passed to the checkout when it is set; otherwise the email is.
    const char *email = username ? username : lumv_repo_get_text (&repo->email);
    // A conflict is forced when the file on disk changed since it was held back. For example, an
    // old_mtime of 1000 against a disk mtime of 1200 forces it. A missing file never forces one.
    gboolean force_conflict = exists && (gint64)st.st_mtime != lf->old_mtime;
    gboolean conflicted = FALSE;

    /* A file locked on the server by someone else is read-only on disk;
     * the new version is written all the same and marked again. */
    LumvFilelockManager *locks = session->filelock_mgr;
    // The unlock comes before the write and the relock after it, whatever the checkout returns.
    if (locked_on_server)
        lumv_filelock_manager_unlock_wt_file (locks, repo->id, path);
    int ret = checkout_file_with_block_fetch (
        repo, file_id, full.c_str (), ce->ce_mode, (gint64)ce->ce_mtime_sec, crypt, path,
        master->commit_id, force_conflict, &conflicted, email, aux);
    if (locked_on_server)
        lumv_filelock_manager_lock_wt_file (locks, repo->id, path);
    lumv_crypt_free (crypt);
    lumv_branch_unref (master);

    /* The record and the blocks stay until the file could be written: the
     * next check tries again. */
    if (ret < 0) {
        g_warning ("Failed to checkout previously locked file %s in repo %s(%.8s).\n", path,
                   sync_repo_name (repo), repo->id);
        return FALSE;
    }
    lumv_path_status_update (lumv->path_status, repo->id, path, (int)ce->ce_mode,
                             SYNC_STATUS_SYNCED, TRUE);

    // After a successful write the file's blocks are deleted, since they were kept only for this
    // held-back file.
    LumvFile *file = lumv_fs_manager_get_file (session->fs_mgr, repo->id, repo->version, file_id);
    if (file) {
        for (guint32 i = 0; i < file->n_blocks; i++)
            lumv_block_manager_remove_block (session->block_mgr, repo->id, repo->version,
                                             file->blk_sha1s[i]);
        lumv_file_unref (file);
    }
    return TRUE;
}

/* Applies one "delete" record; the record is always done with. */
void handle_delete_locked_file (LumvRepo *repo, const char *path, LockedFile *lf)
{
    // The record is always dropped. Only a regular file whose mtime still equals old_mtime is
    // unlinked, and a path that is already gone is skipped silently.
    lumivar_debug ("Delete previously locked file %s in repo %.8s.\n", path, repo->id);
    std::string full = std::string (lumv_repo_get_text (&repo->worktree)) + "/" + path;
    LumvStat st;
    if (lumv_fs_stat (lumv->fs, full.c_str (), &st) < 0) {
        if (errno != ENOENT)
            g_warning ("Failed to stat %s: %s.\n", full.c_str (), strerror (errno));
        return;
    }
    /* Changed since: the user's version stays. */
    if (S_ISREG (st.st_mode) && (gint64)st.st_mtime == lf->old_mtime)
        lumv_fs_unlink (lumv->fs, full.c_str ());
}

// Walks every pending record of the repo and applies the ones whose files no program holds any
// more, removing each record that is done with. An empty record set, a missing worktree or an
// index that fails to load ends the job with all records left in place.
void *check_locked_files (void *data)
{
    LockedFilesJob *job = static_cast<LockedFilesJob *> (data);
    LumvSyncManager *mgr = job->mgr;
    LumivarSession *session = lumv;
    LumvRepo *repo = job->repo;
    const char *id = job->repo_id.c_str ();
    const char *worktree = lumv_repo_get_text (&repo->worktree);

    LockedFileSet *fset = lumv_locked_file_set_new (session->repo_mgr, id);
    if (g_hash_table_size (fset->locked_files) == 0 || !worktree) {
        lumv_locked_file_set_free (fset);
        return job;
    }

    IndexState istate;
    memset (&istate, 0, sizeof (istate));
    char *index_path = g_build_filename (session->repo_mgr->index_dir, id, nullptr);
    int loaded = index_read_from_file (&istate, index_path, repo->version);
    g_free (index_path);
    if (loaded < 0) {
        g_warning ("Failed to load index.\n");
        lumv_locked_file_set_free (fset);
        return job;
    }

    // The strdup'ed host, token and repo_id belong to this function and are freed after the loop.
    CheckoutBlockAux aux = {};
    aux.fs = session->fs;
    aux.repo_id = g_strdup (id);
    aux.host = g_strdup (lumv_repo_get_text (&repo->effective_host));
    aux.token = g_strdup (lumv_repo_get_text (&repo->token));
    aux.fileserver_direct = repo->fileserver_direct;

    for (const std::string &path : record_paths (fset)) {
        LockedFile *lf = lumv_locked_file_set_lookup (fset, path.c_str ());
        if (!lf)
            continue;
        gboolean locked_on_server =
            lumv_filelock_manager_is_file_locked (session->filelock_mgr, id, path.c_str ());
        // A file still held by a program is skipped, and its record stays for a later check.
        if (worktree_file_locked_by_app (session->fs, path.c_str (), worktree, locked_on_server))
            continue;
        gboolean done = TRUE;
        // Any operation other than "delete" is applied as an update.
        if (g_strcmp0 (lf->operation, "delete") == 0)
            handle_delete_locked_file (repo, path.c_str (), lf);
        else
            done = handle_update_locked_file (mgr, repo, &istate, path.c_str (), lf,
                                              locked_on_server, &aux);
        if (done)
            lumv_locked_file_set_remove (fset, path.c_str (), FALSE);
    }

    g_free (aux.repo_id);
    g_free (aux.host);
    g_free (aux.token);
    discard_index (&istate);
    lumv_locked_file_set_free (fset);
    return job;
}

void check_locked_files_done (void *data)
{
    LockedFilesJob *job = static_cast<LockedFilesJob *> (data);
    // The flag is cleared here, on the finishing side, together with dropping the job's repo
    // reference.
    job->repo->locked_files_check_running = FALSE;
    lumv_repo_unref (job->repo);
    delete job;
}

} // namespace

// Takes a repo reference before scheduling. If scheduling fails, it drops the reference, frees the
// job and returns -1, and the task's state is not changed.
int schedule_remove_repo_blocks (LumvSyncTask *task)
{
    lumv_repo_ref (task->repo);
    BlocksJob *job = new BlocksJob{task->mgr, task->repo, task->repo->id, task->serial};
    if (lumv_job_manager_schedule_job (lumv->job_mgr, remove_repo_blocks, remove_repo_blocks_done,
                                       job) < 0) {
        lumv_repo_unref (job->repo);
        delete job;
        return -1;
    }
    return 0;
}

// Same ownership pattern as schedule_remove_repo_blocks. The repo's locked_files_check_running
// flag is not set here.
int schedule_check_locked_files (LumvSyncManager *mgr, LumvRepo *repo)
{
    lumv_repo_ref (repo);
    LockedFilesJob *job = new LockedFilesJob{mgr, repo, repo->id};
    if (lumv_job_manager_schedule_job (lumv->job_mgr, check_locked_files, check_locked_files_done,
                                       job) < 0) {
        lumv_repo_unref (job->repo);
        delete job;
        return -1;
    }
    return 0;
}
