/*
 * Tests the client call API against a running test server, one fixture per test, with
 * connect_client opening a client on kService unless another service name is given. Each call
 * takes the client, a function name, an error slot, a parameter count, and then pairs of a type
 * word and a value. Failure shows as -1 for int kinds and NULL for pointer kinds, with the error
 * set. A NULL pointer can also be a plain result with no error, so the tests check the error slot
 * as well as the value. The tests cover every return kind, remote and library errors, a missing
 * server, and a server stopped under live clients.
 */
#include "test_item.h"
#include "test_service.h"
#include "zendel.h"

#include <gtest/gtest.h>

#include <thread>

using namespace zt;

namespace {

class Calls : public ServerTest {};

TEST_F (Calls, EveryReturnKind)
{
    ClientPtr c = connect_client ();
    // One error slot is reused for many calls. The null checks after successful calls, even after
    // failures, show that each call starts with no error left over.
    ErrorPtr e;

    // The pair count 2 is followed by two ("int", value) pairs, so the count must match the number
    // of pairs passed.
    EXPECT_EQ (zendel_client_call__int (c.get (), "t_add", e.out (), 2, "int", 40, "int", 2), 42);
    EXPECT_EQ (e.error, nullptr);
    // A remote -1 without an error is a result like any other.
    EXPECT_EQ (zendel_client_call__int (c.get (), "t_add", e.out (), 2, "int", 0, "int", -1), -1);
    EXPECT_EQ (e.error, nullptr);
    // G_MAXINT + 0 checks the top of the int range, which must come back unchanged.
    EXPECT_EQ (zendel_client_call__int (c.get (), "t_add", e.out (), 2, "int", G_MAXINT, "int", 0),
               G_MAXINT);

    // G_GINT64_CONSTANT makes the vararg 64 bits wide to match the "int64" word. 1 << 40 is
    // 1099511627776, so the expected 1099511627777 shows no truncation to 32 bits.
    EXPECT_EQ (zendel_client_call__int64 (c.get (), "t_add64", e.out (), 2, "int64",
                                          G_GINT64_CONSTANT (1) << 40, "int", 1),
               (G_GINT64_CONSTANT (1) << 40) + 1);
    EXPECT_EQ (e.error, nullptr);

    // Non-ASCII text and a tab make the round trip unchanged. The caller owns the returned string
    // and frees it with g_free.
    char *s = zendel_client_call__string (c.get (), "t_echo", e.out (), 1, "string", "grüße\ttab");
    EXPECT_STREQ (s, "grüße\ttab");
    g_free (s);
    // NULL is cast because a bare NULL passed through varargs need not be pointer-sized. A null
    // string comes back as NULL with no error.
    s = zendel_client_call__string (c.get (), "t_echo", e.out (), 1, "string", (const char *)NULL);
    EXPECT_EQ (s, nullptr);
    EXPECT_EQ (e.error, nullptr);
    // An empty string stays distinct from NULL.
    s = zendel_client_call__string (c.get (), "t_echo", e.out (), 1, "string", "");
    EXPECT_STREQ (s, "");
    g_free (s);

    // Object calls take the GType to build from the reply.
    GObject *o = zendel_client_call__object (c.get (), "t_item", TEST_TYPE_ITEM, e.out (), 2,
                                             "string", "doc", "int", 3);
    ASSERT_TRUE (TEST_IS_ITEM (o));
    TestItem *item = TEST_ITEM (o);
    EXPECT_STREQ (item->name, "doc");
    EXPECT_EQ (item->count, 3);
    // The expected values are what t_item is expected to build from "doc" and 3. For example, 3 <<
    // 33 is 25769803776, which needs more than 32 bits.
    EXPECT_EQ (item->size, G_GINT64_CONSTANT (3) << 33);
    EXPECT_TRUE (item->flag);
    EXPECT_STREQ (item->repo_id, "r-doc");
    EXPECT_EQ (item->level, 4u);
    g_object_unref (o);

    // Here the service returns no object, which gives NULL with no error rather than a failure.
    o = zendel_client_call__object (c.get (), "t_item", TEST_TYPE_ITEM, e.out (), 2, "string",
                                    (const char *)NULL, "int", 0);
    EXPECT_EQ (o, nullptr);
    EXPECT_EQ (e.error, nullptr);

    // Members named with '_' reach their '-' properties.
    o = zendel_client_call__object (c.get (), "t_json", TEST_TYPE_ITEM, e.out (), 1, "string",
                                    "{\"repo_id\":\"abc\",\"size\":5,\"flag\":true,\"bogus\":1}");
    ASSERT_TRUE (TEST_IS_ITEM (o));
    EXPECT_STREQ (TEST_ITEM (o)->repo_id, "abc");
    EXPECT_EQ (TEST_ITEM (o)->size, 5);
    EXPECT_TRUE (TEST_ITEM (o)->flag);
    g_object_unref (o);

    GList *list =
        zendel_client_call__objlist (c.get (), "t_items", TEST_TYPE_ITEM, e.out (), 1, "int", 3);
    ASSERT_EQ (g_list_length (list), 3u);
    int i = 0;
    // Items come back in order, so element i is named "item" plus i and has count i.
    for (GList *l = list; l; l = l->next, i++) {
        std::string name = "item" + std::to_string (i);
        EXPECT_STREQ (TEST_ITEM (l->data)->name, name.c_str ());
        EXPECT_EQ (TEST_ITEM (l->data)->count, i);
    }
    g_list_free_full (list, g_object_unref);
    // Zero items give a NULL list, which is GLib's empty GList, with no error.
    list = zendel_client_call__objlist (c.get (), "t_items", TEST_TYPE_ITEM, e.out (), 1, "int", 0);
    EXPECT_EQ (list, nullptr);
    EXPECT_EQ (e.error, nullptr);

    json_t *j = zendel_client_call__json (c.get (), "t_json", e.out (), 1, "string",
                                          "{\"type\":\"sync.done\",\"content\":[1,\"x\",null]}");
    // The expected text lists keys alphabetically, not in input order, so this comparison depends
    // on dump's key ordering.
    EXPECT_EQ (dump (j), "{\"content\":[1,\"x\",null],\"type\":\"sync.done\"}");
    json_decref (j);
    j = zendel_client_call__json (c.get (), "t_json", e.out (), 1, "string", (const char *)NULL);
    EXPECT_EQ (j, nullptr);
    EXPECT_EQ (e.error, nullptr);
}

TEST_F (Calls, RemoteErrorKeepsCodeAndMessage)
{
    ClientPtr c = connect_client ();
    ErrorPtr e;
    // The remote code 501 and message reach the caller unchanged, under ZENDEL_REMOTE_ERROR rather
    // than the library's own domain.
    EXPECT_EQ (zendel_client_call__int (c.get (), "t_fail", e.out (), 2, "string", "Invalid repo",
                                        "int", 501),
               -1);
    ASSERT_NE (e.error, nullptr);
    EXPECT_EQ (e.error->domain, ZENDEL_REMOTE_ERROR);
    EXPECT_EQ (e.error->code, 501);
    EXPECT_STREQ (e.error->message, "Invalid repo");

    EXPECT_EQ (zendel_client_call__string (c.get (), "t_echo", e.out (), 1, "string", "fail"),
               nullptr);
    ASSERT_NE (e.error, nullptr);
    EXPECT_EQ (e.error->code, 600);
    EXPECT_STREQ (e.error->message, "echo refused");

    EXPECT_EQ (zendel_client_call__object (c.get (), "t_item", TEST_TYPE_ITEM, e.out (), 2,
                                           "string", "x", "int", -4),
               nullptr);
    ASSERT_NE (e.error, nullptr);
    EXPECT_EQ (e.error->code, 601);
    EXPECT_STREQ (e.error->message, "negative count -4");

    // The connection goes on after an error reply.
    EXPECT_EQ (zendel_client_call__int (c.get (), "t_add", e.out (), 2, "int", 1, "int", 1), 2);
    EXPECT_EQ (e.error, nullptr);
}

TEST_F (Calls, LibraryErrorsAndCallerMistakes)
{
    // Each case connects to its own service and calls a function with no arguments, expecting a
    // specific ZENDEL_ERROR code.
    struct Case {
        const char *name;
        const char *service;
        const char *fname;
        int code;
    } cases[] = {
        {"unknown function", kService, "t_nope", ZENDEL_ERROR_UNKNOWN_FUNCTION},
        {"unknown service", "no-service", "t_add", ZENDEL_ERROR_UNKNOWN_SERVICE},
    };
    for (const auto &k : cases) {
        // Connecting to "no-service" still gives a client; the unknown service only shows at call
        // time.
        ClientPtr c = connect_client (k.service);
        ErrorPtr e;
        EXPECT_EQ (zendel_client_call__int (c.get (), k.fname, e.out (), 0), -1) << k.name;
        ASSERT_NE (e.error, nullptr) << k.name;
        EXPECT_EQ (e.error->domain, ZENDEL_ERROR) << k.name;
        EXPECT_EQ (e.error->code, k.code) << k.name;
    }

    ClientPtr c = connect_client ();
    ErrorPtr e;
    // An unknown type word stops the call before anything is sent.
    EXPECT_EQ (zendel_client_call__int (c.get (), "t_add", e.out (), 2, "double", 1.0, "int", 1),
               -1);
    ASSERT_NE (e.error, nullptr);
    EXPECT_EQ (e.error->code, ZENDEL_ERROR_MALFORMED);
    EXPECT_EQ (zendel_client_call__string (c.get (), "t_echo", e.out (), 1, "string", "\xff\xfe"),
               nullptr);
    ASSERT_NE (e.error, nullptr);
    EXPECT_EQ (e.error->code, ZENDEL_ERROR_MALFORMED);

    // A reply of the wrong kind is an error, not a made-up value.
    EXPECT_EQ (zendel_client_call__int (c.get (), "t_echo", e.out (), 1, "string", "x"), -1);
    ASSERT_NE (e.error, nullptr);
    EXPECT_EQ (e.error->domain, ZENDEL_ERROR);
    EXPECT_EQ (zendel_client_call__string (c.get (), "t_add", e.out (), 0), nullptr);
    ASSERT_NE (e.error, nullptr);
    // The second list element, 5, is not an object, so the call fails as a whole instead of
    // returning a partial list.
    EXPECT_EQ (zendel_client_call__objlist (c.get (), "t_json", TEST_TYPE_ITEM, e.out (), 1,
                                            "string", "[{\"count\":1}, 5]"),
               nullptr);
    ASSERT_NE (e.error, nullptr);
    // The sum 1 << 40 is 1099511627776, more than G_MAXINT (2147483647), so reading it as an int
    // is an error.
    EXPECT_EQ (zendel_client_call__int (c.get (), "t_add64", e.out (), 2, "int64",
                                        G_GINT64_CONSTANT (1) << 40, "int", 0),
               -1);
    ASSERT_NE (e.error, nullptr);

    // None of these broke the connection.
    EXPECT_EQ (zendel_client_call__int (c.get (), "t_add", e.out (), 2, "int", 2, "int", 2), 4);
    EXPECT_EQ (e.error, nullptr);
}

TEST (CallsWithoutServer, ConnectFailsAndCallsReportIt)
{
    // With no fixture here, the test service is registered directly so that kService is known to
    // the client.
    register_test_service ();
    // A pipe name no server listens on, so connect returns a negative value.
    ZendelNamedPipeClient *pipe = zendel_create_named_pipe_client ("\\\\.\\pipe\\zendel_nobody");
    EXPECT_LT (zendel_named_pipe_client_connect (pipe), 0);
    // The client is still built on the unconnected pipe, and every return kind then reports
    // ZENDEL_ERROR_TRANSPORT.
    ClientPtr c (zendel_client_with_named_pipe_transport (pipe, kService));
    ErrorPtr e;
    EXPECT_EQ (zendel_client_call__int (c.get (), "t_add", e.out (), 0), -1);
    ASSERT_NE (e.error, nullptr);
    EXPECT_EQ (e.error->domain, ZENDEL_ERROR);
    EXPECT_EQ (e.error->code, ZENDEL_ERROR_TRANSPORT);
    EXPECT_EQ (zendel_client_call__json (c.get (), "t_json", e.out (), 0), nullptr);
    ASSERT_NE (e.error, nullptr);
    // Freed by the fixture's deleter, also after the failed connect.
}

TEST_F (Calls, BrokenConnectionKeepsFailing)
{
    ClientPtr c = connect_client ();
    ErrorPtr e;
    EXPECT_EQ (zendel_client_call__int (c.get (), "t_add", e.out (), 2, "int", 1, "int", 2), 3);
    // Freeing the server must not wait for an idle client to leave.
    stop_server ();
    // The failure repeats on a second call; the client does not reconnect on its own.
    for (int i = 0; i < 2; i++) {
        EXPECT_EQ (zendel_client_call__int (c.get (), "t_add", e.out (), 2, "int", 1, "int", 2),
                   -1);
        ASSERT_NE (e.error, nullptr);
        EXPECT_EQ (e.error->code, ZENDEL_ERROR_TRANSPORT);
    }
    // A new server on the same pipe; the old client stays broken, a new one works.
    SetUp ();
    // The old client's broken connection is not revived by the new server.
    EXPECT_EQ (zendel_client_call__int (c.get (), "t_add", e.out (), 0), -1);
    ClientPtr fresh = connect_client ();
    EXPECT_EQ (zendel_client_call__int (fresh.get (), "t_add", e.out (), 2, "int", 1, "int", 2), 3);
}

TEST_F (Calls, FreeingTheServerLetsACallInProgressFinish)
{
    ClientPtr c = connect_client ();
    ErrorPtr first;
    // Served once, so the server holds the connection before it is freed.
    ASSERT_EQ (zendel_client_call__int (c.get (), "t_add", first.out (), 2, "int", 1, "int", 1), 2);
    int result = 0;
    // The lambda captures c and result by reference. This is sound only because join runs before
    // either goes out of scope.
    std::thread caller ([&] {
        ErrorPtr e;
        result = zendel_client_call__int (c.get (), "t_sleep", e.out (), 1, "int", 300);
    });
    // The 100 ms pause lets t_sleep (asked for 300) begin before the server is freed. A result of
    // 300 shows the call ran to completion.
    g_usleep (100 * 1000);
    stop_server ();
    caller.join ();
    EXPECT_EQ (result, 300);
}

} // namespace

