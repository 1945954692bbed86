// The verbose libcurl trace in the daemon's log never shows a token.
#include "http-request.h"
#include "http_fixture.h"
#include "log.h"
#include "test_server.h"

#include <gtest/gtest.h>

namespace {

class HttpTraceTest : public tvtest::SessionTest {};

TEST_F (HttpTraceTest, TraceHidesTokens)
{
    tvtest::SyncTestServer server;
    ASSERT_TRUE (server.start ());
    std::string log_path = m_dir.join ("daemon.log");
    // Sends the daemon's log to a file in the test folder at debug level so the trace can be read
    // back afterwards.
    ASSERT_EQ (lumivar_log_init (log_path.c_str (), "debug", "debug"), 0);
    // Without the Curl debug flag no trace is written and the absence check below would pass
    // without testing anything.
    lumivar_debug_set_flags_string ("Curl");

    std::string host = server.url ();
    std::string url = host + "/lumvhttp/protocol-version";
    HttpConnectionPool *pool = http_conn_pool_find (m_mgr, host.c_str ());
    HttpConnection *conn = http_conn_pool_get (pool);
    int status = 0, curl_error = 0;
    ASSERT_EQ (http_get (conn, url.c_str (), "very-secret-token", &status, nullptr, nullptr,
                         nullptr, nullptr, TRUE, HTTP_LOW_SPEED_TIME, &curl_error),
               0);
    EXPECT_EQ (status, 200);
    http_conn_pool_put (pool, conn);

    std::string log = m_dir.read ("daemon.log");
    // Proves the trace exists, so the final check that the token is missing means something.
    EXPECT_NE (log.find ("GET /lumvhttp/protocol-version"), std::string::npos) << log;
    // Both headers that carry the token must appear with their value replaced.
    EXPECT_NE (log.find ("Lumivar-Repo-Token: <hidden>"), std::string::npos) << log;
    EXPECT_NE (log.find ("Authorization: <hidden>"), std::string::npos) << log;
    EXPECT_EQ (log.find ("very-secret-token"), std::string::npos) << log;
}

} // namespace
