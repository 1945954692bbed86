/*
 * Creates library records and a manager that keys them by id in a hash table under a reader-writer
 * lock; initialisation only sets the success flag, start does nothing, and existence checks answer
 * from the table alone.
 */
#include "repo-mgr.h"

#include <string.h>

LumvRepo *lumv_repo_new (const char *id)
{
    LumvRepo *repo = g_new0 (LumvRepo, 1);
    // The id is copied into the fixed 37-byte field, so a longer id is cut short.
    g_strlcpy (repo->id, id, sizeof (repo->id));
    return repo;
}

void lumv_repo_free (LumvRepo *repo)
{
    g_free (repo);
}

LumvRepoManager *lumv_repo_manager_new (struct _LumivarSession *session)
{
    LumvRepoManager *mgr = g_new0 (LumvRepoManager, 1);
    mgr->session = session;
    // The table frees its keys with g_free and its records with lumv_repo_free when they are
    // removed or the table is destroyed.
    mgr->repos = g_hash_table_new_full (g_str_hash, g_str_equal, g_free,
                                        (GDestroyNotify)lumv_repo_free);
    g_rw_lock_init (&mgr->repos_lock);
    return mgr;
}

int lumv_repo_manager_init (LumvRepoManager *mgr)
{
    g_return_val_if_fail (mgr != nullptr, -1);
    mgr->init_ok = TRUE;
    return 0;
}

int lumv_repo_manager_start (LumvRepoManager *mgr)
{
    return 0;
}

gboolean lumv_repo_manager_repo_exists (LumvRepoManager *mgr, const char *id)
{
    g_return_val_if_fail (mgr != nullptr && id != nullptr, FALSE);

    g_rw_lock_reader_lock (&mgr->repos_lock);
    LumvRepo *repo = static_cast<LumvRepo *> (g_hash_table_lookup (mgr->repos, id));
    // A record marked delete_pending counts as absent, the same as a missing one.
    gboolean exists = repo && !repo->delete_pending;
    g_rw_lock_reader_unlock (&mgr->repos_lock);
    return exists;
}
