/*
 * Tree diff: compares two or three directory trees of a library and lists
 * what changed, one DiffEntry per changed file or folder. The checkout uses
 * it to apply a downloaded commit, the commit to describe itself, the
 * upload to count deletions and estimate its size.
 *
 * The walk (diff_trees) goes through the trees in parallel, one folder
 * level at a time, names in descending byte order, and hands every name
 * that differs to a file callback and a folder callback. Identical
 * subtrees (same id, mode and mtime at their entry) are never loaded. The
 * two-way callbacks (old, new) and three-way callbacks (merge result, first
 * parent, second parent) below turn that into DiffEntry lists; the rename
 * pairing then merges a deletion and an addition of the same object into
 * one rename.
 *
 * Directories and commits are read through the DiffStore set once, before
 * the first diff: diff_use_managers with the session's fs and commit
 * managers and a lookup of library records, or diff_set_store with any
 * other store (tests use trees in memory).
 *
 * Calling sequence: diff_use_managers (or diff_set_store) at start; then from any thread
 * diff_commits / diff_commit_roots / diff_merge with an empty GList of
 * results, read the entries, free them with diff_entry_free.
 *
 * Errors: walks return 0 or a negative value (a folder that cannot be
 * loaded is logged and gives -1; a callback's negative value stops the walk
 * and is returned). Entries found before a failure stay in the list for the
 * caller to free.
 */
#ifndef LUMV_DIFF_H
#define LUMV_DIFF_H

#include <glib.h>

#include "fs-obj.h"

struct LumvCommit;

/* Kind of every entry produced here: a difference of two committed trees. */
#define DIFF_TYPE_COMMITS 'C'

#define DIFF_STATUS_ADDED 'A'
#define DIFF_STATUS_DELETED 'D'
#define DIFF_STATUS_MODIFIED 'M'
#define DIFF_STATUS_RENAMED 'R'
#define DIFF_STATUS_DIR_ADDED 'B'
#define DIFF_STATUS_DIR_DELETED 'C'
#define DIFF_STATUS_DIR_RENAMED 'E'

/* One change. mtime, mode, modifier and size are filled only for entries
 * made from a dirent with status 'A', 'M', 'B' or 'C'. */
typedef struct DiffEntry {
    char type;
    char status;
    int unmerge_state;      /* always 0 */
    unsigned char sha1[20]; /* the entry's object id; a rename's old one */
    char *name;             /* path in the library; a rename's old path */
    char *new_name;         /* 'R' and 'E' only: the new path */
    gint64 mtime;
    guint32 mode;
    char *modifier;
    gint64 size;
} DiffEntry;

/* `files[i]` is tree i's entry of the current name when it is a regular
 * file, else NULL. A negative result stops the walk and is returned. */
typedef int (*DiffFileCB) (int n, const char *basedir, LumvFsDirent *files[], void *data);

/* The same for folders; clearing `*recurse` keeps the walk from descending
 * into this name. */
typedef int (*DiffDirCB) (int n, const char *basedir, LumvFsDirent *dirs[], void *data,
                          gboolean *recurse);

/* What the walk needs. `basedir` in the callbacks is "" at the top and
 * "dir/sub/" below it. */
typedef struct DiffOptions {
    char store_id[37]; /* the library id */
    int version;       /* the library's storage version */
    DiffFileCB file_cb;
    DiffDirCB dir_cb;
    void *data;
} DiffOptions;

/* User data of the two-way and three-way callbacks. */
typedef struct DiffCallbackData {
    GList **results;        /* the caller's list; entries are prepended */
    gboolean fold_dir_diff; /* a new or deleted folder is one entry */
} DiffCallbackData;

/* Where the diff reads objects; each operation gets `ctx`. */
typedef struct DiffStore {
    /* Directory `dir_id` of library `store_id`, a new object (freed with
     * lumv_dir_free); the empty id gives an empty directory. NULL when it
     * cannot be loaded. */
    LumvDir *(*get_dir) (void *ctx, const char *store_id, int version, const char *dir_id);
    /* Commit `commit_id` of library `repo_id` with a new reference
     * (dropped with lumv_commit_unref), or NULL. */
    struct LumvCommit *(*get_commit) (void *ctx, const char *repo_id, int version,
                                      const char *commit_id);
    /* Storage version of library `repo_id`, or -1 when it is not a synced
     * library. */
    int (*get_repo_version) (void *ctx, const char *repo_id);
    void *ctx;
} DiffStore;

