// Request primitives and connection pools against the test server.
#include "http-request.h"
#include "http_fixture.h"
#include "test_server.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

using tvtest::SyncTestServer;

// Exercises http_get, http_post and http_put and the per-host connection pools against a shared
// test server. The server's request log records the method, path, headers, peer port and body size
// of everything it receives. A test takes a connection from its host's pool, issues requests on it
// and hands it back with http_conn_pool_put. The pool keeps connections that succeeded idle for
// reuse and drops idle ones after three failures in a row. Proxy settings are written into the
// session before a request. The server also stands in for an HTTP proxy, and a loopback catcher
// records what is sent to proxies that never answer.
class HttpRequestTest : public tvtest::SessionTest {
protected:
    static void SetUpTestSuite ()
    {
        s_server = new SyncTestServer;
        ASSERT_TRUE (s_server->start ());
    }
    static void TearDownTestSuite ()
    {
        delete s_server;
        s_server = nullptr;
    }
    void SetUp () override
    {
        SessionTest::SetUp ();
        // Clearing the log lets last_requests see only this test's traffic.
        s_server->clear_log ();
        json_decref (s_server->control ("DELETE", "/_test/faults"));
        m_host = s_server->url ();
        m_pool = http_conn_pool_find (m_mgr, m_host.c_str ());
    }

    /* The last `n` entries of the server's request log. */
    std::vector<json_t *> last_requests (size_t n)
    {
        json_t *log = s_server->log ();
        std::vector<json_t *> out;
        size_t len = json_array_size (log);
        // When the log holds fewer than n entries, all of them are returned. Each entry is
        // increfed before the log is released, so the caller must decref every element.
        for (size_t i = len >= n ? len - n : 0; i < len; i++)
            out.push_back (json_incref (json_array_get (log, i)));
        json_decref (log);
        return out;
    }

    static std::string header (json_t *entry, const char *name)
    {
        json_t *v = json_object_get (json_object_get (entry, "headers"), name);
        // "<absent>" keeps a missing header apart from an empty value, which the Expect checks
        // below depend on.
        return v ? json_string_value (v) : std::string ("<absent>");
    }

    /* The test server answers absolute-form requests too, so it can stand
     * in for an http proxy. */
    void use_server_as_http_proxy ()
    {
        m_session->use_proxy = TRUE;
        lumivar_session_replace_text (&m_session->proxy_type, "http");
        lumivar_session_replace_text (&m_session->proxy_addr, "127.0.0.1");
        m_session->proxy_port = s_server->port ();
    }

    /* The status of a GET through the proxy of a host that does not exist. */
    int get_through_proxy ()
    {
        // A ".invalid" name never resolves, so a 200 can only arrive through the proxy.
        HttpConnectionPool *pool = http_conn_pool_find (m_mgr, "http://sync.example.invalid");
        HttpConnection *conn = http_conn_pool_get (pool);
        int status = 0, curl_error = 0;
        EXPECT_EQ (http_get (conn, "http://sync.example.invalid/lumvhttp/protocol-version", nullptr,
                             &status, nullptr, nullptr, nullptr, nullptr, TRUE, HTTP_LOW_SPEED_TIME,
                             &curl_error),
                   0);
        http_conn_pool_put (pool, conn);
        return status;
    }

    static SyncTestServer *s_server;
    std::string m_host;
    HttpConnectionPool *m_pool = nullptr;
};

SyncTestServer *HttpRequestTest::s_server = nullptr;

