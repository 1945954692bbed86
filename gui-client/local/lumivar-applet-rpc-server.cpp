/*
 * Serves the client's single-instance RPC service on a per-user named pipe and provides the
 * matching client. Registration has a set order: zendel_server_init installs marshals for the
 * three call shapes, string(), int() and int(string), and then the service's four functions are
 * registered under those same shape signatures. Calls run the free functions on the RPC library's
 * threads. These only emit signals of the RpcServerProxy singleton, which the constructor connects
 * to this object's slots, so the work lands on the object's thread. AppletRpcClient opens its own
 * pipe connection and turns each call's outcome into a bool.
 */
#include "lumivar-applet-rpc-server.h"

#include "application-context.h"
#include "rpc-server-proxy.h"
#include "system-helpers.h"

#include <QCoreApplication>

#include <glib.h>
#include <jansson.h>
#include <zendel.h>

namespace {

// Server registration and client calls both use this name, so they must stay equal.
const char kService[] = "lumivar-client-rpcserver";
// Function names, shared by registerFunctions and the client's calls.
const char kPing[] = "ping";
const char kActivate[] = "activate";
const char kExit[] = "exit";
const char kOpenUrl[] = "open_lumivar_url";

// The functions, as the RPC library calls them on its pipe threads. They
// never set an error.
char *ping(GError **)
{
    // Allocated with GLib; on an error path marshalString releases it with g_free.
    return g_strdup("pong");
}

int activate(GError **)
{
    qWarning("[rpc server] Got an activate command");
    // Emitted on the pipe thread and answered with 0 at once. The slot runs later on the receiving
    // object's thread through Qt's cross-thread delivery.
    emit RpcServerProxy::instance()->activateCommand();
    return 0;
}

int exitClient(GError **)
{
    qWarning("[rpc server] Got a quit command. Quit now.");
    emit RpcServerProxy::instance()->exitCommand();
    return 0;
}

int openLumivarUrl(const char *text, GError **)
{
    // A null argument is logged and passed on as an empty URL.
    qWarning("[rpc server] opening lumivar url %s", text ? text : "");
    // The client sends fully encoded text; tolerant mode also accepts slightly malformed input
    // from other callers.
    emit RpcServerProxy::instance()->openLumivarUrlCommand(
            QUrl::fromEncoded(QByteArray(text ? text : ""), QUrl::TolerantMode));
    return 0;
}

// The marshals of the three call shapes: read the argument, call, put the
// result into the reply.
gchar *finishReply(json_t *object, gsize *length, GError *error)
{
    // Takes ownership of both object and error. It builds the reply from the result or from the
    // error, then releases both.
    gchar *reply = zendel_marshal_set_ret_common(object, length, error);
    json_decref(object);
    if (error)
        g_error_free(error);
    return reply;
}

gchar *marshalString(void *func, json_t *, gsize *length)
{
    GError *error = nullptr;
    // func is the pointer registered under the string() signature, cast back to that function
    // type.
    char *result = reinterpret_cast<char *(*)(GError **)>(func)(&error);
    json_t *object = json_object();
    if (!error)
        zendel_set_string_to_ret_object(object, result);
    else
        g_free(result);
    return finishReply(object, length, error);
}

gchar *marshalInt(void *func, json_t *, gsize *length)
{
    GError *error = nullptr;
    const int result = reinterpret_cast<int (*)(GError **)>(func)(&error);
    json_t *object = json_object();
    if (!error)
        zendel_set_int_to_ret_object(object, result);
    return finishReply(object, length, error);
}

gchar *marshalIntString(void *func, json_t *params, gsize *length)
{
    GError *error = nullptr;
    const int result = reinterpret_cast<int (*)(const char *, GError **)>(func)(
            zendel_param_get_string(params, 1), &error);
    json_t *object = json_object();
    if (!error)
        zendel_set_int_to_ret_object(object, result);
    return finishReply(object, length, error);
}

// Owns a computed signature and frees it when the scope ends, so no registration keeps a leaked
// signature string.
struct Shape
{
    gchar *signature;
    ~Shape() { g_free(signature); }
};

void registerMarshals()
{
    // Computed the same way as in registerFunctions, so each function's signature finds its
    // marshal.
    const Shape string0{zendel_compute_signature("string", 0)};
    const Shape int0{zendel_compute_signature("int", 0)};
    const Shape int1{zendel_compute_signature("int", 1, "string")};
    zendel_server_register_marshal(string0.signature, marshalString);
    zendel_server_register_marshal(int0.signature, marshalInt);
    zendel_server_register_marshal(int1.signature, marshalIntString);
}

// The client half, over its own connection to the pipe.
class AppletRpcClient : public LumivarAppletRpcServer::Client
{
public:
    ~AppletRpcClient() override
    {
        if (m_client)
            zendel_free_client_with_pipe_transport(m_client);
    }

    // Connects at most once; a second call on an open connection returns true without
    // reconnecting.
    bool connect() override
    {
        if (m_client)
            return true;
        const QByteArray path = LumivarAppletRpcServer::pipeName().toUtf8();
        ZendelNamedPipeClient *pipe = zendel_create_named_pipe_client(path.constData());
        ZendelClient *client = zendel_client_with_named_pipe_transport(pipe, kService);
        // On failure the half-built client is freed and m_client stays null, so every later send
        // returns false.
        if (zendel_named_pipe_client_connect(pipe) < 0) {
            zendel_free_client_with_pipe_transport(client);
            return false;
        }
        m_client = client;
        return true;
    }

