/*
 * The fs-object store of every library (storage/fs).
 *
 * Placeholder: the manager exists so that the session can create,
 * initialise and start it in its fixed order; it holds no state yet and
 * every step succeeds.
 *
 * Calling sequence: lumv_fs_manager_new while the session is created, then
 * lumv_fs_manager_init.
 */
#ifndef LUMV_FS_MGR_H
#define LUMV_FS_MGR_H

struct _LumivarSession;

typedef struct LumvFSManager {
    struct _LumivarSession *session;
} LumvFSManager;

/* A new manager; never NULL. */
LumvFSManager *lumv_fs_manager_new (struct _LumivarSession *session, const char *lumv_dir);

/* Nothing to do yet: 0. */
int lumv_fs_manager_init (LumvFSManager *mgr);

#endif
