/*
 * ExtConnectionListenerThread: the thread that accepts the file-manager
 * extension's connections on the extension pipe and starts one
 * ExtCommandsHandler thread per connection (ext-commands-handler.h).
 *
 * The pipe is "\\.\pipe\lumivar_ext_pipe_" followed by the Base64 of the
 * user name (pipeNameForCurrentUser), served through the platform layer:
 * a Unix stream socket in the user's private runtime folder that accepts
 * only peers of the same user; the extension forms the same name.
 *
 *     ExtConnectionListenerThread listener({cache, owners});   // GUI thread
 *     connect(&listener, &ExtConnectionListenerThread::lockFile, ...);
 *     listener.startListening();
 *     ...
 *     listener.stopListening();        // also done when it is deleted
 *
 * The listener object lives on the GUI thread and re-emits the request
 * signals of every connection: a connection thread's emission is queued to
 * the GUI thread, where the listener's signal runs the connected slots
 * directly, in the order the requests arrived.
 *
 * Failures: a pipe that cannot be made (another program listens on it, the
 * runtime folder is refused) or that fails to accept is logged and tried
 * again after the retry delay; a peer of another user is refused and
 * logged, and listening goes on. At most kMaxConnections connections are
 * served at once, as the RPC library's pipes do: a further peer is closed
 * at once, and a run of such refusals is logged once. A finished connection's thread object is
 * deleted on the GUI thread; stopping ends every connection and waits for
 * all threads, then removes the socket. The threads are std::threads,
 * joined, so that the thread sanitizer sees their ends.
 */
#ifndef TV_CLIENT_EXT_CONNECTION_LISTENER_H
#define TV_CLIENT_EXT_CONNECTION_LISTENER_H

#include "ext-commands-handler.h"

#include <QByteArray>
#include <QObject>
#include <QSet>

#include <mutex>
#include <thread>

class ExtConnectionListenerThread : public QObject
{
    Q_OBJECT

public:
    explicit ExtConnectionListenerThread(const ExtServiceContext &context,
                                         QObject *parent = nullptr);
    // Stops listening first.
    ~ExtConnectionListenerThread() override;

    // Starts the thread (again after a stop). GUI thread.
    void startListening();
    // Ends the listener and every connection and waits for their threads;
    // the pipe's socket is removed. Nothing when not running. GUI thread.
    void stopListening();

    // The pause before a failed pipe is made again (5000 ms).
    void setRetryDelay(int milliseconds) { m_retryDelay = milliseconds; }

    // Connections served at once; tests lower it before startListening.
    static constexpr qsizetype kMaxConnections = 256;
    void setMaxConnections(qsizetype count) { m_maxConnections = count; }

signals:
    // Emitted when a connection asked for it; see ExtCommandsHandler.
    void generateShareLink(const QString &repo_id, const QString &path_in_repo, bool is_file,
                           bool internal);
    void lockFile(const QString &repo_id, const QString &path_in_repo, bool lock);
    void privateShare(const QString &repo_id, const QString &path_in_repo, bool to_group);
    void openUrlWithAutoLogin(const QUrl &url);
    void showLockedBy(const QString &repo_id, const QString &path_in_repo);
    void getUploadLink(const QString &repo_id, const QString &path_in_repo);

private:
    void run();
    bool stopping();
    // Waits `milliseconds` (-1: for ever) for the wake pipe or, when given,
    // for a connection on `listenFd`. False once stopping.
    bool waitForWork(int listenFd, int milliseconds);
    void closeListener(const QByteArray &pipeName);
    void serveConnection(int fd);
    // Whether a new connection must be refused; logs the first refusal of
    // a run.
    bool atConnectionCap();

    ExtServiceContext m_context;
    std::mutex m_mutex;
    bool m_stopping = false;
    // Written once to wake the thread for a stop.
    int m_wakeFds[2] = {-1, -1};
    // The listening socket; the listener thread's alone.
    int m_listenFd = -1;
    // Live connections, guarded by m_mutex.
    QSet<ExtCommandsHandler *> m_handlers;
    int m_retryDelay = 5000;
    qsizetype m_maxConnections = kMaxConnections;
    // Guarded by m_mutex.
    bool m_refusalLogged = false;
    std::thread m_thread;
};

#endif
