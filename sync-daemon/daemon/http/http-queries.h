/*
 * Single requests of the sync protocol, besides the download and upload
 * tasks: a server's protocol version, a library's head commit, a ping of a
 * notification server, a GET of a whole URL, the folder permissions and
 * the locked files of several libraries, the head commits of several
 * libraries, and the lock and unlock of one file.
 *
 * Asynchronous requests (main loop) copy their arguments, run the exchange
 * as a job on the job manager's pool and hand a result record to the
 * caller's callback on the main loop. They return 0 when the job was
 * scheduled, after which every outcome reaches the callback; -1 when it
 * was not, and nothing is called back. The record, and everything it
 * points to, is freed when the callback returns: a callback copies what it
 * keeps. Synchronous requests block the calling thread.
 *
 * Everything the server sends is checked before use: JSON types, ids of
 * the right length and alphabet, integers in range. A reply that fails a
 * check is logged and counts as a failed request.
 *
 * Error codes in the records are sync error ids (sync-error.h): the
 * libcurl and status mappings of http-request.h, 13 for an unusable
 * head-commit reply, 26 when no connection could be had.
 */
#ifndef LUMV_HTTP_QUERIES_H
#define LUMV_HTTP_QUERIES_H

#include "http-tx-mgr.h"

#include <glib.h>

typedef struct HeadCommitCheckResult {
    /* 1: the server answered in a usable way. */
    int check_success;
    int is_corrupt;
    int is_deleted;
    char head_commit[41];
    /* 0 when none was set. */
    int error_code;
} HeadCommitCheckResult;

typedef struct ProtocolVersionCheckResult {
    /* 1: an HTTP status was obtained. */
    int check_success;
    /* 1: the answer was not a usable version. */
    int not_supported;
    int version;
    int error_code;
} ProtocolVersionCheckResult;

typedef struct UrlGetResult {
    /* 1: status 200. */
    int success;
    /* Not NUL-terminated; NULL when there was none. */
    char *rsp_content;
    int rsp_size;
    int error_code;
    /* The status of an answer other than 200; 0 otherwise. */
    int http_status;
} UrlGetResult;

/* One library of a folder-permission or locked-files query. */
typedef struct RepoPermRequest {
    char repo_id[37];
    char *token;
    /* The caller's last known change time of the data. */
    gint64 timestamp;
} RepoPermRequest;

typedef struct FolderPermEntry {
    /* Begins with "/"; "/" is the library's root. */
    char *path;
    char *permission;
} FolderPermEntry;

typedef struct RepoFolderPerms {
    char repo_id[37];
    gint64 timestamp;
    /* Lists of FolderPermEntry, in reply order. */
    GList *user_perms;
    GList *group_perms;
} RepoFolderPerms;

typedef struct FolderPermsQueryResult {
    int success;
    /* RepoFolderPerms in reply order. */
    GList *results;
    /* The server answered that it has no such request (404, 405 or 501):
     * it lacks the feature. Not set for network errors and other statuses. */
    int not_supported;
} FolderPermsQueryResult;

typedef struct RepoLockedFiles {
    char repo_id[37];
    gint64 timestamp;
    /* Path -> by_me (GINT_TO_POINTER), as the server sent it. */
    GHashTable *locked_files;
} RepoLockedFiles;

typedef struct LockedFilesQueryResult {
    int success;
    /* RepoLockedFiles in reply order. */
    GList *results;
    /* As in FolderPermsQueryResult. */
    int not_supported;
} LockedFilesQueryResult;

typedef void (*HttpHeadCommitCallback) (HeadCommitCheckResult *result, void *user_data);
typedef void (*HttpProtocolVersionCallback) (ProtocolVersionCheckResult *result, void *user_data);
typedef void (*HttpPingCallback) (int alive, void *user_data);
typedef void (*HttpGetUrlCallback) (UrlGetResult *result, void *user_data);
typedef void (*HttpFolderPermsCallback) (FolderPermsQueryResult *result, void *user_data);
typedef void (*HttpLockedFilesCallback) (LockedFilesQueryResult *result, void *user_data);

