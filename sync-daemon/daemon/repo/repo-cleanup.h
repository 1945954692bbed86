/*
 * The clean-up of deleted stores: a detached thread that deletes, every
 * 60 s, the stores that removed libraries left in the data folder's
 * "deleted_store".
 *
 * A store is a folder of two-character prefix folders holding files. One
 * pass takes the kinds "commits", "fs" and "blocks" in this order, and for
 * each store deletes the files of every prefix folder, the prefix folders
 * and then the store. So that the disk is not kept busy, the thread pauses
 * 5 s each time it has deleted more than 1000 files of one kind. Entries
 * of a kind's folder that are not folders (links included) are left
 * alone; inside a store, anything that is not a prefix folder is removed
 * as itself. No link is ever followed or entered.
 *
 * Calling sequence: lumv_repo_manager_start starts the thread; tests run
 * single passes with their own pause.
 *
 * Errors: logged; whatever could not be deleted waits for the next pass.
 */
#ifndef LUMV_REPO_CLEANUP_H
#define LUMV_REPO_CLEANUP_H

#include "repo-mgr.h"

/* Files deleted within one kind before a pause. */
#define LUMV_CLEANUP_FILES_BEFORE_PAUSE 1000
/* Seconds of a pause, and between two passes. */
#define LUMV_CLEANUP_PAUSE_SECONDS 5
#define LUMV_CLEANUP_INTERVAL_SECONDS 60

/* Called to pause for `seconds`. */
typedef void (*LumvCleanupSleep) (unsigned int seconds);

/* One pass over the folder `deleted_store` through the layer `fs`, pausing
 * through `pause`.
 * Returns the number of files deleted. */
struct LumvFs;
long lumv_cleanup_deleted_stores_pass (struct LumvFs *fs, const char *deleted_store,
                                       LumvCleanupSleep pause);

/* Starts the detached thread; logs "Failed to start cleanup thread: %s\n"
 * when it cannot be made. */
void lumv_repo_cleanup_start_thread (LumvRepoManager *mgr);

#endif
