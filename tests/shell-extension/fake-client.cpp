/*
 * Plays the listening end of a pipe on one background thread: run accepts connections one at a
 * time and passes each to serve, which reads length-prefixed request frames, records them under
 * m_mutex and writes the handler's bytes verbatim. stop wakes every wait through the wake pipe,
 * joins the thread, then closes and unlinks the listener; requests and connections copy the shared
 * state under the same mutex.
 */
#include "fake-client.h"

#include <platform/pipe.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace exttest {

FakeClient::FakeClient (std::string pipeName, Handler handler)
    : m_pipeName (std::move (pipeName)), m_handler (std::move (handler))
{
    m_listenFd = platform::pipe_listen (m_pipeName);
    // Without both pipes no thread is started, so stop skips the join.
    if (m_listenFd < 0 || pipe2 (m_wake, O_CLOEXEC) < 0)
        return;
    m_thread = std::thread ([this] { run (); });
}

FakeClient::~FakeClient ()
{
    stop ();
    for (int fd : m_wake)
        if (fd >= 0)
            close (fd);
}

void FakeClient::stop ()
{
    if (m_thread.joinable ()) {
        (void)!write (m_wake[1], "x", 1);
        m_thread.join ();
    }
    if (m_listenFd >= 0) {
        close (m_listenFd);
        m_listenFd = -1;
        platform::pipe_unlink (m_pipeName);
    }
}

std::vector<std::string> FakeClient::requests ()
{
    std::lock_guard<std::mutex> lock (m_mutex);
    return m_requests;
}

int FakeClient::connections ()
{
    std::lock_guard<std::mutex> lock (m_mutex);
    return m_connections;
}

std::string FakeClient::header (uint32_t length)
{
    // Little-endian: a length of 300 gives the bytes 0x2C, 0x01, 0, 0.
    const char bytes[4] = {char (length), char (length >> 8), char (length >> 16),
                           char (length >> 24)};
    return std::string (bytes, 4);
}

std::string FakeClient::frame (const std::string &text)
{
    return header (uint32_t (text.size ())) + text;
}

bool FakeClient::waitReadable (int fd)
{
    struct pollfd fds[2] = {{fd, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
    while (poll (fds, 2, -1) < 0) {
    }
    // False whenever the wake pipe is readable, even if fd is ready too, so a stop wins over
    // pending data.
    return (fds[1].revents & POLLIN) == 0;
}

void FakeClient::run ()
{
    while (waitReadable (m_listenFd)) {
        const int fd = platform::pipe_accept (m_listenFd);
        if (fd < 0)
            continue;
        {
            std::lock_guard<std::mutex> lock (m_mutex);
            ++m_connections;
        }
        serve (fd);
        close (fd);
    }
}

void FakeClient::serve (int fd)
{
    for (;;) {
        unsigned char head[4];
        if (!waitReadable (fd) || platform::read_full (fd, head, 4) < 0)
            return;
        const uint32_t length =
            head[0] | uint32_t (head[1]) << 8 | uint32_t (head[2]) << 16 | uint32_t (head[3]) << 24;
        std::string request (length, '\0');
        if (length > 0 && platform::read_full (fd, request.data (), length) < 0)
            return;
        {
            std::lock_guard<std::mutex> lock (m_mutex);
            m_requests.push_back (request);
        }
        const std::optional<std::string> answer = m_handler (request);
        // An empty optional ends the connection without a reply; run then closes fd and waits for
        // the next one.
        if (!answer || platform::write_full (fd, answer->data (), answer->size ()) < 0)
            return;
    }
}

} // namespace exttest
