/*
 * Builds the service that the zendel tests call, plus the helpers they share. Eight plain
 * functions are registered under kService, each with a signature string computed from type names.
 * Marshals are registered under the same signature strings; each one reads C arguments from the
 * JSON parameters, calls the function through a cast pointer, and hands the result and any GError
 * to finish, which produces the reply text. register_test_service does all registration once per
 * process, and ServerTest then starts a named-pipe server on pipe_name for every test. RawConn
 * writes and reads the length-prefixed frames itself.
 */
#include "test_service.h"

#include "platform/pipe.h"
#include "test_item.h"

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>

namespace zt {

// The service name under which every test function is registered and which requests name in their
// "service" field.
const char kService[] = "test-service";

// The string is a function-local static, built once on first call, so the returned pointer stays
// valid for the rest of the process.
const char *pipe_name ()
{
    static const std::string name = "\\\\.\\pipe\\zendel_test_" + std::to_string (getpid ());
    return name.c_str ();
}

namespace {

// Error domain for the errors these functions set; g_quark_from_static_string returns the same
// quark on every call.
GQuark test_error_quark ()
{
    return g_quark_from_static_string ("test-error");
}

// ---- functions, called through the marshals below

int t_add (int a, int b, GError **error)
{
    return a + b;
}

// Always fails, with the caller's code and message. A NULL message becomes an empty one. The wire
// test expects a reply holding only err_code and err_msg, not the -1.
int t_fail (const char *msg, int code, GError **error)
{
    g_set_error_literal (error, test_error_quark (), code, msg ? msg : "");
    return -1;
}

int t_sleep (int ms, GError **error)
{
    g_usleep (gulong (ms) * 1000);
    return ms;
}

gint64 t_add64 (gint64 a, int b, GError **error)
{
    return a + b;
}

// Only the input "fail" sets error 600. Any other string is returned as a newly allocated copy,
// and a NULL input gives NULL.
char *t_echo (const char *s, GError **error)
{
    if (g_strcmp0 (s, "fail") == 0) {
        g_set_error_literal (error, test_error_quark (), 600, "echo refused");
        return NULL;
    }
    return g_strdup (s);
}

// Derives every property from count. For make_item("a", 1): repo-id "r-a", size 1 << 33 =
// 8589934592, flag true because 1 is odd, level 2.
GObject *make_item (const char *name, int count)
{
    std::string repo = std::string ("r-") + name;
    return G_OBJECT (g_object_new (TEST_TYPE_ITEM, "name", name, "count", count, "size",
                                   gint64 (count) << 33, "flag", count % 2 == 1, "repo-id",
                                   repo.c_str (), "level", guint (count) + 1u, NULL));
}

GObject *t_item (const char *name, int count, GError **error)
{
    // Negative counts are refused with code 601 before any object is built. A NULL name then
    // yields a NULL object without an error.
    if (count < 0) {
        g_set_error (error, test_error_quark (), 601, "negative count %d", count);
        return NULL;
    }
    return name ? make_item (name, count) : NULL;
}

GList *t_items (int n, GError **error)
{
    GList *list = NULL;
    // Counts down while prepending, so the list comes out in ascending order. For n = 2, item1 is
    // prepended first and item0 second, giving [item0, item1]. For n <= 0 the loop never runs and
    // the empty list is NULL.
    for (int i = n - 1; i >= 0; i--) {
        std::string name = "item" + std::to_string (i);
        list = g_list_prepend (list, make_item (name.c_str (), i));
    }
    return list;
}

json_t *t_json (const char *text, GError **error)
{
    // JSON_DECODE_ANY also accepts a bare scalar at top level. A parse failure returns NULL and
    // leaves error unset.
    return text ? json_loads (text, JSON_DECODE_ANY, NULL) : NULL;
}

// ---- marshals, one per signature, as a server program writes them

gchar *finish (json_t *obj, gsize *ret_len, GError *error)
{
    // The text is produced first. Only then is this function's reference to obj dropped and error
    // freed, so callers hand both over and must not use them afterwards.
    gchar *text = zendel_marshal_set_ret_common (obj, ret_len, error);
    json_decref (obj);
    if (error)
        g_error_free (error);
    return text;
}

gchar *marshal_int__int_int (void *func, json_t *p, gsize *ret_len)
{
    GError *error = NULL;
    // The pointer is cast back to the exact prototype registered for this signature. Parameters
    // are read from position 1 on, because the function name comes first in a wire request.
    int ret = ((int (*) (int, int, GError **))func) (zendel_param_get_int (p, 1),
                                                     zendel_param_get_int (p, 2), &error);
    json_t *obj = json_object ();
    zendel_set_int_to_ret_object (obj, ret);
    return finish (obj, ret_len, error);
}

gchar *marshal_int__string_int (void *func, json_t *p, gsize *ret_len)
{
    GError *error = NULL;
    int ret = ((int (*) (const char *, int, GError **))func) (zendel_param_get_string (p, 1),
                                                              zendel_param_get_int (p, 2), &error);
    json_t *obj = json_object ();
    zendel_set_int_to_ret_object (obj, ret);
    return finish (obj, ret_len, error);
}

gchar *marshal_int__int (void *func, json_t *p, gsize *ret_len)
{
    GError *error = NULL;
    int ret = ((int (*) (int, GError **))func) (zendel_param_get_int (p, 1), &error);
    json_t *obj = json_object ();
    zendel_set_int_to_ret_object (obj, ret);
    return finish (obj, ret_len, error);
}

gchar *marshal_int64__int64_int (void *func, json_t *p, gsize *ret_len)
{
    GError *error = NULL;
    // The first argument is read as 64-bit, and the shared int setter carries the 64-bit result.
    // The wire test expects 1099511627776 + 1 = 1099511627777 to come back intact.
    gint64 ret = ((gint64 (*) (gint64, int, GError **))func) (zendel_param_get_int64 (p, 1),
                                                              zendel_param_get_int (p, 2), &error);
    json_t *obj = json_object ();
    zendel_set_int_to_ret_object (obj, ret);
    return finish (obj, ret_len, error);
}

gchar *marshal_string__string (void *func, json_t *p, gsize *ret_len)
{
    GError *error = NULL;
    char *ret = ((char *(*)(const char *, GError **))func) (zendel_param_get_string (p, 1), &error);
    json_t *obj = json_object ();
    zendel_set_string_to_ret_object (obj, ret);
    return finish (obj, ret_len, error);
}

gchar *marshal_object__string_int (void *func, json_t *p, gsize *ret_len)
{
    GError *error = NULL;
    GObject *ret = ((GObject * (*)(const char *, int, GError **))
                        func) (zendel_param_get_string (p, 1), zendel_param_get_int (p, 2), &error);
    json_t *obj = json_object ();
    zendel_set_object_to_ret_object (obj, ret);
    return finish (obj, ret_len, error);
}

gchar *marshal_objlist__int (void *func, json_t *p, gsize *ret_len)
{
    GError *error = NULL;
    GList *ret = ((GList * (*)(int, GError **)) func) (zendel_param_get_int (p, 1), &error);
    json_t *obj = json_object ();
    zendel_set_objlist_to_ret_object (obj, ret);
    return finish (obj, ret_len, error);
}

gchar *marshal_json__string (void *func, json_t *p, gsize *ret_len)
{
    GError *error = NULL;
    json_t *ret =
        ((json_t * (*)(const char *, GError **)) func) (zendel_param_get_string (p, 1), &error);
    json_t *obj = json_object ();
    zendel_set_json_to_ret_object (obj, ret);
    return finish (obj, ret_len, error);
}

// One marshal per distinct signature. n is the parameter count, and p2 is NULL when only one
// parameter exists.
struct Sig {
    const char *ret;
    int n;
    const char *p1, *p2;
    ZendelMarshalFunc marshal;
};

// Each row must use the same type names, in the same order and with the same NULLs, as the
// matching add call below, so that both compute the same signature string.
const Sig kSigs[] = {
    {"int", 2, "int", "int", marshal_int__int_int},
    {"int", 2, "string", "int", marshal_int__string_int},
    {"int", 1, "int", NULL, marshal_int__int},
    {"int64", 2, "int64", "int", marshal_int64__int64_int},
    {"string", 1, "string", NULL, marshal_string__string},
    {"object", 2, "string", "int", marshal_object__string_int},
    {"objlist", 1, "int", NULL, marshal_objlist__int},
    {"json", 1, "string", NULL, marshal_json__string},
};

// Passed to zendel_server_init rather than called directly. Each signature string is freed after
// registration.
void register_marshals ()
{
    for (const Sig &s : kSigs) {
        gchar *sig = zendel_compute_signature (s.ret, s.n, s.p1, s.p2);
        zendel_server_register_marshal (sig, s.marshal);
        g_free (sig);
    }
}

// Unused parameters default to NULL, just as in kSigs. A failed registration is reported with the
// function's name but does not stop the test.
void add (void *func, const char *name, const char *ret, int n, const char *p1 = NULL,
          const char *p2 = NULL)
{
    gchar *sig = zendel_compute_signature (ret, n, p1, p2);
    gboolean ok = zendel_server_register_function (kService, func, name, sig);
    g_free (sig);
    EXPECT_TRUE (ok) << name;
}

} // namespace

void register_test_service ()
{
    // SetUp calls this for every test. call_once makes the process-wide server init, service
    // creation and registrations happen exactly once, even across threads.
    static std::once_flag once;
    std::call_once (once, [] {
        zendel_server_init (register_marshals);
        zendel_create_service (kService);
        zendel_create_service (kService); // twice is harmless
        add ((void *)t_add, "t_add", "int", 2, "int", "int");
        add ((void *)t_fail, "t_fail", "int", 2, "string", "int");
        add ((void *)t_sleep, "t_sleep", "int", 1, "int");
        add ((void *)t_add64, "t_add64", "int64", 2, "int64", "int");
        add ((void *)t_echo, "t_echo", "string", 1, "string");
        add ((void *)t_item, "t_item", "object", 2, "string", "int");
        add ((void *)t_items, "t_items", "objlist", 1, "int");
        add ((void *)t_json, "t_json", "json", 1, "string");
    });
}

int thread_count ()
{
    // Scans for the "Threads:" line. substr(8) skips that prefix, and stoi skips the whitespace
    // after it. If the line is absent, the result is -1.
    std::ifstream in ("/proc/self/status");
    std::string line;
    while (std::getline (in, line))
        if (line.rfind ("Threads:", 0) == 0)
            return std::stoi (line.substr (8));
    return -1;
}

int wait_thread_count (int n)
{
    int now = thread_count ();
    // At most 500 checks 10 ms apart, about 5 s in all. The wait ends as soon as the count is at
    // or below n, so a -1 reading also ends it for any n >= 0.
    for (int i = 0; i < 500 && now > n; i++) {
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
        now = thread_count ();
    }
    return now;
}

ClientPtr connect_client (const char *service)
{
    // The EXPECT lets the test continue after a failed connect, so the client is still built on
    // that pipe.
    ZendelNamedPipeClient *pipe = zendel_create_named_pipe_client (pipe_name ());
    EXPECT_EQ (zendel_named_pipe_client_connect (pipe), 0);
    return ClientPtr (zendel_client_with_named_pipe_transport (pipe, service));
}

std::string dump (json_t *v)
{
    if (!v)
        return "(none)";
    // JSON_ENCODE_ANY allows scalars at top level, and JSON_SORT_KEYS makes object text
    // independent of insertion order. The malloc'd string from json_dumps is freed with free.
    char *s = json_dumps (v, JSON_COMPACT | JSON_SORT_KEYS | JSON_ENCODE_ANY);
    std::string out = s ? s : "(unprintable)";
    free (s);
    return out;
}

std::string le32 (uint32_t n)
{
    std::string s (4, '\0');
    // Byte i takes bits 8i to 8i+7. For example, 300 = 0x12C becomes 0x2C, 0x01, 0x00, 0x00.
    for (int i = 0; i < 4; i++)
        s[i] = char ((n >> (8 * i)) & 0xff);
    return s;
}

RawConn::RawConn ()
{
    std::string err;
    m_fd = platform::pipe_connect (pipe_name (), &err);
    // On failure m_fd stays negative, so ok() reports it and close_now skips the close.
    EXPECT_GE (m_fd, 0) << err;
}

RawConn::~RawConn ()
{
    close_now ();
}

void RawConn::close_now ()
{
    // Resetting to -1 makes a second call, including the one from the destructor, do nothing.
    if (m_fd >= 0)
        close (m_fd);
    m_fd = -1;
}

bool RawConn::send_bytes (const std::string &bytes)
{
    return platform::write_full (m_fd, bytes.data (), bytes.size ()) == 0;
}

bool RawConn::send_frame (const std::string &body)
{
    // The length counts only the body, not the four header bytes. An empty body is sent as four
    // zero bytes.
    return send_bytes (le32 (uint32_t (body.size ())) + body);
}

std::string RawConn::read_frame ()
{
    struct pollfd p = {m_fd, POLLIN, 0};
    // Gives up after 10000 ms without readable data. A timeout, a short read and a zero-length
    // frame all yield an empty string.
    if (poll (&p, 1, 10000) <= 0)
        return {};
    unsigned char head[4];
    if (platform::read_full (m_fd, head, 4) < 0)
        return {};
    // head[3] is widened before the 24-bit shift, because an unsigned char promotes to int and
    // values from 0x80 up would not fit once shifted.
    uint32_t n = head[0] | head[1] << 8 | head[2] << 16 | uint32_t (head[3]) << 24;
    std::string body (n, '\0');
    if (n > 0 && platform::read_full (m_fd, &body[0], n) < 0)
        return {};
    return body;
}

bool RawConn::closed_by_peer (int ms)
{
    struct pollfd p = {m_fd, POLLIN, 0};
    // Times out as false. If data arrives instead of end of stream, the one byte read here is
    // consumed and the result is false.
    if (poll (&p, 1, ms) <= 0)
        return false;
    char c;
    return read (m_fd, &c, 1) == 0;
}

void ServerTest::SetUp ()
{
    register_test_service ();
    // A new server on the same pipe name for each test. The ASSERTs abort the test if it cannot be
    // created or started.
    m_server = zendel_create_named_pipe_server (pipe_name ());
    ASSERT_NE (m_server, nullptr);
    ASSERT_EQ (zendel_named_pipe_server_start (m_server), 0);
}

void ServerTest::TearDown ()
{
    stop_server ();
}

void ServerTest::stop_server ()
{
    // Clearing m_server lets TearDown call stop_server again afterwards.
    zendel_named_pipe_server_free (m_server);
    m_server = nullptr;
}

} // namespace zt
