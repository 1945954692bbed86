// Link-safe access to a worktree.
#include "wt-walk.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// A link or a file where a folder is expected means the path is not there.
int missing_errno (int err)
{
    // With O_NOFOLLOW, a component that is a symbolic link fails with ELOOP, so a link in the path
    // is reported as ENOENT, the same as an absent path; other codes pass through unchanged.
    return (err == ELOOP || err == ENOTDIR) ? ENOENT : err;
}

// Opens `rel` below `root_fd` one component at a time; the last one with
// `last_flags`, the others as paths only.
int open_dir_impl (LumvFs *fs, int root_fd, const char *rel, int last_flags)
{
    // Empty components are dropped, so "a//b/" splits into "a" and "b".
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
    // An empty path opens the root itself again, with the last-component flags.
    if (parts.empty ())
        return fs->open (fs, root_fd, ".", last_flags | O_DIRECTORY, 0);
    int cur = root_fd;
    for (size_t i = 0; i < parts.size (); i++) {
        // Middle components are opened as O_PATH handles only, and every component carries
        // O_NOFOLLOW, so a link anywhere in the chain is refused rather than followed.
        int flags = (i + 1 == parts.size () ? last_flags : O_PATH) | O_DIRECTORY | O_NOFOLLOW;
        int fd = fs->open (fs, cur, parts[i].c_str (), flags, 0);
        // errno is saved first because the close below may overwrite it.
        int err = errno;
        // Each intermediate descriptor is closed once the next one is open. root_fd belongs to the
        // caller and is never closed here.
        if (cur != root_fd)
            fs->close (fs, cur);
        if (fd < 0) {
            errno = missing_errno (err);
            return -1;
        }
        cur = fd;
    }
    return cur;
}

// "a/b/c" gives dir "a/b" and base "c"; "c" gives an empty dir. base points into rel, so rel must
// outlive it.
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

gboolean collect (const char *name, int, void *user_data)
{
    static_cast<std::vector<std::string> *> (user_data)->emplace_back (name);
    return TRUE;
}

} // namespace

int wt_stat_in (LumvFs *fs, int dir_fd, const char *name, LumvStat *st)
{
    if (fs->stat (fs, dir_fd, name, st) < 0) {
        errno = missing_errno (errno);
        return -1;
    }
    return 0;
}

int wt_open_root (LumvFs *fs, const char *worktree)
{
    return fs->open (fs, AT_FDCWD, worktree, O_RDONLY | O_DIRECTORY, 0);
}

int wt_open_dir_at (LumvFs *fs, int root_fd, const char *rel)
{
    return open_dir_impl (fs, root_fd, rel, O_RDONLY);
}

int wt_open_subdir (LumvFs *fs, int dir_fd, const char *name)
{
    return fs->open (fs, dir_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW, 0);
}

int wt_stat_at (LumvFs *fs, int root_fd, const char *rel, LumvStat *st)
{
    std::string dir;
    const char *base;
    split_path (rel, dir, &base);
    // An empty last component, as for the empty path, stats the root itself.
    if (*base == '\0')
        return fs->stat (fs, root_fd, "", st);
    int fd = open_dir_impl (fs, root_fd, dir.c_str (), O_PATH);
    if (fd < 0)
        return -1;
    int ret = wt_stat_in (fs, fd, base, st);
    // errno is kept across the close so the caller sees the stat's error.
    int err = errno;
    fs->close (fs, fd);
    errno = err;
    return ret;
}

int wt_list_dir (LumvFs *fs, int dir_fd, std::vector<WtDirEntry> &entries, bool *part_way)
{
    entries.clear ();
    if (part_way)
        *part_way = false;
    std::vector<std::string> names;
    // part_way is set only when some names arrived before the failure, so a partial listing is
    // never read as an empty folder.
    if (fs->list (fs, dir_fd, collect, &names) < 0) {
        int err = errno;
        if (part_way)
            *part_way = !names.empty ();
        errno = err;
        return -1;
    }

    // Sorting hands callers the entries in byte order.
    std::sort (names.begin (), names.end ());
    entries.reserve (names.size ());
    for (std::string &name : names) {
        WtDirEntry entry;
        if (wt_stat_in (fs, dir_fd, name.c_str (), &entry.st) < 0) {
            // A name that vanished after listing, or that turned into a link, is skipped rather
            // than failing the listing.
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

WtDirCache::~WtDirCache ()
{
    if (m_fd >= 0)
        m_fs->close (m_fs, m_fd);
}

int WtDirCache::dir_fd (const std::string &dir)
{
    // One directory descriptor is cached and reopened only when the folder changes. A failed open
    // is cached too, with its errno, so later stats in the same folder fail at once with that
    // error.
    if (!m_valid || dir != m_dir) {
        if (m_fd >= 0)
            m_fs->close (m_fs, m_fd);
        m_fd = open_dir_impl (m_fs, m_root, dir.c_str (), O_PATH);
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
        return m_fs->stat (m_fs, m_root, "", st);
    int fd = dir_fd (dir);
    if (fd < 0)
        return -1;
    return wt_stat_in (m_fs, fd, base, st);
}
