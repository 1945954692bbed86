/*
 * The worktree index of a library: what the daemon last saw or wrote, per
 * file and per empty folder of the worktree (name, times, size, mode, file
 * id, last modifier). The scan compares the worktree with it to find local
 * changes; the commit and the checkout update it.
 *
 * In memory an index is an IndexState: an array of CacheEntry records kept
 * in name order (binary search, block moves) with two hash tables over the
 * names, one exact and one by case key for names that differ only in letter
 * case. On disk it is one binary file per library, "DIRC" format: versions
 * 2, 3 and 4 are read, version 4 is written, followed by the modifiers
 * extension and a SHA-1 trailer over everything before it.
 *
 * Calling sequence: declare an IndexState zeroed, index_read_from_file
 * (a missing file gives an empty index), change it with the add, remove and
 * rename functions, index_write_to_file when the work succeeded, and
 * discard_index on every path. An index is used by one thread at a time.
 *
 * Errors: functions return 0 (or a count) on success and -1 on failure,
 * logged here; lookups return NULL when nothing is found.
 */
#ifndef LUMV_INDEX_H
#define LUMV_INDEX_H

#include <glib.h>
#include <sys/stat.h>
#include <sys/types.h>

struct LumvCrypt;

/* Flag bits of CacheEntry.ce_flags. The low 16 bits are stored in the file. */
#define CE_NAMEMASK 0x0fff  /* name length, 0xfff when 4095 or more */
#define CE_STAGEMASK 0x3000 /* stage, part of the sort key */
#define CE_STAGESHIFT 12
#define CE_VALID 0x8000 /* always compares as unchanged */
/* In memory only. */
#define CE_REMOVE 0x20000          /* marked for removal: not written */
#define CE_REGULAR_FILE 0x40000    /* filled from the stat of a regular file */
#define CE_ADDED 0x80000           /* added or refreshed by the current run */
#define CE_ALWAYS_VALID 0x40000000 /* always compares as unchanged */

/* Modes of entries. */
#define CE_MODE_FILE 0100644
#define CE_MODE_EXEC 0100755
#define CE_MODE_LINK 0120000
#define CE_MODE_DIR 0040000
/* Accepted from files and compared as a folder; never created. */
#define CE_MODE_DIR_LINK 0160000
#define CE_MODE_TYPE(mode) ((mode)&0170000)

/* Options of index_add_cache_entry. */
#define INDEX_ADD_OK_TO_ADD 1
#define INDEX_ADD_OK_TO_REPLACE 2
#define INDEX_ADD_APPEND 8 /* append at the end without any check */
#define INDEX_ADD_KEEP_EXISTING 0x10

/* Options of cache_entry_match_stat. */
#define MATCH_IGNORE_VALID 1        /* disregard CE_VALID */
#define MATCH_IGNORE_ALWAYS_VALID 4 /* disregard CE_ALWAYS_VALID */

/* Change bits of cache_entry_match_stat. */
#define CHANGE_MTIME 0x01
#define CHANGE_MODE 0x08
#define CHANGE_DATA 0x20
#define CHANGE_TYPE 0x40
#define CHANGE_INODE 0x80 /* another file now has the name */

/* Format version written; an index without a file has this version too. */
#define INDEX_FORMAT_VERSION 4

/* One indexed path. One allocation holds the record and its name. */
typedef struct CacheEntry {
    guint64 ce_ctime_sec;
    guint32 ce_ctime_nsec; /* always 0 */
    guint64 ce_mtime_sec;
    guint32 ce_mtime_nsec; /* always 0 */
    guint32 ce_dev;
    guint32 ce_ino;
    guint32 ce_mode;
    guint32 ce_uid;
    guint32 ce_gid;
    guint64 ce_size;
    guint32 ce_flags;
    unsigned char sha1[20]; /* file id; all zero for a folder */
    char *modifier;         /* owned, may be NULL */
    /* The full length of name: names of 4095 bytes or more keep only 0xfff
     * in the flags, but are ordered and compared by all their bytes. */
    guint32 ce_namelen;
    char name[]; /* '/'-separated, no leading or trailing '/', NUL-terminated */
} CacheEntry;

