/*
 * The repository manager: the register of synced libraries.
 *
 * One LumvRepo record per library lives in a table in memory, backed by
 * repo.db in the data folder, which also keeps each library's properties
 * (key/value texts), its head branch name, its encryption key, per-server
 * properties, folder permissions, locally locked files and file sync
 * errors. The manager also removes libraries and their stores, and renames
 * a worktree folder when the library's name changes.
 *
 * Calling sequence:
 *   lumv_repo_manager_new       while the session is created
 *   lumv_repo_manager_init      while it is prepared: creates repo.db's
 *                               tables, purges libraries marked deleted,
 *                               loads every library with its folder
 *                               permissions
 *   lumv_repo_manager_start     on the loop: watches worktrees, starts the
 *                               clean-up thread of deleted stores and the
 *                               office auto-lock thread (office-lock.h)
 *   lookups, properties, removal from any thread after that.
 *
 * Records are shared between the loop, RPC threads and jobs, so they are
 * reference-counted: lumv_repo_manager_get_repo and
 * lumv_repo_manager_list_repos hand out references that the caller drops
 * (lumv_repo_unref, lumv_repo_list_free). A removed library leaves the
 * table at once; its record lives until the last holder lets it go.
 * Text fields of a shared record are read with lumv_repo_get_text and
 * replaced with lumv_repo_replace_text: a text read once stays valid while
 * the reader holds the record, because replaced texts are kept until the
 * record is freed. Number and flag fields are single words, written and
 * read whole. The head branch and the key are read through
 * lumv_repo_get_head and lumv_repo_get_enc_key.
 *
 * Locks: repos_lock (read-write) over the table; db_lock around every
 * statement on repo.db; perm_lock over the folder-permission tables;
 * sync_errors_lock over the reported file sync errors. db_lock is never
 * held while another of them is taken.
 *
 * repo.db holds tokens and keys: it is owner-only, and neither ever
 * reaches a log.
 *
 * Errors: 0 / -1, NULL or FALSE; failures are logged here (statement
 * failures by the SQLite helpers).
 */
#ifndef LUMV_REPO_MGR_H
#define LUMV_REPO_MGR_H

#include <glib.h>
#include <sqlite3.h>

struct _LumivarSession;
struct LumvBranch;
struct LumvCommit;
struct ChangeSet;

typedef struct LumvRepoManager LumvRepoManager;

/* One synced library. */
typedef struct LumvRepo {
    LumvRepoManager *manager; /* set when the record enters the manager */

    char id[37];
    char *name; /* the head commit's library name */
    char *desc;
    gboolean encrypted;
    int enc_version;
    char salt[65];
    char magic[65]; /* empty when the library has a password hash */
    char pwd_hash[65];
    char *pwd_hash_algo;
    char *pwd_hash_params;
    char random_key[97];
    gboolean no_local_history;
    gint64 last_modify;      /* creation time of the head commit */
    struct LumvBranch *head; /* read with lumv_repo_get_head */
    char root_id[41];
    gboolean is_corrupted;
    /* Every lookup treats the library as absent; read with
     * lumv_repo_is_delete_pending (threads read it without a lock). */
    gboolean delete_pending;
    /* The library is being removed: no sync run starts for it any more.
     * Written and read under the sync manager's record lock, so that a
     * removal and the start of a run cannot cross. */
    gboolean runs_barred;
    char *relay_id;
    char *worktree;
    int last_sync_time;
    int last_locked_files_check;
    gboolean locked_files_check_running;
    unsigned char enc_key[32]; /* read with lumv_repo_get_enc_key */
    unsigned char enc_iv[16];
    char *email;
    char *username;
    char *token;
    char *jwt_token;
    /* Loop and notification thread: read and written atomically. */
    gint64 last_jwt_request;
    gboolean worktree_invalid; /* missing or not a folder: not watched */
    gboolean is_readonly;
    int auto_sync;
    int version; /* storage format version of the library */
    gboolean create_partial_commit;
    char *server_url; /* without a trailing '/' */
    char *effective_host;
    gboolean fileserver_direct;
    struct ChangeSet *changeset;
    int sync_interval; /* 0: watched; above 0: periodic scans */
    gboolean empty_enc_key;

    /* Private: reference count (atomic), the lock of head, key and the
     * retired texts, and the texts replaced while the record was shared. */
    int ref;
    GMutex lock;
    GSList *retired_texts;
} LumvRepo;

/* What the manager asks of the areas above it (the monitor, the sync
 * manager, notifications, file locks), installed at start-up. A NULL slot
 * does nothing and answers 0. */
