// The notification connection against the test server: the handshake,
// subscribe and unsubscribe frames, expired tokens and reconnection.
#include "notif_fixture.h"

#include "log.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

using tvtest::g_sync_calls;

// Adds nothing to the fixture and only gives these tests their own suite name.
class NotifConnectionTest : public tvtest::NotifTest {};

// Follows one library from connection through the token request, subscribe and unsubscribe,
// checking the exact frame texts and that neither token is written to the log.
TEST_F (NotifConnectionTest, SubscribeAndUnsubscribeFramesAfterTokenRequest)
{
    // Turns on the Notification debug category, so the log checks at the end also cover debug
    // output.
    lumivar_debug_set_flags_string ("Notification");
    start_server ();
    std::string id = add_library ();
    ASSERT_TRUE (connect_and_wait ());

    /* The handshake: path, sub-protocol and the daemon's user agent; the
     * sync manager hears of the new connection. */
    json_t *state = ws_state ();
    // Only one connection has been made at this point, so element 0 is the daemon's handshake.
    json_t *conn = json_array_get (json_object_get (state, "connections"), 0);
    EXPECT_STREQ (json_string_value (json_object_get (conn, "path")), "/notification");
    EXPECT_STREQ (json_string_value (json_object_get (conn, "user_agent")),
                  "Lumivar/9.0.21 (Windows NT)");
    EXPECT_TRUE (json_is_string (json_object_get (conn, "protocol")));
    json_decref (state);
    // checks gets one URL per established connection, so a single entry means connect_and_wait
    // produced exactly one.
    EXPECT_EQ (g_sync_calls.checks, std::vector<std::string> ({url ()}));

    /* Connecting again to the same URL keeps the one connection. */
    lumv_notif_manager_connect_server (notif (), url ().c_str (), FALSE);
    // A connection alone subscribes nothing: the library has no notification token yet.
    EXPECT_FALSE (is_subscribed (id));

    // Cleared so that the log read below holds only the request made by
    // refresh_token_and_subscribe.
    m_server.clear_log ();
    std::string jwt = refresh_token_and_subscribe (id);
    ASSERT_FALSE (jwt.empty ());
    // Frames arrive at the server asynchronously, so the loop runs until the first one is there.
    ASSERT_TRUE (run_until ([&] { return frame_texts ().size () == 1; }));
    // Compared byte for byte, so the key order and the lack of spaces in the serialised frame must
    // stay as they are.
    EXPECT_EQ (frame_texts ()[0], "{\"type\":\"subscribe\",\"content\":{\"repos\":[{\"id\":\"" +
                                      id + "\",\"jwt_token\":\"" + jwt + "\"}]}}");
    EXPECT_TRUE (is_subscribed (id));
    // is_subscribed is the daemon's view; server_subscriptions confirms the server accepted the
    // frame.
    EXPECT_EQ (server_subscriptions (), std::vector<std::string> ({id}));

    /* The token came from the token request, made with the sync token. */
    json_t *log = m_server.log ();
    // Exactly one HTTP request: the subscribe frame travels over the websocket and does not appear
    // in this log.
    ASSERT_EQ (json_array_size (log), 1u);
    EXPECT_STREQ (json_string_value (json_object_get (json_array_get (log, 0), "path")),
                  ("/lumvhttp/repo/" + id + "/jwt-token").c_str ());
    json_decref (log);

    // repo returns a new reference, released right after the unsubscribe call.
    LumvRepo *r = repo (id);
    lumv_notif_manager_unsubscribe_repo (notif (), r);
    lumv_repo_unref (r);
    ASSERT_TRUE (run_until ([&] { return frame_texts ().size () == 2; }));
    EXPECT_EQ (frame_texts ()[1],
               "{\"type\":\"unsubscribe\",\"content\":{\"repos\":[{\"id\":\"" + id + "\"}]}}");
    EXPECT_FALSE (is_subscribed (id));
    // The server drops the subscription only once it has read the frame, hence the wait.
    EXPECT_TRUE (run_until ([&] { return server_subscriptions ().empty (); }));

    /* Neither token reached the log, debug output included. */
    EXPECT_TRUE (m_log.contains ("Successfully subscribe repo " + id));
    // Both secrets are checked: the notification token and the library's sync token stored by
    // add_library in m_tokens[0].
    EXPECT_FALSE (m_log.contains (jwt));
    EXPECT_FALSE (m_log.contains (m_tokens[0].second));
}

