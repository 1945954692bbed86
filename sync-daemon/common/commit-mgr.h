/*
 * The commit store of every library (storage/commits).
 *
 * Placeholder: the manager exists so that the session can create,
 * initialise and start it in its fixed order; it holds no state yet and
 * every step succeeds.
 *
 * Calling sequence: lumv_commit_manager_new while the session is created, then
 * lumv_commit_manager_init.
 */
#ifndef LUMV_COMMIT_MGR_H
#define LUMV_COMMIT_MGR_H

struct _LumivarSession;

typedef struct LumvCommitManager {
    struct _LumivarSession *session;
} LumvCommitManager;

/* A new manager; never NULL. */
LumvCommitManager *lumv_commit_manager_new (struct _LumivarSession *session);

/* Nothing to do yet: 0. */
int lumv_commit_manager_init (LumvCommitManager *mgr);

#endif
