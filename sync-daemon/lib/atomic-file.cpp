// Files replaced whole (atomic-file.h).
#include "atomic-file.h"

#include <errno.h>
#include <string.h>
#include <sys/stat.h>

#include <string>

#include "log-line.h"

// State of one lifecycle, allocated by hold and deleted by whichever call ends it; fd is -1 once
// closed, so close, rollback and free_af never close the same descriptor twice.
struct LumvAtomicFile {
    LumvFs *fs;
    std::string path;
    std::string temp;
    int fd;
    int mode;
    unsigned flush;
    // Set whenever the options name a stream, even on a resumed file where hold did not write it,
    // so publish always strips that stream before the rename.
    bool has_stream;
    std::string stream;
    bool published = false; /* renamed into place */
};

namespace {

// Folder flushed after a rename: "a/b" gives "a", "/x" gives "/", and a bare "x" gives ".".
std::string folder_of (const std::string &path)
{
    size_t slash = path.rfind ('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr (0, slash);
}

// "a/b.txt" gives "b.txt"; a path without '/' is returned whole.
std::string base_of (const std::string &path)
{
    size_t slash = path.rfind ('/');
    return slash == std::string::npos ? path : path.substr (slash + 1);
}

// Creates a new file `prefix` + six random characters + `suffix`; the
// descriptor, with the name in `*made`, or -1.
int create_unique (LumvFs *fs, const std::string &prefix, const std::string &suffix,
                   std::string *made)
{
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    // Up to 100 names are tried; only a name clash (EEXIST) moves on to the next, and any other
    // open error ends the search at once with that errno.
    for (int attempt = 0; attempt < 100; attempt++) {
        std::string name = prefix;
        for (int i = 0; i < 6; i++)
            name += letters[g_random_int_range (0, (gint32)sizeof (letters) - 1)];
        name += suffix;
        int fd =
            fs->open (fs, AT_FDCWD, name.c_str (), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
        if (fd >= 0) {
            *made = name;
            return fd;
        }
        if (errno != EEXIST)
            return -1;
    }
    // All 100 names were taken: reported as EEXIST.
    errno = EEXIST;
    return -1;
}

mode_t umask_mode ()
{
    // The umask can only be read by setting it; a file's bits are asked
    // for rarely enough that the two calls do not matter.
    static mode_t mask = [] {
        mode_t m = umask (022);
        umask (m);
        return m;
    }();
    return 0666 & ~mask;
}

void close_fd (LumvAtomicFile *af)
{
    if (af->fd >= 0) {
        af->fs->close (af->fs, af->fd);
        af->fd = -1;
    }
}

void free_af (LumvAtomicFile *af)
{
    close_fd (af);
    delete af;
}

} // namespace

LumvAtomicFile *lumv_atomic_file_hold (LumvFs *fs, const char *path,
                                       const LumvAtomicFileOptions *options)
{
    g_return_val_if_fail (fs != NULL && path != NULL && *path != '\0', NULL);
    // A NULL options is read as all zero: hidden temporary file, mode 0600, nothing flushed, no
    // stream, no resume.
    LumvAtomicFileOptions none;
    memset (&none, 0, sizeof (none));
    const LumvAtomicFileOptions *o = options ? options : &none;

    LumvAtomicFile *af = new LumvAtomicFile;
    af->fs = fs;
    af->path = path;
    af->fd = -1;
    // Mode 0 means 0600, LUMV_AF_MODE_DEFAULT means 0666 less the umask (umask 022 gives 0644),
    // and any other value is used as the bits.
    af->mode =
        o->mode == 0 ? 0600 : (o->mode == LUMV_AF_MODE_DEFAULT ? (int)umask_mode () : o->mode);
    af->flush = o->flush;
    af->has_stream = false;

    int fd = -1;
    // Cleared only for a resumed file, whose mode and stream were set when it was first made and
    // are left as they are.
    bool fresh = true;
    switch (o->temp) {
    case LUMV_AF_TEMP_SUFFIX:
        af->temp = af->path + (o->suffix ? o->suffix : "~");
        if (o->resume) {
            fresh = false;
            fd = lumv_fs_open_file (fs, af->temp.c_str (), O_WRONLY);
            // The kept file is cut to resume_offset and the descriptor placed there, so writes
            // continue after the kept bytes: offset 4096 on a 10000-byte file drops the last 5904.
            if (fd >= 0 && (fs->truncate (fs, fd, o->resume_offset) < 0 ||
                            fs->seek (fs, fd, o->resume_offset, SEEK_SET) < 0)) {
                // close may overwrite errno, so the truncate or seek error is saved around it.
                int err = errno;
                fs->close (fs, fd);
                errno = err;
                fd = -1;
            }
        } else {
            // Whatever an earlier attempt left there is of no use.
            fs->unlink (fs, AT_FDCWD, af->temp.c_str (), 0);
            // O_EXCL after the unlink: if something reappears at the fixed name in between, hold
            // fails instead of writing into it.
            fd = fs->open (fs, AT_FDCWD, af->temp.c_str (), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW,
                           0600);
        }
        break;
    case LUMV_AF_TEMP_DIR:
        fd = create_unique (
            fs, std::string (o->tmp_dir ? o->tmp_dir : ".") + "/" + base_of (path) + ".", "",
            &af->temp);
        break;
    default: {
        std::string folder =
            af->path.find ('/') == std::string::npos ? "" : folder_of (af->path) + "/";
        // Path "a/b" gives "a/.b." plus six characters and "~"; a bare "b" gives the same form in
        // the current folder.
        fd = create_unique (fs, folder + "." + base_of (af->path) + ".", "~", &af->temp);
        break;
    }
    }
    // Nothing is unlinked here: either no file was made, or a resumed file stays for a later
    // attempt.
    if (fd < 0) {
        int err = errno;
        lumivar_warning ("Failed to create temporary file for %s: %s.\n", path, strerror (err));
        delete af;
        errno = err;
        return NULL;
    }
    af->fd = fd;
    // On failure the new temporary file is closed and unlinked, so no file with the wrong bits is
    // left behind.
    if (fresh && fs->set_mode (fs, fd, af->mode) < 0) {
        int err = errno;
        lumivar_warning ("Failed to create temporary file for %s: %s.\n", path, strerror (err));
        close_fd (af);
        fs->unlink (fs, AT_FDCWD, af->temp.c_str (), 0);
        delete af;
        errno = err;
        return NULL;
    }
    if (o->stream) {
        af->has_stream = true;
        af->stream = o->stream;
        // Only a fresh file gets the stream written; the result of set_stream is not checked.
        if (fresh)
            fs->set_stream (fs, af->temp.c_str (), o->stream, o->stream_data, o->stream_len);
    }
    return af;
}

int lumv_atomic_file_fd (LumvAtomicFile *af)
{
    g_return_val_if_fail (af != NULL, -1);
    return af->fd;
}

const char *lumv_atomic_file_temp_path (LumvAtomicFile *af)
{
    g_return_val_if_fail (af != NULL, NULL);
    return af->temp.c_str ();
}

int lumv_atomic_file_write (LumvAtomicFile *af, const void *data, size_t len)
{
    // After any close, including a failed one, fd is -1 and this check returns -1.
    g_return_val_if_fail (af != NULL && af->fd >= 0 && (data != NULL || len == 0), -1);
    // On failure the lifecycle stays open; the caller still has to end it, usually by rolling
    // back.
    if (lumv_fs_writen (af->fs, af->fd, data, len) < 0) {
        int err = errno;
        lumivar_warning ("Failed to write %s: %s.\n", af->temp.c_str (), strerror (err));
        errno = err;
        return -1;
    }
    return 0;
}

int lumv_atomic_file_close (LumvAtomicFile *af)
{
    g_return_val_if_fail (af != NULL, -1);
    // Already closed: 0, so commit after an explicit close does not close again.
    if (af->fd < 0)
        return 0;
    int err = 0;
    if ((af->flush & LUMV_AF_FLUSH_DATA) && af->fs->flush (af->fs, af->fd) < 0)
        err = errno;
    // The close runs even after a failed flush, and the first error (flush before close) is the
    // one reported.
    if (af->fs->close (af->fs, af->fd) < 0 && err == 0)
        err = errno;
    af->fd = -1;
    if (err != 0) {
        lumivar_warning ("Failed to write %s: %s.\n", af->temp.c_str (), strerror (err));
        errno = err;
        return -1;
    }
    return 0;
}

namespace {

// Moves the closed temporary file to `target`; 0 or -1 with errno. A
// failed flush of the folder is an error only with `report_flush`.
int publish (LumvAtomicFile *af, const std::string &target, int rename_flags, bool report_flush)
{
    if (af->has_stream)
        af->fs->remove_stream (af->fs, af->temp.c_str (), af->stream.c_str ());
    if (af->fs->rename (af->fs, AT_FDCWD, af->temp.c_str (), AT_FDCWD, target.c_str (),
                        rename_flags) < 0)
        return -1;
    // From here the temporary name no longer exists and the target holds the new bytes, so the
    // callers stop unlinking.
    af->published = true;
    // The new file is in place, but a power cut could still undo the
    // rename: a disk that fails here is reported all the same.
    if ((af->flush & LUMV_AF_FLUSH_NAME) &&
        lumv_fs_flush_folder (af->fs, folder_of (target).c_str ()) < 0) {
        int err = errno;
        lumivar_warning ("Failed to flush folder of %s: %s.\n", target.c_str (), strerror (err));
        errno = err;
        return report_flush ? -1 : 0;
    }
    return 0;
}

} // namespace

int lumv_atomic_file_commit (LumvAtomicFile *af)
{
    g_return_val_if_fail (af != NULL, -1);
    int ret = lumv_atomic_file_close (af);
    // A failed close skips the rename; when only the folder flush failed, published is set and the
    // move warning is left out, since publish logged the flush.
    if (ret == 0 && publish (af, af->path, 0, true) < 0) {
        int err = errno;
        if (!af->published)
            lumivar_warning ("Failed to move %s to %s: %s.\n", af->temp.c_str (), af->path.c_str (),
                             strerror (err));
        errno = err;
        ret = -1;
    }
    // Any failure before the rename deletes the temporary file, leaving the target as it was.
    if (ret < 0 && !af->published) {
        int err = errno;
        af->fs->unlink (af->fs, AT_FDCWD, af->temp.c_str (), 0);
        errno = err;
    }
    // af is freed on every outcome; errno from the failure is kept across the cleanup.
    int err = errno;
    free_af (af);
    errno = err;
    return ret;
}

int lumv_atomic_file_commit_as (LumvAtomicFile *af, const char *other_path)
{
    g_return_val_if_fail (af != NULL && other_path != NULL, -1);
    if (lumv_atomic_file_close (af) < 0)
        return -1;
    // The no-replace flag keeps an existing other_path untouched; with report_flush false a
    // completed rename always ends in 0.
    if (publish (af, other_path, LUMV_FS_NOREPLACE, false) < 0) {
        int err = errno;
        lumivar_warning ("Failed to move %s to %s: %s.\n", af->temp.c_str (), other_path,
                         strerror (err));
        errno = err;
        // Unlike commit, failure leaves af open and unfreed, so another name can be tried or the
        // caller rolls back.
        return -1;
    }
    free_af (af);
    return 0;
}

void lumv_atomic_file_rollback (LumvAtomicFile *af)
{
    if (!af)
        return;
    // errno is saved so a rollback after a failed call does not hide that call's error.
    int err = errno;
    close_fd (af);
    af->fs->unlink (af->fs, AT_FDCWD, af->temp.c_str (), 0);
    free_af (af);
    errno = err;
}

// Closes and frees without unlinking; a suffix-named file left this way can be held again with
// resume.
void lumv_atomic_file_keep (LumvAtomicFile *af)
{
    if (!af)
        return;
    int err = errno;
    free_af (af);
    errno = err;
}

int lumv_atomic_file_replace (LumvFs *fs, const char *path, const void *data, size_t len,
                              const LumvAtomicFileOptions *options)
{
    LumvAtomicFile *af = lumv_atomic_file_hold (fs, path, options);
    if (!af)
        return -1;
    if (lumv_atomic_file_write (af, data, len) < 0) {
        // A failed write is rolled back here; commit frees af itself on both outcomes.
        lumv_atomic_file_rollback (af);
        return -1;
    }
    return lumv_atomic_file_commit (af);
}
