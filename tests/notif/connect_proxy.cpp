/*
 * Runs a loopback CONNECT proxy on one thread. start binds a kernel-chosen port, opens a wake pipe
 * and launches run, which polls the wake pipe, the listener and both sockets of every tunnel. A
 * client's bytes collect in its head until a blank line; the head is recorded under m_lock, then
 * either refused with 502 or answered with 200 and joined to the target, after which bytes are
 * relayed both ways until a side ends. The destructor writes one byte to the wake pipe, joins the
 * thread and closes what is left.
 */
#include "connect_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tvtest {

namespace {

/* A tunnel: the client's socket and the target's, and the client's bytes
 * read while the head was incomplete. */
struct Tunnel {
    // -1 means no socket: a client of -1 marks a tunnel to drop, a target of -1 one still reading
    // its head.
    int client = -1;
    int target = -1;
    std::string head;
};

int connect_loopback (int port)
{
    int fd = socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons (port);
    addr.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    if (connect (fd, (struct sockaddr *)&addr, sizeof (addr)) < 0) {
        close (fd);
        return -1;
    }
    return fd;
}

void close_tunnel (Tunnel &t)
{
    if (t.client >= 0)
        close (t.client);
    if (t.target >= 0)
        close (t.target);
    t.client = t.target = -1;
}

/* Copies what `from` has to `to`; false at the end or on an error. */
bool relay (int from, int to)
{
    char buf[16384];
    // One read per call, so one busy side cannot hold up the others; the loop then writes until
    // all n bytes are out, since a write may take fewer.
    ssize_t n = read (from, buf, sizeof (buf));
    if (n <= 0)
        return false;
    for (ssize_t off = 0; off < n;) {
        ssize_t w = write (to, buf + off, n - off);
        if (w <= 0)
            return false;
        off += w;
    }
    return true;
}

} // namespace

ConnectProxy::~ConnectProxy ()
{
    if (m_thread.joinable ()) {
        char c = 0;
        (void)!write (m_wake[1], &c, 1);
        m_thread.join ();
    }
    for (int fd : {m_listen, m_wake[0], m_wake[1]})
        if (fd >= 0)
            close (fd);
}

bool ConnectProxy::start ()
{
    m_listen = socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    socklen_t len = sizeof (addr);
    // Port 0 lets the kernel choose a free port, which getsockname reads back into addr for
    // m_port.
    if (bind (m_listen, (struct sockaddr *)&addr, sizeof (addr)) < 0 || listen (m_listen, 8) < 0 ||
        getsockname (m_listen, (struct sockaddr *)&addr, &len) < 0 || pipe (m_wake) < 0)
        return false;
    m_port = ntohs (addr.sin_port);
    m_thread = std::thread ([this] { run (); });
    return true;
}

std::vector<std::string> ConnectProxy::requests ()
{
    std::lock_guard<std::mutex> guard (m_lock);
    return m_requests;
}

void ConnectProxy::run ()
{
    std::vector<Tunnel> tunnels;
    for (;;) {
        // Rebuilt each turn: slots 0 and 1 are the wake pipe and the listener, then tunnel i has
        // its client at 2+2i and its target at 2+2i+1.
        std::vector<struct pollfd> fds = {{m_wake[0], POLLIN, 0}, {m_listen, POLLIN, 0}};
        for (const Tunnel &t : tunnels) {
            fds.push_back ({t.client, POLLIN, 0});
            fds.push_back ({t.target, POLLIN, 0});
        }
        if (poll (fds.data (), fds.size (), 1000) < 0)
            break;
        if (fds[0].revents)
            break;
        if (fds[1].revents & POLLIN) {
            Tunnel t;
            t.client = accept4 (m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (t.client >= 0)
                tunnels.push_back (t);
        }
        // A tunnel accepted this turn has no slots in fds yet; the bound on fds.size skips it
        // until the next turn.
        for (size_t i = 0; i < tunnels.size () && 2 + 2 * i + 1 < fds.size (); i++) {
            Tunnel &t = tunnels[i];
            if (t.client < 0)
                continue;
            short from_client = fds[2 + 2 * i].revents, from_target = fds[2 + 2 * i + 1].revents;
            if (t.target < 0 && from_client) {
                /* Still reading the request head. */
                char buf[4096];
                ssize_t n = read (t.client, buf, sizeof (buf));
                if (n <= 0) {
                    close_tunnel (t);
                    continue;
                }
                t.head.append (buf, n);
                size_t end = t.head.find ("\r\n\r\n");
                if (end == std::string::npos)
                    continue;
                std::string head = t.head.substr (0, end);
                std::string rest = t.head.substr (end + 4);
                {
                    std::lock_guard<std::mutex> guard (m_lock);
                    m_requests.push_back (head);
                }
                int port = 0;
                char host[256] = "";
                if (sscanf (head.c_str (), "CONNECT %255[^:]:%d ", host, &port) != 2 ||
                    strcmp (host, "127.0.0.1") != 0 || (t.target = connect_loopback (port)) < 0) {
                    const char *no = "HTTP/1.1 502 Bad Gateway\r\n\r\n";
                    (void)!write (t.client, no, strlen (no));
                    close_tunnel (t);
                    continue;
                }
                const char *ok = "HTTP/1.1 200 Connection established\r\n\r\n";
                (void)!write (t.client, ok, strlen (ok));
                // Bytes the client sent right after the head belong to the tunnel, so they reach
                // the target before relaying starts.
                if (!rest.empty ())
                    (void)!write (t.target, rest.data (), rest.size ());
                continue;
            }
            if (t.target >= 0 && ((from_client && !relay (t.client, t.target)) ||
                                  (from_target && !relay (t.target, t.client))))
                close_tunnel (t);
        }
        // Closed tunnels are dropped only here, after the loop, so each index still matches its
        // fds slots while the loop runs.
        std::erase_if (tunnels, [] (const Tunnel &t) { return t.client < 0; });
    }
    for (Tunnel &t : tunnels)
        close_tunnel (t);
}

} // namespace tvtest
