/*
 * Commits: one recorded state of a library.
 *
 * A commit names the root directory object of the library's tree, who made
 * it and when, a description, its parents, and the library's name and
 * encryption parameters. It is exchanged with the server and stored as one
 * JSON text with a fixed member order (lumv_commit_to_data); the commit
 * manager (commit-mgr.h) stores, loads and walks commits.
 *
 * A new commit's id is the SHA-1 over root_id and creator_id (each as 40
 * characters and a NUL), the creator name with its NUL when there is one,
 * the description with its NUL and ctime as 8 bytes big-endian; no other
 * field enters the id. Once the id is fixed the commit is not changed.
 *
 * Records are reference-counted and shared between threads: the count is
 * changed atomically; the fields are only read once the record is shared.
 *
 * Errors: NULL, logged where said below.
 */
#ifndef LUMV_COMMIT_H
#define LUMV_COMMIT_H

#include <glib.h>
#include <jansson.h>

struct LumvCommitManager;

typedef struct LumvCommit {
    struct LumvCommitManager *manager; /* the manager that loaded it, or NULL */
    int ref;                           /* atomic */

    char commit_id[41];
    char repo_id[37];
    char root_id[41];
    char *desc; /* never NULL */
    char *creator_name;
    char creator_id[41];
    gint64 ctime; /* seconds since 1970 */
    char *parent_id;
    char *second_parent_id;
    char *repo_name;
    char *repo_desc;
    char *repo_category;
    char *device_name;
    char *client_version;

    gboolean encrypted;
    int enc_version;
    char *magic;
    char *random_key; /* "key" in the JSON text */
    char *salt;
    char *pwd_hash;
    char *pwd_hash_algo;
    char *pwd_hash_params;

    gboolean no_local_history;
    int version; /* storage version of the library */
    gboolean new_merge;
    gboolean conflict;
    gboolean repaired;
} LumvCommit;

/* A commit with one reference. `commit_id` NULL computes the id (see the
 * module comment); a ctime of 0 means now. Every other field is unset. NULL
 * (critical) when repo_id, root_id, creator_id or desc is NULL. */
LumvCommit *lumv_commit_new (const char *commit_id, const char *repo_id, const char *root_id,
                             const char *creator_name, const char *creator_id, const char *desc,
                             gint64 ctime);

/* Takes and drops a reference (NULL is allowed); the last drop frees. */
void lumv_commit_ref (LumvCommit *commit);
void lumv_commit_unref (LumvCommit *commit);

/* The stored JSON text (g_free) and its length without a NUL; NULL when a
 * text field is not valid UTF-8 (logged). */
char *lumv_commit_to_data (LumvCommit *commit, gsize *len);

/* The JSON object of lumv_commit_to_data (json_decref). */
json_t *lumv_commit_to_json_object (LumvCommit *commit);

/* Builds a commit with id `commit_id` from a parsed JSON object (its
 * "commit_id" member is not read). NULL for missing or malformed members
 * (an unknown encryption version logs "Unknown encryption version %d.\n"). */
LumvCommit *lumv_commit_from_json_object (const char *commit_id, json_t *object);

/* Parses `len` bytes of JSON text. Bytes that are not valid UTF-8 are
 * turned into '?' (in `data`) when the first parse fails. NULL after
 * "Failed to load commit json: %s.\n" or as lumv_commit_from_json_object. */
LumvCommit *lumv_commit_from_data (const char *commit_id, char *data, gsize len);

/* Parses `len` bytes of a stored commit into a JSON object (json_decref),
 * with the repair above; NULL with the parser's message in `*error`. */
json_t *lumv_commit_parse_json (char *data, gsize len, json_error_t *error);

#endif
