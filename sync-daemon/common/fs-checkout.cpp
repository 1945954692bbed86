// Checking one file out of its blocks into the worktree.
#include "fs-mgr.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "atomic-file.h"
#include "fs-layer.h"
#include "log.h"
#include "merge.h"
#include "utils.h"

namespace {

/* The stream of the temporary file that says which file it holds. */
const char *FILE_ID_STREAM = "user.file-id";

/* TRUE when the temporary file at `path` holds file `file_id`. */
bool holds_file_id (LumvFs *fs, const char *path, const char *file_id)
{
    char buf[LUMV_OBJECT_ID_LEN + 1];
    gssize n = lumv_fs_read_stream (fs, path, FILE_ID_STREAM, buf, sizeof (buf));
    return n == (gssize)sizeof (buf) && buf[LUMV_OBJECT_ID_LEN] == '\0' &&
           memcmp (buf, file_id, LUMV_OBJECT_ID_LEN) == 0;
}

/* The stream that marks a backup this daemon made: the base name of the
 * file it was moved aside from. A "NAME.sbak" without it is the user's own
 * file, which the scan never syncs, so it is never taken over or deleted. */
const char *BACKUP_STREAM = "user.backup-of";

std::string base_name (const char *path)
{
    const char *slash = strrchr (path, '/');
    return slash ? slash + 1 : path;
}

/* TRUE when the regular file at `backup` is a backup that a checkout of
 * `path` made (it carries the mark) and did not finish with. */
bool is_our_backup (LumvFs *fs, const char *path, const std::string &backup)
{
    LumvStat st;
    if (lumv_fs_stat (fs, backup.c_str (), &st) < 0 || !S_ISREG (st.st_mode))
        return false;
    std::string name = base_name (path);
    char buf[1024];
    gssize n = lumv_fs_read_stream (fs, backup.c_str (), BACKUP_STREAM, buf, sizeof (buf));
    return n == (gssize)name.size () && memcmp (buf, name.data (), name.size ()) == 0;
}

void set_mtime (LumvFs *fs, const char *path, gint64 mtime)
{
    if (mtime != 0 && lumv_fs_set_file_time (fs, path, mtime) < 0)
        g_warning ("Failed to set mtime for %s.\n", path);
}

/* Whether the temporary file of `req` can be continued where the request's
 * resume point says: only a temporary file of this very file version,
 * holding at least what the resume point claims. */
bool can_resume (LumvFs *fs, const FileCheckoutRequest *req, const LumvFile *file,
                 const std::string &tmp)
{
    LumvStat st;
    if (req->crypt || req->resume_block <= 0 || lumv_fs_stat (fs, tmp.c_str (), &st) < 0 ||
        !S_ISREG (st.st_mode))
        return false;
    return (guint32)req->resume_block <= file->n_blocks && req->resume_offset >= 0 &&
           req->resume_offset <= st.st_size && holds_file_id (fs, tmp.c_str (), req->file_id);
}

/* How a step of a checkout ended; the next step depends on it. */
enum class Step {
    NO_FILE,       /* the file object is missing: nothing was touched */
    WRITTEN,       /* the temporary file holds the whole new file */
    PLACED,        /* the new file is at the path */
    CONFLICT_COPY, /* the new file cannot take the path: it goes to a conflict copy */
    COPIED,        /* the new file is in a conflict copy, the local file kept */
    BLOCK_FAILED,  /* a block could not be fetched or written */
    FAILED,        /* nothing changed but the temporary file */
};

/* Writes the blocks of `file` into the temporary file "<path>~",
 * continuing a partial one when the request names a usable resume point.
 * WRITTEN with `*af` held (closed), BLOCK_FAILED or FAILED. */
Step write_temp_file (LumvFSManager *mgr, const FileCheckoutRequest *req, const LumvFile *file,
                      unsigned flush, CheckoutBlockFunc callback, void *user_data,
                      LumvAtomicFile **out)
{
    LumvFs *fs = mgr->fs;
    const std::string tmp = std::string (req->file_path) + "~";
    LumvAtomicFileOptions opts;
    memset (&opts, 0, sizeof (opts));
    opts.mode = LUMV_AF_MODE_DEFAULT;
    opts.flush = flush;
    opts.temp = LUMV_AF_TEMP_SUFFIX;
    opts.suffix = "~";
    /* 40 hex digits and the NUL; without it a later run just starts over. */
    opts.stream = FILE_ID_STREAM;
    opts.stream_data = req->file_id;
    opts.stream_len = LUMV_OBJECT_ID_LEN + 1;
    /* The user may move or rename the folder while the file downloads:
     * the temporary file must not travel with it and stay there. */
    opts.hold_folder = TRUE;
    guint32 first_block = 0;
    if (can_resume (fs, req, file, tmp)) {
        opts.resume = TRUE;
        opts.resume_offset = req->resume_offset;
        first_block = (guint32)req->resume_block;
    }
    LumvAtomicFile *af = lumv_atomic_file_hold (fs, req->file_path, &opts);
    if (!af) {
        g_warning ("Failed to open file %s for checkout: %s.\n", tmp.c_str (), strerror (errno));
        return Step::FAILED;
    }

    int fd = lumv_atomic_file_fd (af);
    for (guint32 i = first_block; i < file->n_blocks; i++) {
        if (callback (req->repo_id, file->blk_sha1s[i], fd, req->crypt, user_data) != 0) {
            /* A plain library's partial file is resumed later; an
             * encrypted library's is not. */
            if (req->crypt)
                lumv_atomic_file_rollback (af);
            else
                lumv_atomic_file_keep (af);
            return Step::BLOCK_FAILED;
        }
    }
    if (lumv_atomic_file_close (af) < 0) {
        g_warning ("Failed to close file %s for checkout: %s.\n", tmp.c_str (), strerror (errno));
        lumv_atomic_file_rollback (af);
        return Step::FAILED;
    }
    *out = af;
    return Step::WRITTEN;
}

/* The forced conflict: the local file goes to a conflict copy named with
 * the request's e-mail and the current time, then the new file takes the
 * path. PLACED; CONFLICT_COPY when the new file cannot take the path (the
 * local file is moved back first); FAILED when the local file cannot be
 * moved aside, before anything moved. */
Step place_keeping_local (LumvFSManager *mgr, FileCheckoutRequest *req, LumvAtomicFile *af)
{
    LumvFs *fs = mgr->fs;
    const char *path = req->file_path;
    /* Everything that can refuse the conflict copy is checked before the
     * local file moves. */
    if (!req->email && mgr->repo_known && !mgr->repo_known (req->repo_id)) {
        g_warning ("Library %s is no longer synced; not checking out %s.\n", req->repo_id, path);
        return Step::FAILED;
    }
    char *conflict_name = NULL;
    if (lumv_fs_exists (fs, path)) {
        conflict_name = make_unique_conflict_copy_name (path, req->email, (gint64)time (NULL));
        if (!conflict_name)
            return Step::FAILED;
        /* The local file goes straight to its conflict name: it is never
         * left only under a name that the worktree scan ignores. */
        if (lumv_fs_rename_noreplace (fs, path, conflict_name) < 0) {
            g_warning ("Failed to rename %s to %s: %s. Failed to move local file to conflict "
                       "file.\n",
                       path, conflict_name, strerror (errno));
            g_free (conflict_name);
            return Step::FAILED;
        }
    }
    if (req->conflicted)
        *req->conflicted = TRUE;
    Step step = Step::PLACED;
    if (lumv_atomic_file_commit_as (af, path) < 0) {
        g_warning ("Failed to rename %s to %s: %s. Checkout server version as conflict file.\n",
                   lumv_atomic_file_temp_path (af), path, strerror (errno));
        if (conflict_name && lumv_fs_rename_noreplace (fs, conflict_name, path) < 0)
            g_warning ("Failed to rename %s to %s: %s. Failed to restore local file.\n",
                       conflict_name, path, strerror (errno));
        step = Step::CONFLICT_COPY;
    }
    g_free (conflict_name);
    return step;
}

/* The local file (if any) goes to "<path>.sbak", the new file takes the
 * path, and the backup is removed. PLACED; CONFLICT_COPY when the local file cannot be moved aside
 * or the new file cannot take the path (the local file is moved back
 * first). */
Step place_replacing_local (LumvFSManager *mgr, FileCheckoutRequest *req, LumvAtomicFile *af)
{
    LumvFs *fs = mgr->fs;
    const char *path = req->file_path;
    const std::string backup = std::string (path) + ".sbak";
    bool have_backup = false;
    bool local_exists = lumv_fs_exists (fs, path);
    if (!local_exists && is_our_backup (fs, path, backup)) {
        /* A backup without its file: a checkout was cut short between its
         * two moves. It holds the version that this one replaces, so it is
         * this checkout's backup now (restored on failure, then removed). */
        have_backup = true;
    } else if (local_exists) {
        if (lumv_fs_rename (fs, path, backup.c_str ()) < 0) {
            g_warning ("Failed to rename %s to %s: %s. Checkout server version as conflict file.\n",
                       path, backup.c_str (), strerror (errno));
            return Step::CONFLICT_COPY;
        }
        /* Marked as ours, so that a checkout cut short after this point
         * takes it over. Without the mark (a file system without streams)
         * it is only never taken over. */
        std::string name = base_name (path);
        if (lumv_fs_write_stream (fs, backup.c_str (), BACKUP_STREAM, name.data (), name.size ()) <
            0)
            g_warning ("Failed to mark backup %s: %s.\n", backup.c_str (), strerror (errno));
        have_backup = true;
    }
    if (lumv_atomic_file_commit_as (af, path) < 0) {
        g_warning ("Failed to rename %s to %s: %s. Checkout server version as conflict file.\n",
                   lumv_atomic_file_temp_path (af), path, strerror (errno));
        if (have_backup && lumv_fs_rename_noreplace (fs, backup.c_str (), path) < 0)
            g_warning ("Failed to rename %s to %s: %s. Failed to restore backup file.\n",
                       backup.c_str (), path, strerror (errno));
        else if (have_backup)
            lumv_fs_remove_stream (fs, path, BACKUP_STREAM);
        return Step::CONFLICT_COPY;
    }
    if (have_backup)
        lumv_fs_unlink (fs, backup.c_str ());
    return Step::PLACED;
}

/* The fallback: the new file goes to a conflict copy named from the history
 * of the request's conflict head. COPIED, or FAILED when no name can be
 * made or the copy cannot be made under it. */
Step make_conflict_copy (LumvFSManager *mgr, FileCheckoutRequest *req, LumvAtomicFile *af)
{
    char *name = conflict_copy_name_from_history (
        mgr, req->repo_id, req->version, req->conflict_head_id, req->in_repo_path, req->file_path);
    Step step = Step::COPIED;
    if (!name || lumv_atomic_file_commit_as (af, name) < 0)
        step = Step::FAILED;
    g_free (name);
    return step;
}

/* Ends a checkout: the error code and the result for `step`. */
int finish (Step step, int *error_code)
{
    if (step == Step::NO_FILE || step == Step::FAILED) {
        *error_code = CHECKOUT_ERR_FAILED;
        return -1;
    }
    if (step == Step::BLOCK_FAILED) {
        *error_code = CHECKOUT_ERR_BLOCK;
        return -1;
    }
    return 0;
}

} // namespace

