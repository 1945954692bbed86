#include "pipe-client.h"

#include <platform/pipe.h>

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>

namespace extplatform {

namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds left until `deadline`, 0 once it has passed.
int remaining_ms (Clock::time_point deadline)
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds> (deadline - Clock::now ());
    return left.count () > 0 ? int (left.count ()) : 0;
}

// Waits for `events` on `fd` until `deadline`: 1 ready, 0 time-out, -1
// error (errno set).
int wait_for (int fd, short events, Clock::time_point deadline)
{
    for (;;) {
        struct pollfd p = {fd, events, 0};
        int rc = poll (&p, 1, remaining_ms (deadline));
        if (rc < 0 && errno == EINTR)
            continue;
        if (rc == 0)
            errno = ETIMEDOUT;
        return rc < 0 ? -1 : rc > 0 ? 1 : 0;
    }
}

bool is_broken (int code)
{
    return code == EPIPE || code == ECONNRESET || code == ENOTCONN || code == ESHUTDOWN;
}

void set_reason (std::string *reason, const std::string &text)
{
    if (reason)
        *reason = text;
}

} // namespace

PipeOpen pipe_client_open (const std::string &pipe_name, int timeout_ms, int *fd,
                           std::string *reason)
{
    const Clock::time_point deadline = Clock::now () + std::chrono::milliseconds (timeout_ms);
    *fd = -1;
    std::string err;
    const std::string path = platform::pipe_socket_path (pipe_name, &err);
    struct sockaddr_un addr;
    if (path.empty () || path.size () >= sizeof (addr.sun_path)) {
        set_reason (reason, err.empty () ? "no socket path for " + pipe_name : err);
        errno = EINVAL;
        return PipeOpen::Failed;
    }
    memset (&addr, 0, sizeof (addr));
    addr.sun_family = AF_UNIX;
    memcpy (addr.sun_path, path.c_str (), path.size () + 1);

    // Non-blocking from the start: a server whose queue is full would
    // otherwise hold connect() for as long as it likes.
    int s = socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (s < 0) {
        set_reason (reason, strerror (errno));
        return PipeOpen::Failed;
    }
    int rc;
    do {
        rc = connect (s, (struct sockaddr *)&addr, sizeof (addr));
    } while (rc < 0 && errno == EINTR);
    if (rc < 0 && errno == EINPROGRESS) {
        int soerr = 0;
        socklen_t len = sizeof (soerr);
        if (wait_for (s, POLLOUT, deadline) <= 0 ||
            getsockopt (s, SOL_SOCKET, SO_ERROR, &soerr, &len) < 0) {
            rc = -1;
        } else if (soerr != 0) {
            errno = soerr;
            rc = -1;
        } else {
            rc = 0;
        }
    }
    if (rc < 0) {
        const int code = errno;
        close (s);
        errno = code;
        if (code == ENOENT || code == ECONNREFUSED)
            return PipeOpen::Absent;
        set_reason (reason, code == EAGAIN ? "all pipe instances are busy" : strerror (code));
        return PipeOpen::Failed;
    }

    // The folder is private to the user, but the server is checked as well:
    // the extension hands it the user's paths and commands.
    struct ucred cred;
    socklen_t len = sizeof (cred);
    if (getsockopt (s, SOL_SOCKET, SO_PEERCRED, &cred, &len) < 0 || cred.uid != getuid ()) {
        close (s);
        set_reason (reason, "the server of " + path + " runs as another user");
        errno = EACCES;
        return PipeOpen::Failed;
    }
    *fd = s;
    return PipeOpen::Ok;
}

namespace {

// Moves exactly `size` bytes in one direction within `timeout_ms`.
PipeIo transfer (int fd, char *data, size_t size, int timeout_ms, bool writing)
{
    const Clock::time_point deadline = Clock::now () + std::chrono::milliseconds (timeout_ms);
    while (size > 0) {
        // MSG_NOSIGNAL: a server that went away must not end the file
        // manager with SIGPIPE.
        const ssize_t n = writing ? send (fd, data, size, MSG_NOSIGNAL) : recv (fd, data, size, 0);
        if (n > 0) {
            data += n;
            size -= size_t (n);
            continue;
        }
        if (n == 0 && !writing) {
            errno = ECONNRESET;
            return PipeIo::Broken;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            return is_broken (errno) ? PipeIo::Broken : PipeIo::Failed;
        const int ready = wait_for (fd, writing ? POLLOUT : POLLIN, deadline);
        if (ready == 0)
            return PipeIo::Timeout;
        if (ready < 0)
            return PipeIo::Failed;
    }
    return PipeIo::Ok;
}

} // namespace

PipeIo pipe_read_exact (int fd, void *buffer, size_t size, int timeout_ms)
{
    return transfer (fd, static_cast<char *> (buffer), size, timeout_ms, false);
}

PipeIo pipe_write_exact (int fd, const void *buffer, size_t size, int timeout_ms)
{
    // send() only reads the bytes.
    return transfer (fd, const_cast<char *> (static_cast<const char *> (buffer)), size, timeout_ms,
                     true);
}

void pipe_client_close (int fd)
{
    if (fd >= 0)
        close (fd);
}

} // namespace extplatform
