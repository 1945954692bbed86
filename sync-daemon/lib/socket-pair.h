/*
 * Connected socket pairs through which a thread wakes the event loop.
 *
 * The loop watches entry 0 of a pair for reading while a thread writes to
 * entry 1. A pair is an unnamed local stream-socket pair: no other process
 * can reach it. Each end is used by one reader or one writer at a time and
 * is closed by its owner with close().
 *
 * Functions return 0 (or a byte count) on success and -1 on failure with
 * errno set; lumv_pipe logs its failure.
 */
#ifndef LUMV_SOCKET_PAIR_H
#define LUMV_SOCKET_PAIR_H

#include <glib.h>
#include <stddef.h>

/* Makes a pair into `handles` (both first set to -1); close-on-exec. */
int lumv_pipe (int handles[2]);

/* Receives until `n` bytes have arrived or the other end has closed,
 * retrying after interruptions: the bytes received, or -1. */
gssize lumv_pipe_readn (int fd, void *buf, size_t n);

/* Sends all `n` bytes, retrying after interruptions: `n`, or -1 (also when
 * the reading end is gone; the process gets no SIGPIPE). */
gssize lumv_pipe_writen (int fd, const void *buf, size_t n);

#endif
