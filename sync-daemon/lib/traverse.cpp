#include "fileops.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "log.h"

int traverse_directory (const char *dir_path, LumvDirentCallback callback, void *user_data)
{
    g_return_val_if_fail (dir_path != NULL && callback != NULL, -1);

    int fd = open (dir_path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        int err = errno;
        lumivar_warning ("Failed to list folder %s: %s.\n", dir_path, strerror (err));
        errno = err;
        return -1;
    }
    // The stream owns its own duplicate so that `fd` stays usable for
    // the callbacks' stats after closedir.
    int list_fd = dup (fd);
    DIR *dir = list_fd >= 0 ? fdopendir (list_fd) : NULL;
    if (!dir) {
        int err = errno;
        if (list_fd >= 0)
            close (list_fd);
        close (fd);
        lumivar_warning ("Failed to list folder %s: %s.\n", dir_path, strerror (err));
        errno = err;
        return -1;
    }

    // Names are read in full before any callback runs, so a callback that
    // adds or removes entries does not disturb the listing.
    std::vector<std::string> names;
    struct dirent *de;
    errno = 0;
    while ((de = readdir (dir)) != NULL) {
        if (strcmp (de->d_name, ".") != 0 && strcmp (de->d_name, "..") != 0)
            names.emplace_back (de->d_name);
        errno = 0;
    }
    int read_err = errno;
    closedir (dir);
    if (read_err != 0) {
        close (fd);
        lumivar_warning ("Failed to list folder %s: %s.\n", dir_path, strerror (read_err));
        errno = read_err;
        return -1;
    }
    std::sort (names.begin (), names.end ());

    int count = 0;
    for (const std::string &name : names) {
        LumvDirEntry entry = {name.c_str (), fd};
        gboolean stop = FALSE;
        if (callback (dir_path, &entry, user_data, &stop) < 0) {
            count = -1;
            break;
        }
        count++;
        if (stop)
            break;
    }
    close (fd);
    return count;
}

namespace {

struct StoreWalk {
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
    walk->prefix = entry->name;
    if (traverse_directory (sub.c_str (), walk_second_level, walk) < 0)
        lumivar_warning ("Failed to open %s dir %s.\n", walk->what, sub.c_str ());
    if (walk->stopped)
        *stop = TRUE;
    return 0;
}

} // namespace

int lumv_walk_store_folder (const char *path, const char *what, LumvStoreIdFunc func,
                            void *user_data)
{
    g_return_val_if_fail (path != NULL && func != NULL, -1);
    StoreWalk walk = {what, func, user_data, NULL, FALSE};
    return traverse_directory (path, walk_first_level, &walk) < 0 ? -1 : 0;
}
