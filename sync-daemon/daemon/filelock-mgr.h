/*
 * The server file locks (filelocks.db).
 *
 * Placeholder: the manager exists so that the session can create,
 * initialise and start it in its fixed order; it holds no state yet and
 * every step succeeds.
 *
 * Calling sequence: lumv_filelock_manager_new while the session is created, then
 * lumv_filelock_manager_init, lumv_filelock_manager_start.
 */
#ifndef LUMV_FILELOCK_MGR_H
#define LUMV_FILELOCK_MGR_H

struct _LumivarSession;

typedef struct LumvFilelockManager {
    struct _LumivarSession *session;
} LumvFilelockManager;

/* A new manager; never NULL. */
LumvFilelockManager *lumv_filelock_manager_new (struct _LumivarSession *session);

/* Nothing to do yet: 0. */
int lumv_filelock_manager_init (LumvFilelockManager *mgr);

/* Nothing to do yet: 0. */
int lumv_filelock_manager_start (LumvFilelockManager *mgr);

/* Stand-in: forgets the library's server locks (none are kept yet). 0. */
int lumv_filelock_manager_remove (LumvFilelockManager *mgr, const char *repo_id);

#endif
