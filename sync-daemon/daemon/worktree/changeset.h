/*
 * A change set turns the index changes that one worktree scan finds into a
 * new directory tree.
 *
 * It starts as the root folder of the library's head commit. The scan
 * tells it every file added or modified, every empty folder added, every
 * path deleted and every rename; the commit then asks it for the new root.
 * Only the folders a change walks through are loaded from the object
 * store, rebuilt and saved; untouched subtrees keep their ids, and a folder
 * object the store already holds is not written again. A folder on a
 * changed path takes the current time as its mtime.
 *
 * Letter case is ignored but kept, as on the machines the library is
 * shared with: a change to "docs/a.txt" in a tree that holds "Docs" renames
 * that entry to "docs" and goes on inside it.
 *
 * Calling sequence: lumv_changeset_new after the commit loaded its index;
 * lumv_changeset_add and lumv_changeset_remove from the scan;
 * lumv_changeset_build_root; lumv_changeset_free on every way out. One
 * thread (the commit's) uses a change set.
 *
 * Errors: creation gives NULL and building the root NULL after a warning;
 * a folder object that cannot be read ends that one change (logged).
 */
#ifndef LUMV_CHANGESET_H
#define LUMV_CHANGESET_H

#include <glib.h>

#include "fileops.h"

/* Modes of change-set entries, as in folder objects. */
#define CHANGESET_MODE_DIR 0040000u
#define CHANGESET_MODE_FILE 0100644u
#define CHANGESET_MODE_EXEC 0100755u
#define CHANGESET_MODE_LINK 0120000u

struct ChangeSetFolder;

/* One entry of a folder. */
typedef struct ChangeSetEntry {
    guint32 mode;
    char id[41];    /* file or folder id; forty "0" for an empty folder */
    char *name;     /* owned */
    gint64 mtime;   /* a folder's: the time of the last change below it */
    char *modifier; /* owned, may be NULL */
    gint64 size;
    struct ChangeSetFolder *subdir; /* owned; loaded on first need */
} ChangeSetEntry;

/* One folder of the tree. */
typedef struct ChangeSetFolder {
    int version;              /* fs-object version (a new folder takes its parent's) */
    char id[41];              /* the folder object it came from; forty "0" for a new
                               * one; the new id once the tree is built */
    GHashTable *entries;      /* name (owned) -> ChangeSetEntry (owned) */
    GHashTable *case_entries; /* case key (name-case.h; owned) -> same entry */
} ChangeSetFolder;

typedef struct ChangeSet {
    char repo_id[37];
    int repo_version; /* the library's storage version, for the store */
    ChangeSetFolder *root_dir;
} ChangeSet;

/* The change set of library `repo_id`, holding its head commit's root.
 * NULL after "Failed to find repo %s.\n", "Failed to find head commit %s
 * for repo %s.\n" or "Failed to find root dir %s in repo %s\n". */
ChangeSet *lumv_changeset_new (const char *repo_id);

/* The same for a known root folder id of the library's fs store. */
ChangeSet *lumv_changeset_new_from_root (const char *repo_id, int repo_version,
                                         const char *root_id);

/* Frees the whole tree; NULL is allowed. */
void lumv_changeset_free (ChangeSet *changeset);

/* Records a change of `path`:
 *   'A' (file added or modified), 'M' (attributes) and 'B' (empty folder
 *   added) add the path: `file_id` (20 bytes; all zero for an empty
 *   folder), `st` and `modifier` describe it, and missing folders on the
 *   way are created; an existing file takes the new id, time and size;
 *   'R' moves the entry at `path` to `new_path` (replacing what is there);
 *   any other character does nothing.
 * A file entry met where the path needs a folder (the worktree now holds a
 * folder of that name) is replaced by a new folder. */
void lumv_changeset_add (ChangeSet *changeset, char status, const unsigned char *file_id,
                         const LumvStat *st, const char *modifier, const char *path,
                         const char *new_path);

/* Removes `path` from the tree (`status` is not used). With
 * `remove_empty_parents`, a folder emptied by the removal goes too, and so
 * on upwards while the parent path is at least as long as `top_path`; the
 * root stays. */
void lumv_changeset_remove (ChangeSet *changeset, char status, const char *path,
                            gboolean remove_empty_parents, const char *top_path);

/* Saves every folder on a changed path and returns the id of the new root
 * (new text), or NULL after "Failed to save dir object %s to repo %s.\n". */
char *lumv_changeset_build_root (ChangeSet *changeset);

/* 1 when the tree holds `path` as the index entry describes it (file id
 * 20 bytes, mode, mtime), else 0 with the mismatch logged. Nothing is
 * loaded. */
int lumv_changeset_check_entry (ChangeSet *changeset, const char *path,
                                const unsigned char *file_id, guint32 mode, gint64 mtime);

#endif