TEST_F (HttpRequestTest, HeadersOfEveryMethod)
{
    HttpConnection *conn = http_conn_pool_get (m_pool);
    ASSERT_NE (conn, nullptr);
    int status = 0, curl_error = -1;
    char *rsp = nullptr;
    gint64 rsp_size = 0;

    std::string url = m_host + "/lumvhttp/protocol-version";
    ASSERT_EQ (http_get (conn, url.c_str (), "tok-123", &status, &rsp, &rsp_size, nullptr, nullptr,
                         TRUE, HTTP_LOW_SPEED_TIME, &curl_error),
               0);
    EXPECT_EQ (status, 200);
    EXPECT_EQ (curl_error, -1) << "the code is written only on failure";
    EXPECT_EQ (std::string (rsp, rsp_size), "{\"version\": 2}");
    g_free (rsp);

    /* A body over 1 KiB, for which libcurl would ask for 100-continue. */
    std::string body (2 * 1024 * 1024, 'x');
    // 2 MiB of 'x' wrapped as a one-element JSON array keeps the body valid for the endpoint and
    // far past 1 KiB.
    body = "[\"" + body + "\"]";
    url = m_host + "/lumvhttp/repo/head-commits-multi/";
    ASSERT_EQ (http_post (conn, url.c_str (), nullptr, body.data (), body.size (), &status, &rsp,
                          &rsp_size, TRUE, &curl_error),
               0);
    EXPECT_EQ (status, 200);
    g_free (rsp);

    url = m_host + "/lumvhttp/repo/00000000-0000-4000-8000-000000000000/unlock-file?p=a";
    ASSERT_EQ (http_put (conn, url.c_str (), "tok-456", nullptr, 0, nullptr, nullptr, nullptr,
                         &status, nullptr, nullptr, TRUE, &curl_error),
               0);
    EXPECT_EQ (status, 404);
    http_conn_pool_put (m_pool, conn);

    auto reqs = last_requests (3);
    ASSERT_EQ (reqs.size (), 3u);
    // Every method sends the same fixed User-Agent.
    for (json_t *r : reqs)
        EXPECT_EQ (header (r, "User-Agent"), "Lumivar/9.0.21 (Windows NT)");
    // A token goes out twice: in the repo-token header and as "Token <tok>" in Authorization. With
    // a NULL token neither header is sent.
    EXPECT_EQ (header (reqs[0], "Lumivar-Repo-Token"), "tok-123");
    EXPECT_EQ (header (reqs[0], "Authorization"), "Token tok-123");
    EXPECT_EQ (header (reqs[1], "Lumivar-Repo-Token"), "<absent>");
    EXPECT_EQ (header (reqs[1], "Authorization"), "<absent>");
    EXPECT_EQ (json_integer_value (json_object_get (reqs[1], "body_size")),
               (json_int_t)body.size ());
    EXPECT_EQ (header (reqs[2], "Lumivar-Repo-Token"), "tok-456");
    EXPECT_EQ (header (reqs[2], "Authorization"), "Token tok-456");
    /* An empty Expect header on POST and PUT: no 100-continue hand-shake. */
    EXPECT_EQ (header (reqs[0], "Expect"), "<absent>");
    EXPECT_EQ (header (reqs[1], "Expect"), "");
    EXPECT_EQ (header (reqs[2], "Expect"), "");
    for (json_t *r : reqs)
        json_decref (r);
}

TEST_F (HttpRequestTest, PostWithoutBodyIsRefused)
{
    HttpConnection *conn = http_conn_pool_get (m_pool);
    int status = 0, curl_error = 0;
    std::string url = m_host + "/lumvhttp/repo/head-commits-multi/";
    // A NULL body is refused with -1 before anything is sent. The log names the function and the
    // check that failed.
    EXPECT_EQ (http_post (conn, url.c_str (), nullptr, nullptr, 0, &status, nullptr, nullptr, TRUE,
                          &curl_error),
               -1);
    EXPECT_TRUE (m_log.contains ("http_post"));
    EXPECT_TRUE (m_log.contains ("req_content != NULL"));
    http_conn_pool_put (m_pool, conn);
}

