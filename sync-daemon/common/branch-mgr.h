/*
 * The branches of every library (branch.db).
 *
 * Placeholder: the manager exists so that the session can create,
 * initialise and start it in its fixed order; it holds no state yet and
 * every step succeeds.
 *
 * Calling sequence: lumv_branch_manager_new while the session is created, then
 * lumv_branch_manager_init.
 */
#ifndef LUMV_BRANCH_MGR_H
#define LUMV_BRANCH_MGR_H

struct _LumivarSession;

typedef struct LumvBranchManager {
    struct _LumivarSession *session;
} LumvBranchManager;

/* A new manager; never NULL. */
LumvBranchManager *lumv_branch_manager_new (struct _LumivarSession *session);

/* Nothing to do yet: 0. */
int lumv_branch_manager_init (LumvBranchManager *mgr);

#endif
