/*
 * Parts of the clone manager shared by its source files (clone-mgr.cpp:
 * tasks and their run; clone-worktree.cpp: folder choice and checks).
 * Functions marked "locked" expect the manager's lock to be held.
 */
#ifndef LUMV_CLONE_INTERNAL_H
#define LUMV_CLONE_INTERNAL_H

#include "clone-mgr.h"

#include <glib.h>

/* Locked. Like lumv_clone_manager_check_worktree. */
int clone_check_worktree_locked (LumvCloneManager *mgr, const char *path, GError **error);

/* Locked. The folder a clone into `path` uses: `path` without trailing
 * separators when it is free or an existing folder; a folder that is
 * already a library's or an active task's, or anything that is not a
 * folder (a link included), gives "Already in sync" / "Invalid local
 * directory" (500), or with `unique` a free "-N" form. */
char *normalize_clone_worktree (LumvCloneManager *mgr, const char *path, gboolean unique,
                                GError **error);

/* TRUE when `name` may name a worktree folder; otherwise sets the 503
 * error for a library name. */
gboolean check_library_name (const char *name, GError **error);

/* TRUE while the task runs or may run again (not done, not canceled). */
gboolean clone_task_active (const LumvCloneTask *task);

#endif
