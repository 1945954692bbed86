// The commit of a library's worktree on its head branch.
#include "repo-commit.h"

#include <string.h>

#include <string>

#include "branch-mgr.h"
#include "changeset.h"
#include "commit-mgr.h"
#include "commit.h"
#include "crypt.h"
#include "diff.h"
#include "index.h"
#include "log.h"
#include "lumivar-error.h"
#include "lumivar-session.h"
#include "office-lock.h"
#include "repo-mgr.h"
#include "sync-error.h"
#include "wt-events.h"
#include "wt-fileops.h"
#include "wt-ignore.h"
#include "wt-scan.h"
#include "wt-status.h"

namespace {

/* What one commit holds until it ends, released on every way out. */
struct CommitRun {
    // The library being committed; the destructor compares its changeset field with this run's
    // before clearing it.
    LumvRepo *repo = nullptr;
    // The library's index as read from index_path; the scan or the applied events change it, and
    // it is written back through a shadow file only once the run reaches the tree comparison.
    IndexState istate;
    std::string index_path;
    LumvBranch *head = nullptr;
    LumvCommit *head_commit = nullptr;
    ChangeSet *changeset = nullptr;
    // Root id built from the change set, compared with the head commit's root_id to decide whether
    // the tree changed.
    char *root_id = nullptr;
    char *desc = nullptr;
    // Diff entries from the head root to the new root, turned into the commit description.
    GList *results = nullptr;
    // Events handed back by the event application, newest first; a full scan leaves it NULL, so no
    // event-log record is written then.
    GList *applied = nullptr;
    // Stays the index error for every failure up to the index update; commit_worktree then
    // switches it to the write error, and only a missing head commit sets the corrupt-data id.
    int sync_error = SYNC_ERROR_ID_INDEX_ERROR;

