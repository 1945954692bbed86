/*
 * Upload of a library: sends the commit of the library's "local" branch,
 * the fs objects and blocks it adds over "master", moves the server's head
 * to it and then the local "master" branch.
 *
 * An upload is a transfer task (http-tx-task.h) run on a job thread; it
 * holds one connection for its sequential requests:
 *
 *   check          size change against "master", permission check
 *                  "upload", quota check with that change
 *   commit         PUT the commit as stored
 *   fs             POST "check-fs" with the new fs ids (1000 per request),
 *                  POST "recv-fs" bodies of about 1 MiB with those missing
 *   data           POST "check-blocks" with the new block ids, PUT the
 *                  missing blocks with three workers, each taking its own
 *                  connection per block and streaming it from the store
 *   update-branch  PUT the server head, then "master" moves to the commit
 *
 * A cancel is seen between the steps and, through the connections' abort
 * checks, by a request that waits for the server; a failed block stops the
 * other block transfers the same way.
 *
 * A commit whose tree equals master's has nothing to check or send: it goes
 * from the commit step straight to the head update. The paths the upload
 * changes read "syncing" while it runs, "synced" once it succeeded, and
 * their earlier status again when it failed or was canceled.
 *
 * Every reply is checked before use: an id-check reply must be a JSON array
 * of ids that were asked for; a refused head update is read as text for the
 * locked file or the forbidden folder it names, which become file sync
 * errors. Tokens travel in headers only and are never logged.
 *
 * Calling sequence (main loop):
 *   http_tx_manager_start_upload (mgr, &opts, &error)
 *   ... the session signal "repo-http-uploaded" reports the end.
 *
 * Errors: start answers -1 with a GError (domain "lumivar", 503) for bad
 * arguments and unknown libraries, or -1 without one when the task cannot
 * be scheduled. The thread records the first failure's sync error id on the
 * task and stops; what it sent stays on the server, and the next upload's
 * id checks send only what is still missing.
 */
#ifndef LUMV_HTTP_UPLOAD_H
#define LUMV_HTTP_UPLOAD_H

#include "http-tx-mgr.h"

#include <curl/curl.h>
#include <glib.h>

struct HttpTxTask;

/* Ids sent in one "check-fs" or "check-blocks" request. */
#define HTTP_CHECK_IDS_BATCH 1000

/* A "recv-fs" body ends with the object that reaches this size. */
#define HTTP_FS_BODY_SIZE (1024 * 1024)

/* Block workers of one upload. */
#define HTTP_UPLOAD_BLOCK_WORKERS 3

/* Adds and schedules the upload of the library's "local" head (see the
 * module comment); the download-only fields of `opts` are not used. */
int http_tx_manager_start_upload (HttpTxManager *mgr, const HttpTxOptions *opts, GError **error);

/* The task's thread: the steps of the module comment. */
void http_tx_upload_thread (struct HttpTxTask *task);

/* Reads a refused head update's reply (`status` 403 or 446) and returns the
 * sync error id it stands for: 2 for a locked file, 7 for a folder
 * permission, 34 for too many files, 36 for 446, else the status's mapped
 * id. For 2 and 7 the path it names (without a leading "/") is put into
 * `*path` (new text), else NULL. */
int http_tx_parse_head_refusal (HttpTxManager *mgr, int status, const char *body, gint64 size,
                                char **path);

#endif
