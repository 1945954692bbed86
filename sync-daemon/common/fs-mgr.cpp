#include "fs-mgr.h"

#include <glib.h>

LumvFSManager *lumv_fs_manager_new (struct _LumivarSession *session, const char *lumv_dir)
{
    LumvFSManager *mgr = g_new0 (LumvFSManager, 1);
    mgr->session = session;
    return mgr;
}

int lumv_fs_manager_init (LumvFSManager *mgr)
{
    return 0;
}