    // Zeroes the index state so that the destructor can hand it to discard_index on every path,
    // including the early returns before index_read_from_file runs.
    CommitRun () { memset (&istate, 0, sizeof (istate)); }
    ~CommitRun ()
    {
        g_free (desc);
        lumv_commit_unref (head_commit);
        g_free (root_id);
        // The record is cleared only while it still holds this run's change set, so it never keeps
        // a pointer to the set freed on the next line, and a set placed there by other code stays.
        if (repo && repo->changeset == changeset)
            repo->changeset = nullptr;
        lumv_changeset_free (changeset);
        g_list_free_full (results, (GDestroyNotify)diff_entry_free);
        g_list_free_full (applied, (GDestroyNotify)wt_event_free);
        discard_index (&istate);
        lumv_branch_unref (head);
    }
    CommitRun (const CommitRun &) = delete;
    CommitRun &operator= (const CommitRun &) = delete;
};

/* Brings the index and the change set up to date with the worktree. */
int update_index (CommitRun *run, gboolean full_scan)
{
    // Builds a cipher from the library key only for an encrypted library and a locked-file set
    // only for repo version above 0; both and the ignore list are freed before returning, and the
    // result of the scan or event application is returned unchanged, WT_ADD_DISK_FAULT included.
    LumvRepo *repo = run->repo;
    LumvCrypt *crypt = nullptr;
    if (repo->encrypted) {
        unsigned char key[32], iv[16];
        lumv_repo_get_enc_key (repo, key, iv);
        crypt = lumv_crypt_new (repo->enc_version, key, iv);
        // The stack copies of key and iv are wiped as soon as the cipher has been created from
        // them.
        memset (key, 0, sizeof (key));
        memset (iv, 0, sizeof (iv));
    }
    LockedFileSet *fset =
        repo->version > 0 ? lumv_locked_file_set_new (lumv->repo_mgr, repo->id) : nullptr;
    GList *ignore_list = ignore_list_load (lumv_repo_get_text (&repo->worktree));

    int ret;
    if (full_scan) {
        ret = lumv_repo_scan_worktree (lumv->fs, &run->istate, repo, crypt, ignore_list, fset);
        if (ret < 0)
            g_warning ("Failed to scan worktree for changes.\n");
    } else {
        // The events applied here are handed back in run->applied, which the run frees and which
        // decides whether an event-log record is written.
        ret = lumv_repo_apply_worktree_events (lumv->fs, repo, &run->istate, crypt, ignore_list,
                                               fset, &run->applied);
        if (ret < 0)
            g_warning ("Failed to apply worktree changes to index.\n");
    }
    // A disk fault gets its own warning; commit_worktree turns it into the write-data error
    // instead of the general add failure.
    if (ret == WT_ADD_DISK_FAULT)
        g_warning ("The data folder of repo %s(%.8s) cannot be written; the changes stay.\n",
                   lumv_repo_get_text (&repo->name), repo->id);

    ignore_list_free (ignore_list);
    if (fset)
        lumv_locked_file_set_free (fset);
    lumv_crypt_free (crypt);
    return ret;
}

/* Every index entry that this run added must be in the tree as indexed; a
 * root equal to the head's after additions means the two disagree. Only
 * logged, for diagnosis. */
void check_added_entries (CommitRun *run)
{
    // Visits only entries flagged CE_ADDED and passes each one's name, id, mode and mtime to the
    // change set's check; nothing is changed or returned. commit_worktree calls it only when the
    // new root equals the head's on an event-driven, non-initial commit.
    for (guint32 i = 0; i < run->istate.count; i++) {
        CacheEntry *ce = run->istate.entries[i];
        if (!(ce->ce_flags & CE_ADDED))
            continue;
        g_message ("checking %s in changeset.\n", ce->name);
        lumv_changeset_check_entry (run->changeset, ce->name, ce->sha1, ce->ce_mode,
                                    (gint64)ce->ce_mtime_sec);
    }
}

/* One event-log record: the commit, then the events behind it in the
 * order they were applied. */
void log_applied_events (LumvRepo *repo, const char *commit_id, GList *applied)
{
    // Builds the whole record in one string: a line with the library name, id and commit id, then
    // one numbered line per event, with a missing path printed as empty text.
    GString *text = g_string_new (NULL);
    g_string_append_printf (text, "%s %s %s\n", lumv_repo_get_text (&repo->name), repo->id,
                            commit_id);
    // The list is copied before reversing because g_list_reverse relinks in place and run->applied
    // would then point at the last element; with applied holding C, B, A, event 1 is A and event 3
    // is C.
    GList *in_order = g_list_reverse (g_list_copy (applied));
    int n = 1;
    for (GList *p = in_order; p; p = p->next, n++) {
        WTEvent *event = static_cast<WTEvent *> (p->data);
        g_string_append_printf (
            text, "[event %d] %s, %s %s\n", n, wt_event_type_to_str (event->ev_type),
            event->path ? event->path : "", event->new_path ? event->new_path : "");
    }
    g_list_free (in_order);
    lumivar_event_message (text->str);
    g_string_free (text, TRUE);
}

// Returns NULL without an error when the head is not set, the worktree check fails, the index did
// not change or the new root equals the head's; every other NULL comes with an error and a
// matching run->sync_error.
char *commit_worktree (CommitRun *run, gboolean full_scan, gboolean initial_commit, GError **error)
{
    LumvRepo *repo = run->repo;
    run->head = lumv_repo_get_head (repo);
    if (!run->head) {
        g_warning ("Head for repo '%s'(%.8s) is not set.\n", lumv_repo_get_text (&repo->name),
                   repo->id);
        return nullptr;
    }
    if (lumv_repo_check_worktree (repo) < 0)
        return nullptr;

    // The index file is named by the library id inside the manager's index directory; the run
    // keeps the path so that both index writes use it.
    char *path = g_build_filename (lumv->repo_mgr->index_dir, repo->id, NULL);
    run->index_path = path;
    g_free (path);
    if (index_read_from_file (&run->istate, run->index_path.c_str (), repo->version) < 0) {
        g_warning ("Failed to load index.\n");
        g_set_error (error, LUMIVAR_DOMAIN, LUMIVAR_ERR_INTERNAL, "Internal data structure error");
        return nullptr;
    }
    run->changeset = lumv_changeset_new (repo->id);
    if (!run->changeset) {
        g_set_error (error, LUMIVAR_DOMAIN, LUMIVAR_ERR_INTERNAL, "Internal data structure error");
        return nullptr;
    }
    // The record points at this run's change set until the destructor takes it back.
    repo->changeset = run->changeset;

    int added = update_index (run, full_scan);
    if (added == WT_ADD_DISK_FAULT) {
        run->sync_error = SYNC_ERROR_ID_WRITE_LOCAL_DATA;
        g_set_error (error, LUMIVAR_DOMAIN, LUMIVAR_ERR_INTERNAL, "Failed to write data");
        return nullptr;
    }
    if (added < 0) {
        g_set_error (error, LUMIVAR_DOMAIN, LUMIVAR_ERR_GENERAL, "Failed to add");
        return nullptr;
    }
    /* From here on every failure is a failed write to the data folder. */
    run->sync_error = SYNC_ERROR_ID_WRITE_LOCAL_DATA;
    // An unchanged index builds nothing and is not rewritten; sync_error was just set, but the
    // caller ignores it because no error is set.
    if (!run->istate.changed)
        return nullptr;

    run->root_id = lumv_changeset_build_root (run->changeset);
    if (!run->root_id) {
        g_warning ("Create commit tree failed for repo %s\n", repo->id);
        g_set_error (error, LUMIVAR_DOMAIN, LUMIVAR_ERR_GENERAL, "Failed to generate commit");
        return nullptr;
    }
    run->head_commit = lumv_commit_manager_get_commit (lumv->commit_mgr, repo->id, repo->version,
                                                       run->head->commit_id);
    if (!run->head_commit) {
        g_warning ("Head commit %s for repo %s not found\n", run->head->commit_id, repo->id);
        run->sync_error = SYNC_ERROR_ID_LOCAL_DATA_CORRUPT;
        g_set_error (error, LUMIVAR_DOMAIN, LUMIVAR_ERR_INTERNAL, "Data corrupt");
        return nullptr;
    }

    // Equal roots make no commit, yet the index is still saved so that its new state is kept.
    if (strcmp (run->root_id, run->head_commit->root_id) == 0) {
        g_message ("No change to the fs tree of repo %s\n", repo->id);
        if (!full_scan && !initial_commit)
            check_added_entries (run);
        write_index_via_shadow (lumv->fs, &run->istate, run->index_path.c_str ());
        return nullptr;
    }

    // The diff runs from the head root to the new root; an empty description becomes "" because
    // lumv_repo_create_commit refuses a NULL desc.
    diff_commit_roots (repo->id, repo->version, run->head_commit->root_id, run->root_id,
                       &run->results, TRUE);
    run->desc = diff_results_to_description (run->results);
    if (!run->desc)
        run->desc = g_strdup ("");

    // Filled by lumv_repo_create_commit only on success, which copies 41 bytes into it.
    char commit_id[41];
    if (lumv_repo_create_commit (repo, run->root_id, run->desc, commit_id) < 0) {
        g_warning ("Failed to save commit file");
        g_set_error (error, LUMIVAR_DOMAIN, LUMIVAR_ERR_INTERNAL, "Internal error");
        return nullptr;
    }
    // Only an event-driven run has applied events, so a full scan writes no event-log record.
    if (run->applied)
        log_applied_events (repo, commit_id, run->applied);

    // The commit and the moved branch stay even when this fails: the next
    // commit starts from the old index and indexes the same files again.
    if (write_index_via_shadow (lumv->fs, &run->istate, run->index_path.c_str ()) < 0) {
        g_set_error (error, LUMIVAR_DOMAIN, LUMIVAR_ERR_INTERNAL, "Internal error");
        return nullptr;
    }

    // Emitted only after commit, branch and index are all saved; the returned id is a fresh copy
    // the caller frees with g_free.
    g_signal_emit_by_name (lumv, "repo-committed", repo);
    return g_strdup (commit_id);
}

} // namespace

