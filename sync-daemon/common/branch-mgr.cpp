#include "branch-mgr.h"

#include <glib.h>

LumvBranchManager *lumv_branch_manager_new (struct _LumivarSession *session)
{
    LumvBranchManager *mgr = g_new0 (LumvBranchManager, 1);
    mgr->session = session;
    return mgr;
}

int lumv_branch_manager_init (LumvBranchManager *mgr)
{
    return 0;
}
