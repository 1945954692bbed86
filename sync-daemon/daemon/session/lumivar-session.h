/*
 * The daemon's session: its folders, config.db, the main loop's event base,
 * the client identity, the settings read from config.db and one manager per
 * area.
 *
 * The session is made, prepared and started by the start-up area above
 * every other one (session-start.h), which also fills the callbacks below
 * through which a lower area reaches a higher one. Once every manager has
 * started it sets `started`. RPC calls may arrive before that: operations
 * that need the managers check `started`.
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
struct LumvPathStatus;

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
    /* Path sync statuses of every library (sync-status.h). */
    struct LumvPathStatus *path_status;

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

    /* Called on the setter's thread after the proxy settings changed (the
     * notification connections follow them); NULL does nothing. */
    void (*proxy_changed) (LumivarSession *session);
};

struct _LumivarSessionClass {
    GObjectClass parent_class;
};

/* The process-wide session: the one lumv_session_new made last. */
extern LumivarSession *lumv;

GType lumivar_session_get_type (void);

/* Whether every manager has started (any thread). */
static inline gboolean lumv_session_is_started (LumivarSession *session)
{
    return g_atomic_int_get (&session->started);
}

/* Replaces the text setting `*field` by a copy of `value` (NULL clears it)
 * without freeing the old text (see the module comment). */
void lumivar_session_replace_text (char **field, const char *value);

/* Reads "system-proxy.txt" of the data folder into the proxy settings.
 * 0 when the file names a proxy or "none", -1 (logged) otherwise. */
int load_system_proxy (LumivarSession *session);

#endif
