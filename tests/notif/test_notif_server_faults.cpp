// The notification connection comes back after the server fails: frozen,
// killed and restarted, or accepting connections without ever answering.
#include "notif_fixture.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

using tvtest::g_sync_calls;

/* A loopback port that accepts TCP connections and reads what comes, but
 * never answers. */
class SilentListener {
public:
    ~SilentListener () { stop (); }

    bool start ()
    {
        m_fd = socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        setsockopt (m_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof (one));
        struct sockaddr_in addr = {};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
        socklen_t alen = sizeof (addr);
        if (bind (m_fd, (struct sockaddr *)&addr, sizeof (addr)) < 0 || listen (m_fd, 16) < 0 ||
            getsockname (m_fd, (struct sockaddr *)&addr, &alen) < 0)
            return false;
        m_port = ntohs (addr.sin_port);
        m_thread = std::thread ([this] { run (); });
        return true;
    }

    /* Closes the port and every connection. */
    void stop ()
    {
        m_stop = true;
        if (m_thread.joinable ())
            m_thread.join ();
        for (int fd : m_conns)
            close (fd);
        m_conns.clear ();
        if (m_fd >= 0)
            close (m_fd);
        m_fd = -1;
    }

    int port () const { return m_port; }
    int accepted () const { return m_accepted; }

private:
    void run ()
    {
        while (!m_stop) {
            std::vector<struct pollfd> fds = {{m_fd, POLLIN, 0}};
            for (int fd : m_conns)
                fds.push_back ({fd, POLLIN, 0});
            if (poll (fds.data (), fds.size (), 50) <= 0)
                continue;
            if (fds[0].revents & POLLIN) {
                int fd = accept4 (m_fd, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd >= 0) {
                    m_conns.push_back (fd);
                    m_accepted++;
                }
            }
            char buf[4096];
            for (size_t i = 1; i < fds.size (); i++) {
                if (fds[i].revents & (POLLIN | POLLHUP) &&
                    read (fds[i].fd, buf, sizeof (buf)) <= 0) {
                    close (fds[i].fd);
                    std::erase (m_conns, fds[i].fd);
                }
            }
        }
    }

    int m_fd = -1;
    int m_port = 0;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_accepted{0};
    /* The thread's until it has ended. */
    std::vector<int> m_conns;
};

class NotifServerFaultTest : public tvtest::NotifTest {
protected:
    void SetUp () override
    {
        NotifTest::SetUp ();
        lumv_notif_manager_set_reconnect_interval_ms (notif (), 300);
    }

    void TearDown () override
    {
        /* A frozen server would not stop on its own. */
        if (m_server.pid () > 0)
            kill (m_server.pid (), SIGCONT);
        NotifTest::TearDown ();
        m_other.stop ();
    }

    int status_of (const std::string &server_url)
    {
        NotifServer *server = lumv_notif_manager_get_server (notif (), server_url.c_str ());
        if (!server)
            return -1;
        int st = g_atomic_int_get (&server->status);
        notif_server_unref (server);
        return st;
    }

    /* Open websocket connections that `server` sees. */
    int open_connections (tvtest::SyncTestServer &server)
    {
        json_t *state = server.control ("GET", "/_test/ws");
        int n = 0;
        size_t i;
        json_t *conn;
        json_array_foreach (json_object_get (state, "connections"), i, conn) {
            if (json_is_true (json_object_get (conn, "open")))
                n++;
        }
        json_decref (state);
        return n;
    }

    /* A second server, for the port of a server that went away. */
    tvtest::SyncTestServer m_other;
};

TEST_F (NotifServerFaultTest, FrozenServerIsReconnectedWhenItResumes)
{
    /* Long enough to see each wait between attempts. */
    lumv_notif_manager_set_reconnect_interval_ms (notif (), 1000);
    start_server ();
    std::string id = add_library ();
    ASSERT_TRUE (connect_and_wait ());
    refresh_token_and_subscribe (id);
    ASSERT_TRUE (run_until ([&] { return is_subscribed (id); }));

    ASSERT_EQ (kill (m_server.pid (), SIGSTOP), 0);
    /* Unanswered pings: the connection is hung up on. */
    ASSERT_TRUE (run_until ([&] { return status () != NOTIF_STATUS_CONNECTED; }, 15000));
    EXPECT_FALSE (is_subscribed (id));
    /* A new attempt: the kernel accepts the connection, the handshake
     * stays unanswered. It must end, and another one must follow. */
    ASSERT_TRUE (run_until ([&] { return status () == NOTIF_STATUS_CONNECTING; }, 15000));
    ASSERT_TRUE (run_until ([&] { return status () == NOTIF_STATUS_CLOSED; }, 15000));
    ASSERT_TRUE (run_until ([&] { return status () == NOTIF_STATUS_CONNECTING; }, 15000));

    ASSERT_EQ (kill (m_server.pid (), SIGCONT), 0);
    ASSERT_TRUE (run_until ([&] { return status () == NOTIF_STATUS_CONNECTED; }, 15000));
    EXPECT_FALSE (is_subscribed (id));
    ASSERT_FALSE (refresh_token_and_subscribe (id).empty ());
    EXPECT_TRUE (is_subscribed (id));
    EXPECT_TRUE (
        run_until ([&] { return server_subscriptions () == std::vector<std::string> ({id}); }));
}

TEST_F (NotifServerFaultTest, KilledServerIsReconnectedWhenRestartedOnItsPort)
{
    start_server ();
    ASSERT_TRUE (connect_and_wait ());
    EXPECT_EQ (g_sync_calls.check_count (), 1u);

    /* The connection ends without a websocket close. */
    ASSERT_EQ (kill (m_server.pid (), SIGKILL), 0);
    m_server.stop ();
    ASSERT_TRUE (run_until ([&] { return status () == NOTIF_STATUS_CLOSED; }, 5000));
    /* Attempts against the closed port fail for a while. */
    run_for (1000);
    EXPECT_NE (status (), NOTIF_STATUS_CONNECTED);

    ASSERT_TRUE (m_other.start ("", "", m_server.port ()));
    ASSERT_TRUE (run_until ([&] { return status () == NOTIF_STATUS_CONNECTED; }, 10000));
    EXPECT_TRUE (run_until ([&] { return open_connections (m_other) == 1; }));
    EXPECT_EQ (g_sync_calls.check_count (), 2u);
}

TEST_F (NotifServerFaultTest, UnansweredAttemptIsGivenUpAtItsDeadline)
{
    /* Well below the library's own time-outs, so that only the deadline
     * can end the attempts this quickly. */
    lumv_notif_manager_set_attempt_deadline_ms (notif (), 400);
    SilentListener silent;
    ASSERT_TRUE (silent.start ());
    std::string silent_url = "http://127.0.0.1:" + std::to_string (silent.port ());

    lumv_notif_manager_connect_server (notif (), silent_url.c_str (), FALSE);
    ASSERT_TRUE (run_until ([&] { return silent.accepted () >= 3; }, 4000));
    EXPECT_NE (status_of (silent_url), NOTIF_STATUS_CONNECTED);
    EXPECT_TRUE (m_log.contains ("did not answer within 400 ms"));

    /* A server that answers takes the port over. */
    int port = silent.port ();
    silent.stop ();
    ASSERT_TRUE (m_other.start ("", "", port));
    ASSERT_TRUE (
        run_until ([&] { return status_of (silent_url) == NOTIF_STATUS_CONNECTED; }, 5000));
    EXPECT_TRUE (run_until ([&] { return open_connections (m_other) == 1; }));
}

} // namespace
