/*
 * The clone manager: turns server libraries into synced libraries.
 *
 * Placeholder: the manager opens clone.db (owner-only: its rows hold
 * library tokens and passwords) and creates its tables, so that saved
 * clone tasks are known to the session's start-up job, which keeps the
 * stores of libraries being cloned. It runs no task yet.
 *
 * Calling sequence: lumv_clone_manager_new while the session is created
 * (opens clone.db), lumv_clone_manager_init while it is prepared (the
 * tables), lumv_clone_manager_start on the loop.
 *
 * Errors: new returns NULL (logged) when clone.db cannot be opened; init
 * returns -1 at the first table that cannot be created.
 */
#ifndef LUMV_CLONE_MGR_H
#define LUMV_CLONE_MGR_H

#include <glib.h>
#include <sqlite3.h>

struct _LumivarSession;

typedef struct LumvCloneManager {
    struct _LumivarSession *session;
    sqlite3 *db;
} LumvCloneManager;

/* Opens clone.db in the data folder; NULL on failure. */
LumvCloneManager *lumv_clone_manager_new (struct _LumivarSession *session);

/* Creates clone.db's tables. 0 or -1. */
int lumv_clone_manager_init (LumvCloneManager *mgr);

/* Nothing to start yet: 0. */
int lumv_clone_manager_start (LumvCloneManager *mgr);

/* Stand-in: cancels every clone task of the account (server URL and
 * e-mail); there are none yet. */
void lumv_clone_manager_cancel_tasks_by_account (LumvCloneManager *mgr, const char *server_url,
                                                 const char *email);

#endif
