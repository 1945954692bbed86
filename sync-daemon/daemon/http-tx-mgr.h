/*
 * The HTTP transfer manager.
 *
 * Placeholder: the manager exists so that the session can create,
 * initialise and start it in its fixed order; it holds no state yet and
 * every step succeeds.
 *
 * Calling sequence: http_tx_manager_new while the session is created, then
 * http_tx_manager_start.
 */
#ifndef LUMV_HTTP_TX_MGR_H
#define LUMV_HTTP_TX_MGR_H

struct _LumivarSession;

typedef struct HttpTxManager {
    struct _LumivarSession *session;
} HttpTxManager;

/* A new manager; never NULL. */
HttpTxManager *http_tx_manager_new (struct _LumivarSession *session);

/* Nothing to do yet: 0. */
int http_tx_manager_start (HttpTxManager *mgr);

#endif
