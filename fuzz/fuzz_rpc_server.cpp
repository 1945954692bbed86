// The RPC server's side of a connection: frames read from the peer, the
// requests in them decoded and dispatched through the daemon's marshals to
// functions of several signatures. The first byte chooses how the rest is
// sent: 0 as the raw byte stream of the connection (framing included),
// otherwise as the JSON text of one request in one frame. Every reply must
// be a frame holding a JSON object with "ret" or "err_code".
#include "fuzz_common.h"

#include "frame.h"
#include "internal.h"
#include "lumivar-repo.h"
#include "rpc-marshal.h"
#include "zendel.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>

namespace {

// The one service every function below registers under. set_up creates it before any registration.
const char kService[] = "fuzz-service";

int fz_none (GError **)
{
    return 0;
}

// add is masked to 0..255: for text "abc" and add 300, 300 & 0xff is 44, so the result is 47. A
// null text counts as -1.
int fz_length (const char *text, int add, GError **)
{
    return (text ? (int)strlen (text) : -1) + (add & 0xff);
}

// Halving cannot overflow for any gint64, the extremes included.
gint64 fz_add (const char *, gint64 value, GError **)
{
    return value / 2;
}

char *fz_echo (const char *text, GError **)
{
    return g_strdup (text);
}

// Always fails, with the decoded code and message in the error; a null message becomes empty text.
int fz_fail (int code, const char *msg, GError **error)
{
    g_set_error_literal (error, g_quark_from_static_string ("fuzz"), code, msg ? msg : "");
    return -1;
}

// A negative version gives null without an error. Otherwise the size is computed in gint64:
// version 5 gives size 15 and encrypted true, since 5 is odd.
GObject *fz_repo (const char *id, const char *name, int version, GError **)
{
    if (version < 0)
        return nullptr;
    LumivarRepo *repo = lumivar_repo_new ();
    g_object_set (repo, "id", id, "name", name, "version", version, "size", (gint64)version * 3,
                  "encrypted", version % 2 == 1, nullptr);
    return G_OBJECT (repo);
}

// Only the low three bits of n count, so 0 to 7 items: n = 10 gives 10 & 7 = 2. Prepending puts
// the highest version first.
GList *fz_repos (int n, GError **)
{
    GList *list = nullptr;
    for (int i = 0; i < (n & 7); i++)
        list = g_list_prepend (list,
                               fz_repo ("11111111-2222-3333-4444-555555555555", "lib", i, nullptr));
    return list;
}

// A null text gives null without an error. Text jansson refuses gives null with error code 100 and
// jansson's message. JSON_DECODE_ANY also accepts bare scalars.
json_t *fz_json (const char *text, GError **error)
{
    if (!text)
        return nullptr;
    json_error_t jerr;
    json_t *value = json_loads (text, JSON_DECODE_ANY, &jerr);
    if (!value)
        g_set_error_literal (error, g_quark_from_static_string ("fuzz"), 100, jerr.text);
    return value;
}

// Joins all eleven arguments with '|', printing null strings as empty text.
char *fz_wide (const char *a, int b, const char *c, const char *d, const char *e, const char *f,
               const char *g, const char *h, const char *i, int j, const char *k, GError **)
{
    return g_strdup_printf ("%s|%d|%s|%s|%s|%s|%s|%s|%s|%d|%s", a ? a : "", b, c ? c : "",
                            d ? d : "", e ? e : "", f ? f : "", g ? g : "", h ? h : "", i ? i : "",
                            j, k ? k : "");
}

// The signature string is built from the function's own type by RpcMarshal, then registered under
// name in kService.
template <typename F> void add_function (F *func, const char *name)
{
    gchar *sig = RpcMarshal<F>::signature ();
    if (!zendel_server_register_function (kService, (void *)func, name, sig))
        tvfuzz::fail ("cannot register a function");
    g_free (sig);
}

// The daemon's marshals are installed first, and the service is created before any function is
// added to it.
void set_up ()
{
    zendel_server_init (lumv_rpc_register_marshals);
    zendel_create_service (kService);
    add_function (fz_none, "none");
    add_function (fz_length, "length");
    add_function (fz_add, "add");
    add_function (fz_echo, "echo");
    add_function (fz_fail, "fail");
    add_function (fz_repo, "repo");
    add_function (fz_repos, "repos");
    add_function (fz_json, "json");
    add_function (fz_wide, "wide");
}

// Rewinding makes the server's reads start at offset 0. With size 0 the result is an empty file,
// used for output.
int memfd_with (const void *data, size_t size)
{
    int fd = memfd_create ("rpc", MFD_CLOEXEC);
    if (fd < 0 || (size && write (fd, data, size) != (ssize_t)size) || lseek (fd, 0, SEEK_SET) != 0)
        tvfuzz::fail ("cannot fill a memory file");
    return fd;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t *data, size_t size)
{
    tvfuzz::init ();
    // Registrations persist across inputs, so set_up runs only for the first.
    static bool ready = false;
    if (!ready) {
        set_up ();
        ready = true;
    }
    if (size == 0)
        return 0;

    std::string stream;
    if (data[0] == 0) {
        stream.assign ((const char *)data + 1, size - 1);
    } else {
        // Little-endian length head: 300 bytes after the first byte give 2C 01 00 00.
        uint32_t n = (uint32_t)(size - 1);
        unsigned char head[4] = {(unsigned char)n, (unsigned char)(n >> 8),
                                 (unsigned char)(n >> 16), (unsigned char)(n >> 24)};
        stream.assign ((const char *)head, 4);
        stream.append ((const char *)data + 1, size - 1);
    }
    int in = memfd_with (stream.data (), stream.size ());
    int out = memfd_with (nullptr, 0);
    zendel::serve_requests (in, out);

    // serve_requests leaves the offset at the end of what it wrote, so out is rewound before its
    // frames are read back.
    lseek (out, 0, SEEK_SET);
    std::string reply;
    // Reading stops at the first frame that is not read whole. json_is_object is false for a null
    // result, so an undecodable reply fails the check.
    while (zendel::frame_read (out, &reply) == zendel::FRAME_OK) {
        json_t *obj = json_loadb (reply.data (), reply.size (), 0, nullptr);
        TVFUZZ_CHECK (json_is_object (obj));
        TVFUZZ_CHECK (json_object_get (obj, "ret") ||
                      json_is_integer (json_object_get (obj, "err_code")));
        json_decref (obj);
    }
    close (in);
    close (out);
    return 0;
}
