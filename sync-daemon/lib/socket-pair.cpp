/*
 * Creates the unnamed local stream-socket pairs that wake the event loop and moves bytes through
 * them. Reads use the plain descriptor reader, while writes loop over send() with MSG_NOSIGNAL
 * until every byte is out, retrying after EINTR.
 */
#include "socket-pair.h"

#include <errno.h>
#include <sys/socket.h>

#include "fileops.h"
#include "log-line.h"

int lumv_pipe (int handles[2])
{
    g_return_val_if_fail (handles != NULL, -1);
    // Both slots hold -1 before the call, so a failure leaves nothing for the caller to close.
    handles[0] = -1;
    handles[1] = -1;
    int fds[2];
    if (socketpair (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) < 0) {
        // errno is saved because the logging call may change it.
        int err = errno;
        lumivar_warning ("lumv_pipe failed to create socket pair: %d\n", err);
        errno = err;
        return -1;
    }
    handles[0] = fds[0];
    handles[1] = fds[1];
    return 0;
}

gssize lumv_pipe_readn (int fd, void *buf, size_t n)
{
    // Reading a stream socket is reading a file descriptor; only writes
    // need send() to keep a closed peer from raising SIGPIPE.
    return lumv_readn (fd, buf, n);
}

gssize lumv_pipe_writen (int fd, const void *buf, size_t n)
{
    const char *p = static_cast<const char *> (buf);
    size_t left = n;
    while (left > 0) {
        ssize_t w = send (fd, p, left, MSG_NOSIGNAL);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        // A send of zero bytes makes no progress, so it becomes an I/O error instead of an endless
        // loop.
        if (w == 0) {
            errno = EIO;
            return -1;
        }
        left -= w;
        p += w;
    }
    return (gssize)n;
}