/* One loaded index. Zero it before the first read. */
typedef struct IndexState {
    guint32 version;
    CacheEntry **entries; /* owned, in name order */
    guint32 count;
    guint32 allocated;
    int changed;           /* 1 after any change of the array or of an entry */
    guint32 timestamp_sec; /* mtime of the file after the last read or write */
    gint32 timestamp_nsec;
    unsigned initialized : 1;
    unsigned hashes_initialized : 1;
    GHashTable *name_hash;      /* name (the entry's own) -> entry */
    GHashTable *case_name_hash; /* case key (name-case.h; owned) -> entry */
    int has_modifiers;          /* write the modifiers extension */
} IndexState;

/* Stage of an entry, from its flags. */
#define ce_stage(ce) (((ce)->ce_flags & CE_STAGEMASK) >> CE_STAGESHIFT)

/* Block-indexing callback of add_to_index: stores the content of the file at
 * `full_path` and writes its file id (20 raw bytes) to `sha1`. 0, or a
 * negative value on failure. */
typedef int (*IndexCB) (const char *repo_id, int version, const char *full_path,
                        unsigned char sha1[], struct LumvCrypt *crypt, gboolean write_data,
                        void *user_data);

/* Called by index_rename_path with each moved copy of an entry that lay
 * below the old path. */
typedef void (*IndexRenameCB) (CacheEntry *ce, void *user_data);

/* ---- Entries ---- */

/* A new zeroed entry named `name` (its length set in the flags). */
CacheEntry *cache_entry_new (const char *name);

/* Frees the entry and its modifier; NULL is allowed. */
void cache_entry_free (CacheEntry *ce);

/* Copies ctime, mtime, dev, ino, uid, gid and size from `st`; sets
 * CE_REGULAR_FILE for a regular file. */
void fill_stat_cache_info (CacheEntry *ce, const struct stat *st);

/* 0 when the entry matches `st`, else the CHANGE_ bits that differ; -1 for
 * an entry of unknown mode (logged). Only the mtime (whole seconds) and the
 * size decide, and ".eml" files only by size. `options`: MATCH_ bits. */
int cache_entry_match_stat (const CacheEntry *ce, const struct stat *st, unsigned int options);
/* Whether `st` is the file the entry recorded (by its file number; an
 * entry without one matches any file). A file moved or copied over the
 * name may have the same size and time as the one it replaced. */
gboolean cache_entry_same_file (const CacheEntry *ce, const struct stat *st);

/* ---- Reading and writing ---- */

/* Reads the index file at `path` into `istate`. A missing file gives an
 * empty index of version 4. `repo_version` is the library's storage
 * version: above 0 the modifiers extension is always written. Returns the
 * number of entries (at once for an index already read), or -1 (the index
 * is then left empty and uninitialized). A file that is damaged in any way,
 * even with a correct trailer, is refused with "index file corrupt". */
int index_read_from_file (IndexState *istate, const char *path, int repo_version);

/* Writes the index in format version 4 to the open descriptor `fd`, from
 * its current position. 0, or -1 on a failed write. */
int index_write_to_fd (IndexState *istate, int fd);

/* Replaces the index file at `path` whole through the layer `fs`: flushes
 * the file system that holds it (the stores' objects it names were not
 * flushed one by one), writes "<path>.shadow", flushes it and renames it
 * over `path` (atomic-file.h). On failure the old file stays and the
 * shadow file is removed. 0 or -1 (logged). */
struct LumvFs;
int index_write_to_file (struct LumvFs *fs, IndexState *istate, const char *path);

/* Frees every entry, the array and both hash tables; count and changed
 * become 0 and the index is no longer initialized. */
