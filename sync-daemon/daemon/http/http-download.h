/*
 * Download of a library: brings the server's head commit, the fs objects
 * that lead to it and, through the checkout, the file content into the
 * local stores and the worktree.
 *
 * A download is a transfer task (http-tx-task.h) run on a job thread:
 *
 *   check   permission check "download"
 *   commit  GET the head commit, stored as the server sent it
 *   fs      GET the list of fs object ids of the head's tree, then POST
 *           "pack-fs" batches of at most 100 ids for the missing ones
 *   data    the checkout of the new head (repo-checkout.h), which fetches
 *           file content block by block with http_tx_manager_fetch_block,
 *           then the local branches move to the new head
 *
 * Everything the server sends is checked before it is stored: an fs object
 * must hash to the id it came under and must have been asked for, a block
 * must hash to its id and stay within the size its file allows. A failure
 * records its sync error id on the task (the first one wins) and stops the
 * thread; the task's done function turns that into the state error. What
 * was stored before a failure stays, so the next download fetches only
 * what is still missing.
 *
 * Calling sequence (main loop):
 *   http_tx_manager_start_download (mgr, repo_id, ..., &error)
 *   ... the session signal "repo-http-fetched" reports the end.
 * Block and block-map fetches run on any thread.
 *
 * Errors: start answers -1 with a GError (domain "lumivar", 503) for bad
 * arguments, or -1 without one when the job cannot be scheduled. Fetches
 * answer -1 and a sync error id.
 */
#ifndef LUMV_HTTP_DOWNLOAD_H
#define LUMV_HTTP_DOWNLOAD_H

#include "http-tx-mgr.h"

#include <curl/curl.h>
#include <glib.h>

#include <string>

struct HttpTxTask;

/* What the checkout of a fetched head answers (HttpTxManager's
 * checkout_head). */
enum {
    CHECKOUT_DONE = 0,
    CHECKOUT_CANCELED = 1,
    CHECKOUT_FAILED = 2,
    /* A block transfer failed; the task's error is already set. */
    CHECKOUT_BLOCK_FAILED = 3,
    /* A file or folder that must move is held by another program. */
    CHECKOUT_LOCKED_BY_APP = 4,
};

/* Ids asked for in one "pack-fs" request. */
#define HTTP_FS_BATCH_SIZE 100

/* Rounds in a row in which the server sent none of the ids still asked
 * for, after which the fs step fails with error 21. */
#define HTTP_FS_MAX_IDLE_ROUNDS 3

/* Largest block any fetch accepts, whatever its file allows. */
#define HTTP_MAX_BLOCK_SIZE (256LL * 1024 * 1024)

/* Adds and schedules the download of `opts->head_id` (see the module
 * comment). */
int http_tx_manager_start_download (HttpTxManager *mgr, const HttpTxOptions *opts, GError **error);

/* Fetches block `block_id` of the library. The block is received whole
 * into memory, refused when it grows beyond `max_size` bytes (at most
 * HTTP_MAX_BLOCK_SIZE; 0 or less means that) or when its SHA-1 is not its
 * id, and only then handed to `callback` in one call (a short count fails
 * the fetch). With `task` every received piece counts for the task's rate
 * and the download limit, and the transfer stops once the task is
 * canceled or its stop_all is set. 0, or -1 with the sync error id in
 * `*error_id`: 26 without a connection, the libcurl or status mapping, 21
 * for a block that is too large or does not hash to its id, 23 when the
 * callback refuses it. */
int http_tx_manager_fetch_block (HttpTxManager *mgr, const char *repo_id, const char *block_id,
                                 const char *host, const char *token, int fileserver_direct,
                                 gint64 max_size, struct HttpTxTask *task, int *error_id,
                                 curl_write_callback callback, void *cb_data);

/* As http_tx_manager_fetch_block, but the checked block is left in
 * `*bytes` (emptied on failure) in place of a callback: a caller that
 * fetches block after block into the same string keeps its memory and
 * copies each block once less. */
int http_tx_manager_fetch_block_bytes (HttpTxManager *mgr, const char *repo_id,
                                       const char *block_id, const char *host, const char *token,
                                       int fileserver_direct, gint64 max_size,
                                       struct HttpTxTask *task, int *error_id, std::string *bytes);

/* The sizes of the blocks of file object `file_id`, in block order, as a
 * new array (g_free) of *n_blocks elements. -1 (logged) and no array when
 * the request fails or the reply is not a JSON array of integers from 0 to
 * HTTP_MAX_BLOCK_SIZE. */
int http_tx_manager_get_block_map (HttpTxManager *mgr, const char *repo_id, const char *file_id,
                                   const char *host, const char *token, int fileserver_direct,
                                   gint64 **block_map, int *n_blocks);

/* Fetches block `block_id` of the task's library into the block store
 * (checked as http_tx_manager_fetch_block does, with `max_size`); nothing
 * is stored from a refused block. 0, or -1 with the task's error set. */
int http_tx_task_fetch_block_to_store (struct HttpTxTask *task, const char *block_id,
                                       gint64 max_size);

/* The task's thread: the steps of the module comment. */
void http_tx_download_thread (struct HttpTxTask *task);

/* The permission check of a download or an upload (`op` "download" or
 * "upload") on `conn`; 0, or -1 with the task's error set. Shared with the
 * upload. */
int http_tx_check_permission (struct HttpTxTask *task, HttpConnection *conn, const char *op);

/* Parses a "pack-fs" reply: calls `store` for each record (id, data,
 * length) in order. -1 when the reply is cut short or a record is not
 * well-formed (logged), or when `store` answers -1; records before stay
 * handled. `*n_records` gets the records handled. For the download and its
 * tests. */
typedef int (*HttpFsRecordFunc) (const char *id, const char *data, guint32 len, void *user_data);
int http_parse_fs_pack (const char *data, gint64 size, HttpFsRecordFunc store, void *user_data,
                        int *n_records);

#endif
