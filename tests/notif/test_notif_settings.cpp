// Where a notification connection goes: the server entry made from a
// server URL, and the proxy made from the session's settings.
#include "connect_proxy.h"
#include "notif_fixture.h"

#include <gtest/gtest.h>
#include <libwebsockets.h>

namespace {

// Adds nothing to NotifTest. Each test reaches the fixture's notification manager through notif()
// and its session through m_session.
class NotifSettingsTest : public tvtest::NotifTest {};

TEST_F (NotifSettingsTest, ServerEntryFromUrl)
{
    // One case for notif_server_new: a URL and the direct flag in, and the entry it should make
    // out.
    struct Row {
        const char *url;
        bool direct;
        const char *host; /* NULL: refused */
        int port;
        const char *path;
        bool tls;
    };
    const Row rows[] = {
        {"https://files.example.com", false, "files.example.com", 443, "/notification", true},
        {"https://files.example.com", true, "files.example.com", 8083, "/", true},
        {"http://files.example.com", false, "files.example.com", 80, "/notification", false},
        {"http://10.0.0.1:8000", false, "10.0.0.1", 8000, "/notification", false},
        {"http://10.0.0.1:8000", true, "10.0.0.1", 8083, "/", false},
        {"https://files.example.com:8443/sync", false, "files.example.com", 8443, "/notification",
         true},
        {"https://files.example.com/sync", false, "files.example.com", 443, "/notification", true},
        {"ftp://files.example.com", false, nullptr, 0, nullptr, false},
        {"files.example.com", false, nullptr, 0, nullptr, false},
        {"https://", false, nullptr, 0, nullptr, false},
        {"http://files.example.com:99999", false, nullptr, 0, nullptr, false},
    };
    for (const Row &row : rows) {
        // Two rows share each of two URLs, so the " direct" suffix tells their failures apart.
        SCOPED_TRACE (std::string (row.url) + (row.direct ? " direct" : ""));
        NotifServer *server = notif_server_new (notif (), row.url, row.direct);
        if (!row.host) {
            EXPECT_EQ (server, nullptr);
            continue;
        }
        // ASSERT rather than EXPECT, so a null entry ends the test before it is dereferenced
        // below.
        ASSERT_NE (server, nullptr);
        EXPECT_STREQ (server->host, row.host);
        EXPECT_EQ (server->port, row.port);
        EXPECT_STREQ (server->path, row.path);
        // The !! turns use_tls into 0 or 1, so any nonzero value compares equal to true.
        EXPECT_EQ (!!server->use_tls, row.tls);
        EXPECT_STREQ (server->server_url, row.url);
        EXPECT_EQ (server->status, NOTIF_STATUS_CONNECTING);
        // Drops the reference that notif_server_new returned to the test.
        notif_server_unref (server);
    }

    /* A URL that makes no entry starts no thread and is tried again. */
    lumv_notif_manager_connect_server (notif (), "ftp://files.example.com", FALSE);
    EXPECT_EQ (lumv_notif_manager_get_server (notif (), "ftp://files.example.com"), nullptr);
}

TEST_F (NotifSettingsTest, ProxyFromSettings)
{
    // The fields from use to passwd are the session settings. The fields from ret to port_out are
    // the return value and the NotifProxy that notif_proxy_from_session should produce.
    struct Row {
        const char *name;
        bool use;
        const char *type, *addr;
        int port;
        const char *user, *passwd;
        int ret, kind;
        const char *address;
        unsigned port_out;
    };
    // A port of 0 or -1 falls back to 80. With a user and a non-empty password, both go into the
    // address unescaped as user:password@host:port, with port_out 0. For example "me@home" and
    // "p:w/d" give "me@home:p:w/d@proxy:3128". An empty password leaves a bare "proxy" and 3128.
    // If the proxy is off, has no type or address, or has a type other than http, the result is 0
    // with kind 0.
    const Row rows[] = {
        {"off", false, "http", "proxy", 3128, nullptr, nullptr, 0, 0, nullptr, 0},
        {"no type", true, nullptr, "proxy", 3128, nullptr, nullptr, 0, 0, nullptr, 0},
        {"no address", true, "http", nullptr, 3128, nullptr, nullptr, 0, 0, nullptr, 0},
        {"http", true, "http", "proxy", 3128, nullptr, nullptr, 0, 1, "proxy", 3128},
        {"http port 0", true, "http", "proxy", 0, nullptr, nullptr, 0, 1, "proxy", 80},
        {"http port -1", true, "http", "proxy", -1, nullptr, nullptr, 0, 1, "proxy", 80},
        {"http credentials", true, "http", "proxy", 3128, "me@home", "p:w/d", 0, 1,
         "me@home:p:w/d@proxy:3128", 0},
        {"http credentials default port", true, "http", "proxy", 0, "me", "pw", 0, 1,
         "me:pw@proxy:80", 0},
        {"http empty password", true, "http", "proxy", 3128, "me", "", 0, 1, "proxy", 3128},
        {"other type", true, "ftp", "proxy", 3128, nullptr, nullptr, 0, 0, nullptr, 0},
#if !defined(LWS_WITH_SOCKS5)
        /* Without SOCKS support the connection must not go direct. */
        {"socks", true, "socks", "proxy", 1080, nullptr, nullptr, -1, 0, nullptr, 0},
#endif
        {"socks without port", true, "socks", "proxy", -1, nullptr, nullptr, -1, 0, nullptr, 0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE (row.name);
        m_session->use_proxy = row.use;
        // Every setting is written on each row, nulls included, so nothing from the previous row
        // carries over.
        lumivar_session_replace_text (&m_session->proxy_type, row.type);
        lumivar_session_replace_text (&m_session->proxy_addr, row.addr);
        lumivar_session_replace_text (&m_session->proxy_username, row.user);
        lumivar_session_replace_text (&m_session->proxy_password, row.passwd);
        m_session->proxy_port = row.port;

        // proxy is not initialised, so these expectations need notif_proxy_from_session to set
        // kind, address and port on every path, including those that return -1.
        NotifProxy proxy;
        EXPECT_EQ (notif_proxy_from_session (m_session, &proxy), row.ret);
        EXPECT_EQ (proxy.kind, row.kind);
        EXPECT_STREQ (proxy.address, row.address);
        EXPECT_EQ (proxy.port, row.port_out);
        // address is null on the rows with no proxy, and g_free does nothing with null.
        g_free (proxy.address);
    }
}

TEST_F (NotifSettingsTest, ConnectionGoesThroughHttpProxy)
{
    start_server ();
    // A local CONNECT proxy that records the request text it receives.
    tvtest::ConnectProxy proxy;
    ASSERT_TRUE (proxy.start ());
    m_session->use_proxy = TRUE;
    lumivar_session_replace_text (&m_session->proxy_type, "http");
    lumivar_session_replace_text (&m_session->proxy_addr, "127.0.0.1");
    lumivar_session_replace_text (&m_session->proxy_username, "me@home");
    lumivar_session_replace_text (&m_session->proxy_password, "se:cret");
    m_session->proxy_port = proxy.port ();

    ASSERT_TRUE (connect_and_wait ());
    std::vector<std::string> requests = proxy.requests ();
    ASSERT_EQ (requests.size (), 1u);
    // rfind with start 0 only matches at position 0, so the first request must begin with CONNECT
    // to the notification server's own port.
    EXPECT_EQ (requests[0].rfind (
                   "CONNECT 127.0.0.1:" + std::to_string (m_server.port ()) + " HTTP/1.1", 0),
               0u);
    // 15 is the length of "me@home:se:cret". This is the user:password pair that Basic
    // authentication encodes.
    gchar *auth = g_base64_encode ((const guchar *)"me@home:se:cret", 15);
    // Header names are matched in lowercase. The base64 credentials are searched in the original
    // text, because base64 is case-sensitive.
    gchar *head = g_ascii_strdown (requests[0].c_str (), -1);
    EXPECT_NE (std::string (head).find ("proxy-authorization: basic "), std::string::npos)
        << requests[0];
    EXPECT_NE (requests[0].find (auth), std::string::npos) << requests[0];
    g_free (head);
    g_free (auth);
    /* The proxy password never reaches the log. */
    EXPECT_FALSE (m_log.contains ("se:cret"));

    /* Switching the proxy off reconnects directly. */
    ASSERT_EQ (lumivar_session_config_set_string (m_session, "use_proxy", "false"), 0);
    // The server should now count two connections, the one made through the proxy and a new direct
    // one.
    EXPECT_TRUE (run_until (
        [&] { return server_connections (false) == 2 && status () == NOTIF_STATUS_CONNECTED; }));
    // Still one request: the reconnect did not pass through the proxy.
    EXPECT_EQ (proxy.requests ().size (), 1u);
}

} // namespace
