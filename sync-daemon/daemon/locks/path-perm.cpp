// Read-only marks on worktree files as mode bits, with the bits they
// replaced recorded beside them.
#include "path-perm.h"

#include "log.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace {

// The record lives in the "user." attribute namespace; read_mark accepts only values it can parse
// back as a kind and write bits, so a foreign value under this name counts as no record.
const char kMarkAttr[] = "user.lumivar.perm";
// A mark only ever clears or restores these bits, and a saved value may hold nothing else.
const mode_t kWriteBits = S_IWUSR | S_IWGRP | S_IWOTH;

// saved is taken from the file's mode on the first mark only, so that unsetting gives back the
// bits from before any mark.
struct Mark {
    int perm;     /* LUMV_PATH_PERM_RO or LUMV_PATH_PERM_RW */
    mode_t saved; /* write bits before the first mark */
};

/* Records of files whose file system keeps no user attributes. */
std::mutex g_memory_lock;
// Keyed by device and inode, so a renamed file keeps its record and hard links share one. Entries
// are filled only when the attribute call reports ENOTSUP, guarded by g_memory_lock, and kept
// until unset or process exit.
std::map<std::pair<dev_t, ino_t>, Mark> g_memory_marks;

/* An open file or folder: `path_fd` always (O_PATH), `fd` when it could be
 * opened for reading (-1 otherwise; the /proc form of `path_fd` is used). */
struct Target {
    int path_fd = -1;
    int fd = -1;
    struct stat st {};

    Target () = default;
    Target (const Target &) = delete;
    Target &operator= (const Target &) = delete;
    ~Target ()
    {
        if (fd >= 0)
            close (fd);
        if (path_fd >= 0)
            close (path_fd);
    }
    // The /proc path reaches the opened file itself, not the name, so chmod and the xattr calls
    // can act on an O_PATH handle that the f* calls cannot take.
    std::string proc_path () const { return "/proc/self/fd/" + std::to_string (path_fd); }
};

// Owns one descriptor and closes it on reset or destruction; resolve_beneath uses it so each step
// down closes the folder above.
class Fd {
public:
    explicit Fd (int fd = -1) : m_fd (fd) {}
    Fd (const Fd &) = delete;
    Fd &operator= (const Fd &) = delete;
    ~Fd () { reset (-1); }
    int get () const { return m_fd; }
    void reset (int fd)
    {
        if (m_fd >= 0)
            close (m_fd);
        m_fd = fd;
    }

private:
    int m_fd;
};

// Prefers the readable descriptor and otherwise goes through the /proc form of the O_PATH handle.
int target_chmod (const Target &t, mode_t mode)
{
    if (t.fd >= 0)
        return fchmod (t.fd, mode);
    return chmod (t.proc_path ().c_str (), mode);
}

/* 1 with `*mark` filled, 0 for none, -1 on errors. */
int read_mark (const Target &t, Mark *mark)
{
    char buf[32];
    ssize_t n = t.fd >= 0 ? fgetxattr (t.fd, kMarkAttr, buf, sizeof (buf) - 1)
                          : getxattr (t.proc_path ().c_str (), kMarkAttr, buf, sizeof (buf) - 1);
    if (n < 0) {
        /* A value too long for ours is someone else's. */
        if (errno == ERANGE)
            return 0;
        // ENODATA (no attribute) and ENOTSUP (no user attributes on this file system) both fall
        // back to the in-memory record; any other error is -1.
        if (errno != ENODATA && errno != ENOTSUP)
            return -1;
        std::lock_guard<std::mutex> guard (g_memory_lock);
        auto it = g_memory_marks.find ({t.st.st_dev, t.st.st_ino});
        if (it == g_memory_marks.end ())
            return 0;
        *mark = it->second;
        return 1;
    }
    buf[n] = '\0';
    char kind[3];
    unsigned saved = 0;
    // "%2s" takes at most two characters into kind. For example "ro 0200" gives RO with saved
    // 0200, while "ro 0644" is rejected because 0644 has bits beyond the write bits.
    if (sscanf (buf, "%2s %o", kind, &saved) != 2 || (saved & ~kWriteBits) != 0)
        return 0; /* not our record */
    if (strcmp (kind, "ro") == 0)
        mark->perm = LUMV_PATH_PERM_RO;
    else if (strcmp (kind, "rw") == 0)
        mark->perm = LUMV_PATH_PERM_RW;
    else
        return 0;
    mark->saved = saved;
    return 1;
}

