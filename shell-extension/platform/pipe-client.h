/*
 * The client end of a named pipe, with a time limit on every step.
 *
 * The extension runs inside the file manager: a program on the other end
 * that stalls, or a pipe that is full, must never hold the file manager's
 * thread longer than the time limit. A pipe "\\.\pipe\NAME" is the Unix
 * socket that libs/platform maps it to (platform/pipe.h: the user's private
 * runtime folder); only a server of this user is accepted.
 *
 *     int fd = -1;
 *     if (pipe_client_open (name, 1000, &fd) == PipeOpen::Ok) {
 *         if (pipe_write_exact (fd, data, size, 1000) == PipeIo::Ok) ...
 *         pipe_client_close (fd);
 *     }
 *
 * Failures leave errno set to the reason (formatErrorMessage reads it):
 * the end of the stream reads as ECONNRESET, a time limit as ETIMEDOUT.
 */
#ifndef TV_EXT_PIPE_CLIENT_H
#define TV_EXT_PIPE_CLIENT_H

#include <cstddef>
#include <string>

namespace extplatform {

enum class PipeOpen {
    Ok,
    // No server: the socket is missing or nobody listens on it.
    Absent,
    // Anything else: the server is busy or of another user, the runtime
    // folder is refused, the time limit passed.
    Failed,
};

// Connects to pipe `pipe_name` within `timeout_ms`; the descriptor in `fd`
// on Ok. `reason` (when given) gets a text for Failed.
PipeOpen pipe_client_open (const std::string &pipe_name, int timeout_ms, int *fd,
                           std::string *reason = nullptr);

enum class PipeIo {
    Ok,
    // The other end went away (closed, reset, not connected).
    Broken,
    // The whole transfer did not finish within its time limit.
    Timeout,
    // Any other error.
    Failed,
};

// Reads or writes exactly `size` bytes; the time limit covers the whole
// transfer, so a peer that trickles bytes cannot stretch it.
PipeIo pipe_read_exact (int fd, void *buffer, size_t size, int timeout_ms);
PipeIo pipe_write_exact (int fd, const void *buffer, size_t size, int timeout_ms);

// Closes a descriptor of pipe_client_open; -1 is ignored.
void pipe_client_close (int fd);

} // namespace extplatform

#endif
