/*
 * The clone manager: turns a server library into a synced library on this
 * machine.
 *
 * Each request of the client (lumivar_clone: into a given folder;
 * lumivar_download: into a new folder named after the library) becomes a
 * clone task, saved in "clone.db" in the data folder so that it survives a
 * restart. A task checks the server (its protocol version, again on the
 * file server's port 8082 when the address is plain http and fails, then
 * the library's head commit), runs one download (http-download.h) that
 * fetches the head commit and its fs objects and checks the tree out into
 * the folder, and finally records the library: token, e-mail, server
 * address, folder permissions of a professional server, worktree, head
 * branch and keys. From then on the sync manager looks after it.
 *
 *   init -> check server -> fetch -> done
 *   any failure -> error; network errors and failed local writes (error
 *   23: a full or failing disk) are retried every 5000 ms
 *   cancel -> canceling (while a check or the download runs) -> canceled
 *
 * done and canceled delete the task's rows; the task stays listed until a
 * new task of the library replaces it. An encrypted library's password is
 * checked when the task is added and turned at once into the library's
 * keys (stored with the library's other keys in repo.db); clone.db never
 * holds it.
 *
 * Calling sequence: lumv_clone_manager_new while the session is created
 * (opens clone.db, owner-only), lumv_clone_manager_init while it is
 * prepared (the tables), lumv_clone_manager_start on the loop (the retry
 * timer, the saved tasks, the download's end signal). The add, cancel,
 * list and worktree operations are called from RPC threads.
 *
 * Threads: the task table and every task are guarded by the manager's
 * lock; answers of the server, the timer and the end signal run on the
 * loop, and work that an RPC thread starts is handed to the loop.
 *
 * Errors: add operations answer NULL with a GError of domain "lumivar"
 * (503 bad argument, 500 refused) or, where the message says so, without
 * one; the others answer 0 / -1. Task failures are sync error ids.
 */
#ifndef LUMV_CLONE_MGR_H
#define LUMV_CLONE_MGR_H

#include <glib.h>
#include <sqlite3.h>

struct _LumivarSession;
struct LumvTimer;

typedef enum {
    CLONE_STATE_INIT = 0,
    CLONE_STATE_CHECK_SERVER = 1,
    CLONE_STATE_FETCH = 2,
    CLONE_STATE_DONE = 3,
    CLONE_STATE_ERROR = 4,
    CLONE_STATE_CANCEL_PENDING = 5,
    CLONE_STATE_CANCELED = 6,
    CLONE_STATE_CONNECT = 7,
    CLONE_STATE_CONNECT_2 = 8,
    CLONE_STATE_INDEX = 9,
    CLONE_STATE_CHECKOUT = 10,
    CLONE_STATE_MERGE = 11,
} CloneTaskState;

typedef struct LumvCloneManager LumvCloneManager;

typedef struct LumvCloneTask {
    LumvCloneManager *manager;
    int state;
    /* Sync error id of the last failure; 29 while none. */
    int error;
    char repo_id[37];
    int repo_version;
    char *peer_addr;
    char *peer_port;
    char *token;
    char *email;
    char *username;
    char *repo_name;
    char *tx_id;
    char *worktree;
    /* Never set once the task is added: the keys are stored instead. */
    char *passwd;
    int enc_version;
    char *repo_salt;
    char *random_key;
    /* The library's keys are in repo.db (given, or derived from the
     * password when the task was added). */
    int resync_enc_repo;
    int is_readonly;
    int sync_wt_name;
    char *server_url;
    char *effective_url;
    int fileserver_direct;
    int server_protocol_version;
    char server_head_id[41];

    /* Tells a task from the one that replaced it in the table, for answers
     * that arrive late. */
    guint serial;
} LumvCloneTask;

struct LumvCloneManager {
    sqlite3 *db;
    /* Library id (owned) -> LumvCloneTask (freed when replaced). */
    GHashTable *tasks;
    struct LumvTimer *check_timer;
    /* Guards tasks and every task's fields. */
    GMutex lock;
    guint next_serial;
    /* Event channel type of the work handed from RPC threads to the loop. */
    guint32 start_event;
    /* Whether the sync manager syncs library `repo_id` already; set at
     * start-up (the sync manager sits above this area), NULL: never. */
    gboolean (*repo_in_sync) (const char *repo_id);
};

