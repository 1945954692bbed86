/*
 * The commit manager: stores, loads and walks the commits (commit.h) of
 * every library in the object store of type "commits", as plain JSON text
 * under (library id, storage version, commit id).
 *
 * Calling sequence: lumv_commit_manager_new while the session is created,
 * lumv_commit_manager_init while it is prepared; then any thread stores
 * commits (lumv_commit_manager_add_commit), loads them
 * (lumv_commit_manager_get_commit, a new reference each time) and walks the
 * history from a head, newest commit first
 * (lumv_commit_manager_traverse_commit_tree).
 *
 * Errors: -1, NULL or FALSE. A missing or malformed commit loads as NULL;
 * only a text that stays unparseable after its UTF-8 repair and an unknown
 * encryption version are logged.
 *
 * Threads: the manager has no lock and is used from every thread; commits
 * are immutable once stored.
 */
#ifndef LUMV_COMMIT_MGR_H
#define LUMV_COMMIT_MGR_H

#include <glib.h>

#include "commit.h"
#include "obj-store.h"

typedef struct LumvCommitManager {
    LumvObjStore *obj_store; /* owned */
} LumvCommitManager;

/* Called by the walks for each commit with a stop flag that starts FALSE;
 * setting it keeps the walk from that commit's parents. FALSE reports a
 * failure. */
typedef gboolean (*CommitTraverseFunc) (LumvCommit *commit, void *data, gboolean *stop);

/* A manager over the "commits" store of the data folder `lumv_dir`,
 * reached through the layer `fs` (NULL: the real one); NULL when the store
 * cannot be created. */
LumvCommitManager *lumv_commit_manager_new (struct LumvFs *fs, const char *lumv_dir);

/* A manager over `store`, which it takes over. */
LumvCommitManager *lumv_commit_manager_new_with_store (LumvObjStore *store);

/* Frees the manager and its store (the session never does; tests do). */
void lumv_commit_manager_free (LumvCommitManager *mgr);

/* 0, or -1 after "[commit mgr] Failed to init commit object store.\n". */
int lumv_commit_manager_init (LumvCommitManager *mgr);

/* Stores the commit's JSON text under its library, storage version and id;
 * 0 or -1. */
int lumv_commit_manager_add_commit (LumvCommitManager *mgr, LumvCommit *commit);

/* Deletes a stored commit. */
void lumv_commit_manager_del_commit (LumvCommitManager *mgr, const char *repo_id, int version,
                                     const char *id);

/* The commit with a new reference, or NULL when it is missing or malformed
 * or `id` is not 40 characters. */
LumvCommit *lumv_commit_manager_get_commit (LumvCommitManager *mgr, const char *repo_id,
                                            int version, const char *id);

/* The same, trying storage version 1 and then 0. */
LumvCommit *lumv_commit_manager_get_commit_compatible (LumvCommitManager *mgr, const char *repo_id,
                                                       const char *id);

/* TRUE when the commit is stored. */
gboolean lumv_commit_manager_commit_exists (LumvCommitManager *mgr, const char *repo_id,
                                            int version, const char *id);

/* Deletes every commit of the library's current-layout store; 0 or -1. */
int lumv_commit_manager_remove_store (LumvCommitManager *mgr, const char *store_id);

/* Walks the history from `head`, each commit once, always taking the
 * newest queued commit next (among equal ctimes the one queued last).
 * A failing callback or a parent that cannot be loaded ends the walk with
 * FALSE unless `skip_errors`. TRUE when the walk completed. */
gboolean lumv_commit_manager_traverse_commit_tree (LumvCommitManager *mgr, const char *repo_id,
                                                   int version, const char *head,
                                                   CommitTraverseFunc func, void *data,
                                                   gboolean skip_errors);

/* The same, passing over parents that cannot be loaded without a message. */
gboolean lumv_commit_manager_traverse_commit_tree_ignore_missing (LumvCommitManager *mgr,
                                                                  const char *repo_id, int version,
                                                                  const char *head,
                                                                  CommitTraverseFunc func,
                                                                  void *data, gboolean skip_errors);

/* The same as the plain walk, ending after `limit` commits (0 or below: no
 * limit). */
gboolean lumv_commit_manager_traverse_commit_tree_truncated (LumvCommitManager *mgr,
                                                             const char *repo_id, int version,
                                                             const char *head,
                                                             CommitTraverseFunc func, void *data,
                                                             int limit, gboolean skip_errors);

#endif
