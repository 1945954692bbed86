/*
 * A stand-in for the daemon's RPC service inside the test process: it
 * serves this process's daemon pipe with the RPC library's own server and
 * test functions registered under the daemon's function names, through the
 * daemon's own marshals. Each function is given with its client wrapper,
 * so it must have the C type that the daemon's function of that name has.
 *
 *     tvtest::InProcessDaemon daemon;
 *     daemon.serve(DaemonRpc::lumivar_get_config,
 *                  +[](const char *, GError **) -> char * { return g_strdup("x"); });
 *     QVERIFY(daemon.start());
 *     LumivarRpcClient rpc;
 *     QVERIFY(rpc.tryConnectDaemon());
 *
 * Functions stay registered for the rest of the process (the RPC library
 * keeps one registry), and run on the server's threads: state they share
 * with the test needs a lock. A function not served fails as unknown.
 */
#ifndef TV_CLIENT_TEST_IN_PROCESS_DAEMON_H
#define TV_CLIENT_TEST_IN_PROCESS_DAEMON_H

#include "daemon-rpc.h"
#include "lumivar-rpc-client.h"
#include "rpc-marshal.h"

namespace tvtest {

class InProcessDaemon
{
public:
    InProcessDaemon() { zendel_server_init(nullptr); }
    ~InProcessDaemon() { stop(); }
    InProcessDaemon(const InProcessDaemon &) = delete;
    InProcessDaemon &operator=(const InProcessDaemon &) = delete;

    template<typename Service, typename Result, typename... Params>
    void serve(const DaemonRpc::Function<Service, Result, Params...> &function,
               lumivar_rpc::DaemonFunction<Result, Params...> *implementation)
    {
        using Marshal = RpcMarshal<lumivar_rpc::DaemonFunction<Result, Params...>>;
        gchar *signature = Marshal::signature();
        zendel_server_register_marshal(signature, Marshal::call);
        zendel_create_service(Service::name);
        zendel_server_register_function(Service::name, (void *)implementation, function.name,
                                        signature);
        g_free(signature);
    }

    // Serves the pipe; false when it cannot listen.
    bool start()
    {
        stop();
        m_server = zendel_create_named_pipe_server(
                LumivarRpcClient::getDaemonPipeName().toUtf8().constData());
        return m_server && zendel_named_pipe_server_start(m_server) == 0;
    }
    void stop()
    {
        zendel_named_pipe_server_free(m_server);
        m_server = nullptr;
    }

private:
    ZendelNamedPipeServer *m_server = nullptr;
};

} // namespace tvtest

#endif
