#include "commit-mgr.h"

#include <glib.h>

LumvCommitManager *lumv_commit_manager_new (struct _LumivarSession *session)
{
    LumvCommitManager *mgr = g_new0 (LumvCommitManager, 1);
    mgr->session = session;
    return mgr;
}

int lumv_commit_manager_init (LumvCommitManager *mgr)
{
    return 0;
}
