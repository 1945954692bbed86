// Checking one file out of its blocks into the worktree.
#include "fs-mgr.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "fileops.h"
#include "log.h"
#include "merge.h"
#include "utils.h"

namespace {

/* The stream of the temporary file that says which file it holds. */
const char *FILE_ID_STREAM = "user.file-id";

/* Moves `from` to `to` unless something is at `to` (EEXIST then). */
int rename_noreplace (const char *from, const char *to)
{
    if (renameat2 (AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return -1;
    /* A file system without the flag: the check and the move are two steps. */
    if (lumv_file_exists (to)) {
        errno = EEXIST;
        return -1;
    }
    return lumv_rename (from, to);
}

/* TRUE when the temporary file at `path` holds file `file_id`. */
bool holds_file_id (const char *path, const char *file_id)
{
    char buf[LUMV_OBJECT_ID_LEN + 1];
    gssize n = read_alternate_data_stream (path, FILE_ID_STREAM, buf, sizeof (buf));
    return n == (gssize)sizeof (buf) && buf[LUMV_OBJECT_ID_LEN] == '\0' &&
           memcmp (buf, file_id, LUMV_OBJECT_ID_LEN) == 0;
}

void set_mtime (const char *path, gint64 mtime)
{
    if (mtime != 0 && lumv_set_file_time (path, mtime) < 0)
        g_warning ("Failed to set mtime for %s.\n", path);
}

/* Opens the temporary file to resume writing at the request's offset, or
 * -1 when it cannot be resumed. */
int open_for_resume (const FileCheckoutRequest *req, const LumvFile *file, const std::string &tmp)
{
    LumvStat st;
    if (req->crypt || req->resume_block <= 0 || lumv_stat (tmp.c_str (), &st) < 0 ||
        !S_ISREG (st.st_mode))
        return -1;
    /* Only a temporary file of this very file version, holding at least what
     * the resume point claims, can be continued. */
    if ((guint32)req->resume_block > file->n_blocks || req->resume_offset < 0 ||
        req->resume_offset > st.st_size || !holds_file_id (tmp.c_str (), req->file_id))
        return -1;
    int fd = lumv_open_file (tmp.c_str (), O_WRONLY);
    if (fd < 0)
        return -2;
    if (lumv_lseek (fd, req->resume_offset, SEEK_SET) < 0 ||
        ftruncate (fd, (off_t)req->resume_offset) < 0) {
        g_warning ("Failed to seek file %s for checkout: %s.\n", tmp.c_str (), strerror (errno));
        close (fd);
        return -2;
    }
    return fd;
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

/* Writes the blocks of `file` into the temporary file `tmp`, continuing a
 * partial one when the request names a usable resume point. WRITTEN,
 * BLOCK_FAILED or FAILED. */
Step write_temp_file (const FileCheckoutRequest *req, const LumvFile *file, const std::string &tmp,
                      CheckoutBlockFunc callback, void *user_data)
{
    guint32 first_block = 0;
    int fd = open_for_resume (req, file, tmp);
    if (fd == -2) {
        g_warning ("Failed to open file %s for checkout: %s.\n", tmp.c_str (), strerror (errno));
        return Step::FAILED;
    }
    if (fd >= 0) {
        first_block = (guint32)req->resume_block;
    } else {
        /* Start afresh: whatever was there is of no use. */
        lumv_unlink (tmp.c_str ());
        fd = lumv_create_file (tmp.c_str (), O_WRONLY);
        if (fd < 0) {
            g_warning ("Failed to open file %s for checkout: %s.\n", tmp.c_str (),
                       strerror (errno));
            return Step::FAILED;
        }
        /* 40 hex digits and the NUL; without it a later run just starts over. */
        write_alternate_data_stream (tmp.c_str (), FILE_ID_STREAM, req->file_id,
                                     LUMV_OBJECT_ID_LEN + 1);
    }

    for (guint32 i = first_block; i < file->n_blocks; i++) {
        if (callback (req->repo_id, file->blk_sha1s[i], fd, req->crypt, user_data) != 0) {
            close (fd);
            return Step::BLOCK_FAILED;
        }
    }
    if (close (fd) < 0) {
        g_warning ("Failed to close file %s for checkout: %s.\n", tmp.c_str (), strerror (errno));
        return Step::FAILED;
    }
    remove_alternate_data_stream (tmp.c_str (), FILE_ID_STREAM);
    return Step::WRITTEN;
}

/* The forced conflict: the local file goes to a conflict copy named with
 * the request's e-mail and the current time, then the new file takes the
 * path. PLACED; CONFLICT_COPY when the new file cannot take the path (the
 * local file is moved back first); FAILED when the local file cannot be
 * moved aside, before anything moved. */
Step place_keeping_local (LumvFSManager *mgr, FileCheckoutRequest *req, const std::string &tmp)
{
    const char *path = req->file_path;
    /* Everything that can refuse the conflict copy is checked before the
     * local file moves. */
    if (!req->email && mgr->repo_known && !mgr->repo_known (req->repo_id)) {
        g_warning ("Library %s is no longer synced; not checking out %s.\n", req->repo_id, path);
        return Step::FAILED;
    }
    char *conflict_name = NULL;
    if (lumv_file_exists (path)) {
        conflict_name = make_unique_conflict_copy_name (path, req->email, (gint64)time (NULL));
        if (!conflict_name)
            return Step::FAILED;
        /* The local file goes straight to its conflict name: it is never
         * left only under a name that the worktree scan ignores. */
        if (rename_noreplace (path, conflict_name) < 0) {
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
    if (lumv_rename (tmp.c_str (), path) < 0) {
        g_warning ("Failed to rename %s to %s: %s. Checkout server version as conflict file.\n",
                   tmp.c_str (), path, strerror (errno));
        if (conflict_name && rename_noreplace (conflict_name, path) < 0)
            g_warning ("Failed to rename %s to %s: %s. Failed to restore local file.\n",
                       conflict_name, path, strerror (errno));
        step = Step::CONFLICT_COPY;
    }
    g_free (conflict_name);
    return step;
}

/* The local file (if any) goes to "<path>.sbak", the new file takes the
 * path, and the backup is removed. PLACED; CONFLICT_COPY when the local
 * file cannot be moved aside or the new file cannot take the path (the
 * local file is moved back first). */
Step place_replacing_local (FileCheckoutRequest *req, const std::string &tmp)
{
    const char *path = req->file_path;
    const std::string backup = std::string (path) + ".sbak";
    bool have_backup = false;
    LumvStat bst;
    if (!lumv_file_exists (path) && lumv_stat (backup.c_str (), &bst) == 0 &&
        S_ISREG (bst.st_mode)) {
        /* A backup without its file: a checkout was cut short between its
         * two moves. It holds the version that this one replaces, so it is
         * this checkout's backup now (restored on failure, then removed). */
        have_backup = true;
    } else if (lumv_file_exists (path)) {
        if (lumv_rename (path, backup.c_str ()) < 0) {
            g_warning ("Failed to rename %s to %s: %s. Checkout server version as conflict file.\n",
                       path, backup.c_str (), strerror (errno));
            return Step::CONFLICT_COPY;
        }
        have_backup = true;
    }
    if (lumv_rename (tmp.c_str (), path) < 0) {
        g_warning ("Failed to rename %s to %s: %s. Checkout server version as conflict file.\n",
                   tmp.c_str (), path, strerror (errno));
        if (have_backup && lumv_rename (backup.c_str (), path) < 0)
            g_warning ("Failed to rename %s to %s: %s. Failed to restore backup file.\n",
                       backup.c_str (), path, strerror (errno));
        return Step::CONFLICT_COPY;
    }
    if (have_backup)
        lumv_unlink (backup.c_str ());
    return Step::PLACED;
}

/* The fallback: the new file goes to a conflict copy named from the history
 * of the request's conflict head. COPIED, or FAILED when no name can be
 * made or the copy cannot be made under it. */
Step make_conflict_copy (LumvFSManager *mgr, FileCheckoutRequest *req, const std::string &tmp)
{
    char *name = conflict_copy_name_from_history (
        mgr, req->repo_id, req->version, req->conflict_head_id, req->in_repo_path, req->file_path);
    Step step = Step::COPIED;
    if (!name) {
        step = Step::FAILED;
    } else if (rename_noreplace (tmp.c_str (), name) < 0) {
        g_warning ("Failed to rename %s to %s: %s.\n", tmp.c_str (), name, strerror (errno));
        step = Step::FAILED;
    }
    g_free (name);
    return step;
}

} // namespace

void checkout_block_aux_free (CheckoutBlockAux *aux)
{
    if (!aux)
        return;
    g_free (aux->repo_id);
    g_free (aux->host);
    g_free (aux->token);
    g_free (aux);
}

int lumv_fs_manager_checkout_file (LumvFSManager *mgr, FileCheckoutRequest *req, int *error_code,
                                   CheckoutBlockFunc callback, void *user_data)
{
    if (req->conflicted)
        *req->conflicted = FALSE;
    const std::string tmp = std::string (req->file_path) + "~";
    LumvFile *file = lumv_fs_manager_get_file (mgr, req->repo_id, req->version, req->file_id);
    Step step = Step::NO_FILE;
    if (file)
        step = write_temp_file (req, file, tmp, callback, user_data);
    else
        g_warning ("File %s does not exist.\n", req->file_id);
    if (step == Step::WRITTEN)
        step = req->force_conflict ? place_keeping_local (mgr, req, tmp)
                                   : place_replacing_local (req, tmp);
    if (step == Step::PLACED)
        set_mtime (req->file_path, req->mtime);
    if (step == Step::CONFLICT_COPY) {
        if (req->conflicted)
            *req->conflicted = TRUE;
        step = make_conflict_copy (mgr, req, tmp);
    }

    int ret = 0;
    if (step == Step::NO_FILE) {
        *error_code = CHECKOUT_ERR_FAILED;
        ret = -1;
    } else if (step == Step::BLOCK_FAILED) {
        *error_code = CHECKOUT_ERR_BLOCK;
        /* A plain library's partial file is resumed later; an encrypted
         * library's is not. */
        if (req->crypt)
            lumv_unlink (tmp.c_str ());
        ret = -1;
    } else if (step == Step::FAILED) {
        *error_code = CHECKOUT_ERR_FAILED;
        lumv_unlink (tmp.c_str ());
        ret = -1;
    }
    lumv_file_unref (file);
    return ret;
}