int write_mark (const Target &t, const Mark &mark)
{
    char buf[32];
    // For example RO with saved 0200 gives "ro 0200", 7 bytes, stored without a terminator.
    int len = snprintf (buf, sizeof (buf), "%s %04o", mark.perm == LUMV_PATH_PERM_RO ? "ro" : "rw",
                        unsigned (mark.saved));
    int ret = t.fd >= 0 ? fsetxattr (t.fd, kMarkAttr, buf, len, 0)
                        : setxattr (t.proc_path ().c_str (), kMarkAttr, buf, len, 0);
    // Only ENOTSUP switches to memory; EACCES and other errors are returned as -1.
    if (ret < 0 && errno == ENOTSUP) {
        std::lock_guard<std::mutex> guard (g_memory_lock);
        g_memory_marks[{t.st.st_dev, t.st.st_ino}] = mark;
        return 0;
    }
    return ret;
}

int remove_mark (const Target &t)
{
    int ret = t.fd >= 0 ? fremovexattr (t.fd, kMarkAttr)
                        : removexattr (t.proc_path ().c_str (), kMarkAttr);
    // A missing attribute also counts as success, after clearing any memory record, so removing
    // twice is harmless.
    if (ret < 0 && (errno == ENOTSUP || errno == ENODATA)) {
        std::lock_guard<std::mutex> guard (g_memory_lock);
        g_memory_marks.erase ({t.st.st_dev, t.st.st_ino});
        return 0;
    }
    return ret;
}

/* Opens `name` in the folder `dir_fd` without following a link. 0, or -1
 * with errno (ELOOP for a link, EPERM for a special file). */
