#include "socket-pair.h"

#include <errno.h>
#include <sys/socket.h>

#include "log.h"

int lumv_pipe (int handles[2])
{
    g_return_val_if_fail (handles != NULL, -1);
    handles[0] = -1;
    handles[1] = -1;
    int fds[2];
    if (socketpair (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) < 0) {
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
    char *p = static_cast<char *> (buf);
    size_t left = n;
    while (left > 0) {
        ssize_t r = recv (fd, p, left, 0);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (r == 0)
            break;
        left -= r;
        p += r;
    }
    return (gssize)(n - left);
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
        if (w == 0) {
            errno = EIO;
            return -1;
        }
        left -= w;
        p += w;
    }
    return (gssize)n;
}