typedef struct LumvRepoHooks {
    /* Starts or stops watching the worktree of library `repo_id`; 0 or -1. */
    int (*watch) (const char *repo_id, const char *worktree);
    int (*unwatch) (const char *repo_id);
    /* Cancels the library's sync run: its automatic sync was switched off. */
    void (*cancel_sync) (const char *repo_id);
    /* A file sync error becomes the error of the library's running sync. */
    void (*set_task_error) (const char *repo_id, int err_id);
    /* Removes the library as the user's removal does; 0 or -1. */
    int (*remove_repo) (LumvRepo *repo);
    /* The library is gone: its notifications end and its server locks are
     * forgotten. */
    void (*unsubscribe) (LumvRepo *repo);
    void (*forget_locks) (const char *repo_id);
    /* Run on threads of their own for the life of the process once the
     * manager starts: the office documents' lock requests (given
     * lock_office_queue) and the check of encrypted libraries' blocks. */
    void *(*office_lock_thread) (void *queue);
    void *(*check_enc_blocks_thread) (void *unused);
} LumvRepoHooks;

struct LumvRepoManager {
    LumvRepoHooks hooks;
    /* The data folder's "index": a library's index file is named by its id. */
    char *index_dir;
    /* Library id (owned copy) to record; the table holds one reference. */
    GHashTable *repos;
    sqlite3 *db;
    GMutex db_lock;
    GRWLock repos_lock;
    /* Library id to its folder permissions: a GList of FolderPerm
     * (folder-perms.h), freed with the entry. */
    GHashTable *user_perms;
    GHashTable *group_perms;
    GMutex perm_lock;
    /* Office documents to lock or unlock on the server. */
    GAsyncQueue *lock_office_queue;
    /* SyncErrorInfo records of the file sync errors reported in this run. */
    GList *sync_errors;
    GMutex sync_errors_lock;
    /* Set once initialisation has read repo.db's list of libraries; while
     * it is unset, the start-up job moves no store. */
    gboolean init_ok;
    /* Ids of libraries that have a Repo row but could not be loaded (their
     * branch or head commit is missing): their stores are kept. */
    GHashTable *unloaded;
};

/* ------------------------------------------------------------- records */

/* A new record with one reference: 36 characters of `id`, copies of
 * `name` and `desc` (may be NULL); auto_sync and worktree_invalid set. */
LumvRepo *lumv_repo_new (const char *id, const char *name, const char *desc);

/* Takes and drops a reference (NULL is allowed); the last drop frees the
 * record, its texts and its head reference. */
void lumv_repo_ref (LumvRepo *repo);
void lumv_repo_unref (LumvRepo *repo);

/* Drops the creator's reference (the same as lumv_repo_unref). */
void lumv_repo_free (LumvRepo *repo);

/* Drops one reference of each record of the list and frees the list. */
void lumv_repo_list_free (GList *repos);

/* The current value of the text field `*field` of a record; valid while
 * the caller holds the record. */
static inline const char *lumv_repo_get_text (char **field)
{
    return (const char *)g_atomic_pointer_get (field);
}

/* Whether the library was marked deleted (lumv_repo_manager_mark_repo_deleted). */
static inline gboolean lumv_repo_is_delete_pending (LumvRepo *repo)
{
    return g_atomic_int_get (&repo->delete_pending);
}

/* Replaces the text field `*field` of `repo` by a copy of `value` (NULL
 * clears it); the old text is kept until the record is freed. */
void lumv_repo_replace_text (LumvRepo *repo, char **field, const char *value);

/* A new reference of the head branch, or NULL when none is set. */
struct LumvBranch *lumv_repo_get_head (LumvRepo *repo);

/* Copies the file key (32 bytes) and iv (16 bytes). */
void lumv_repo_get_enc_key (LumvRepo *repo, unsigned char *key, unsigned char *iv);

/* Whether a file key is loaded. The record holds 32 zero bytes until one
 * is set; a loaded key may well begin with a zero byte (one library in
 * 256), so the whole key is looked at. */
gboolean lumv_repo_has_enc_key (LumvRepo *repo);

/* Copies the library name, description, encryption values, time, root id,
 * no_local_history and storage version of `commit` into the record. */
void lumv_repo_from_commit (LumvRepo *repo, struct LumvCommit *commit);

/* Stores the RepoBranch row naming `branch` and makes it the head (the
 * record takes its own reference). 0, or -1 when the row cannot be written
 * (the head is then unchanged). */
int lumv_repo_set_head (LumvRepo *repo, struct LumvBranch *branch);