void lumv_fs_manager_drop_checkout_backup (LumvFSManager *mgr, const char *file_path)
{
    g_return_if_fail (mgr != nullptr && file_path != nullptr);
    const std::string backup = std::string (file_path) + ".sbak";
    if (lumv_fs_exists (mgr->fs, file_path) && is_our_backup (mgr->fs, file_path, backup) &&
        lumv_fs_unlink (mgr->fs, backup.c_str ()) < 0)
        g_warning ("Failed to remove backup %s: %s.\n", backup.c_str (), strerror (errno));
}

void checkout_block_aux_free (CheckoutBlockAux *aux)
{
    if (!aux)
        return;
    g_free (aux->repo_id);
    g_free (aux->host);
    g_free (aux->token);
    g_free (aux);
}

int lumv_fs_manager_checkout_write (LumvFSManager *mgr, FileCheckoutRequest *req, int *error_code,
                                    CheckoutBlockFunc callback, void *user_data,
                                    LumvAtomicFile **written)
{
    g_return_val_if_fail (mgr && req && error_code && callback && written, -1);
    *written = NULL;
    if (req->conflicted)
        *req->conflicted = FALSE;
    LumvFile *file = lumv_fs_manager_get_file (mgr, req->repo_id, req->version, req->file_id);
    Step step = Step::NO_FILE;
    if (file)
        step = write_temp_file (mgr, req, file, req->flush ? LUMV_AF_FLUSH_DATA : 0, callback,
                                user_data, written);
    else
        g_warning ("File %s does not exist.\n", req->file_id);
    lumv_file_unref (file);
    return step == Step::WRITTEN ? 0 : finish (step, error_code);
}

