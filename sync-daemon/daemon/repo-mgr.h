/*
 * The repository manager: the register of synced libraries.
 *
 * Placeholder: the manager keeps the table of library records and answers
 * whether a library is known, but loads nothing yet. Its start-up
 * questions are complete, though, so that the session's start-up job can
 * rely on them: `init_ok` tells whether initialisation read the libraries
 * (the job moves no store when it did not, because an unread register
 * would make every library look deleted), and repo_exists answers from
 * the table.
 *
 * Calling sequence: lumv_repo_manager_new while the session is created,
 * lumv_repo_manager_init while it is prepared, lumv_repo_manager_start on
 * the loop. Lookups from any thread.
 *
 * Errors: 0 / -1 results; the store move logs its own failures.
 */
#ifndef LUMV_REPO_MGR_H
#define LUMV_REPO_MGR_H

#include <glib.h>

struct _LumivarSession;

/* One synced library. */
typedef struct LumvRepo {
    char id[37];
    /* Marked deleted: every lookup treats the library as absent. */
    gboolean delete_pending;
} LumvRepo;

typedef struct LumvRepoManager {
    struct _LumivarSession *session;
    /* Library id to its record; keys owned, records freed with the table. */
    GHashTable *repos;
    /* Readers: every lookup; writer: adding and removing records. */
    GRWLock repos_lock;
    /* Set once initialisation has read every library. */
    gboolean init_ok;
} LumvRepoManager;

/* A new record for the 36-character id `id`. */
LumvRepo *lumv_repo_new (const char *id);
void lumv_repo_free (LumvRepo *repo);

/* A manager with an empty table; never NULL. */
LumvRepoManager *lumv_repo_manager_new (struct _LumivarSession *session);

/* Reads the libraries (none yet) and sets `init_ok`. 0. */
int lumv_repo_manager_init (LumvRepoManager *mgr);

/* Nothing to start yet: 0. */
int lumv_repo_manager_start (LumvRepoManager *mgr);

/* TRUE when `id` is in the table and not marked deleted. */
gboolean lumv_repo_manager_repo_exists (LumvRepoManager *mgr, const char *id);

/* Moves the store of library `id` of `kind` ("commits", "fs" or "blocks")
 * from the data folder's "storage" into its "deleted_store", under the
 * library id or, when that is taken, "<id>(1)" to "<id>(9)"; when all
 * those are taken the store stays. Links are never followed: a store that
 * is a link, or a path through a link, is left alone. 0 when moved, -1
 * otherwise. */
int lumv_repo_manager_move_store (LumvRepoManager *mgr, const char *kind, const char *id);

#endif
