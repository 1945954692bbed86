#include "sync-mgr.h"

#include "lumivar-config.h"

namespace {
const int kDefaultSyncInterval = 30;
}

LumvSyncManager *lumv_sync_manager_new (struct _LumivarSession *session)
{
    LumvSyncManager *mgr = g_new0 (LumvSyncManager, 1);
    mgr->session = session;
    mgr->sync_interval = kDefaultSyncInterval;

    gboolean exists = FALSE;
    int limit = lumivar_session_config_get_int (session, KEY_UPLOAD_LIMIT, &exists);
    if (exists)
        mgr->upload_limit = limit < 0 ? 0 : limit;
    limit = lumivar_session_config_get_int (session, KEY_DOWNLOAD_LIMIT, &exists);
    if (exists)
        mgr->download_limit = limit < 0 ? 0 : limit;
    return mgr;
}

int lumv_sync_manager_init (LumvSyncManager *mgr)
{
    return 0;
}

int lumv_sync_manager_start (LumvSyncManager *mgr)
{
    return 0;
}
