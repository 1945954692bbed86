/*
 * The session's start-up: the one place that sees every area. It makes the
 * session with every manager, connects the callbacks through which a lower
 * area reaches a higher one, and starts the managers in order.
 *
 * Calling sequence (main, on the main thread):
 *   session = lumv_session_new (data folder, worktree folder, config folder)
 *                                          -- also becomes `lumv`
 *   lumv_session_prepare (session)         -- identity, settings, managers' init
 *   lumv_session_start (session)           -- schedules the start-up job
 *   ... run the loop of session->ev_base
 * The start-up job moves the stores of libraries that no longer exist into
 * "deleted_store" on a pool thread, then starts the managers on the loop
 * and sets `started`.
 *
 * Errors: lumv_session_new returns NULL after logging why; preparing logs
 * and goes on; a manager that fails to start ends the process.
 */
#ifndef LUMV_SESSION_START_H
#define LUMV_SESSION_START_H

#include "lumivar-session.h"

struct LumvFs;

/* Creates the folders, opens config.db and creates the managers (see the
 * module comment). NULL on failure, with the reason logged. The folders
 * may start with "~". */
LumivarSession *lumv_session_new (const char *lumivar_dir, const char *worktree_dir,
                                  const char *config_dir);

/* The same with the file-system layer of the stores and the worktrees
 * (NULL: the real one), which must outlive the session. */
LumivarSession *lumv_session_new_with_fs (const char *lumivar_dir, const char *worktree_dir,
                                          const char *config_dir, struct LumvFs *fs);

/* Reads the client identity and the settings, creates the notification
 * channel and initialises the managers. Failures are logged. */
void lumv_session_prepare (LumivarSession *session);

/* Schedules the start-up job and returns at once. */
void lumv_session_start (LumivarSession *session);

/* The thread part of the start-up job (`data` is the LumivarSession):
 * moves the stores of libraries that neither the repository manager nor
 * clone.db knows into "deleted_store". Returns `data`. */
void *start_job_move_deleted_stores (void *data);

#endif
