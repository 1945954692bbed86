/*
 * Locates per-user config and data folders from the XDG variables, creates chains of folders, and
 * reads whole files or replaces them atomically. Failures return -1. The helpers that take an err
 * string fill it with the action and the errno text, while read_file leaves errno for the caller.
 * write_file_atomic never leaves a half-written target: content goes to a sibling temporary file,
 * which is synced and then renamed over the path.
 */
#include "platform/files.h"

#include "platform/user.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace platform {

namespace {

int fail_errno (std::string *err, const std::string &what)
{
    if (err)
        *err = what + ": " + strerror (errno);
    return -1;
}

// Only an absolute value counts; an unset, empty or relative variable yields an empty string, so
// callers fall back to the home-based default.
std::string absolute_env (const char *name)
{
    const char *v = getenv (name);
    return v && v[0] == '/' ? std::string (v) : std::string ();
}

} // namespace

std::string config_home ()
{
    std::string dir = absolute_env ("XDG_CONFIG_HOME");
    return dir.empty () ? home_dir () + "/.config" : dir;
}

std::string data_home ()
{
    std::string dir = absolute_env ("XDG_DATA_HOME");
    return dir.empty () ? home_dir () + "/.local/share" : dir;
}

// Creates missing parents first by recursing on the text before the last slash, so "/a/b" makes
// "/a" and then "/a/b". Recursion stops at a leading slash or at a name with no slash. An existing
// folder is success, and an existing non-folder fails with ENOTDIR.
int make_dirs (const std::string &path, mode_t mode, std::string *err)
{
    if (path.empty ())
        return 0;
    struct stat st;
    if (stat (path.c_str (), &st) == 0) {
        if (S_ISDIR (st.st_mode))
            return 0;
        errno = ENOTDIR;
        return fail_errno (err, "cannot create " + path);
    }
    size_t slash = path.find_last_of ('/');
    if (slash != std::string::npos && slash > 0 &&
        make_dirs (path.substr (0, slash), mode, err) < 0)
        return -1;
    // EEXIST is accepted because another process may create the folder between the stat and this
    // call, or the path ends in a slash and was already made as its own parent.
    if (mkdir (path.c_str (), mode) < 0 && errno != EEXIST)
        return fail_errno (err, "cannot create " + path);
    return 0;
}

int write_file_atomic (const std::string &path, const std::string &content, mode_t mode,
                       std::string *err)
{
    // The temporary file sits in the target's folder so the final rename stays on one file system
    // and replaces the target in one step.
    std::string tmpl = path + ".XXXXXX";
    int fd = mkstemp (tmpl.data ());
    if (fd < 0)
        return fail_errno (err, "cannot create a temporary file next to " + path);
    // mkstemp makes 0600; widen or keep as asked before any content lands.
    if (fchmod (fd, mode) < 0) {
        int saved = errno;
        close (fd);
        unlink (tmpl.c_str ());
        errno = saved;
        return fail_errno (err, "cannot set the mode of " + tmpl);
    }
    const char *p = content.data ();
    size_t left = content.size ();
    while (left > 0) {
        ssize_t n = write (fd, p, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            int saved = errno;
            close (fd);
            unlink (tmpl.c_str ());
            errno = saved;
            return fail_errno (err, "cannot write " + tmpl);
        }
        p += n;
        left -= size_t (n);
    }
    // The data is synced before the rename so the name never points at content held only in
    // memory. A close error counts only when fsync had succeeded, which keeps the first errno.
    int synced = fsync (fd);
    int saved = errno;
    if (close (fd) < 0 && synced == 0) {
        synced = -1;
        saved = errno;
    }
    if (synced < 0) {
        unlink (tmpl.c_str ());
        errno = saved;
        return fail_errno (err, "cannot flush " + tmpl);
    }
    if (rename (tmpl.c_str (), path.c_str ()) < 0) {
        int saved = errno;
        unlink (tmpl.c_str ());
        errno = saved;
        return fail_errno (err, "cannot replace " + path);
    }
    return 0;
}

// Returns -1 with errno from open or read and leaves *out untouched; on success *out holds every
// byte up to end of file.
int read_file (const std::string &path, std::string *out)
{
    int fd = open (path.c_str (), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    std::string data;
    char buf[65536];
    for (;;) {
        ssize_t n = read (fd, buf, sizeof (buf));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            int saved = errno;
            close (fd);
            errno = saved;
            return -1;
        }
        if (n == 0)
            break;
        data.append (buf, size_t (n));
    }
    close (fd);
    *out = std::move (data);
    return 0;
}

} // namespace platform
