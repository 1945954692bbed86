/*
 * Creates the file lock manager bound to its session; init, start and remove each do nothing and
 * return 0, so every step the session takes on it succeeds.
 */
#include "filelock-mgr.h"

#include <glib.h>

LumvFilelockManager *lumv_filelock_manager_new (struct _LumivarSession *session)
{
    LumvFilelockManager *mgr = g_new0 (LumvFilelockManager, 1);
    mgr->session = session;
    return mgr;
}

int lumv_filelock_manager_init (LumvFilelockManager *mgr)
{
    return 0;
}

int lumv_filelock_manager_start (LumvFilelockManager *mgr)
{
    return 0;
}

int lumv_filelock_manager_remove (LumvFilelockManager *mgr, const char *repo_id)
{
    return 0;
}
