/*
 * Allocates a zeroed manager holding its session pointer; the reconnect and unsubscribe calls
 * leave every field as it is.
 */
#include "notif-mgr.h"

#include <glib.h>

LumvNotifManager *lumv_notif_manager_new (struct _LumivarSession *session)
{
    LumvNotifManager *mgr = g_new0 (LumvNotifManager, 1);
    mgr->session = session;
    return mgr;
}

void lumv_notif_manager_reconnect_all (LumvNotifManager *mgr)
{
}

void lumv_notif_manager_unsubscribe_repo (LumvNotifManager *mgr, struct LumvRepo *repo)
{
}