TEST_F (HttpRequestTest, SequentialRequestsShareOneConnection)
{
    std::string url = m_host + "/lumvhttp/protocol-version";
    // Each get takes the idle connection the previous put returned, so exactly one stays idle.
    for (int i = 0; i < 3; i++) {
        HttpConnection *conn = http_conn_pool_get (m_pool);
        int status = 0, curl_error = 0;
        ASSERT_EQ (http_get (conn, url.c_str (), nullptr, &status, nullptr, nullptr, nullptr,
                             nullptr, TRUE, HTTP_LOW_SPEED_TIME, &curl_error),
                   0);
        EXPECT_EQ (status, 200);
        http_conn_pool_put (m_pool, conn);
        EXPECT_EQ (http_conn_pool_idle_count (m_pool), 1u);
    }
    auto reqs = last_requests (3);
    ASSERT_EQ (reqs.size (), 3u);
    // Equal client ports in the server's log show that one TCP connection carried all three
    // requests.
    json_int_t port = json_integer_value (json_object_get (reqs[0], "peer_port"));
    EXPECT_GT (port, 0);
    for (json_t *r : reqs) {
        EXPECT_EQ (json_integer_value (json_object_get (r, "peer_port")), port);
        json_decref (r);
    }
}

TEST_F (HttpRequestTest, ThreeFailuresInARowDropIdleConnections)
{
    /* The pool logic alone: a success between failures resets the count. */
    HttpConnectionPool *pool = http_conn_pool_find (m_mgr, "http://pool-logic.invalid");
    std::vector<HttpConnection *> conns;
    // Six connections are taken at once from a pool whose host is never contacted, so only the
    // bookkeeping in put is under test.
    for (int i = 0; i < 6; i++)
        conns.push_back (http_conn_pool_get (pool));
    http_conn_pool_put (pool, conns[0]);
    http_conn_pool_put (pool, conns[1]);
    conns[2]->release = 1;
    http_conn_pool_put (pool, conns[2]);
    conns[3]->release = 1;
    http_conn_pool_put (pool, conns[3]);
    // Puts of 0 and 1 succeed and stay idle. 2 and 3 carry release, raising the failure count to 2
    // without being kept. The successful put of 4 resets the count to 0, leaving three idle.
    http_conn_pool_put (pool, conns[4]);
    EXPECT_EQ (pool->err_count, 0);
    EXPECT_EQ (http_conn_pool_idle_count (pool), 3u);
    // Two more failures, each on a connection taken from the idle set, raise the count to 2 and
    // leave one idle.
    for (int i = 0; i < 2; i++) {
        HttpConnection *c = http_conn_pool_get (pool);
        c->release = 1;
        http_conn_pool_put (pool, c);
    }
    EXPECT_EQ (http_conn_pool_idle_count (pool), 1u);
    // The third failure in a row drops the last idle connection and leaves the count at 3.
    conns[5]->release = 1;
    http_conn_pool_put (pool, conns[5]);
    EXPECT_EQ (http_conn_pool_idle_count (pool), 0u);
    EXPECT_EQ (pool->err_count, 3);

    /* Real refused connections to a server that went away. */
    SyncTestServer server;
    ASSERT_TRUE (server.start ());
    std::string host = server.url ();
    std::string url = host + "/lumvhttp/protocol-version";
    HttpConnectionPool *p = http_conn_pool_find (m_mgr, host.c_str ());
    std::vector<HttpConnection *> held;
    // Four connections held at the same time all connect, so four idle ones are pooled when they
    // go back.
    for (int i = 0; i < 4; i++) {
        HttpConnection *c = http_conn_pool_get (p);
        int status = 0, curl_error = 0;
        ASSERT_EQ (http_get (c, url.c_str (), nullptr, &status, nullptr, nullptr, nullptr, nullptr,
                             TRUE, HTTP_LOW_SPEED_TIME, &curl_error),
                   0);
        held.push_back (c);
    }
    for (HttpConnection *c : held)
        http_conn_pool_put (p, c);
    ASSERT_EQ (http_conn_pool_idle_count (p), 4u);
    server.stop ();

    // After the server stops, each idle connection is refused and marked for release. The idle
    // count goes 3, 2, then 0, when the third failure in a row drops the last one.
    for (int i = 0; i < 3; i++) {
        HttpConnection *c = http_conn_pool_get (p);
        int status = 0, curl_error = 0;
        EXPECT_EQ (http_get (c, url.c_str (), nullptr, &status, nullptr, nullptr, nullptr, nullptr,
                             TRUE, HTTP_LOW_SPEED_TIME, &curl_error),
                   -1);
        EXPECT_EQ (curl_error, CURLE_COULDNT_CONNECT);
        EXPECT_EQ (curl_error_to_sync_error (curl_error), 16);
        EXPECT_EQ (c->release, 1);
        http_conn_pool_put (p, c);
        EXPECT_EQ (http_conn_pool_idle_count (p), i < 2 ? 3u - i : 0u);
    }
}

