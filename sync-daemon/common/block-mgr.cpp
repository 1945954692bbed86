#include "block-mgr.h"

#include <glib.h>

LumvBlockManager *lumv_block_manager_new (struct _LumivarSession *session, const char *lumv_dir)
{
    LumvBlockManager *mgr = g_new0 (LumvBlockManager, 1);
    mgr->session = session;
    return mgr;
}

int lumv_block_manager_init (LumvBlockManager *mgr)
{
    return 0;
}
