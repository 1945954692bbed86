/*
 * Lists directories through a LumvFs and visits their entries in sorted name order, and walks
 * two-level store folders on top of that. lumv_fs_traverse_directory opens the folder without
 * following a final symlink and collects every name. It then sorts the names and calls the
 * callback for each with the open descriptor, stopping on a callback error or a stop request, and
 * closes the descriptor before returning. lumv_walk_store_folder nests two such walks, joins each
 * first-level name with each second-level name into an id for the caller's function, and carries a
 * stop through both levels in one shared StoreWalk.
 */
#include "fileops.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "log-line.h"

namespace {

gboolean collect_name (const char *name, int, void *user_data)
{
    static_cast<std::vector<std::string> *> (user_data)->emplace_back (name);
    return TRUE;
}

} // namespace

int lumv_fs_traverse_directory (LumvFs *fs, const char *dir_path, LumvDirentCallback callback,
                                void *user_data)
{
    g_return_val_if_fail (fs != NULL && dir_path != NULL && callback != NULL, -1);

    int fd = fs->open (fs, AT_FDCWD, dir_path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW, 0);
    if (fd < 0) {
        int err = errno;
        lumivar_warning ("Failed to list folder %s: %s.\n", dir_path, strerror (err));
        errno = err;
        return -1;
    }
    // Names are read in full before any callback runs, so a callback that
    // adds or removes entries does not disturb the listing.
    std::vector<std::string> names;
    if (fs->list (fs, fd, collect_name, &names) < 0) {
        int err = errno;
        fs->close (fs, fd);
        lumivar_warning ("Failed to list folder %s: %s.\n", dir_path, strerror (err));
        errno = err;
        return -1;
    }
    std::sort (names.begin (), names.end ());

    // Counts the entries visited, including the one that asked to stop; a callback failure makes
    // the result -1 even after earlier successes.
    int count = 0;
    for (const std::string &name : names) {
        LumvDirEntry entry = {name.c_str (), fd, fs};
        gboolean stop = FALSE;
        if (callback (dir_path, &entry, user_data, &stop) < 0) {
            count = -1;
            break;
        }
        count++;
        if (stop)
            break;
    }
    fs->close (fs, fd);
    return count;
}

int traverse_directory (const char *dir_path, LumvDirentCallback callback, void *user_data)
{
    return lumv_fs_traverse_directory (lumv_fs_real (), dir_path, callback, user_data);
}

namespace {

struct StoreWalk {
    LumvFs *fs;
    const char *what;
    LumvStoreIdFunc func;
    void *user_data;
    const char *prefix; // the first-level folder's name
    gboolean stopped;
};

int walk_second_level (const char *dir_path, const LumvDirEntry *entry, void *user_data,
                       gboolean *stop)
{
    auto *walk = static_cast<StoreWalk *> (user_data);
    // For example, first-level folder "ab" with entry "cdef" gives the id "abcdef".
    std::string id = std::string (walk->prefix) + entry->name;
    if (!walk->func (id.c_str (), walk->user_data)) {
        walk->stopped = TRUE;
        *stop = TRUE;
    }
    return 0;
}

int walk_first_level (const char *dir_path, const LumvDirEntry *entry, void *user_data,
                      gboolean *stop)
{
    auto *walk = static_cast<StoreWalk *> (user_data);
    std::string sub = std::string (dir_path) + "/" + entry->name;
    // The prefix points into the first-level entry's name, which stays valid for the whole nested
    // walk inside this callback.
    walk->prefix = entry->name;
    if (lumv_fs_traverse_directory (walk->fs, sub.c_str (), walk_second_level, walk) < 0)
        lumivar_warning ("Failed to open %s dir %s.\n", walk->what, sub.c_str ());
    // Passes a stop from the inner walk outward so the first-level listing ends too.
    if (walk->stopped)
        *stop = TRUE;
    return 0;
}

} // namespace

int lumv_walk_store_folder (LumvFs *fs, const char *path, const char *what, LumvStoreIdFunc func,
                            void *user_data)
{
    g_return_val_if_fail (fs != NULL && path != NULL && func != NULL, -1);
    StoreWalk walk = {fs, what, func, user_data, NULL, FALSE};
    return lumv_fs_traverse_directory (fs, path, walk_first_level, &walk) < 0 ? -1 : 0;
}