void discard_index (IndexState *istate);

/* A private copy-on-write view of the first `len` bytes of the open file,
 * or NULL (logged). Undo with unmap_file. */
void *map_file_copy_on_write (int fd, size_t len);
void unmap_file (void *addr, size_t len);

/* ---- Lookups ---- */

/* The position of the entry named `name` at the stage in `key`'s bits
 * CE_STAGEMASK, or -(insert position) - 1 when there is none. */
int index_find_position (const IndexState *istate, const char *name, guint32 key);

/* The entry named `name`, or with `ignore_case` one whose name differs only
 * in letter case; NULL when none. `namelen` is not used. */
CacheEntry *index_lookup_name (IndexState *istate, const char *name, int namelen,
                               gboolean ignore_case);

/* TRUE when the index holds `path` at stage 0, not marked removed, and
 * `st` matches it (cache_entry_match_stat): the path add_to_index would
 * leave alone. Only reads the index: several threads may ask at once while
 * nothing changes it. */
gboolean index_path_unchanged (IndexState *istate, const char *path, const struct stat *st);

/* ---- Changes ---- */

/* Adds or refreshes the file, link or folder `path` (full path
 * `full_path`) from its stat record. Unchanged entries are left alone
 * (`*added` stays 0); otherwise `index_cb` stores the content and the new
 * entry, with `modifier` and CE_ADDED, replaces the old one or an entry of
 * the same name in another letter case (`*added` becomes 1). 0 (also when
 * nothing changed) or -1. */
int add_to_index (const char *repo_id, int version, IndexState *istate, const char *path,
                  const char *full_path, const struct stat *st, int add_option,
                  struct LumvCrypt *crypt, IndexCB index_cb, const char *modifier, gboolean *added,
                  void *user_data);

/* Inserts `ce` at its place with INDEX_ADD_ `options`. Without
 * INDEX_ADD_APPEND the nearest ancestor entry of its name is removed first
 * (a file below an empty-folder entry removes that entry). An entry of the
 * same name and stage is replaced (freed), or kept with
 * INDEX_ADD_KEEP_EXISTING (then `ce` is freed). 0 when the index owns `ce`,
 * -1 when nothing was inserted (the caller still owns it). */
int index_add_cache_entry (IndexState *istate, CacheEntry *ce, int options);

/* Adds an empty-folder entry for `path` unless an entry of that name or
 * any entry below it exists; an entry of the same name in other letter case
 * is removed first. 1 added, 0 not added, -1 failure. */
int index_add_empty_dir (IndexState *istate, const char *path, const struct stat *st);

/* The same for the checkout: no letter-case step, no CE_ADDED. 0. */
int index_insert_empty_dir_entry (IndexState *istate, const char *path, const struct stat *st);

/* Whether the index has an entry named `path` or an entry below it. */
gboolean index_holds_path (const IndexState *istate, const char *path);

/* Removes the entry named `path`, or else every entry below "path/".
 * Nothing removed sets `*not_found` (may be NULL). 0. */
int index_remove_path (IndexState *istate, const char *path, gboolean *not_found);

/* Removes every entry named exactly `name`. 0. */
int index_remove_name (IndexState *istate, const char *name);

/* Removes and frees the entry at `pos`: 1 when entries followed it, else 0. */
int index_remove_entry_at (IndexState *istate, int pos);

/* Moves the entry named `old_path`, or else every entry below "old_path/",
 * to `new_path`, replacing whatever was there. `cb` (may be NULL) sees
 * every moved entry that lay below the old path. Nothing to move sets
 * `*not_found` and returns 0. 0 or -1. */
int index_rename_path (IndexState *istate, const char *old_path, const char *new_path,
                       gboolean *not_found, IndexRenameCB cb, void *user_data);

/* Drops every entry marked CE_REMOVE. */
void index_remove_marked_entries (IndexState *istate);

#endif
