// The RPC client's decoding of replies. Each input is the reply a server
// sends on a real pipe connection to one call; the first byte chooses the
// call's result type (int, int64, string, object, object list, JSON) and,
// with its high bit, whether the rest is the raw stream (framing included)
// or the JSON text of one frame. Objects are LumivarRepo, whose properties
// have every kind that travels.
#include "fuzz_common.h"

#include "lumivar-repo.h"
#include "platform/pipe.h"
#include "zendel.h"

#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

namespace {

const char kPipe[] = "\\\\.\\pipe\\tv-fuzz-rpc";
int g_listen = -1;

/* The largest input sent: it must fit the socket's buffer, since the
 * target writes the whole reply before the client reads it. */
const size_t kMaxInput = 64 * 1024;

void set_up ()
{
    // A private runtime folder: nothing else listens there.
    std::string runtime = tvfuzz::temp_dir () + "/run";
    g_mkdir_with_parents (runtime.c_str (), 0700);
    setenv ("XDG_RUNTIME_DIR", runtime.c_str (), 1);
    std::string err;
    g_listen = platform::pipe_listen (kPipe, &err);
    if (g_listen < 0)
        tvfuzz::fail (err.c_str ());
}

void call (ZendelClient *client, int kind)
{
    GError *error = nullptr;
    switch (kind) {
    case 0:
        zendel_client_call__int (client, "f", &error, 2, "string", "a", "int", 1);
        break;
    case 1:
        zendel_client_call__int64 (client, "f", &error, 1, "int64", (gint64)1);
        break;
    case 2:
        g_free (zendel_client_call__string (client, "f", &error, 0));
        break;
    case 3: {
        GObject *obj = zendel_client_call__object (client, "f", LUMIVAR_TYPE_REPO, &error, 0);
        if (obj) {
            TVFUZZ_CHECK (LUMIVAR_IS_REPO (obj));
            g_object_unref (obj);
        }
        break;
    }
    case 4: {
        GList *list = zendel_client_call__objlist (client, "f", LUMIVAR_TYPE_REPO, &error, 0);
        for (GList *l = list; l; l = l->next)
            TVFUZZ_CHECK (LUMIVAR_IS_REPO (l->data));
        g_list_free_full (list, g_object_unref);
        break;
    }
    default:
        json_decref (zendel_client_call__json (client, "f", &error, 0));
        break;
    }
    if (error)
        TVFUZZ_CHECK (error->message != nullptr);
    g_clear_error (&error);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t *data, size_t size)
{
    tvfuzz::init ();
    if (g_listen < 0)
        set_up ();
    if (size == 0 || size > kMaxInput)
        return 0;

    std::string reply;
    if (data[0] & 0x80) {
        reply.assign ((const char *)data + 1, size - 1);
    } else {
        uint32_t n = (uint32_t)(size - 1);
        unsigned char head[4] = {(unsigned char)n, (unsigned char)(n >> 8),
                                 (unsigned char)(n >> 16), (unsigned char)(n >> 24)};
        reply.assign ((const char *)head, 4);
        reply.append ((const char *)data + 1, size - 1);
    }

    ZendelNamedPipeClient *pipe = zendel_create_named_pipe_client (kPipe);
    if (zendel_named_pipe_client_connect (pipe) < 0)
        tvfuzz::fail ("cannot connect to the pipe");
    ZendelClient *client = zendel_client_with_named_pipe_transport (pipe, "svc");
    std::string err;
    int peer = platform::pipe_accept (g_listen, &err);
    if (peer < 0)
        tvfuzz::fail (err.c_str ());
    if (platform::write_full (peer, reply.data (), reply.size ()) < 0)
        tvfuzz::fail ("cannot send the reply");
    shutdown (peer, SHUT_WR);

    call (client, (data[0] & 0x7f) % 6);
    zendel_free_client_with_pipe_transport (client);
    close (peer);
    return 0;
}