// Three subscribe calls that must each send nothing: no server entry yet, no token, and a library
// whose server URL is not the connected one.
TEST_F (NotifConnectionTest, NothingIsSentWithoutConnectionOrToken)
{
    start_server ();
    std::string id = add_library ();
    LumvRepo *r = repo (id);

    /* No entry for the server yet. */
    lumv_repo_replace_text (r, &r->jwt_token, "jwt");
    // The library has a token, but no connect has created an entry for url() yet.
    lumv_notif_manager_subscribe_repo (notif (), r);
    EXPECT_FALSE (is_subscribed (id));

    ASSERT_TRUE (connect_and_wait ());
    /* Without a token the server would refuse the subscription. */
    lumv_repo_replace_text (r, &r->jwt_token, nullptr);
    lumv_notif_manager_subscribe_repo (notif (), r);
    EXPECT_FALSE (is_subscribed (id));

    /* A library of another server. */
    lumv_repo_replace_text (r, &r->jwt_token, "jwt");
    // A loopback URL on port 1 differs from url(), so no server entry matches the library.
    lumv_repo_replace_text (r, &r->server_url, "http://127.0.0.1:1");
    lumv_notif_manager_subscribe_repo (notif (), r);
    EXPECT_FALSE (is_subscribed (id));
    lumv_repo_unref (r);

    // Gives any frame queued by mistake 300 ms to reach the server before checking that none did.
    run_for (300);
    EXPECT_TRUE (frame_texts ().empty ());
}

TEST_F (NotifConnectionTest, JwtExpiredLeadsToNewTokenAndSubscribe)
{
    start_server ();
    std::string id = add_library ();
    ASSERT_TRUE (connect_and_wait ());
    std::string jwt1 = refresh_token_and_subscribe (id);
    ASSERT_TRUE (
        run_until ([&] { return server_subscriptions () == std::vector<std::string> ({id}); }));

    /* The server invalidates the token and says so. */
    json_t *empty = json_object ();
    // The reply's "sent" counts the jwt-expired messages pushed; 1 means it went out on the one
    // open connection.
    json_t *reply = m_server.control ("POST", "/_test/repos/" + id + "/jwt-expire", empty);
    json_decref (empty);
    EXPECT_EQ (json_integer_value (json_object_get (reply, "sent")), 1);
    json_decref (reply);
    ASSERT_TRUE (run_until ([&] { return !is_subscribed (id); }));
    LumvRepo *r = repo (id);
    // After the expiry the library's last_jwt_request must read 0.
    EXPECT_EQ (__atomic_load_n (&r->last_jwt_request, __ATOMIC_RELAXED), 0);
    lumv_repo_unref (r);
    /* The connection stays. */
    EXPECT_EQ (status (), NOTIF_STATUS_CONNECTED);

    /* The next pass asks for a new token and subscribes with it. */
    m_server.clear_log ();
    std::string jwt2 = refresh_token_and_subscribe (id);
    ASSERT_FALSE (jwt2.empty ());
    // The new token must differ from the one the server invalidated.
    EXPECT_NE (jwt2, jwt1);
    json_t *log = m_server.log ();
    // One token request in the cleared log, made by the second refresh.
    EXPECT_EQ (json_array_size (log), 1u);
    json_decref (log);
    ASSERT_TRUE (run_until ([&] { return frame_texts ().size () == 2; }));
    // Frame 0 was the first subscribe; frame 1 must carry the new token.
    EXPECT_NE (frame_texts ()[1].find ("\"jwt_token\":\"" + jwt2 + "\""), std::string::npos);
    EXPECT_TRUE (
        run_until ([&] { return server_subscriptions () == std::vector<std::string> ({id}); }));
    EXPECT_TRUE (is_subscribed (id));
}

