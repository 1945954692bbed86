/*
 * LumivarAppletRpcServer: the running client's own RPC service, through
 * which a second start of the client, the options "--ping" and "--stop", a
 * link of the URL scheme and the uninstall clean-up reach the first client.
 *
 * The service "lumivar-client-rpcserver" is served on the per-user pipe
 * "\\.\pipe\lumivar_client_" + Base64(user name) (pipeNameForCurrentUser)
 * with the RPC library of the daemon connection, and has four functions:
 *
 *   "ping"              string ()        "pong", answered on the pipe
 *                                        thread, also while the GUI thread
 *                                        is busy (a modal dialog)
 *   "activate"          int ()           0; the main window comes forward
 *   "exit"              int ()           0; the client then quits with
 *                                        status 0
 *   "open_lumivar_url"  int (string)     0; the link (fully percent-encoded,
 *                                        read back tolerantly) is opened
 *
 * Every call is answered at once, before its GUI work has run: the caller
 * never learns whether the window showed or the link opened. The functions
 * only log and emit a signal of RpcServerProxy; the slots here then run on
 * the GUI thread, in the order the calls came, and emit the requests the
 * shell connects (activateRequested, openUrlRequested) or end the event
 * loop.
 *
 * Server side: the application root owns one, and the controller starts it
 * once the daemon is ready:
 *
 *     LumivarAppletRpcServer server;
 *     connect(&server, &LumivarAppletRpcServer::activateRequested, ...);
 *     connect(&server, &LumivarAppletRpcServer::openUrlRequested, ...);
 *     server.start();
 *
 * A pipe that cannot be served (another client of this user serves it) is
 * fatal: "failed to initialize" through applicationContext()->exitWithError.
 * The pipe is served until the service goes: its destructor stops
 * accepting, lets calls in progress finish (they only hand their work to
 * the proxy, which stays) and frees the pipe for the next client.
 *
 * Client side, from another process of the client:
 *
 *     std::unique_ptr<LumivarAppletRpcServer::Client> client
 *             = LumivarAppletRpcServer::getClient();
 *     if (client->connect() && client->sendActivateCommand())
 *         ...;
 *
 * Every failure of the client (no running client of this user, a broken
 * pipe, an RPC error, a result other than 0) is false; nothing is retried.
 * Only peers of this user reach the pipe (platform/pipe.h).
 */
#ifndef TV_CLIENT_LUMIVAR_APPLET_RPC_SERVER_H
#define TV_CLIENT_LUMIVAR_APPLET_RPC_SERVER_H

#include <QObject>
#include <QString>
#include <QUrl>

#include <memory>

typedef struct _ZendelNamedPipeServer ZendelNamedPipeServer;

class LumivarAppletRpcServer : public QObject
{
    Q_OBJECT

public:
    // A client of the service, as another process of the client uses it.
    class Client
    {
    public:
        virtual ~Client() = default;
        // Opens the pipe; false when no client of this user serves it.
        virtual bool connect() = 0;
        // "ping": true with the answer ("pong") in `answer`.
        virtual bool sendPingCommand(QString *answer) = 0;
        // "activate", "exit": true when the call returned 0.
        virtual bool sendActivateCommand() = 0;
        virtual bool sendExitCommand() = 0;
        // "open_lumivar_url" with the link fully encoded: true for 0.
        virtual bool sendOpenLumivarUrlCommand(const QUrl &url) = 0;
    };

    // Made on the GUI thread (the proxy's signals then reach it there);
    // serves nothing until start.
    explicit LumivarAppletRpcServer(QObject *parent = nullptr);
    ~LumivarAppletRpcServer() override;

    // A new client, not yet connected; the caller owns it.
    static std::unique_ptr<Client> getClient();

    // "\\.\pipe\lumivar_client_" followed by the Base64 of the user name.
    static QString pipeName();

    // Registers the functions and starts serving the pipe (once; later
    // calls do nothing). A failure is the fatal "failed to initialize".
    void start();
    bool isStarted() const { return m_started; }

signals:
    // Emitted when another start asked for the main window to come forward.
    void activateRequested();
    // Emitted when another process handed over a link of the URL scheme
    // (checked by whoever opens it).
    void openUrlRequested(const QUrl &url);

public slots:
    void handleActivateCommand();
    void handleExitCommand();
    void handleOpenLumivarUrlCommand(QUrl url);

private:
    static void registerFunctions();

    ZendelNamedPipeServer *m_pipeServer = nullptr;
    bool m_started = false;
};

#endif