namespace {

/* The built-in listing gives every registered function with the signature
 * it was registered under, ordered by service and name; the service name
 * of the listing cannot be taken by a server. */
TEST_F (Calls, ListsRegisteredFunctions)
{
    // Creating a service with the reserved name must not hide the built-in listing.
    zendel_create_service (ZENDEL_INTROSPECTION_SERVICE);
    ClientPtr c = connect_client (ZENDEL_INTROSPECTION_SERVICE);
    ErrorPtr e;
    JsonPtr list (zendel_client_call__json (c.get (), ZENDEL_LIST_FUNCTIONS, e.out (), 0));
    ASSERT_EQ (e.error, nullptr);
    ASSERT_TRUE (json_is_array (list.v));
    ASSERT_EQ (json_array_size (list.v), 8u);
    EXPECT_EQ (dump (json_array_get (list.v, 0)),
               std::string ("{\"name\":\"t_add\",\"params\":[\"int\",\"int\"],\"result\":\"int\","
                            "\"service\":\"") +
                   kService + "\"}");
    EXPECT_EQ (dump (json_array_get (list.v, 1)),
               std::string ("{\"name\":\"t_add64\",\"params\":[\"int64\",\"int\"],"
                            "\"result\":\"int64\",\"service\":\"") +
                   kService + "\"}");
    EXPECT_STREQ (json_string_value (json_object_get (json_array_get (list.v, 7), "name")),
                  "t_sleep");

    // Other calls on the reserved service find nothing.
    EXPECT_EQ (zendel_client_call__int (c.get (), "t_add", e.out (), 2, "int", 1, "int", 2), -1);
    ASSERT_NE (e.error, nullptr);
    EXPECT_EQ (e.error->code, ZENDEL_ERROR_UNKNOWN_SERVICE);
}

} // namespace