/* Replaces the name; when "sync-worktree-name" is "true" the worktree
 * folder follows it (lumv_repo_rename_worktree_folder, re-watching). */
void lumv_repo_set_name (LumvRepo *repo, const char *name);

/* Sets is_readonly and the property "is-readonly" = "true". 0, or -1 when
 * the property cannot be stored. */
int lumv_repo_set_readonly (LumvRepo *repo);

/* 0 when the worktree is set and is a folder; -1 (logged) otherwise. */
int lumv_repo_check_worktree (LumvRepo *repo);

/* Moves the worktree folder to `new_name` in the same parent folder and
 * records the new path. A name that is empty, contains '/' or '\', is "."
 * or "..", or that Windows cannot store is refused (logged) and the
 * folder stays where it is; so does a folder whose target name is taken.
 * With `rewatch` the monitor watches the new path. */
void lumv_repo_rename_worktree_folder (LumvRepo *repo, const char *new_name, gboolean rewatch);

/* -------------------------------------------------------- the manager */

/* A manager with empty tables; never NULL. */
LumvRepoManager *lumv_repo_manager_new (struct _LumivarSession *session);

/* Makes the index folder, opens repo.db (owner-only) and creates its
 * tables, purges the libraries marked deleted and loads every library
 * and its folder permissions.
 * -1 only when the index folder cannot be made; a repo.db that cannot be
 * opened leaves the register empty (and init_ok unset). */
int lumv_repo_manager_init (LumvRepoManager *mgr);

/* Watches the worktrees of libraries with automatic sync and no sync
 * interval, then starts the clean-up thread of deleted stores and the
 * office auto-lock thread. 0. */
int lumv_repo_manager_start (LumvRepoManager *mgr);

/* A new reference of the library's record, or NULL when it is absent or
 * marked deleted. */
LumvRepo *lumv_repo_manager_get_repo (LumvRepoManager *mgr, const char *id);

/* TRUE when the library is present and not marked deleted. */
gboolean lumv_repo_manager_repo_exists (LumvRepoManager *mgr, const char *id);

/* TRUE when the library has a Repo row but could not be loaded at start. */
gboolean lumv_repo_manager_repo_unloaded (LumvRepoManager *mgr, const char *id);

/* New references of every record not marked deleted, in table order
 * (lumv_repo_list_free). `start` and `limit` are not used. */
GList *lumv_repo_manager_list_repos (LumvRepoManager *mgr, int start, int limit);

/* Copies of the ids of the libraries (not marked deleted) whose server URL
 * equals `server_url` exactly (string_list_free). */
GList *lumv_repo_manager_list_repo_ids_by_server (LumvRepoManager *mgr, const char *server_url);

/* Adds a record made by a clone's download: the Repo row, no GarbageRepos
 * row, and the table entry, which takes its own reference. 0, or -1 when
 * the rows cannot be written (the record is then not added). */
int lumv_repo_manager_add_repo (LumvRepoManager *mgr, LumvRepo *repo);

/* ---------------------------------------------------------- properties */

/* The stored value of the library's property (g_free), or NULL. */
char *lumv_repo_manager_get_property (LumvRepoManager *mgr, const char *repo_id, const char *key);

/* Stores the property row only (one row per library and key). 0 or -1. */
int lumv_repo_manager_save_property (LumvRepoManager *mgr, const char *repo_id, const char *key,
                                     const char *value);

/* Applies the effect of a known key ("auto-sync", "sync-interval",
 * "server-url", "is-readonly", "username"), then stores the row. -1 when
 * the library is unknown or the row cannot be stored. "auto-sync" and
 * "sync-interval" before the session has started change nothing and
 * answer 0. */
int lumv_repo_manager_set_property (LumvRepoManager *mgr, const char *repo_id, const char *key,
                                    const char *value);

/* The record's token and the property "token". 0, or -1 when the
 * property cannot be stored. */
int lumv_repo_manager_set_token (LumvRepoManager *mgr, LumvRepo *repo, const char *token);

/* Clears the record's token and deletes the property "token". 0. */
int lumv_repo_manager_remove_token (LumvRepoManager *mgr, LumvRepo *repo);

/* The record's e-mail and the property "email". 0, or -1 when the
 * property cannot be stored. */
int lumv_repo_manager_set_email (LumvRepoManager *mgr, LumvRepo *repo, const char *email);

/* The properties "relay-address" and "relay-port". 0 or -1. */
int lumv_repo_manager_set_relay_info (LumvRepoManager *mgr, const char *repo_id, const char *addr,
                                      const char *port);

