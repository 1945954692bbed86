/*
 * Folder permissions: folders of a library that the user may read but not
 * change, as a professional-edition server grants them.
 *
 * Per library the repository manager keeps two lists, the permissions
 * granted to the user directly and those granted through the user's
 * groups, in repo.db (FolderUserPerms, FolderGroupPerms, with the server's
 * change time in FolderPermTimestamp) and in its tables user_perms and
 * group_perms. An entry is a folder path beginning with "/" ("/" is the
 * library root) and a permission text: "rw" is read-write, anything else
 * read-only. Lists are kept in descending byte order of the paths, so a
 * folder comes before every folder that contains it: the first match is
 * the deepest.
 *
 * A path may be changed locally unless the deepest matching user entry,
 * or, when no user entry matches, the deepest matching group entry, is not
 * "rw"; without any matching entry the library's read-only flag decides.
 * The permissions are enforced by what the daemon commits and reports, not
 * on the disk.
 *
 * Paths come from the server: an entry whose path has "." or ".."
 * components or a name Windows refuses is dropped with a warning. Paths
 * are normalised like the server's answers: a leading "/" is added, one
 * trailing "/" removed, the empty path is "/".
 *
 * Calling sequence: the repository manager creates its tables (key: owned
 * library id; value: a GList of FolderPerm freed with
 * folder_perm_list_free) and, at initialisation, calls
 * lumv_repo_manager_load_folder_perms for each library; removing a library
 * calls lumv_repo_manager_forget_folder_perms. The rest from any thread.
 *
 * Locks: every statement runs under the manager's db_lock; the tables are
 * changed under perm_lock after db_lock is released; the two are never held
 * together. A change of several rows runs in one transaction, so that
 * repo.db and memory agree after a failure too.
 *
 * Errors: 0 / -1 (the SQLite helpers log the database's message); a kind
 * other than user or group is a failed argument check.
 */
#ifndef LUMV_FOLDER_PERMS_H
#define LUMV_FOLDER_PERMS_H

#include <glib.h>

struct LumvRepoManager;

#define FOLDER_PERM_TYPE_USER 0
#define FOLDER_PERM_TYPE_GROUP 1

typedef struct FolderPerm {
    char *path;       /* begins with "/"; owned */
    char *permission; /* "rw" or anything else (read-only); owned */
} FolderPerm;

/* A new entry with copies of the texts. */
FolderPerm *folder_perm_new (const char *path, const char *permission);
void folder_perm_free (FolderPerm *perm);
/* Frees every entry of the list and the list. */
void folder_perm_list_free (GList *perms);

/* The library's rows of one kind, sorted (descending paths); NULL for no
 * rows, a failed query or a bad kind. */
GList *load_folder_perms_for_repo (struct LumvRepoManager *mgr, const char *repo_id, int type);

/* Loads both kinds of the library into the manager's tables; a kind
 * without rows gets no entry. */
void lumv_repo_manager_load_folder_perms (struct LumvRepoManager *mgr, const char *repo_id);

/* Drops both table entries of the library (rows are left to the caller). */
void lumv_repo_manager_forget_folder_perms (struct LumvRepoManager *mgr, const char *repo_id);

/* Replaces every permission of kind `type` of the library by `perms` (a
 * GList of FolderPerm, may be empty; not taken). 0 / -1; on failure
 * neither repo.db nor memory changes. */
int lumv_repo_manager_update_folder_perms (struct LumvRepoManager *mgr, const char *repo_id,
                                           int type, GList *perms);

/* Adds or changes the permission of one path; NULL `perm` does nothing. */
int lumv_repo_manager_update_folder_perm (struct LumvRepoManager *mgr, const char *repo_id,
                                          int type, FolderPerm *perm);

/* Removes one path's permission, or every permission of the kind when the
 * path is empty; NULL `perm` does nothing. */
int lumv_repo_manager_delete_folder_perm (struct LumvRepoManager *mgr, const char *repo_id,
                                          int type, FolderPerm *perm);

/* The server's change time of the library's permissions: stored with
 * "REPLACE INTO FolderPermTimestamp"; read back, -1 without a row. */
int lumv_repo_manager_set_folder_perm_timestamp (struct LumvRepoManager *mgr, const char *repo_id,
                                                 gint64 timestamp);
gint64 lumv_repo_manager_get_folder_perm_timestamp (struct LumvRepoManager *mgr,
                                                    const char *repo_id);

/* Whether `path` (relative to the worktree) of library `repo_id` may be
 * changed, for a library whose read-only flag is `is_readonly`; uses the
 * session's repository manager. */
gboolean lumv_repo_path_is_writable (const char *repo_id, gboolean is_readonly, const char *path);

/* The same for a library of `mgr` given by id; FALSE with "Failed to get
 * repo %s.\n" when the library is unknown. */
gboolean lumv_repo_manager_is_path_writable (struct LumvRepoManager *mgr, const char *repo_id,
                                             const char *path);

#endif