/* The word of a state ("init", "check server", ...); NULL above 11. */
const char *clone_state_name (int state);

/* Opens clone.db in the data folder; NULL after "[Clone mgr] Failed to
 * open db\n". */
LumvCloneManager *lumv_clone_manager_new (struct _LumivarSession *session);

/* Creates clone.db's tables. 0 or -1. */
int lumv_clone_manager_init (LumvCloneManager *mgr);

/* Starts the retry timer, loads the saved tasks and listens for the end of
 * downloads. 0, or -1 when the saved tasks cannot be read. */
int lumv_clone_manager_start (LumvCloneManager *mgr);

/* Adds a clone into the folder `worktree` (lumivar_clone). The new task's
 * id (the library id), or NULL. */
char *lumv_clone_manager_add_task (LumvCloneManager *mgr, const char *repo_id, int repo_version,
                                   const char *repo_name, const char *token, const char *passwd,
                                   const char *magic, int enc_version, const char *random_key,
                                   const char *worktree, const char *email, const char *more_info,
                                   GError **error);

/* The same into a new folder named after the library under `wt_parent`
 * (lumivar_download). */
char *lumv_clone_manager_add_download_task (LumvCloneManager *mgr, const char *repo_id,
                                            int repo_version, const char *repo_name,
                                            const char *token, const char *passwd,
                                            const char *magic, int enc_version,
                                            const char *random_key, const char *wt_parent,
                                            const char *email, const char *more_info,
                                            GError **error);

/* Cancels the library's task. 0, or -1 before the session is started, for
 * an unknown task or one that has ended. */
int lumv_clone_manager_cancel_task (LumvCloneManager *mgr, const char *repo_id);

/* Drops the library's task from the list once it has ended: a finished
 * ("done"), failed ("error") or cancelled one; a failed task's clone.db
 * rows go with it, as at a cancel. 0; -1 with an error of domain "lumivar"
 * (503 no library id; 500 no such task, or one that is still running,
 * which must be cancelled first). */
int lumv_clone_manager_remove_task (LumvCloneManager *mgr, const char *repo_id, GError **error);

/* Cancels every task whose server URL and e-mail equal the given ones. */
void lumv_clone_manager_cancel_tasks_by_account (LumvCloneManager *mgr, const char *server_url,
                                                 const char *email);

/* A new list of the tasks (not copies; free only the list). Loop thread:
 * the tasks stay valid until the loop next replaces one. */
GList *lumv_clone_manager_get_tasks (LumvCloneManager *mgr);

/* New LumivarCloneTask objects of every task, each put at the head of the
 * list (lumivar_get_clone_tasks). Any thread. */
GList *lumv_clone_manager_list_task_objects (LumvCloneManager *mgr);

/* The library's task, or NULL. Loop thread. */
LumvCloneTask *lumv_clone_manager_get_task (LumvCloneManager *mgr, const char *repo_id);

/* 1 when `path` may become a clone's worktree, else 0 with a 500 error:
 * "Worktree conflicts system path" or "Worktree conflicts existing repo". */
int lumv_clone_manager_check_worktree (LumvCloneManager *mgr, const char *path, GError **error);

/* A free folder path for library `repo_name` under `wt_parent`: the name
 * joined to the parent, or the first free "-N" form of it. NULL with a 503
 * error when the name cannot be a folder name. */
char *lumv_clone_manager_gen_default_worktree (LumvCloneManager *mgr, const char *wt_parent,
                                               const char *repo_name, GError **error);

/* -1 when a equals b or contains it, 1 when a lies inside b, 0 otherwise;
 * '/' and '\' are one separator, runs of them one, trailing ones ignored;
 * letters compare exactly. */
int path_relation (const char *a, const char *b);

/* "url" with its port replaced by (or extended with) ":8082". */
char *fileserver_url (const char *url);

/* The first of "path-1", "path-2", ... that does not exist. */
char *unique_worktree_name (const char *path);

#endif