/* Sets the store every later diff reads through (copied). Call before any
 * diff runs; NULL clears it. */
void diff_set_store (const DiffStore *store);

struct LumvFSManager;
struct LumvCommitManager;

/* Sets a store that reads directories through `fs_mgr` and commits
 * through `commit_mgr`; `repo_version` (called with `data`) gives the
 * storage version of a library, -1 when it has no record. The session
 * calls this once its managers exist. */
void diff_use_managers (struct LumvFSManager *fs_mgr, struct LumvCommitManager *commit_mgr,
                        int (*repo_version) (void *data, const char *repo_id), void *data);

/* ---- Entries ---- */

/* An entry with only type, status, id and name set. */
DiffEntry *diff_entry_new (char type, char status, const unsigned char *sha1, const char *name);

/* An entry for `dent` at `basedir` + its name; for type 'C' with status 'A',
 * 'B', 'C' or 'M' also its mtime, mode, modifier and size. */
DiffEntry *diff_entry_new_from_dirent (char type, char status, const LumvFsDirent *dent,
                                       const char *basedir);

/* Frees the entry and its texts; NULL is allowed. */
void diff_entry_free (DiffEntry *de);

/* ---- Walks ---- */

/* Walks `n` (2 or 3) trees given by their root ids. 0 or negative. */
int diff_trees (int n, const char *roots[], DiffOptions *opt);

/* Two-way diff of two roots of library `store_id` into `*results`, renames
 * paired. */
int diff_commit_roots (const char *store_id, int version, const char *root1, const char *root2,
                       GList **results, gboolean fold_dir_diff);

/* Two-way diff of the roots of two commits of one library; -1 when the
 * library is unknown. */
int diff_commits (struct LumvCommit *commit1, struct LumvCommit *commit2, GList **results,
                  gboolean fold_dir_diff);

/* What the merge commit `merge` changed against both its parents;
 * `*results` must be empty. -1 for a commit without two parents, an
 * unknown library or a parent that cannot be loaded. */
int diff_merge (struct LumvCommit *merge, GList **results, gboolean fold_dir_diff);

/* The same as diff_merge for three given roots (merge result, first
 * parent, second parent). */
int diff_merge_roots (const char *store_id, int version, const char *merged_root,
                      const char *p1_root, const char *p2_root, GList **results,
                      gboolean fold_dir_diff);

/* The callbacks behind diff_commit_roots and diff_merge_roots; `data` is a
 * DiffCallbackData. */
int diff_twoway_file_cb (int n, const char *basedir, LumvFsDirent *files[], void *data);
int diff_twoway_dir_cb (int n, const char *basedir, LumvFsDirent *dirs[], void *data,
                        gboolean *recurse);
int diff_threeway_file_cb (int n, const char *basedir, LumvFsDirent *files[], void *data);
int diff_threeway_dir_cb (int n, const char *basedir, LumvFsDirent *dirs[], void *data,
                          gboolean *recurse);

/* ---- Results ---- */

/* Turns each deletion ('D', 'C') and addition ('A', 'B') of the same
 * non-zero id into one rename ('R', or 'E' for a folder), put at the head. */
void diff_resolve_renames (GList **results);

/* Removes every 'B' entry whose name is a proper prefix of a 'D' entry's
 * name and every 'C' entry whose name is a proper prefix of an 'A' entry's
 * name. */
void diff_resolve_empty_dirs (GList **results);

/* The unmerged state (1 to 6) of a stage mask; 0 (logged) for others. */
int diff_unmerged_state (int mask);

/* The description of a commit with these changes (new string), or NULL
 * for an empty list. */
char *diff_results_to_description (GList *results);

/* A listing of the entries for debugging, one line each (new string). */
char *diff_results_to_debug_text (GList *results);

#endif