TEST_F (HttpRequestTest, RedirectsKeepTheTokenOnItsHost)
{
    std::string port = std::to_string (s_server->port ());
    // hop-away answers 302 to the same server under the name localhost, hop-same answers 307 with
    // a relative path, and hop-post redirects a POST with 302.
    json_t *away = json_pack ("{s:s, s:i, s:{s:s}}", "path", "^/lumvhttp/hop-away$", "status", 302,
                              "headers", "Location",
                              ("http://localhost:" + port + "/lumvhttp/protocol-version").c_str ());
    json_t *same = json_pack ("{s:s, s:i, s:{s:s}}", "path", "^/lumvhttp/hop-same$", "status", 307,
                              "headers", "Location", "/lumvhttp/protocol-version");
    json_t *post = json_pack ("{s:s, s:i, s:{s:s}}", "path", "^/lumvhttp/hop-post$", "status", 302,
                              "headers", "Location", "/lumvhttp/repo/head-commits-multi/");
    s_server->add_fault (away);
    s_server->add_fault (same);
    s_server->add_fault (post);
    json_decref (away);
    json_decref (same);
    json_decref (post);

    HttpConnection *conn = http_conn_pool_get (m_pool);
    int status = 0, curl_error = 0;
    char *rsp = nullptr;
    gint64 rsp_size = 0;
    for (const char *path : {"/lumvhttp/hop-away", "/lumvhttp/hop-same"}) {
        std::string url = m_host + path;
        ASSERT_EQ (http_get (conn, url.c_str (), "tok-r", &status, &rsp, &rsp_size, nullptr,
                             nullptr, TRUE, HTTP_LOW_SPEED_TIME, &curl_error),
                   0);
        EXPECT_EQ (status, 200);
        EXPECT_EQ (std::string (rsp, rsp_size), "{\"version\": 2}")
            << "the redirect's body is not kept";
        g_free (rsp);
    }
    std::string url = m_host + "/lumvhttp/hop-post";
    const char body[] = "[]";
    ASSERT_EQ (http_post (conn, url.c_str (), "tok-r", body, 2, &status, &rsp, &rsp_size, TRUE,
                          &curl_error),
               0);
    EXPECT_EQ (status, 200);
    g_free (rsp);
    http_conn_pool_put (m_pool, conn);

    // Six entries: each hop followed by the request it was redirected to. The cross-host follow-up
    // (1) has the new Host and no token headers, and the same-host follow-up (3) keeps the token.
    // The redirected POST (5) is sent again as POST, with its 2-byte body and the token.
    auto reqs = last_requests (6);
    ASSERT_EQ (reqs.size (), 6u);
    EXPECT_STREQ (json_string_value (json_object_get (reqs[1], "path")),
                  "/lumvhttp/protocol-version");
    EXPECT_EQ (header (reqs[1], "Host"), "localhost:" + port);
    EXPECT_EQ (header (reqs[1], "Lumivar-Repo-Token"), "<absent>");
    EXPECT_EQ (header (reqs[1], "Authorization"), "<absent>");
    EXPECT_EQ (header (reqs[3], "Lumivar-Repo-Token"), "tok-r");
    EXPECT_STREQ (json_string_value (json_object_get (reqs[5], "method")), "POST");
    EXPECT_EQ (json_integer_value (json_object_get (reqs[5], "body_size")), 2);
    EXPECT_EQ (header (reqs[5], "Lumivar-Repo-Token"), "tok-r");
    for (json_t *r : reqs)
        json_decref (r);
}