TEST_F (NotifConnectionTest, ClosedConnectionIsReconnectedAfterTheWait)
{
    const int wait_ms = 1500;
    // The interval the reconnect must wait for; the check below measures it.
    lumv_notif_manager_set_reconnect_interval_ms (notif (), wait_ms);
    start_server ();
    std::string id = add_library ();
    ASSERT_TRUE (connect_and_wait ());
    refresh_token_and_subscribe (id);
    ASSERT_TRUE (run_until ([&] { return is_subscribed (id); }));

    json_t *body = json_object ();
    json_decref (m_server.control ("POST", "/_test/ws/close", body));
    json_decref (body);
    // Timed from the close request, so the measured wait also covers the time the daemon needs to
    // notice the close.
    auto closed_at = std::chrono::steady_clock::now ();
    ASSERT_TRUE (run_until ([&] { return status () != NOTIF_STATUS_CONNECTED; }));
    EXPECT_FALSE (is_subscribed (id));

    ASSERT_TRUE (run_until ([&] { return status () == NOTIF_STATUS_CONNECTED; }, 15000));
    auto waited = std::chrono::duration_cast<std::chrono::milliseconds> (
        std::chrono::steady_clock::now () - closed_at);
    // Allows 100 ms less than the interval: with 1500 set, 1400 ms or more passes.
    EXPECT_GE (waited.count (), wait_ms - 100);
    // The closed connection and the new one were both seen, only the new one is open, and the sync
    // manager heard of each.
    EXPECT_EQ (server_connections (false), 2);
    EXPECT_EQ (server_connections (true), 1);
    EXPECT_EQ (g_sync_calls.check_count (), 2u);

    /* A new connection starts without subscriptions. */
    EXPECT_FALSE (is_subscribed (id));
    EXPECT_TRUE (server_subscriptions ().empty ());
    // Subscriptions are not carried over, so a new token is requested and the library subscribed
    // again.
    refresh_token_and_subscribe (id);
    // No wait here: the daemon already counts the library as subscribed when
    // refresh_token_and_subscribe returns; the server's view follows later.
    EXPECT_TRUE (is_subscribed (id));
    EXPECT_TRUE (
        run_until ([&] { return server_subscriptions () == std::vector<std::string> ({id}); }));
}

TEST_F (NotifConnectionTest, ReconnectAllReconnectsAtOnce)
{
    start_server ();
    ASSERT_TRUE (connect_and_wait ());

    // Cleared so the check below sees the message of this reconnect only.
    m_log.clear ();
    lumv_notif_manager_reconnect_all (notif ());
    /* Well before the 60 s wait. */
    ASSERT_TRUE (run_until (
        [&] { return server_connections (false) == 2 && status () == NOTIF_STATUS_CONNECTED; },
        10000));
    // The old connection may still be open while the new one is counted, so wait until one stays
    // open.
    EXPECT_TRUE (run_until ([&] { return server_connections (true) == 1; }));
    EXPECT_TRUE (m_log.contains ("Reconnecting to the notification server: " + url ()));

    /* So does a change of the proxy settings (here: proxy switched off). */
    EXPECT_EQ (lumivar_session_config_set_string (m_session, "use_proxy", "false"), 0);
    // Turning the proxy off makes a third connection; set_string returns 0 when the setting is
    // accepted.
    EXPECT_TRUE (run_until (
        [&] { return server_connections (false) == 3 && status () == NOTIF_STATUS_CONNECTED; },
        10000));
}

} // namespace