int open_target (int dir_fd, const char *name, Target *t)
{
    // With O_NOFOLLOW, O_PATH opens a link itself rather than its target, so the fstat below sees
    // the link and it is refused.
    t->path_fd = openat (dir_fd, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (t->path_fd < 0)
        return -1;
    if (fstat (t->path_fd, &t->st) < 0)
        return -1;
    if (S_ISLNK (t->st.st_mode)) {
        errno = ELOOP;
        return -1;
    }
    if (S_ISDIR (t->st.st_mode)) {
        // The folder is reopened through its O_PATH handle for reading; a failure leaves fd at -1
        // and later calls use the /proc path.
        t->fd = openat (t->path_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } else if (S_ISREG (t->st.st_mode)) {
        // The regular file is reopened by name; O_NONBLOCK and O_NOCTTY keep the open from
        // blocking or taking a terminal. The dev/inode check drops the descriptor if the name now
        // names another file, leaving only the O_PATH handle.
        t->fd = openat (dir_fd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        struct stat st;
        if (t->fd >= 0 &&
            (fstat (t->fd, &st) < 0 || st.st_dev != t->st.st_dev || st.st_ino != t->st.st_ino)) {
            close (t->fd);
            t->fd = -1;
        }
    } else {
        // FIFOs, sockets and devices are never changed; apply_below skips them on EPERM.
        errno = EPERM;
        return -1;
    }
    /* A file we may not read is changed through its O_PATH handle. */
    return 0;
}

/* The owner's write bit, added for a moment so that the record can be
 * written or removed by a user who is not root. */
int with_owner_write (const Target &t, mode_t mode, int (*op) (const Target &, const Mark *),
                      const Mark *mark)
{
    // On success the lifted bit stays set, since the caller's chmod then sets the final mode; only
    // a failed op restores the mode, with the op's errno kept across that chmod.
    bool lifted = !(mode & S_IWUSR);
    if (lifted && target_chmod (t, mode | S_IWUSR) < 0)
        return -1;
    int ret = op (t, mark);
    int saved_errno = errno;
    if (lifted && ret < 0)
        target_chmod (t, mode);
    errno = saved_errno;
    return ret;
}

int op_write (const Target &t, const Mark *mark)
{
    return write_mark (t, *mark);
}

int op_remove (const Target &t, const Mark *)
{
    return remove_mark (t);
}

// Example: a 0644 file with no record gets saved 0200 and becomes 0444; a later RW keeps saved
// 0200 and gives (0444 & ~0222) | 0200 | 0200 = 0644. A 0444 file marked RW becomes 0644, since RW
// always adds the owner's write bit.
int apply_set (const Target &t, int perm)
{
    // The mode comes from the fstat at open time; 07777 drops the file-type bits.
    mode_t mode = t.st.st_mode & 07777;
    Mark mark;
    int has = read_mark (t, &mark);
    if (has < 0)
        return -1;
    if (!has)
        mark.saved = mode & kWriteBits;
    mark.perm = perm;
    // The record is written before the mode changes, so a failed write leaves the file's rights as
    // they were.
    if (with_owner_write (t, mode, op_write, &mark) < 0)
        return -1;
    mode_t new_mode = perm == LUMV_PATH_PERM_RO ? mode & ~kWriteBits
                                                : (mode & ~kWriteBits) | mark.saved | S_IWUSR;
    return target_chmod (t, new_mode);
}

// Example: 0444 with a record saving 0200 becomes 0644; if someone changed it to 0555 meanwhile,
// it becomes 0755.
int apply_unset (const Target &t)
{
    mode_t mode = t.st.st_mode & 07777;
    Mark mark;
    int has = read_mark (t, &mark);
    // No record returns 0 without touching the file; an unreadable record returns -1.
    if (has <= 0)
        return has;
    if (with_owner_write (t, mode, op_remove, nullptr) < 0)
        return -1;
    return target_chmod (t, (mode & ~kWriteBits) | mark.saved);
}

// One signature for both walks, so apply_below serves set and unset; the adapters below drop or
// pass the perm argument.
typedef int (*ApplyFunc) (const Target &t, int perm);

int apply_set_op (const Target &t, int perm)
{
    return apply_set (t, perm);
}

int apply_unset_op (const Target &t, int)
{
    return apply_unset (t);
}

/* Applies `func` to every entry below the folder `dir`, skipping links and
 * special files. */
int apply_below (const Target &dir, ApplyFunc func, int perm)
{
    // Listing needs a readable descriptor; a folder reached only through O_PATH fails with EACCES.
    if (dir.fd < 0) {
        errno = EACCES;
        return -1;
    }
    // fdopendir takes over the descriptor and closedir closes it, so a duplicate is listed and
    // dir.fd stays open for the openat of each child.
    int list_fd = dup (dir.fd);
    if (list_fd < 0)
        return -1;
    DIR *d = fdopendir (list_fd);
    if (!d) {
        close (list_fd);
        return -1;
    }
    // Names are collected and the stream closed before any change, so no directory stream stays
    // open during the recursion below.
    std::vector<std::string> names;
    while (struct dirent *e = readdir (d)) {
        if (strcmp (e->d_name, ".") != 0 && strcmp (e->d_name, "..") != 0)
            names.emplace_back (e->d_name);
    }
    closedir (d);

    int ret = 0;
    for (const std::string &name : names) {
        Target child;
        if (open_target (dir.fd, name.c_str (), &child) < 0) {
            // Links, special files and entries removed since the listing are skipped; any other
            // error stops the walk, leaving earlier entries changed.
            if (errno == ELOOP || errno == EPERM || errno == ENOENT)
                continue;
            ret = -1;
            break;
        }
        // Each child is marked before its own contents, depth first.
        if (func (child, perm) < 0 ||
            (S_ISDIR (child.st.st_mode) && apply_below (child, func, perm) < 0)) {
            ret = -1;
            break;
        }
    }
    return ret;
}

/* Opens `relpath` inside `root` without passing through a link. */
int resolve_beneath (const char *root, const char *relpath, Target *t)
{
    if (!root || !relpath || relpath[0] == '/' || relpath[0] == '\0') {
        errno = EINVAL;
        return -1;
    }
    std::vector<std::string> parts;
    // "a/b/" splits into "a", "b" and "", and the empty last part is dropped so the folder b is
    // named; an empty part elsewhere, as in "a//b", is refused below.
    gchar **v = g_strsplit (relpath, "/", -1);
    for (gchar **p = v; *p; ++p)
        parts.emplace_back (*p);
    g_strfreev (v);
    /* A trailing '/' names the folder itself. */
    if (parts.size () > 1 && parts.back ().empty ())
        parts.pop_back ();
    for (const std::string &part : parts) {
        if (part.empty () || part == "." || part == "..") {
            errno = EINVAL;
            return -1;
        }
    }

    // The root itself is opened with links followed; only the components below it are not.
    Fd dir (open (root, O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (dir.get () < 0)
        return -1;
    // Each component but the last must be a real folder; reset closes the previous handle.
    for (size_t i = 0; i + 1 < parts.size (); ++i) {
        int next =
            openat (dir.get (), parts[i].c_str (), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) {
            /* A link on the way reads as a missing folder. */
            if (errno == ELOOP)
                errno = ENOTDIR;
            return -1;
        }
        dir.reset (next);
    }
    // The last component goes through open_target, which refuses links and special files.
    return open_target (dir.get (), parts.back ().c_str (), t);
}

/* Opens a full path: its folder is followed, its last component not. */
int resolve_full (const char *path, Target *t)
{
    if (!path || !*path) {
        errno = EINVAL;
        return -1;
    }
    std::string p (path);
    // Example: "/a/b/" becomes "/a/b", folder "/a", name "b"; "file" gives folder "."; "/" keeps
    // its slash and yields an empty name, refused with EINVAL.
    while (p.size () > 1 && p.back () == '/')
        p.pop_back ();
    size_t slash = p.rfind ('/');
    std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : p.substr (0, slash));
    std::string name = slash == std::string::npos ? p : p.substr (slash + 1);
    if (name.empty () || name == "." || name == "..") {
        errno = EINVAL;
        return -1;
    }
    // The folder is opened without O_NOFOLLOW, so links on the way are followed.
    Fd dir_fd (open (dir.c_str (), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (dir_fd.get () < 0)
        return -1;
    return open_target (dir_fd.get (), name.c_str (), t);
}

void log_failure (const char *what, const char *path)
{
    if (errno != ENOENT)
        g_warning ("Failed to %s permission for %s: %s.\n", what, path, strerror (errno));
}

int set_on (Target &t, int resolved, const char *shown, int perm, gboolean recursive)
{
    // Checked here as well because the wrappers skip resolving for a bad perm and pass -1, so t is
    // never used then.
    if (perm != LUMV_PATH_PERM_RO && perm != LUMV_PATH_PERM_RW) {
        g_critical ("lumv_set_path_permission: assertion '%s' failed",
                    "perm == LUMV_PATH_PERM_RO || perm == LUMV_PATH_PERM_RW");
        errno = EINVAL;
        return -1;
    }
    lumivar_debug_message (LUMIVAR_DEBUG_SYNC, "set permission for %s, perm: %d, recursive: %d\n",
                           shown, perm, recursive);
    // A failed resolve keeps its errno for log_failure; with recursive on a plain file only the
    // file itself is marked.
    if (resolved < 0 || apply_set (t, perm) < 0 ||
        (recursive && S_ISDIR (t.st.st_mode) && apply_below (t, apply_set_op, perm) < 0)) {
        log_failure ("set", shown);
        return -1;
    }
    return 0;
}

int unset_on (Target &t, int resolved, const char *shown, gboolean recursive)
{
    lumivar_debug_message (LUMIVAR_DEBUG_SYNC, "unset permission for %s, recursive: %d\n", shown,
                           recursive);
    // apply_unset returns 0 for an unmarked target, so the walk still goes on below it.
    if (resolved < 0 || apply_unset (t) < 0 ||
        (recursive && S_ISDIR (t.st.st_mode) && apply_below (t, apply_unset_op, 0) < 0)) {
        log_failure ("unset", shown);
        return -1;
    }
    return 0;
}

int get_on (const Target &t, int resolved)
{
    Mark mark;
    // Errors, no record and an unparsable record all read as 0.
    if (resolved < 0 || read_mark (t, &mark) <= 0)
        return 0;
    return mark.perm;
}

} // namespace

int lumv_set_path_permission (const char *path, int perm, gboolean recursive)
{
    // The Target lives in the caller so its descriptors close when the public function returns.
    Target t;
    int resolved =
        perm == LUMV_PATH_PERM_RO || perm == LUMV_PATH_PERM_RW ? resolve_full (path, &t) : -1;
    return set_on (t, resolved, path ? path : "(null)", perm, recursive);
}

int lumv_unset_path_permission (const char *path, gboolean recursive)
{
    Target t;
    int resolved = resolve_full (path, &t);
    return unset_on (t, resolved, path ? path : "(null)", recursive);
}

int lumv_get_path_permission (const char *path)
{
    Target t;
    return get_on (t, resolve_full (path, &t));
}

int lumv_set_path_permission_beneath (const char *root, const char *relpath, int perm,
                                      gboolean recursive)
{
    Target t;
    int resolved = perm == LUMV_PATH_PERM_RO || perm == LUMV_PATH_PERM_RW
                       ? resolve_beneath (root, relpath, &t)
                       : -1;
    return set_on (t, resolved, relpath ? relpath : "(null)", perm, recursive);
}

int lumv_unset_path_permission_beneath (const char *root, const char *relpath, gboolean recursive)
{
    Target t;
    int resolved = resolve_beneath (root, relpath, &t);
    return unset_on (t, resolved, relpath ? relpath : "(null)", recursive);
}

int lumv_get_path_permission_beneath (const char *root, const char *relpath)
{
    Target t;
    return get_on (t, resolve_beneath (root, relpath, &t));
}
