/*
 * The daemon's session: its folders, config.db, the main loop's event base,
 * the client identity, the settings read from config.db and one manager per
 * area.
 *
 * Calling sequence (main, on the main thread):
 *   session = lumv_session_new (data folder, worktree folder, config folder)
 *                                          -- also becomes `lumv`
 *   lumv_session_prepare (session)         -- identity, settings, managers' init
 *   lumv_session_start (session)           -- schedules the start-up job
 *   ... run the loop of session->ev_base
 * The start-up job moves the stores of libraries that no longer exist into
 * "deleted_store" on a pool thread, then starts the managers on the loop
 * and sets `started`. RPC calls may arrive before that: operations that
 * need the managers check `started`.
 *
 * Errors: lumv_session_new returns NULL after logging why; preparing logs
 * and goes on; a manager that fails to start ends the process.
 *
 * Every module reaches the session through `lumv` alone; the managers keep
 * no pointer of their own to it.
 *
 * Threads: the setters of configuration keys run on RPC threads and update
 * the settings below while other threads read them. Flags and numbers are
 * single words. A text setting is replaced by storing a new copy; the
 * replaced copy is kept alive for the life of the process, so that a reader
 * holding the old pointer never meets freed memory. Read text settings
 * once into a local (or copy them) rather than reading the field twice.
 */
#ifndef LUMIVAR_SESSION_H
#define LUMIVAR_SESSION_H

#include <glib-object.h>
#include <sqlite3.h>

struct event_base;

struct LumvFs;
struct LumvBlockManager;
struct LumvFSManager;
struct LumvCommitManager;
struct LumvRepoManager;
struct LumvBranchManager;
struct LumvCloneManager;
struct LumvSyncManager;
struct LumvWTMonitor;
struct HttpTxManager;
struct LumvFilelockManager;
struct LumvJobManager;
struct CEventManager;
struct LumvMqManager;
struct LumvNotifManager;

#define LUMIVAR_TYPE_SESSION (lumivar_session_get_type ())
#define LUMIVAR_SESSION(obj)                                                                       \
    (G_TYPE_CHECK_INSTANCE_CAST ((obj), LUMIVAR_TYPE_SESSION, LumivarSession))
#define LUMIVAR_IS_SESSION(obj) (G_TYPE_CHECK_INSTANCE_TYPE ((obj), LUMIVAR_TYPE_SESSION))

typedef struct _LumivarSession LumivarSession;
typedef struct _LumivarSessionClass LumivarSessionClass;

/* Threads the session's job manager runs at most. */
#define LUMV_MAX_JOB_THREADS 50

struct _LumivarSession {
    GObject parent_instance;

    struct event_base *ev_base;

    char *client_id;
    /* Replaced by RPC threads: see the note on text settings above. */
    char *client_name;

    /* The expanded data folder ("-d"): config.db, the databases, "storage". */
    char *lumv_dir;
    /* lumv_dir joined with "tmpfiles". */
    char *tmp_file_dir;
    /* The expanded "-w" folder, the default parent of worktrees. */
    char *worktree_dir;
    /* The expanded "-c" folder ("tovik.conf", logs). */
    char *config_dir;
    /* lumv_dir joined with "deleted_store". */
    char *deleted_store;

    sqlite3 *config_db;

    /* Chunking block size in bytes; 0 means the default. */
    int block_size;

    /* The file-system layer that the stores and the worktrees are reached
     * through (fs-layer.h): the real one, or a test's. */
    struct LumvFs *fs;

    struct LumvBlockManager *block_mgr;
    struct LumvFSManager *fs_mgr;
    struct LumvCommitManager *commit_mgr;
    struct LumvRepoManager *repo_mgr;
    struct LumvBranchManager *branch_mgr;
    struct LumvCloneManager *clone_mgr;
    struct LumvSyncManager *sync_mgr;
    struct LumvWTMonitor *wt_monitor;
    struct HttpTxManager *http_tx_mgr;
    struct LumvFilelockManager *filelock_mgr;
    struct LumvJobManager *job_mgr;
    struct CEventManager *ev_mgr;
    struct LumvMqManager *mq_mgr;
    struct LumvNotifManager *notif_mgr;

    /* Set on the loop once every manager has started; RPC threads read it:
     * use lumv_session_is_started. */
    gboolean started;

    /* Settings (keys and defaults: lumivar-config.h). */
    gboolean sync_extra_temp_file;
    gboolean disable_verify_certificate;
    gboolean disable_block_hash;
    gboolean hide_windows_incompatible_path_notification;
    gboolean ignore_symlinks;
    gboolean use_proxy;
    /* Replaced by RPC threads: see the note on text settings above. */
    char *proxy_type;
    char *proxy_addr;
    int proxy_port;
    char *proxy_username;
    char *proxy_password;
    int delete_confirm_threshold;
};

struct _LumivarSessionClass {
    GObjectClass parent_class;
};

/* The process-wide session: the one lumv_session_new made last. */
extern LumivarSession *lumv;

GType lumivar_session_get_type (void);

/* Creates the folders, opens config.db and creates the managers (see the
 * module comment). NULL on failure, with the reason logged. The folders
 * may start with "~". */
LumivarSession *lumv_session_new (const char *lumivar_dir, const char *worktree_dir,
                                  const char *config_dir);

/* The same with the file-system layer of the stores and the worktrees
 * (NULL: the real one), which must outlive the session. */
LumivarSession *lumv_session_new_with_fs (const char *lumivar_dir, const char *worktree_dir,
                                          const char *config_dir, struct LumvFs *fs);

/* Whether every manager has started (any thread). */
static inline gboolean lumv_session_is_started (LumivarSession *session)
{
    return g_atomic_int_get (&session->started);
}

/* Reads the client identity and the settings, creates the notification
 * channel and initialises the managers. Failures are logged. */
void lumv_session_prepare (LumivarSession *session);

/* Schedules the start-up job and returns at once. */
void lumv_session_start (LumivarSession *session);

/* The thread part of the start-up job (`session` is the LumivarSession):
 * moves the stores of libraries that neither the repository manager nor
 * clone.db knows into "deleted_store". Returns `session`. */
void *start_job_move_deleted_stores (void *session);

/* Replaces the text setting `*field` by a copy of `value` (NULL clears it)
 * without freeing the old text (see the module comment). */
void lumivar_session_replace_text (char **field, const char *value);

/* Reads "system-proxy.txt" of the data folder into the proxy settings.
 * 0 when the file names a proxy or "none", -1 (logged) otherwise. */
int load_system_proxy (LumivarSession *session);

#endif
