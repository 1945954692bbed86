/*
 * Branches: the named head commits of each library, kept in "branch.db" in
 * the data folder.
 *
 * Every library has "local" (the head of the commits made on this device,
 * moved by local commits, merges and downloads) and "master" (the server's
 * head at the last download or upload). The lookup also accepts
 * "fetch_head", which gives "local", or "master" when there is no "local".
 *
 * Calling sequence: lumv_branch_manager_new while the session is created,
 * lumv_branch_manager_init while it is prepared (opens the database); then
 * any thread adds, moves, deletes and looks up branches.
 *
 * Durability: a head names a commit, whose trees name fs objects and
 * blocks; none of them is flushed to the disk on its own (atomic-file.h).
 * So before a head is set, everything pending on the data folder's file
 * system is flushed (one call), and a head whose flush fails is not set:
 * after a power cut no head names a missing or cut-short object.
 *
 * Errors: add, update and delete return -1 when their statement (or the
 * flush before it) fails, so that nobody acts on a head that did not move;
 * lookups return NULL. The SQLite helpers log the statement's failure.
 *
 * Threads: one mutex per manager is held around every statement (and
 * around both statements of an add, so that two adds of one branch cannot
 * make two rows). Branch records are reference-counted with an atomic
 * count and shared between threads.
 */
#ifndef LUMV_BRANCH_MGR_H
#define LUMV_BRANCH_MGR_H

#include <glib.h>
#include <sqlite3.h>

typedef struct LumvBranch {
    int ref; /* atomic */
    char *name;
    char repo_id[37];
    char commit_id[41];
} LumvBranch;

typedef struct LumvBranchManager {
    struct LumvFs *fs; /* the layer of the data folder */
    char *lumv_dir;    /* folder of branch.db */
    sqlite3 *db;
    GMutex db_lock;
} LumvBranchManager;

/* A branch with one reference; copies the name, 36 characters of the
 * library id and 40 of the commit id. */
LumvBranch *lumv_branch_new (const char *name, const char *repo_id, const char *commit_id);

/* Takes and drops a reference (NULL is allowed); the last drop frees. */
void lumv_branch_ref (LumvBranch *branch);
void lumv_branch_unref (LumvBranch *branch);

/* Frees the record whatever its reference count. */
void lumv_branch_free (LumvBranch *branch);

/* Sets the head: copies 40 characters. */
void lumv_branch_set_commit (LumvBranch *branch, const char *commit_id);

/* Drops one reference of each branch of the list and frees the list. */
void lumv_branch_list_free (GList *blist);

/* A manager for branch.db in the data folder `lumv_dir`, whose stores it
 * flushes through the layer `fs` (NULL: the real one). */
LumvBranchManager *lumv_branch_manager_new (struct LumvFs *fs, const char *lumv_dir);

/* Closes the database and frees the manager (the session never does). */
void lumv_branch_manager_free (LumvBranchManager *mgr);

/* Opens branch.db and creates its table and index; 0, or -1 (critical
 * "[Branch mgr] Failed to open branch db\n" when it cannot be opened). */
int lumv_branch_manager_init (LumvBranchManager *mgr);

/* Sets the branch's row to its head, inserting it when there is none; 0 or
 * -1. */
int lumv_branch_manager_add_branch (LumvBranchManager *mgr, LumvBranch *branch);

/* Moves an existing branch to its head (a branch without a row is not
 * created); 0 or -1. */
int lumv_branch_manager_update_branch (LumvBranchManager *mgr, LumvBranch *branch);

/* Deletes the branch (a missing one is no error); 0, or -1 after "Delete
 * branch %s failed\n". */
int lumv_branch_manager_del_branch (LumvBranchManager *mgr, const char *repo_id, const char *name);

/* A new branch record, or NULL when there is none or on a database error
 * (logged). */
LumvBranch *lumv_branch_manager_get_branch (LumvBranchManager *mgr, const char *repo_id,
                                            const char *name);

/* TRUE when the branch has a row. */
gboolean lumv_branch_manager_branch_exists (LumvBranchManager *mgr, const char *repo_id,
                                            const char *name);

/* The library's branches as new records in row order (lumv_branch_list_free);
 * NULL when there are none or on a database error (logged). */
GList *lumv_branch_manager_get_branch_list (LumvBranchManager *mgr, const char *repo_id);

#endif
