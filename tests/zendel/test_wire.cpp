/*
 * The wire format as any client would speak it: frames and JSON written by
 * hand on a raw socket, not through the client half.
 */
#include "test_service.h"
#include "zendel.h"

#include <gtest/gtest.h>

#include <sys/socket.h>

using namespace zt;

namespace {

// Each Wire test gets its own server through ServerTest's SetUp and TearDown.
class Wire : public ServerTest {};

// request_array is inserted as raw text, so it must already be JSON; service is not escaped. For
// example, call("x", "[1]") gives {"service":"x","request":[1]}.
std::string call (const char *service, const std::string &request_array)
{
    return std::string ("{\"service\":\"") + service + "\",\"request\":" + request_array + "}";
}

// The reply's JSON with sorted keys; err_msg is cut away where only the
// code is fixed.
std::string normalise (const std::string &reply, bool keep_msg)
{
    // Flags 0 with no error buffer. Text that jansson cannot decode is returned tagged
    // "unparsable: " so the comparison shows it.
    JsonPtr j (json_loads (reply.c_str (), 0, NULL));
    if (!j.v)
        return "unparsable: " + reply;
    // Even when the message is dropped, it must still be present as a string.
    if (!keep_msg && json_object_get (j.v, "err_code")) {
        EXPECT_TRUE (json_is_string (json_object_get (j.v, "err_msg"))) << reply;
        json_object_del (j.v, "err_msg");
    }
    return dump (j.v);
}

TEST_F (Wire, RequestsAndReplies)
{
    // keep_msg is false for errors raised by the server itself, where only the code is pinned
    // down.
    struct Case {
        const char *name;
        std::string request;
        const char *reply;
        bool keep_msg;
    } cases[] = {
        {"int", call (kService, "[\"t_add\", 2, 3]"), "{\"ret\":5}", true},
        {"int argument sent as a string reads 0", call (kService, "[\"t_add\", \"5\", 2]"),
         "{\"ret\":2}", true},
        {"missing argument reads 0", call (kService, "[\"t_add\", 7]"), "{\"ret\":7}", true},
        {"extra argument ignored", call (kService, "[\"t_add\", 1, 2, 3]"), "{\"ret\":3}", true},
        {"int64", call (kService, "[\"t_add64\", 1099511627776, 1]"), "{\"ret\":1099511627777}",
         true},
        {"string", call (kService, "[\"t_echo\", \"h\\u00e9\"]"), "{\"ret\":\"hé\"}", true},
        {"null string", call (kService, "[\"t_echo\", null]"), "{\"ret\":null}", true},
        {"string argument sent as an int reads null", call (kService, "[\"t_echo\", 5]"),
         "{\"ret\":null}", true},
        {"object", call (kService, "[\"t_item\", \"a\", 1]"),
         "{\"ret\":{\"count\":1,\"flag\":true,\"level\":2,\"name\":\"a\",\"percent\":0,"
         "\"repo-id\":\"r-a\",\"size\":8589934592}}",
         true},
        {"null object", call (kService, "[\"t_item\", null, 1]"), "{\"ret\":null}", true},
        {"objlist", call (kService, "[\"t_items\", 2]"),
         "{\"ret\":[{\"count\":0,\"flag\":false,\"level\":1,\"name\":\"item0\",\"percent\":0,"
         "\"repo-id\":\"r-item0\",\"size\":0},{\"count\":1,\"flag\":true,\"level\":2,"
         "\"name\":\"item1\",\"percent\":0,\"repo-id\":\"r-item1\",\"size\":8589934592}]}",
         true},
        {"empty objlist", call (kService, "[\"t_items\", 0]"), "{\"ret\":[]}", true},
        {"json", call (kService, "[\"t_json\", \"[1,{\\\"a\\\":true}]\"]"),
         "{\"ret\":[1,{\"a\":true}]}", true},
        {"null json", call (kService, "[\"t_json\", null]"), "{\"ret\":null}", true},
        {"remote error", call (kService, "[\"t_fail\", \"Invalid repo\", 501]"),
         "{\"err_code\":501,\"err_msg\":\"Invalid repo\"}", true},
        {"unknown service", call ("nope", "[\"t_add\", 1, 2]"), "{\"err_code\":1}", false},
        {"unknown function", call (kService, "[\"t_nope\"]"), "{\"err_code\":2}", false},
        {"not JSON", "{\"service\":", "{\"err_code\":3}", false},
        {"empty frame", "", "{\"err_code\":3}", false},
        {"not UTF-8", call (kService, "[\"t_echo\", \"\xff\"]"), "{\"err_code\":3}", false},
        {"top level array", "[\"t_add\", 1, 2]", "{\"err_code\":3}", false},
        {"top level string", "\"t_add\"", "{\"err_code\":3}", false},
        {"no service", "{\"request\":[\"t_add\"]}", "{\"err_code\":3}", false},
        {"service not a string", "{\"service\":5,\"request\":[\"t_add\"]}", "{\"err_code\":3}",
         false},
        {"no request", "{\"service\":\"test-service\"}", "{\"err_code\":3}", false},
        {"request not an array", call (kService, "{\"0\":\"t_add\"}"), "{\"err_code\":3}", false},
        {"empty request", call (kService, "[]"), "{\"err_code\":3}", false},
        {"function name not a string", call (kService, "[5, 1, 2]"), "{\"err_code\":3}", false},
        {"function name null", call (kService, "[null]"), "{\"err_code\":3}", false},
    };
    // All on one connection: no reply, error or not, ends it.
    RawConn conn;
    // All cases share this connection, so nothing after a failed connect could run.
    ASSERT_TRUE (conn.ok ());
    for (const auto &c : cases) {
        ASSERT_TRUE (conn.send_frame (c.request)) << c.name;
        std::string reply = conn.read_frame ();
        // An empty reply means timeout or close. Continuing would pair later requests with the
        // wrong replies.
        ASSERT_FALSE (reply.empty ()) << c.name;
        EXPECT_EQ (normalise (reply, c.keep_msg), c.reply) << c.name;
    }
}

TEST_F (Wire, LengthAboveTheLimitClosesTheConnection)
{
    // One byte over the limit and the largest 32-bit length. Each gets a fresh connection because
    // the server is expected to close it.
    const uint32_t lengths[] = {ZENDEL_MAX_FRAME_LEN + 1, 0xffffffffu};
    for (uint32_t n : lengths) {
        RawConn conn;
        ASSERT_TRUE (conn.send_bytes (le32 (n)));
        EXPECT_TRUE (conn.closed_by_peer (5000)) << n;
    }
    // Exactly the limit is a frame the server waits for.
    RawConn conn;
    // The header announces exactly the limit but only a fragment follows, so the server should
    // keep waiting rather than close within 300 ms.
    ASSERT_TRUE (conn.send_bytes (le32 (ZENDEL_MAX_FRAME_LEN) + "{\"service\""));
    EXPECT_FALSE (conn.closed_by_peer (300));

    // A second connection is still served while the first waits on its incomplete body.
    RawConn after;
    ASSERT_TRUE (after.send_frame (call (kService, "[\"t_add\", 1, 1]")));
    EXPECT_EQ (after.read_frame (), "{\"ret\":2}");
}

TEST_F (Wire, MisbehavingPeersLeaveNoThreadAndNoHarm)
{
    // Taken before any connection opens, so every thread started for these peers must be gone by
    // the check below.
    const int baseline = thread_count ();
    {
        RawConn truncated_body;
        truncated_body.send_bytes (le32 (100) + "{\"service\":");
        RawConn truncated_length;
        // Only two of the four length bytes.
        truncated_length.send_bytes (std::string ("\x05\x00", 2));
        // Connects and never writes.
        RawConn silent;
        RawConn binary;
        std::string junk;
        // 300 bytes from a fixed formula; the server must answer them with err_code 3 and keep the
        // connection for the next write.
        for (int i = 0; i < 300; i++)
            junk += char ((i * 131 + 7) & 0xff);
        binary.send_frame (junk);
        EXPECT_EQ (normalise (binary.read_frame (), false), "{\"err_code\":3}");
        binary.send_bytes (junk); // a "length" from junk bytes, then a broken body

        // Leaves while its call runs: the reply has nowhere to go.
        RawConn leaver;
        leaver.send_frame (call (kService, "[\"t_sleep\", 200]"));
        leaver.close_now ();
        RawConn half;
        half.send_frame (call (kService, "[\"t_sleep\", 100]"));
        // Closes only the sending side, so the server sees end of stream after the request while
        // the reply could still be written.
        shutdown (half.fd (), SHUT_WR);
    }
    // Leaving the block closed every connection. The threads that served them must end within
    // about 5 s.
    EXPECT_LE (wait_thread_count (baseline), baseline);

    ClientPtr c = connect_client ();
    ErrorPtr e;
    // Arguments are passed as type name and value pairs; a normal call still returns 20 + 22 = 42
    // after all that misuse.
    EXPECT_EQ (zendel_client_call__int (c.get (), "t_add", e.out (), 2, "int", 20, "int", 22), 42);
}

} // namespace
