/*
 * Fs objects: the directory and file objects that make up a library's tree,
 * in memory and in their two stored forms.
 *
 * A directory object lists the entries of one folder (name, mode, id, time,
 * last modifier, size); a file object lists the ids of the blocks that make
 * up one file's content. Every object is named by an id derived from its
 * stored form, so equal trees have equal ids. Ids are 40 lower-case hex
 * digits; EMPTY_SHA1 (forty "0") names the empty directory and the empty
 * file, which are never stored.
 *
 * Stored forms:
 *   version 1 (libraries of storage version 1): a JSON text with sorted keys,
 *     ", " and ": " as separators and nothing else between tokens, compressed
 *     as one zlib stream; the id is the SHA-1 of the uncompressed text.
 *   version 0 (old libraries): big-endian binary records; the ids are
 *     SHA-1s over fields in a fixed order (see fs-obj.cpp).
 *
 * This module only builds, serialises and parses objects; reading and
 * writing the store is the fs manager's (fs-mgr.h).
 *
 * Calling sequence: build entries with lumv_dirent_new, hand the list to
 * lumv_dir_new (which serialises and names the directory), free with
 * lumv_dir_free. Objects read from a store go through lumv_dir_from_data or
 * lumv_file_from_data. LumvFile is reference counted (lumv_file_ref,
 * lumv_file_unref); LumvDir and LumvFsDirent have one owner.
 *
 * Errors: parsers return NULL after logging why (warnings, or debug
 * messages under the "Other" flag for the JSON field checks). Data comes
 * from the server: every length and number is checked before it is used,
 * and entry names that could leave their folder are refused.
 */
#ifndef LUMV_FS_OBJ_H
#define LUMV_FS_OBJ_H

#include <glib.h>
#include <jansson.h>
#include <stdint.h>
#include <sys/stat.h>

/* Object types, as stored in both forms. */
#define LUMV_FS_TYPE_FILE 1
#define LUMV_FS_TYPE_DIR 3

/* Mode of a folder entry, and the bits ORed into a regular file's mode. */
#define LUMV_FS_MODE_DIR 040000u
#define LUMV_FS_MODE_FILE_PERMS 0644u

/* Version-0 entry names are cut to this many bytes when parsed. */
#define LUMV_FS_V0_NAME_MAX 255

/* The longest JSON text of a version-1 object that is inflated (64 MiB):
 * a folder listing of about three hundred thousand entries, or the block
 * list of a file of more than a million blocks (terabytes at the default
 * block size). An object from the server that inflates to more is refused
 * as damaged instead of being inflated whole (a small crafted stream could
 * take gigabytes). */
#define LUMV_FS_OBJ_MAX_TEXT (64u * 1024 * 1024)

/* One entry of a directory. */
typedef struct LumvFsDirent {
    int version;    /* version of the directory it belongs to */
    guint32 mode;   /* only the type bits (S_IFMT) are looked at */
    char id[41];    /* object id of the entry's file or folder */
    int name_len;   /* bytes of `name` */
    char *name;     /* UTF-8, never empty, no '/' */
    gint64 mtime;   /* seconds since 1970; version >= 1 only */
    char *modifier; /* last modifier; regular files of version >= 1 only */
    gint64 size;    /* file size; regular files of version >= 1 only */
} LumvFsDirent;

/* A directory object. Entries are in descending byte order of name. */
typedef struct LumvDir {
    int object_type; /* LUMV_FS_TYPE_DIR */
    int version;
    char dir_id[41];
    GList *entries; /* of LumvFsDirent, owned */
    char *ondisk;   /* the stored form, owned; NULL when not serialised */
    int ondisk_size;
} LumvDir;

/* A file object. */
typedef struct LumvFile {
    int object_type; /* LUMV_FS_TYPE_FILE */
    int version;
    char file_id[41];
    gint64 file_size;
    guint32 n_blocks;
    char **blk_sha1s; /* n_blocks ids of 40 hex digits, content order, owned */
    int ref_count;    /* changed atomically */
} LumvFile;

