/*
 * RpcServerProxy: how the single-instance service's functions, which run on
 * the RPC library's pipe threads, hand their work to the GUI thread.
 *
 * The one proxy lives on the GUI thread (it is made there, by the service's
 * constructor); a function emits one of its signals, and since the
 * connection to the service's slots is automatic, the slot runs later on the
 * GUI thread, in the order the calls arrived. The functions touch nothing
 * else of the application.
 */
#ifndef TV_CLIENT_RPC_SERVER_PROXY_H
#define TV_CLIENT_RPC_SERVER_PROXY_H

#include <QObject>
#include <QUrl>

class RpcServerProxy : public QObject
{
    Q_OBJECT

public:
    // The process's proxy, made on first use (on the GUI thread) and kept
    // until the process ends.
    static RpcServerProxy *instance();

signals:
    // Emitted when another process asked this client to quit.
    void exitCommand();
    // Emitted when another process asked this client to show itself.
    void activateCommand();
    // Emitted when another process handed over a link of the URL scheme.
    void openLumivarUrlCommand(QUrl url);

private:
    RpcServerProxy() = default;
};

#endif