/* A new entry for a permission or locked-files query; NULL when `repo_id`
 * is not 36 characters. */
RepoPermRequest *repo_perm_request_new (const char *repo_id, const char *token, gint64 timestamp);
void repo_perm_request_free (RepoPermRequest *req);

/* GET "protocol-version" of `host`. */
int http_tx_manager_check_protocol_version (HttpTxManager *mgr, const char *host,
                                            int fileserver_direct,
                                            HttpProtocolVersionCallback callback, void *user_data);

/* GET the library's "commit/HEAD"; 444 means deleted on the server. */
int http_tx_manager_check_head_commit (HttpTxManager *mgr, const char *repo_id, int repo_version,
                                       const char *host, const char *token, int fileserver_direct,
                                       HttpHeadCommitCallback callback, void *user_data);

/* GET "ping" (`is_notif_server` 1, on the notification server's own
 * address) or "notification/ping" of `host`; alive is 1 for status 200. */
int http_tx_manager_ping_server (HttpTxManager *mgr, const char *host, int is_notif_server,
                                 HttpPingCallback callback, void *user_data);

/* GET `url` with the token, using the pool of `host`. */
int http_tx_manager_get_url (HttpTxManager *mgr, const char *host, const char *url,
                             const char *token, HttpGetUrlCallback callback, void *user_data);

/* POST "repo/folder-perm" for the RepoPermRequest list `requests`, which
 * the request owns once it is scheduled (it stays the caller's on -1). */
int http_tx_manager_query_folder_perms (HttpTxManager *mgr, const char *host, int fileserver_direct,
                                        GList *requests, HttpFolderPermsCallback callback,
                                        void *user_data);

/* POST "repo/locked-files"; the list as above. */
int http_tx_manager_query_locked_files (HttpTxManager *mgr, const char *host, int fileserver_direct,
                                        GList *requests, HttpLockedFilesCallback callback,
                                        void *user_data);

/* Synchronous. POST "repo/head-commits-multi/" for the library ids of
 * `repo_id_list`: a table library id -> head commit id (keys and values
 * owned by the table), or NULL. *ret_status receives the status when one
 * was obtained. */
GHashTable *http_tx_manager_query_head_commits (HttpTxManager *mgr, const char *host,
                                                int fileserver_direct, GList *repo_id_list,
                                                int *ret_status);

/* Synchronous. PUT "lock-file" / "unlock-file" of `path` in the library.
 * 0 for status 200, else -1. */
int http_tx_manager_lock_file (HttpTxManager *mgr, const char *host, int fileserver_direct,
                               const char *token, const char *repo_id, const char *path);
int http_tx_manager_unlock_file (HttpTxManager *mgr, const char *host, int fileserver_direct,
                                 const char *token, const char *repo_id, const char *path);

/* Reply parsers of the two multi-library queries, for the queries and
 * their tests. TRUE with the results in reply order (none for a reply that
 * is not an array); FALSE (logged) and no results when the reply is not
 * JSON or any element is invalid. */
gboolean http_parse_folder_perms_reply (const char *content, gint64 size, GList **results);
gboolean http_parse_locked_files_reply (const char *content, gint64 size, GList **results);

/* Reply parser of the head-commits query: a table library id -> head
 * commit id as above, or NULL (logged) when the reply is not JSON or an
 * entry is invalid; a reply that is not an object gives an empty table. */
GHashTable *http_parse_head_commits_reply (const char *content, gint64 size);

/* "/" stays; otherwise one trailing "/" is removed and a missing leading
 * "/" added ("" gives "/"). */
char *http_normalize_perm_path (const char *path);

void repo_folder_perms_free (RepoFolderPerms *perms);
void repo_locked_files_free (RepoLockedFiles *locked);

#endif