TEST_F (HttpRequestTest, StreamedReplyAndStreamedUpload)
{
    struct Sink {
        // Returning anything other than size * nmemb makes libcurl abort the transfer, so the sink
        // takes the whole chunk.
        static size_t write (char *ptr, size_t size, size_t nmemb, void *userp)
        {
            static_cast<std::string *> (userp)->append (ptr, size * nmemb);
            return size * nmemb;
        }
    };
    std::string got;
    HttpConnection *conn = http_conn_pool_get (m_pool);
    int status = 0, curl_error = 0;
    std::string url = m_host + "/lumvhttp/protocol-version";
    // With a write callback, the body goes to got and the rsp out-parameters stay unused.
    ASSERT_EQ (http_get (conn, url.c_str (), nullptr, &status, nullptr, nullptr, Sink::write, &got,
                         TRUE, HTTP_LOW_SPEED_TIME, &curl_error),
               0);
    EXPECT_EQ (got, "{\"version\": 2}");

    /* A caller's read callback: the server sees the whole body. */
    struct Source {
        std::string data;
        size_t pos = 0;
        static size_t read (char *ptr, size_t size, size_t nmemb, void *userp)
        {
            Source *s = static_cast<Source *> (userp);
            // Copies at most what libcurl's buffer holds. Returning 0 once pos reaches the end
            // tells libcurl the body is finished.
            size_t n = std::min (size * nmemb, s->data.size () - s->pos);
            memcpy (ptr, s->data.data () + s->pos, n);
            s->pos += n;
            return n;
        }
        static int seek (void *userp, curl_off_t offset, int origin)
        {
            // Rewinds to the start whatever offset is asked, which is enough to send the whole
            // body again.
            static_cast<Source *> (userp)->pos = 0;
            return CURL_SEEKFUNC_OK;
        }
    } src;
    src.data.assign (300000, 'b');
    url = m_host + "/lumvhttp/repo/00000000-0000-4000-8000-000000000000/block/"
                   "0000000000000000000000000000000000000000";
    // A NULL content with a size, plus a read callback, makes the callback supply all 300000
    // bytes. The block does not exist, hence the 404, but the log shows the whole body arrived.
    ASSERT_EQ (http_put (conn, url.c_str (), "t", nullptr, src.data.size (), Source::read, &src,
                         Source::seek, &status, nullptr, nullptr, TRUE, &curl_error),
               0);
    EXPECT_EQ (status, 404);
    http_conn_pool_put (m_pool, conn);
    auto reqs = last_requests (1);
    EXPECT_EQ (json_integer_value (json_object_get (reqs[0], "body_size")), 300000);
    json_decref (reqs[0]);
}

TEST_F (HttpRequestTest, SocksProxyWithoutPortSendsNothing)
{
    m_session->use_proxy = TRUE;
    lumivar_session_replace_text (&m_session->proxy_type, "socks");
    lumivar_session_replace_text (&m_session->proxy_addr, "127.0.0.1");
    m_session->proxy_port = -1;

    HttpConnection *conn = http_conn_pool_get (m_pool);
    int status = 0, curl_error = 0;
    std::string url = m_host + "/lumvhttp/protocol-version";
    EXPECT_EQ (http_get (conn, url.c_str (), nullptr, &status, nullptr, nullptr, nullptr, nullptr,
                         TRUE, HTTP_LOW_SPEED_TIME, &curl_error),
               -1);
    // The request fails before any connection is made. Its code maps to 14, the same id as
    // CURLE_COULDNT_RESOLVE_PROXY, and the empty server log shows there was no direct fallback.
    EXPECT_EQ (curl_error_to_sync_error (curl_error), 14);
    EXPECT_TRUE (m_log.contains ("without a port"));
    http_conn_pool_put (m_pool, conn);

    json_t *log = s_server->log ();
    EXPECT_EQ (json_array_size (log), 0u) << "no direct connection";
    json_decref (log);
}

