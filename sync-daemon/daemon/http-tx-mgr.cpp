/*
 * Creates the HTTP transfer manager, zeroed and bound to its session; starting it does nothing and
 * returns 0.
 */
#include "http-tx-mgr.h"

#include <glib.h>

HttpTxManager *http_tx_manager_new (struct _LumivarSession *session)
{
    HttpTxManager *mgr = g_new0 (HttpTxManager, 1);
    mgr->session = session;
    return mgr;
}

int http_tx_manager_start (HttpTxManager *mgr)
{
    return 0;
}