int lumv_fs_manager_checkout_place (LumvFSManager *mgr, FileCheckoutRequest *req,
                                    LumvAtomicFile *written, int *error_code)
{
    g_return_val_if_fail (mgr && req && written && error_code, -1);
    if (req->conflicted)
        *req->conflicted = FALSE;
    Step step = req->force_conflict ? place_keeping_local (mgr, req, written)
                                    : place_replacing_local (mgr, req, written);
    if (step == Step::PLACED)
        set_mtime (mgr->fs, req->file_path, req->mtime);
    if (step == Step::CONFLICT_COPY) {
        if (req->conflicted)
            *req->conflicted = TRUE;
        step = make_conflict_copy (mgr, req, written);
    }
    /* Every way but a placement or a copy leaves the temporary file: it is
     * of no use any more. */
    if (step == Step::FAILED)
        lumv_atomic_file_rollback (written);
    return finish (step, error_code);
}

int lumv_fs_manager_checkout_file (LumvFSManager *mgr, FileCheckoutRequest *req, int *error_code,
                                   CheckoutBlockFunc callback, void *user_data)
{
    LumvAtomicFile *af = NULL;
    gboolean flush = req->flush;
    /* One file alone: its bytes are flushed before it takes the path. */
    req->flush = TRUE;
    int ret = lumv_fs_manager_checkout_write (mgr, req, error_code, callback, user_data, &af);
    req->flush = flush;
    if (ret < 0)
        return ret;
    return lumv_fs_manager_checkout_place (mgr, req, af, error_code);
}
