// The clean-up thread of deleted stores. Everything is reached through
// the file-system layer, with descriptors opened with O_NOFOLLOW and
// entries classified without following links,
// so that a link placed in deleted_store can never lead the deletion
// elsewhere.
#include "repo-cleanup.h"

#include "fs-layer.h"
#include "log.h"
#include "lumivar-session.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>

#include <string>
#include <vector>

namespace {

struct Pass {
    LumvFs *fs;
    LumvCleanupSleep pause;
    long deleted = 0;    /* files deleted in the whole pass */
    int since_pause = 0; /* files deleted in this kind since the last pause */
};

/* Owns a descriptor of the layer. */
struct Dir {
    LumvFs *fs;
    int fd;
    Dir (LumvFs *layer, int f) : fs (layer), fd (f) {}
    ~Dir ()
    {
        if (fd >= 0)
            fs->close (fs, fd);
    }
    Dir (const Dir &) = delete;
    Dir &operator= (const Dir &) = delete;
};

/* The names in the folder `fd` but "." and ".."; FALSE when it cannot be
 * read. */
gboolean list_names (LumvFs *fs, int fd, std::vector<std::string> *names)
{
    auto add = [] (const char *name, int, void *data) -> gboolean {
        static_cast<std::vector<std::string> *> (data)->emplace_back (name);
        return TRUE;
    };
    return fs->list (fs, fd, add, names) == 0;
}

/* Whether `name` in the folder `fd` is a real folder (a link is not). */
gboolean is_folder (LumvFs *fs, int fd, const char *name)
{
    LumvStat st;
    return fs->stat (fs, fd, name, &st) == 0 && S_ISDIR (st.st_mode);
}

int open_folder (LumvFs *fs, int fd, const char *name)
{
    return fs->open (fs, fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW, 0);
}

/* Deletes one non-folder entry and counts it. */
gboolean delete_file (Pass *pass, int fd, const char *name, const std::string &where)
{
    if (pass->fs->unlink (pass->fs, fd, name, 0) < 0) {
        g_warning ("Failed to remove %s/%s: %s.\n", where.c_str (), name, strerror (errno));
        return FALSE;
    }
    pass->deleted++;
    if (++pass->since_pause > LUMV_CLEANUP_FILES_BEFORE_PAUSE) {
        pass->pause (LUMV_CLEANUP_PAUSE_SECONDS);
        pass->since_pause = 0;
    }
    return TRUE;
}

/* Empties and removes one store; FALSE when something stays. */
gboolean remove_store (Pass *pass, int kind_fd, const char *name, const std::string &path)
{
    LumvFs *fs = pass->fs;
    Dir store (fs, open_folder (fs, kind_fd, name));
    if (store.fd < 0)
        return FALSE;

    g_message ("Removing store %s\n", path.c_str ());
    std::vector<std::string> prefixes;
    gboolean complete = list_names (fs, store.fd, &prefixes);
    for (const std::string &prefix : prefixes) {
        std::string prefix_path = path + "/" + prefix;
        if (!is_folder (fs, store.fd, prefix.c_str ())) {
            /* Not a prefix folder (a stray file, or a link): removed as
             * itself. */
            complete &= delete_file (pass, store.fd, prefix.c_str (), path);
            continue;
        }
        Dir prefix_dir (fs, open_folder (fs, store.fd, prefix.c_str ()));
        std::vector<std::string> files;
        if (prefix_dir.fd < 0 || !list_names (fs, prefix_dir.fd, &files)) {
            g_warning ("Failed to open obj dir %s.\n", prefix_path.c_str ());
            return FALSE;
        }
        gboolean emptied = TRUE;
        for (const std::string &file : files)
            emptied &= delete_file (pass, prefix_dir.fd, file.c_str (), prefix_path);
        if (!emptied || fs->unlink (fs, store.fd, prefix.c_str (), LUMV_FS_REMOVE_DIR) < 0)
            complete = FALSE;
    }

    if (!complete || fs->unlink (fs, kind_fd, name, LUMV_FS_REMOVE_DIR) < 0) {
        g_warning ("Store %s could not be removed completely, trying again later.\n",
                   path.c_str ());
        return FALSE;
    }
    return TRUE;
}

struct ThreadData {
    LumvFs *fs;
    char *deleted_store;
};

void *cleanup_thread (void *data)
{
    ThreadData *td = static_cast<ThreadData *> (data);
    while (TRUE) {
        lumv_cleanup_deleted_stores_pass (td->fs, td->deleted_store, [] (unsigned int seconds) {
            g_usleep ((gulong)seconds * G_USEC_PER_SEC);
        });
        g_usleep ((gulong)LUMV_CLEANUP_INTERVAL_SECONDS * G_USEC_PER_SEC);
    }
    return nullptr;
}

} // namespace

long lumv_cleanup_deleted_stores_pass (LumvFs *fs, const char *deleted_store,
                                       LumvCleanupSleep pause)
{
    g_return_val_if_fail (fs != nullptr && deleted_store != nullptr && pause != nullptr, 0);

    static const char *const kinds[] = {"commits", "fs", "blocks"};
    Pass pass;
    pass.fs = fs;
    pass.pause = pause;

    Dir top (fs, fs->open (fs, AT_FDCWD, deleted_store, O_RDONLY | O_DIRECTORY | O_NOFOLLOW, 0));
    for (const char *kind : kinds) {
        std::string kind_path = std::string (deleted_store) + "/" + kind;
        Dir kind_dir (fs, top.fd >= 0 ? open_folder (fs, top.fd, kind) : -1);
        std::vector<std::string> stores;
        if (kind_dir.fd < 0 || !list_names (fs, kind_dir.fd, &stores)) {
            g_warning ("Failed to open store dir %s: %s.\n", kind_path.c_str (), strerror (errno));
            continue;
        }
        pass.since_pause = 0;
        for (const std::string &store : stores) {
            if (!is_folder (fs, kind_dir.fd, store.c_str ()))
                continue;
            remove_store (&pass, kind_dir.fd, store.c_str (), kind_path + "/" + store);
        }
    }
    return pass.deleted;
}

void lumv_repo_cleanup_start_thread (LumvRepoManager *mgr)
{
    g_return_if_fail (mgr != nullptr && lumv != nullptr);

    GError *error = nullptr;
    ThreadData *td = g_new0 (ThreadData, 1);
    td->fs = lumv->fs;
    td->deleted_store = g_strdup (lumv->deleted_store);
    GThread *thread = g_thread_try_new ("cleanup", cleanup_thread, td, &error);
    if (!thread) {
        g_warning ("Failed to start cleanup thread: %s\n", error->message);
        g_clear_error (&error);
        g_free (td->deleted_store);
        g_free (td);
        return;
    }
    g_thread_unref (thread);
}
