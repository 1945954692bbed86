/*
 * Requests of one transfer task side by side.
 *
 * The protocol's batch requests (fs objects asked for or sent, ids checked)
 * stand alone: each names its own ids and its reply speaks of those only,
 * so their order does not matter and several may be out at once. A task's
 * step takes the next piece of its work under its own lock, sends it,
 * and records what came back; here the task's thread runs the step on its
 * own connection while up to HTTP_TX_PARALLEL_REQUESTS - 1 helpers run it
 * on connections of the host's pool, so that one request's round trip and
 * the local work on its reply overlap the others'. The task never has more
 * than HTTP_TX_PARALLEL_REQUESTS requests out, as many as its block
 * workers.
 *
 * Errors: the first step that fails stops the others (the requests of the
 * helpers are aborted, the task thread's finishes); the task keeps the
 * first error id set. A helper that gets no thread or no connection leaves
 * its share to the others: the task's thread alone does all the work.
 */
#ifndef LUMV_HTTP_PARALLEL_H
#define LUMV_HTTP_PARALLEL_H

#include <stddef.h>

struct HttpTxTask;
struct HttpConnection;

/* Requests of one task out at once: the daemon's connection limit per
 * transfer. */
#define HTTP_TX_PARALLEL_REQUESTS 3

/* One step on `conn`: 1 when it handled a piece of the work, 0 when none
 * was left, -1 when it failed (the task's error set). Runs on several
 * threads at once: what it shares with the other steps goes under a lock
 * of `data`'s. */
typedef int (*HttpTxStepFunc) (struct HttpTxTask *task, struct HttpConnection *conn, void *data);

/* Runs `step` until no piece is left, on `own_conn` and on up to
 * `runners` - 1 (at most HTTP_TX_PARALLEL_REQUESTS - 1) more connections
 * at once. 0 when all the work was done; -1 when a step failed or the
 * task was canceled. */
int http_tx_run_parallel (struct HttpTxTask *task, struct HttpConnection *own_conn,
                          HttpTxStepFunc step, void *data, size_t runners);

/* The runners worth starting for `pieces` pieces of work. */
size_t http_tx_runners_for (size_t pieces);

#endif
