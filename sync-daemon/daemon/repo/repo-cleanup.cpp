// The clean-up thread of deleted stores. Everything is reached through
// descriptors opened with O_NOFOLLOW and classified with lstat semantics,
// so that a link placed in deleted_store can never lead the deletion
// elsewhere.
#include "repo-cleanup.h"

#include "log.h"
#include "lumivar-session.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

struct Pass {
    LumvCleanupSleep pause;
    long deleted = 0;    /* files deleted in the whole pass */
    int since_pause = 0; /* files deleted in this kind since the last pause */
};

/* The names in the folder `fd` but "." and ".."; FALSE when it cannot be
 * read. */
gboolean list_names (int fd, std::vector<std::string> *names)
{
    int dup_fd = dup (fd);
    if (dup_fd < 0)
        return FALSE;
    DIR *dir = fdopendir (dup_fd);
    if (!dir) {
        close (dup_fd);
        return FALSE;
    }
    struct dirent *entry;
    while ((entry = readdir (dir)) != nullptr) {
        if (strcmp (entry->d_name, ".") == 0 || strcmp (entry->d_name, "..") == 0)
            continue;
        names->emplace_back (entry->d_name);
    }
    closedir (dir);
    return TRUE;
}

/* Whether `name` in the folder `fd` is a real folder (a link is not). */
gboolean is_folder (int fd, const char *name)
{
    struct stat st;
    return fstatat (fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR (st.st_mode);
}

int open_folder (int fd, const char *name)
{
    return openat (fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

/* Deletes one non-folder entry and counts it. */
gboolean delete_file (Pass *pass, int fd, const char *name, const std::string &where)
{
    if (unlinkat (fd, name, 0) < 0) {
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
    int store_fd = open_folder (kind_fd, name);
    if (store_fd < 0)
        return FALSE;

    g_message ("Removing store %s\n", path.c_str ());
    std::vector<std::string> prefixes;
    gboolean complete = list_names (store_fd, &prefixes);
    for (const std::string &prefix : prefixes) {
        std::string prefix_path = path + "/" + prefix;
        if (!is_folder (store_fd, prefix.c_str ())) {
            /* Not a prefix folder (a stray file, or a link): removed as
             * itself. */
            complete &= delete_file (pass, store_fd, prefix.c_str (), path);
            continue;
        }
        int prefix_fd = open_folder (store_fd, prefix.c_str ());
        std::vector<std::string> files;
        if (prefix_fd < 0 || !list_names (prefix_fd, &files)) {
            g_warning ("Failed to open obj dir %s.\n", prefix_path.c_str ());
            if (prefix_fd >= 0)
                close (prefix_fd);
            close (store_fd);
            return FALSE;
        }
        gboolean emptied = TRUE;
        for (const std::string &file : files)
            emptied &= delete_file (pass, prefix_fd, file.c_str (), prefix_path);
        close (prefix_fd);
        if (!emptied || unlinkat (store_fd, prefix.c_str (), AT_REMOVEDIR) < 0)
            complete = FALSE;
    }
    close (store_fd);

    if (!complete || unlinkat (kind_fd, name, AT_REMOVEDIR) < 0) {
        g_warning ("Store %s could not be removed completely, trying again later.\n",
                   path.c_str ());
        return FALSE;
    }
    return TRUE;
}

void *cleanup_thread (void *data)
{
    char *deleted_store = static_cast<char *> (data);
    while (TRUE) {
        lumv_cleanup_deleted_stores_pass (deleted_store, [] (unsigned int seconds) {
            g_usleep ((gulong)seconds * G_USEC_PER_SEC);
        });
        g_usleep ((gulong)LUMV_CLEANUP_INTERVAL_SECONDS * G_USEC_PER_SEC);
    }
    return nullptr;
}

} // namespace

long lumv_cleanup_deleted_stores_pass (const char *deleted_store, LumvCleanupSleep pause)
{
    g_return_val_if_fail (deleted_store != nullptr && pause != nullptr, 0);

    static const char *const kinds[] = {"commits", "fs", "blocks"};
    Pass pass;
    pass.pause = pause;

    int top_fd = open (deleted_store, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    for (const char *kind : kinds) {
        std::string kind_path = std::string (deleted_store) + "/" + kind;
        int kind_fd = top_fd >= 0 ? open_folder (top_fd, kind) : -1;
        std::vector<std::string> stores;
        if (kind_fd < 0 || !list_names (kind_fd, &stores)) {
            g_warning ("Failed to open store dir %s: %s.\n", kind_path.c_str (), strerror (errno));
            if (kind_fd >= 0)
                close (kind_fd);
            continue;
        }
        pass.since_pause = 0;
        for (const std::string &store : stores) {
            if (!is_folder (kind_fd, store.c_str ()))
                continue;
            remove_store (&pass, kind_fd, store.c_str (), kind_path + "/" + store);
        }
        close (kind_fd);
    }
    if (top_fd >= 0)
        close (top_fd);
    return pass.deleted;
}

void lumv_repo_cleanup_start_thread (LumvRepoManager *mgr)
{
    g_return_if_fail (mgr != nullptr && lumv != nullptr);

    GError *error = nullptr;
    char *deleted_store = g_strdup (lumv->deleted_store);
    GThread *thread = g_thread_try_new ("cleanup", cleanup_thread, deleted_store, &error);
    if (!thread) {
        g_warning ("Failed to start cleanup thread: %s\n", error->message);
        g_clear_error (&error);
        g_free (deleted_store);
        return;
    }
    g_thread_unref (thread);
}