// The CommitRun lives on this frame, so everything the run gathered is released when this returns.
// The run's sync error is passed on only with an error: a run that returned NULL because nothing
// changed reports SYNC_ERROR_ID_NO_ERROR even though its field already holds the write error.
char *lumv_repo_commit_worktree (LumvRepo *repo, gboolean is_manual_sync,
                                 gboolean is_initial_commit, int *sync_error, GError **error)
{
    g_return_val_if_fail (repo != NULL, NULL);
    CommitRun run;
    run.repo = repo;
    GError *err = NULL;
    char *id = commit_worktree (&run, is_manual_sync, is_initial_commit, &err);
    if (sync_error)
        *sync_error = err ? run.sync_error : SYNC_ERROR_ID_NO_ERROR;
    if (err)
        g_propagate_error (error, err);
    return id;
}

// Takes its own reference to the head branch, so it works outside a CommitRun. A commit stored by
// the commit manager stays stored when the branch cannot be updated; the in-memory head then keeps
// its old commit and -1 is returned.
int lumv_repo_create_commit (LumvRepo *repo, const char *root_id, const char *desc, char *commit_id)
{
    g_return_val_if_fail (repo != NULL && root_id != NULL && desc != NULL && commit_id != NULL, -1);
    LumvBranch *head = lumv_repo_get_head (repo);
    if (!head) {
        g_warning ("Head for repo '%s'(%.8s) is not set.\n", lumv_repo_get_text (&repo->name),
                   repo->id);
        return -1;
    }

    const char *email = lumv_repo_get_text (&repo->email);
    // A library without an email records "unknown" as creator; the parent is set from the head
    // below.
    LumvCommit *commit = lumv_commit_new (NULL, repo->id, root_id, email ? email : "unknown",
                                          lumv->client_id, desc, 0);
    if (!commit) {
        lumv_branch_unref (head);
        return -1;
    }
    commit->parent_id = g_strdup (head->commit_id);
    commit->repo_name = g_strdup (lumv_repo_get_text (&repo->name));
    commit->repo_desc = g_strdup (lumv_repo_get_text (&repo->desc));
    // The device name is read with an atomic load and copied; a NULL name gives a NULL
    // device_name.
    char *device_name = static_cast<char *> (g_atomic_pointer_get (&lumv->client_name));
    commit->device_name = g_strdup (device_name);
    commit->client_version = g_strdup (LUMV_COMMIT_CLIENT_VERSION);

    commit->encrypted = repo->encrypted;
    // Which encryption fields are copied depends on enc_version and on whether a password hash
    // algorithm is set: enc_version 3 without one gives magic, random_key and salt; enc_version 4
    // with one gives random_key, salt and the three pwd_hash fields, but no magic.
    if (repo->encrypted) {
        commit->enc_version = repo->enc_version;
        gboolean has_pwd_hash = repo->pwd_hash_algo != NULL;
        if (repo->enc_version >= 1 && !has_pwd_hash)
            commit->magic = g_strdup (repo->magic);
        if (repo->enc_version >= 2 && repo->enc_version <= 4)
            commit->random_key = g_strdup (repo->random_key);
        if (repo->enc_version == 3 || repo->enc_version == 4)
            commit->salt = g_strdup (repo->salt);
        if (has_pwd_hash) {
            commit->pwd_hash = g_strdup (repo->pwd_hash);
            commit->pwd_hash_algo = g_strdup (repo->pwd_hash_algo);
            commit->pwd_hash_params = g_strdup (repo->pwd_hash_params);
        }
    }
    commit->no_local_history = repo->no_local_history;
    commit->version = repo->version;

    int ret = -1;
    if (lumv_commit_manager_add_commit (lumv->commit_mgr, commit) == 0) {
        // The old id is saved before the in-memory branch moves, so that it can be put back if the
        // branch manager cannot store the new one.
        std::string old_head (head->commit_id);
        lumv_branch_set_commit (head, commit->commit_id);
        if (lumv_branch_manager_update_branch (lumv->branch_mgr, head) == 0) {
            // Copied only after the branch is stored, so commit_id is left untouched on failure.
            memcpy (commit_id, commit->commit_id, 41);
            ret = 0;
        } else {
            // The head did not move on disk: nobody may act on it in memory.
            lumv_branch_set_commit (head, old_head.c_str ());
        }
    }
    lumv_commit_unref (commit);
    lumv_branch_unref (head);
    return ret;
}
