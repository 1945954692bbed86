// Registration of the RPC functions and the pipe server.
#include "rpc-service.h"

#include "lumivar-rpc-table.h"
#include "rpc-functions.h"
#include "rpc-marshal.h"

#include "platform/user.h"
#include "zendel.h"

#include <errno.h>

#include <string>
#include <string_view>

namespace {

using namespace lumivar_rpc::kinds;

static_assert (std::string_view (Main::name) == LUMIVAR_RPC_SERVICE);
static_assert (std::string_view (Threaded::name) == LUMIVAR_THREADED_RPC_SERVICE);

/* Registers `func` as `name` on `service` under the signature of the C type
 * `Expected` that the function list gives it: a function whose parameters
 * or result differ from its entry does not convert and fails to build. */
template <typename Expected>
bool register_function (const char *service, Expected *func, const char *name)
{
    gchar *sig = RpcMarshal<Expected>::signature ();
    gboolean ok = zendel_server_register_function (service, (void *)func, name, sig);
    g_free (sig);
    if (!ok)
        g_warning ("Failed to register rpc function %s.\n", name);
    return ok;
}

/* The one function registered under another name than its own. */
auto *const gen_default_worktree = lumivar_gen_default_worktree;

} // namespace

int register_rpc_service (void)
{
    zendel_server_init (lumv_rpc_register_marshals);
    zendel_create_service (Main::name);
    zendel_create_service (Threaded::name);

    // Every function of the list, in its order, each implemented by the
    // daemon function of the same name.
    bool ok = true;
#define LUMV_REGISTER_RPC(service, function, ...)                                                  \
    ok &= register_function<lumivar_rpc::DaemonFunction<__VA_ARGS__>> (service::name, function,    \
                                                                       #function);
    LUMIVAR_RPC_FUNCTIONS (LUMV_REGISTER_RPC)
#undef LUMV_REGISTER_RPC
    return ok ? 0 : -1;
}

int start_rpc_server (void)
{
    if (register_rpc_service () < 0)
        return -1;

    std::string user = platform::user_name ();
    if (user.empty ()) {
        g_warning ("Failed to get user name, GLE=%lu, required size is %lu\n", (unsigned long)errno,
                   0UL);
        return -1;
    }
    std::string pipe_name = platform::user_pipe_name (platform::kDaemonPipePrefix, &user);

    // The server lives as long as the process.
    static ZendelNamedPipeServer *server;
    server = zendel_create_named_pipe_server (pipe_name.c_str ());
    if (!server) {
        g_warning ("Failed to create named pipe server.\n");
        return -1;
    }
    return zendel_named_pipe_server_start (server) < 0 ? -1 : 0;
}