/* Version of the fs objects of a library: 1 when its storage version is
 * non-zero, else 0. */
int dir_version_from_repo_version (int repo_version);

/* A new entry. A regular file's mode gets 0644 ORed in; mtime, modifier
 * (copied, regular files only) and size are kept for version >= 1 only. */
LumvFsDirent *lumv_dirent_new (int version, const char *id, guint32 mode, const char *name,
                               gint64 mtime, const char *modifier, gint64 size);

/* A deep copy. */
LumvFsDirent *lumv_dirent_dup (const LumvFsDirent *dent);

/* Frees the entry; NULL is allowed. */
void lumv_dirent_free (LumvFsDirent *dent);

/* A directory owning `entries`. Without entries its id is EMPTY_SHA1 and
 * nothing is serialised, whatever `id` says. Otherwise the directory is
 * serialised into `ondisk`; for version >= 1 the id is the SHA-1 of the
 * JSON text (a given id is replaced), for version 0 a given id is kept and
 * a missing one is computed from the entries. A directory that cannot be
 * serialised (a name jansson refuses as not UTF-8, a size beyond an int)
 * is logged and keeps ondisk NULL. */
LumvDir *lumv_dir_new (const char *id, GList *entries, int version);

/* Frees the entries, the stored form and the record; NULL is allowed. */
void lumv_dir_free (LumvDir *dir);

/* A new empty directory of `version` named `id` (reference for the empty id). */
LumvDir *lumv_dir_new_empty (const char *id, int version);

/* A file object owning `blk_sha1s` (n_blocks strings, or NULL when 0), with
 * reference 1. `id` may be NULL: lumv_file_serialize names the file. */
LumvFile *lumv_file_new (const char *id, int version, gint64 file_size, guint32 n_blocks,
                         char **blk_sha1s);

void lumv_file_ref (LumvFile *file);
/* Drops one reference; frees the object at 0. NULL is allowed. */
void lumv_file_unref (LumvFile *file);

/* The stored form of a file object into a new buffer (g_free); sets
 * file->file_id from it (SHA-1 of the JSON text, or of the raw id list for
 * version 0). 0 or -1 (logged). */
int lumv_file_serialize (LumvFile *file, char **data, int *len);

/* Parses the stored form of directory `dir_id` (version >= 1: compressed
 * JSON; 0: binary). Entries get the directory's version. NULL on failure. */
LumvDir *lumv_dir_from_data (const char *dir_id, const char *data, int len, int version);

/* The same for file `file_id`; the result has reference 1. */
LumvFile *lumv_file_from_data (const char *file_id, const char *data, int len, int version);

/* Parses a stored object of unknown type: dispatches on "type" (JSON) or
 * the first 4 bytes (version 0). `*type` gets LUMV_FS_TYPE_DIR or
 * LUMV_FS_TYPE_FILE. NULL on failure. */
void *lumv_fs_object_from_data (const char *id, const char *data, int len, int version, int *type);

/* Frees a LumvDir or drops a LumvFile reference, by its object type. */
void lumv_fs_object_free (void *obj);

/* TRUE when `data` is a sound stored object of `id`: version >= 1 always
 * compares the SHA-1 of the decompressed text with the id; version 0 checks
 * the record lengths and, with `verify_id`, the id. */
gboolean lumv_fs_object_data_verify (const char *id, const char *data, int len, int version,
                                     gboolean verify_id);

/* The JSON text of a file object over `n_blocks` raw 20-byte ids, with
 * "version" `version`; a new string (g_free), NULL on failure. */
char *lumv_file_json_from_raw_ids (const unsigned char *raw_ids, guint32 n_blocks, gint64 file_size,
                                   int version);

/* The stored text of a JSON value: keys sorted byte-wise, ", " and ": " as
 * separators; a new string (free), NULL on failure. */
char *lumv_fs_json_text (json_t *object);

#endif