    bool sendPingCommand(QString *answer) override
    {
        if (!m_client)
            return false;
        GError *error = nullptr;
        char *result = zendel_client_call__string(m_client, kPing, &error, 0);
        // The result is freed on the error path as well.
        if (error) {
            g_error_free(error);
            g_free(result);
            return false;
        }
        // A null result without an error also counts as failure.
        if (!result)
            return false;
        *answer = QString::fromUtf8(result);
        g_free(result);
        return true;
    }

    bool sendActivateCommand() override { return callInt(kActivate); }
    bool sendExitCommand() override { return callInt(kExit); }

    bool sendOpenLumivarUrlCommand(const QUrl &url) override
    {
        if (!m_client)
            return false;
        // Fully encoded, so the link travels as one plain string argument.
        const QByteArray text = url.toEncoded(QUrl::FullyEncoded);
        GError *error = nullptr;
        const int result = zendel_client_call__int(m_client, kOpenUrl, &error, 1, "string",
                                                   text.constData());
        return finished(result, error);
    }

private:
    bool callInt(const char *function)
    {
        if (!m_client)
            return false;
        GError *error = nullptr;
        const int result = zendel_client_call__int(m_client, function, &error, 0);
        return finished(result, error);
    }

    static bool finished(int result, GError *error)
    {
        if (error) {
            g_error_free(error);
            return false;
        }
        // Any nonzero result is false, although the server's functions only return 0.
        return result == 0;
    }

    ZendelClient *m_client = nullptr;
};

} // namespace

LumivarAppletRpcServer::LumivarAppletRpcServer(QObject *parent) : QObject(parent)
{
    RpcServerProxy *proxy = RpcServerProxy::instance();
    connect(proxy, &RpcServerProxy::activateCommand, this,
            &LumivarAppletRpcServer::handleActivateCommand);
    connect(proxy, &RpcServerProxy::exitCommand, this, &LumivarAppletRpcServer::handleExitCommand);
    connect(proxy, &RpcServerProxy::openLumivarUrlCommand, this,
            &LumivarAppletRpcServer::handleOpenLumivarUrlCommand);
}

LumivarAppletRpcServer::~LumivarAppletRpcServer()
{
    zendel_named_pipe_server_free(m_pipeServer);
}

std::unique_ptr<LumivarAppletRpcServer::Client> LumivarAppletRpcServer::getClient()
{
    return std::make_unique<AppletRpcClient>();
}

QString LumivarAppletRpcServer::pipeName()
{
    return QString::fromUtf8(pipeNameForCurrentUser(platform::kClientPipePrefix));
}

void LumivarAppletRpcServer::registerFunctions()
{
    // The marshals must be installed before the functions are registered against their signatures.
    zendel_server_init(registerMarshals);
    zendel_create_service(kService);
    const Shape string0{zendel_compute_signature("string", 0)};
    const Shape int0{zendel_compute_signature("int", 0)};
    const Shape int1{zendel_compute_signature("int", 1, "string")};
    zendel_server_register_function(kService, reinterpret_cast<void *>(ping), kPing,
                                    string0.signature);
    zendel_server_register_function(kService, reinterpret_cast<void *>(activate), kActivate,
                                    int0.signature);
    zendel_server_register_function(kService, reinterpret_cast<void *>(exitClient), kExit,
                                    int0.signature);
    zendel_server_register_function(kService, reinterpret_cast<void *>(openLumivarUrl), kOpenUrl,
                                    int1.signature);
}

void LumivarAppletRpcServer::start()
{
    // m_started is set only after the pipe starts, so after a failed start a later call registers
    // the functions again and retries.
    if (m_started)
        return;
    registerFunctions();
    qWarning("starting applet rpc service");
    // The pipe server is made once and kept, so a retry reuses it.
    if (!m_pipeServer) {
        const QByteArray path = pipeName().toUtf8();
        m_pipeServer = zendel_create_named_pipe_server(path.constData());
    }
    if (!m_pipeServer || zendel_named_pipe_server_start(m_pipeServer) < 0) {
        qWarning("failed to start rpc service");
        // Failing to serve the pipe, for example when another client of this user already serves
        // it, is fatal.
        applicationContext()->exitWithError(QStringLiteral("failed to initialize"));
        return;
    }
    m_started = true;
    qWarning("applet rpc service started");
}

void LumivarAppletRpcServer::handleActivateCommand()
{
    emit activateRequested();
}

void LumivarAppletRpcServer::handleExitCommand()
{
    qWarning("[Message Listener] Got a quit command. Quit now.");
    // Ends the event loop with status 0, on the GUI thread, after the RPC caller already got its
    // answer.
    QCoreApplication::exit(0);
}

void LumivarAppletRpcServer::handleOpenLumivarUrlCommand(QUrl url)
{
    // Passed on unchecked; whoever opens the link checks it.
    emit openUrlRequested(url);
}