/* Sets the worktree to the existing `path` (property "worktree") and
 * clears worktree_invalid; -1 when the path does not exist or the property
 * cannot be stored. */
int lumv_repo_manager_set_worktree (LumvRepoManager *mgr, LumvRepo *repo, const char *path);

/* Marks the worktree invalid and stops watching it; nothing when already
 * invalid. */
void lumv_repo_manager_invalidate_worktree (LumvRepoManager *mgr, LumvRepo *repo);

/* Clears the mark and watches the worktree again; nothing when valid. */
void lumv_repo_manager_validate_worktree (LumvRepoManager *mgr, LumvRepo *repo);

/* Reads the library's RepoKeys row into enc_key and enc_iv (nothing for a
 * library that is not encrypted). 0, or -1 for a missing or malformed row. */
int lumv_repo_manager_load_enc_keys (LumvRepoManager *mgr, LumvRepo *repo);

/* Derives the file key from `passwd` and stores it (RepoKeys). 0 or -1. */
int lumv_repo_manager_set_passwd (LumvRepoManager *mgr, LumvRepo *repo, const char *passwd);

/* Stores hex key and iv texts for the library (RepoKeys). 0 or -1. */
int lumv_repo_manager_save_enc_keys (LumvRepoManager *mgr, const char *repo_id, const char *key,
                                     const char *iv);

/* ---------------------------------------------------- server properties */

/* Stores a property of the server (URL without one trailing '/'); the
 * statement's result, 0 or -1. */
int lumv_repo_manager_set_server_property (LumvRepoManager *mgr, const char *server_url,
                                           const char *key, const char *value);

/* The stored value (g_free) for the URL as given, or NULL. */
char *lumv_repo_manager_get_server_property (LumvRepoManager *mgr, const char *server_url,
                                             const char *key);

/* TRUE when the server's "is_pro" is "true" in any letter case. */
gboolean lumv_repo_manager_server_is_pro (LumvRepoManager *mgr, const char *server_url);

/* Moves every library of `old_url` to `new_url` (both without one trailing
 * '/'), with the server's properties. 0, or -1 when a step failed (logged;
 * the other libraries are still moved). */
int lumv_repo_manager_update_server_url (LumvRepoManager *mgr, const char *old_url,
                                         const char *new_url);

/* ------------------------------------------------------------- removal */

/* Records the library as deleted (DeletedRepo), then marks the record
 * delete-pending. 0, or -1 with nothing changed. */
int lumv_repo_manager_mark_repo_deleted (LumvRepoManager *mgr, LumvRepo *repo);

/* Removes the library now: its rows, index file and branches, its path
 * statuses and folder permissions, its commit and fs stores (to
 * deleted_store) and its table entry. -1 when its rows could not be
 * removed or the table could not be locked; the library then stays. */
int lumv_repo_manager_del_repo (LumvRepoManager *mgr, LumvRepo *repo);

/* Deletes the library's rows in one transaction (with a GarbageRepos row
 * when `add_garbage` is set), then its index file, its branches and its
 * server locks. -1 (and nothing deleted) when the transaction fails. */
int lumv_repo_manager_drop_repo_rows (LumvRepoManager *mgr, const char *repo_id,
                                      gboolean add_garbage);

/* Moves the store of library `id` of `kind` ("commits", "fs" or "blocks")
 * from the data folder's "storage" into its "deleted_store", under the
 * library id or, when that is taken, "<id>(1)" to "<id>(9)"; when all
 * those are taken the store stays, all through the layer `fs`. Links are
 * never followed: a store that is a link, or a path through a link, is
 * left alone. 0 when moved, -1 otherwise. */
struct LumvFs;
int lumv_repo_manager_move_store (LumvRepoManager *mgr, struct LumvFs *fs, const char *kind,
                                  const char *id);

/* The library's worktree folder is gone and invalid worktrees are not
 * kept: logs "Auto deleted repo '%s'.", cancels its sync task, marks it
 * deleted while a sync runs (the run removes it) or removes it now, and
 * publishes "repo.removed" with the library name. 0, or -1 when nothing
 * could be done. */
int lumv_repo_manager_auto_remove_repo (LumvRepoManager *mgr, LumvRepo *repo);

/* The server no longer has the library: removes it now, unless the
 * configuration "allow_repo_not_found_on_server" keeps it (-1). */
int lumv_repo_manager_remove_repo_gone_on_server (LumvRepoManager *mgr, LumvRepo *repo);

/* Deletes the library's GarbageRepos row. 0 or -1. */
int lumv_repo_manager_forget_garbage_repo (LumvRepoManager *mgr, const char *repo_id);

#endif