TEST_F (HttpRequestTest, HttpProxyCarriesTheRequest)
{
    use_server_as_http_proxy ();
    EXPECT_EQ (get_through_proxy (), 200);
    auto reqs = last_requests (1);
    ASSERT_EQ (reqs.size (), 1u);
    // The proxy receives the origin host in Host, not its own address.
    EXPECT_EQ (header (reqs[0], "Host"), "sync.example.invalid");
    json_decref (reqs[0]);
}

TEST_F (HttpRequestTest, HttpProxyCredentialsAreSentOnlyWhenBothAreSet)
{
    struct Case {
        const char *user, *password;
        // Only the case with both a user name and a password is expected to authenticate.
        bool authenticates;
    } cases[] = {
        {"proxy user", "pw:1", true},
        {"proxy user", nullptr, false},
        {nullptr, nullptr, false},
    };
    use_server_as_http_proxy ();
    for (const Case &c : cases) {
        SCOPED_TRACE (c.user ? c.user : "no user");
        lumivar_session_replace_text (&m_session->proxy_username, c.user);
        lumivar_session_replace_text (&m_session->proxy_password, c.password);
        /* The proxy asks once for credentials. */
        json_t *challenge =
            json_pack ("{s:s, s:i, s:s, s:{s:s}}", "path", "/lumvhttp/protocol-version", "status",
                       407, "body", "", "headers", "Proxy-Authenticate", "Basic realm=\"proxy\"");
        s_server->add_fault (challenge);
        json_decref (challenge);
        s_server->clear_log ();

        // The first request always goes out without Proxy-Authorization. After the 407, libcurl
        // retries with Basic credentials only when both are set, which gives two log entries;
        // otherwise the 407 is the final status.
        EXPECT_EQ (get_through_proxy (), c.authenticates ? 200 : 407);
        json_t *log = s_server->log ();
        ASSERT_EQ (json_array_size (log), c.authenticates ? 2u : 1u);
        EXPECT_EQ (header (json_array_get (log, 0), "Proxy-Authorization"), "<absent>");
        if (c.authenticates) {
            // "proxy user" (10 bytes) + ":" + "pw:1" (4 bytes) = 15. The colon inside the password
            // is sent unchanged.
            gchar *basic = g_base64_encode ((const guchar *)"proxy user:pw:1", 15);
            EXPECT_EQ (header (json_array_get (log, 1), "Proxy-Authorization"),
                       std::string ("Basic ") + basic);
            g_free (basic);
        }
        json_decref (log);
        // Clearing the faults keeps an unused challenge from answering the next case.
        json_decref (s_server->control ("DELETE", "/_test/faults"));
    }
}

/* What a request sends to its proxy: the port it would connect to, and
 * its first bytes, caught by a loopback listener the connection is turned
 * to. Nobody answers. */
