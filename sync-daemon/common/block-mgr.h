/*
 * The block store of every library (storage/blocks).
 *
 * Placeholder: the manager exists so that the session can create,
 * initialise and start it in its fixed order; it holds no state yet and
 * every step succeeds.
 *
 * Calling sequence: lumv_block_manager_new while the session is created, then
 * lumv_block_manager_init.
 */
#ifndef LUMV_BLOCK_MGR_H
#define LUMV_BLOCK_MGR_H

struct _LumivarSession;

typedef struct LumvBlockManager {
    struct _LumivarSession *session;
} LumvBlockManager;

/* A new manager; never NULL. */
LumvBlockManager *lumv_block_manager_new (struct _LumivarSession *session, const char *lumv_dir);

/* Nothing to do yet: 0. */
int lumv_block_manager_init (LumvBlockManager *mgr);

#endif
