// Link-safe access to a worktree.
#include "wt-walk.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>

namespace {

std::atomic<WtListFaultFunc> list_fault{nullptr};

int inject (const char *dir_path, bool part_way)
{
    WtListFaultFunc func = list_fault.load ();
    return func ? func (dir_path, part_way) : 0;
}

// A link or a file where a folder is expected means the path is not there.
int missing_errno (int err)
{
    return (err == ELOOP || err == ENOTDIR) ? ENOENT : err;
}

// Opens `rel` below `root_fd` one component at a time; the last one with
// `last_flags`, the others as paths only.
int open_dir_impl (int root_fd, const char *rel, int last_flags)
{
    std::vector<std::string> parts;
    const char *p = rel;
    while (*p) {
        const char *slash = strchr (p, '/');
        size_t len = slash ? (size_t)(slash - p) : strlen (p);
        if (len > 0)
            parts.emplace_back (p, len);
        p += len;
        if (*p == '/')
            p++;
    }
    if (parts.empty ()) {
        int fd = openat (root_fd, ".", last_flags | O_DIRECTORY | O_CLOEXEC);
        return fd;
    }
    int cur = root_fd;
    for (size_t i = 0; i < parts.size (); i++) {
        int flags =
            (i + 1 == parts.size () ? last_flags : O_PATH) | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
        int fd = openat (cur, parts[i].c_str (), flags);
        int err = errno;
        if (cur != root_fd)
            close (cur);
        if (fd < 0) {
            errno = missing_errno (err);
            return -1;
        }
        cur = fd;
    }
    return cur;
}

void split_path (const char *rel, std::string &dir, const char **base)
{
    const char *slash = strrchr (rel, '/');
    if (slash) {
        dir.assign (rel, (size_t)(slash - rel));
        *base = slash + 1;
    } else {
        dir.clear ();
        *base = rel;
    }
}

int stat_in (int dir_fd, const char *name, LumvStat *st)
{
    LumvDirEntry entry = {name, dir_fd};
    if (lumv_stat_from_find_data (&entry, st) < 0) {
        errno = missing_errno (errno);
        return -1;
    }
    return 0;
}

} // namespace

int wt_open_root (const char *worktree)
{
    return open (worktree, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

int wt_open_dir_at (int root_fd, const char *rel)
{
    return open_dir_impl (root_fd, rel, O_RDONLY);
}

int wt_stat_at (int root_fd, const char *rel, LumvStat *st)
{
    std::string dir;
    const char *base;
    split_path (rel, dir, &base);
    if (*base == '\0')
        return lumv_fstat (root_fd, st);
    int fd = open_dir_impl (root_fd, dir.c_str (), O_PATH);
    if (fd < 0)
        return -1;
    int ret = stat_in (fd, base, st);
    int err = errno;
    close (fd);
    errno = err;
    return ret;
}

int wt_list_dir (int dir_fd, const char *dir_path, std::vector<WtDirEntry> &entries, bool *part_way)
{
    entries.clear ();
    if (part_way)
        *part_way = false;
    int err = inject (dir_path, false);
    if (err != 0) {
        errno = err;
        return -1;
    }
    int list_fd = openat (dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR *dir = list_fd >= 0 ? fdopendir (list_fd) : NULL;
    if (!dir) {
        err = errno;
        if (list_fd >= 0)
            close (list_fd);
        errno = err;
        return -1;
    }

    std::vector<std::string> names;
    struct dirent *de;
    errno = 0;
    while ((de = readdir (dir)) != NULL) {
        if (strcmp (de->d_name, ".") != 0 && strcmp (de->d_name, "..") != 0) {
            names.emplace_back (de->d_name);
            if (names.size () == 1 && (err = inject (dir_path, true)) != 0)
                break;
        }
        errno = 0;
    }
    if (err == 0)
        err = errno;
    closedir (dir);
    if (err != 0) {
        if (part_way)
            *part_way = !names.empty ();
        errno = err;
        return -1;
    }

    std::sort (names.begin (), names.end ());
    entries.reserve (names.size ());
    for (std::string &name : names) {
        WtDirEntry entry;
        if (stat_in (dir_fd, name.c_str (), &entry.st) < 0) {
            if (errno == ENOENT)
                continue;
            // Something listed could not be looked at: the listing is not
            // complete, and nothing may take it for complete.
            if (part_way)
                *part_way = true;
            return -1;
        }
        entry.name = std::move (name);
        entries.push_back (std::move (entry));
    }
    return 0;
}

void wt_set_list_fault (WtListFaultFunc func)
{
    list_fault.store (func);
}

WtDirCache::~WtDirCache ()
{
    if (m_fd >= 0)
        close (m_fd);
}

int WtDirCache::dir_fd (const std::string &dir)
{
    if (!m_valid || dir != m_dir) {
        if (m_fd >= 0)
            close (m_fd);
        m_fd = open_dir_impl (m_root, dir.c_str (), O_PATH);
        m_err = m_fd < 0 ? errno : 0;
        m_dir = dir;
        m_valid = true;
    }
    if (m_fd < 0)
        errno = m_err;
    return m_fd;
}

int WtDirCache::stat (const char *rel, LumvStat *st)
{
    std::string dir;
    const char *base;
    split_path (rel, dir, &base);
    if (*base == '\0')
        return lumv_fstat (m_root, st);
    int fd = dir_fd (dir);
    if (fd < 0)
        return -1;
    return stat_in (fd, base, st);
}
