/*
 * Local pipes between the programs of one user.
 *
 * Programs name their pipes the Windows way, "\\.\pipe\NAME". Here a pipe is
 * a Unix stream socket in the user's runtime folder:
 *   RUNTIME = $XDG_RUNTIME_DIR/tindervale, else /tmp/tindervale-<uid>,
 *             created 0700 and refused when another user owns it;
 *   socket  = RUNTIME/NAME', NAME' being NAME with every '/' turned into '-',
 *             or "h-" and the SHA-1 hex of NAME when the whole path would
 *             pass 107 bytes (the limit of a socket address).
 * A server accepts only peers running as its own user.
 *
 * Functions return a file descriptor or 0 on success and -1 on failure, with
 * a readable reason in `err` when it is given.
 */
#ifndef PLATFORM_PIPE_H
#define PLATFORM_PIPE_H

#include <sys/types.h>

#include <string>

namespace platform {

/* The runtime folder, created when missing. Empty on failure (another
 * user owns it, or it cannot be made private). */
std::string runtime_dir (std::string *err = nullptr);

/* The runtime folder that process `pid` of this user names its pipes in:
 * the rule above applied to its environment as it was started. Neither
 * created nor checked. Empty when that environment cannot be read (the
 * process is gone or not ours). Two programs reach each other's pipes only
 * when their runtime folders are the same. */
std::string process_runtime_dir (pid_t pid);

/* Socket path of the pipe `pipe_name` ("\\.\pipe\NAME" or plain NAME) inside
 * `runtime`. Pure: touches no file. */
std::string pipe_socket_path (const std::string &runtime, const std::string &pipe_name);

/* Socket path of `pipe_name` in the real runtime folder; empty on failure. */
std::string pipe_socket_path (const std::string &pipe_name, std::string *err = nullptr);

/* Listens on the pipe: a stale socket file of a dead server is replaced, a
 * live server makes this fail. Returns the listening descriptor. */
int pipe_listen (const std::string &pipe_name, std::string *err = nullptr);

/* Accepts one connection on `listen_fd`; peers of another uid are closed at
 * once and -1 is returned with the reason. */
int pipe_accept (int listen_fd, std::string *err = nullptr);

/* Connects to the pipe; returns the connected descriptor. */
int pipe_connect (const std::string &pipe_name, std::string *err = nullptr);

/* Removes the socket file of a pipe this process listened on. */
void pipe_unlink (const std::string &pipe_name);

/* Reads or writes exactly `len` bytes, retrying on EINTR and short
 * transfers. 0 on success, -1 on error or end of stream. */
int read_full (int fd, void *buf, size_t len);
int write_full (int fd, const void *buf, size_t len);

} // namespace platform

#endif