struct ProxyCatch {
    // Port libcurl meant to connect to; stays -1 if no socket was opened.
    int port = -1;
    int listener = -1;
    int listener_port = 0;
    // Binding to port 0 lets the kernel pick a free port, which getsockname reads back. On any
    // failure listener_port stays 0, which the test asserts against.
    ProxyCatch ()
    {
        listener = socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        struct sockaddr_in addr = {};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
        socklen_t len = sizeof (addr);
        if (bind (listener, (struct sockaddr *)&addr, len) == 0 && listen (listener, 4) == 0 &&
            getsockname (listener, (struct sockaddr *)&addr, &len) == 0)
            listener_port = ntohs (addr.sin_port);
    }
    ~ProxyCatch () { close (listener); }
    // Records the proxy port libcurl asked for, then rewrites the address in place to the
    // listener, so libcurl connects there instead. Non-IPv4 addresses get CURL_SOCKET_BAD.
    static curl_socket_t open (void *data, curlsocktype, struct curl_sockaddr *address)
    {
        ProxyCatch *self = static_cast<ProxyCatch *> (data);
        if (address->family != AF_INET)
            return CURL_SOCKET_BAD;
        struct sockaddr_in *in = (struct sockaddr_in *)&address->addr;
        self->port = ntohs (in->sin_port);
        in->sin_port = htons (self->listener_port);
        return socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    }
    std::string sent ()
    {
        // A non-blocking accept returns at once. If libcurl never connected, an empty string
        // results; otherwise a single recv reads up to 4096 bytes.
        int conn = accept4 (listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (conn < 0)
            return "";
        char buf[4096];
        ssize_t n = recv (conn, buf, sizeof (buf), 0);
        close (conn);
        return n > 0 ? std::string (buf, n) : std::string ();
    }
};

TEST_F (HttpRequestTest, ProxyPortAndSocksCredentials)
{
    /* SOCKS5 greeting: version 5, the count of methods, the methods; 2 is
     * user name and password. */
    const char kUserPassword = 2;
    // An http proxy with port 0 must use the default 80. A SOCKS proxy with an empty user name
    // must not offer user/password, and one with both set must.
    struct Case {
        const char *name, *type;
        int port;
        const char *user, *password;
        int connected_port;
        bool offers_password;
    } cases[] = {
        {"http without a port", "http", 0, nullptr, nullptr, 80, false},
        {"socks with an empty user name", "socks", 1080, "", "", 1080, false},
        {"socks with user and password", "socks", 1081, "u", "p", 1081, true},
    };
    m_session->use_proxy = TRUE;
    lumivar_session_replace_text (&m_session->proxy_addr, "127.0.0.1");
    for (const Case &c : cases) {
        SCOPED_TRACE (c.name);
        lumivar_session_replace_text (&m_session->proxy_type, c.type);
        lumivar_session_replace_text (&m_session->proxy_username, c.user);
        lumivar_session_replace_text (&m_session->proxy_password, c.password);
        m_session->proxy_port = c.port;

        ProxyCatch catcher;
        ASSERT_GT (catcher.listener_port, 0);
        CURL *handle = curl_easy_init ();
        // Applies the session's proxy settings to a bare handle, so only those settings decide
        // where the connection goes.
        ASSERT_EQ (set_proxy_options (handle, m_mgr, FALSE), 0);
        curl_easy_setopt (handle, CURLOPT_URL, "http://sync.example.invalid/");
        curl_easy_setopt (handle, CURLOPT_OPENSOCKETFUNCTION, ProxyCatch::open);
        curl_easy_setopt (handle, CURLOPT_OPENSOCKETDATA, &catcher);
        /* Nobody answers: the request ends on its time limit. */
        curl_easy_setopt (handle, CURLOPT_TIMEOUT_MS, 300L);
        curl_easy_perform (handle);
        curl_easy_cleanup (handle);
        EXPECT_EQ (catcher.port, c.connected_port);
        std::string sent = catcher.sent ();
        if (g_strcmp0 (c.type, "http") == 0) {
            // Through an HTTP proxy the request line is in absolute form, carrying the full URL.
            EXPECT_EQ (sent.rfind ("GET http://sync.example.invalid/ HTTP/1.1\r\n", 0), 0u) << sent;
            continue;
        }
        ASSERT_GE (sent.size (), 3u);
        EXPECT_EQ (sent[0], 5);
        // After the version byte comes the method count, then that many method bytes; sent[1]
        // gives the count.
        std::string methods = sent.substr (2, (unsigned char)sent[1]);
        EXPECT_EQ (methods.find ('\0'), 0u) << "no authentication is always offered";
        EXPECT_EQ (methods.find (kUserPassword) != std::string::npos, c.offers_password);
    }
}

} // namespace
