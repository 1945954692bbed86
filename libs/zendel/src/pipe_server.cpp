/*
 * The named-pipe server: an accept thread and one thread per connection.
 *
 * A connection thread reads a frame, runs the request and writes the reply,
 * until the peer goes away or breaks the framing. Requests that are not
 * valid JSON or not a call get an error reply and the connection goes on;
 * a length above the limit or a truncated frame ends the connection.
 *
 * Freeing the server stops the accept thread, shuts the reading side of
 * every connection (a call in progress still sends its reply) and waits
 * for the connection threads to end. The state they share lives as long as
 * the last of them.
 */
#include "frame.h"
#include "internal.h"
#include "platform/pipe.h"
#include "zendel.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

namespace {

struct ServerState {
    std::mutex mutex;
    std::condition_variable idle;
    std::set<int> connections;
};

void serve_connection (std::shared_ptr<ServerState> state, int fd)
{
    zendel::serve_requests (fd, fd);

    // Closing under the lock: the server never shuts a descriptor down
    // after it was closed and perhaps reused.
    std::lock_guard<std::mutex> lock (state->mutex);
    state->connections.erase (fd);
    close (fd);
    state->idle.notify_all ();
}

} // namespace

namespace zendel {

void serve_requests (int in_fd, int out_fd)
{
    std::string request;
    for (;;) {
        int rc = frame_read (in_fd, &request);
        if (rc == FRAME_TOO_LONG) {
            g_warning ("Closing a pipe connection that sent a frame above %u bytes",
                       ZENDEL_MAX_FRAME_LEN);
            break;
        }
        if (rc != FRAME_OK)
            break;
        std::string reply = dispatch_request (request);
        if (reply.size () > ZENDEL_MAX_FRAME_LEN)
            reply = error_reply (ZENDEL_ERROR_MALFORMED, "The reply is too large");
        // A peer that left during the call just ends the connection.
        if (frame_write (out_fd, reply.data (), reply.size ()) != FRAME_OK)
            break;
    }
}

} // namespace zendel

struct _ZendelNamedPipeServer {
    std::string path;
    int listen_fd = -1;
    int wake_fd = -1;
    std::thread accept_thread;
    std::shared_ptr<ServerState> state = std::make_shared<ServerState> ();
};

namespace {

// Waits `ms` or until the server is woken; true when woken.
bool wait_for_wake (ZendelNamedPipeServer *server, int ms)
{
    struct pollfd p = {server->wake_fd, POLLIN, 0};
    return poll (&p, 1, ms) > 0;
}

void accept_loop (ZendelNamedPipeServer *server)
{
    std::shared_ptr<ServerState> state = server->state;
    for (;;) {
        struct pollfd fds[2] = {
            {server->wake_fd, POLLIN, 0},
            {server->listen_fd, POLLIN, 0},
        };
        if (poll (fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            g_warning ("poll on the pipe %s failed: %s", server->path.c_str (), g_strerror (errno));
            if (wait_for_wake (server, 100))
                return;
            continue;
        }
        if (fds[0].revents)
            return;
        if (!fds[1].revents)
            continue;

        std::string err;
        int fd = platform::pipe_accept (server->listen_fd, &err);
        if (fd < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                continue;
            g_warning ("Pipe %s: %s", server->path.c_str (), err.c_str ());
            // Out of descriptors or memory: do not spin.
            if (wait_for_wake (server, 20))
                return;
            continue;
        }

        std::lock_guard<std::mutex> lock (state->mutex);
        if (state->connections.size () >= ZENDEL_MAX_CONNECTIONS) {
            g_warning ("Pipe %s: refusing a connection beyond %d", server->path.c_str (),
                       ZENDEL_MAX_CONNECTIONS);
            close (fd);
            continue;
        }
        try {
            std::thread (serve_connection, state, fd).detach ();
        } catch (const std::exception &e) {
            g_warning ("Pipe %s: cannot start a connection thread: %s", server->path.c_str (),
                       e.what ());
            close (fd);
            continue;
        }
        state->connections.insert (fd);
    }
}

} // namespace

ZendelNamedPipeServer *zendel_create_named_pipe_server (const char *path)
{
    g_return_val_if_fail (path != NULL, NULL);
    std::string err;
    if (platform::pipe_socket_path (path, &err).empty ()) {
        g_warning ("No socket for the pipe %s: %s", path, err.c_str ());
        return NULL;
    }
    auto *server = new ZendelNamedPipeServer;
    server->path = path;
    return server;
}

int zendel_named_pipe_server_start (ZendelNamedPipeServer *server)
{
    g_return_val_if_fail (server != NULL, -1);
    if (server->listen_fd >= 0) {
        g_warning ("The pipe server %s is already started", server->path.c_str ());
        return -1;
    }

    std::string err;
    int fd = platform::pipe_listen (server->path, &err);
    if (fd < 0) {
        g_warning ("Cannot listen on the pipe %s: %s", server->path.c_str (), err.c_str ());
        return -1;
    }
    // Non-blocking, so that a peer leaving between poll and accept cannot
    // hold the accept thread.
    int flags = fcntl (fd, F_GETFL);
    int wake = eventfd (0, EFD_CLOEXEC);
    if (flags < 0 || fcntl (fd, F_SETFL, flags | O_NONBLOCK) < 0 || wake < 0) {
        g_warning ("Cannot set up the pipe %s: %s", server->path.c_str (), g_strerror (errno));
        if (wake >= 0)
            close (wake);
        close (fd);
        platform::pipe_unlink (server->path);
        return -1;
    }
    server->listen_fd = fd;
    server->wake_fd = wake;
    try {
        server->accept_thread = std::thread (accept_loop, server);
    } catch (const std::exception &e) {
        g_warning ("Cannot start the pipe server %s: %s", server->path.c_str (), e.what ());
        close (wake);
        close (fd);
        platform::pipe_unlink (server->path);
        server->listen_fd = server->wake_fd = -1;
        return -1;
    }
    return 0;
}

void zendel_named_pipe_server_free (ZendelNamedPipeServer *server)
{
    if (!server)
        return;
    if (server->accept_thread.joinable ()) {
        uint64_t one = 1;
        if (write (server->wake_fd, &one, sizeof (one)) < 0)
            g_warning ("Cannot wake the pipe server %s: %s", server->path.c_str (),
                       g_strerror (errno));
        server->accept_thread.join ();
    }
    if (server->listen_fd >= 0) {
        close (server->listen_fd);
        platform::pipe_unlink (server->path);
    }
    if (server->wake_fd >= 0)
        close (server->wake_fd);

    std::shared_ptr<ServerState> state = server->state;
    {
        std::unique_lock<std::mutex> lock (state->mutex);
        for (int fd : state->connections)
            shutdown (fd, SHUT_RD);
        state->idle.wait (lock, [&] { return state->connections.empty (); });
    }
    delete server;
}
