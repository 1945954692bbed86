#include "ext-connection-listener.h"

#include "system-helpers.h"

#include <platform/pipe.h>
#include <platform/user.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

ExtConnectionListenerThread::ExtConnectionListenerThread(const ExtServiceContext &context,
                                                         QObject *parent)
    : QObject(parent), m_context(context)
{
    if (pipe2(m_wakeFds, O_CLOEXEC | O_NONBLOCK) < 0)
        qWarning("[ext listener] cannot make a wake pipe: %s", strerror(errno));
}

ExtConnectionListenerThread::~ExtConnectionListenerThread()
{
    stopListening();
    for (int fd : m_wakeFds)
        if (fd >= 0)
            ::close(fd);
}

void ExtConnectionListenerThread::startListening()
{
    if (m_thread.joinable())
        return;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = false;
    }
    // Empty the wake pipe of an earlier stop.
    char drain[16];
    while (m_wakeFds[0] >= 0 && ::read(m_wakeFds[0], drain, sizeof(drain)) > 0)
        ;
    m_thread = std::thread(&ExtConnectionListenerThread::run, this);
}

void ExtConnectionListenerThread::stopListening()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
    if (m_wakeFds[1] >= 0) {
        const char byte = 1;
        if (::write(m_wakeFds[1], &byte, 1) < 0)
            qWarning("[ext listener] cannot wake the listener: %s", strerror(errno));
    }
    if (m_thread.joinable())
        m_thread.join();

    // No connection is added any more. Deleting a handler waits for its
    // thread.
    QList<ExtCommandsHandler *> handlers;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        handlers = m_handlers.values();
        m_handlers.clear();
    }
    for (ExtCommandsHandler *handler : handlers)
        handler->shutdownConnection();
    qDeleteAll(handlers);
}

bool ExtConnectionListenerThread::stopping()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_stopping;
}

bool ExtConnectionListenerThread::waitForWork(int listenFd, int milliseconds)
{
    pollfd fds[2] = {{m_wakeFds[0], POLLIN, 0}, {listenFd, POLLIN, 0}};
    const nfds_t count = listenFd >= 0 ? 2 : 1;
    while (poll(fds, count, milliseconds) < 0 && errno == EINTR)
        ;
    return !stopping();
}

void ExtConnectionListenerThread::closeListener(const QByteArray &pipeName)
{
    if (m_listenFd < 0)
        return;
    ::close(m_listenFd);
    m_listenFd = -1;
    platform::pipe_unlink(pipeName.toStdString());
}

void ExtConnectionListenerThread::run()
{
    const QByteArray pipeName = pipeNameForCurrentUser(platform::kExtensionPipePrefix);
    qWarning("[ext listener] listening on %s", pipeName.constData());

    while (!stopping()) {
        if (m_listenFd < 0) {
            std::string error;
            const int fd = platform::pipe_listen(pipeName.toStdString(), &error);
            if (fd < 0) {
                qWarning("Failed to create named pipe %s: %s; trying again in %d ms",
                         pipeName.constData(), error.c_str(), m_retryDelay);
                waitForWork(-1, m_retryDelay);
                continue;
            }
            m_listenFd = fd;
        }

        if (!waitForWork(m_listenFd, -1))
            break;
        std::string error;
        errno = 0;
        const int client = platform::pipe_accept(m_listenFd, &error);
        if (client < 0) {
            // A refused peer of another user leaves errno alone: the pipe
            // itself is fine.
            if (errno == 0) {
                qWarning("[ext listener] %s", error.c_str());
                continue;
            }
            qWarning("Failed to accept on named pipe %s: %s; listening again in %d ms",
                     pipeName.constData(), error.c_str(), m_retryDelay);
            closeListener(pipeName);
            waitForWork(-1, m_retryDelay);
            continue;
        }
        if (atConnectionCap()) {
            ::close(client);
            continue;
        }
        qDebug("[ext pipe] Accepted an extension pipe client");
        serveConnection(client);
    }
    closeListener(pipeName);
}

bool ExtConnectionListenerThread::atConnectionCap()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_handlers.size() < m_maxConnections) {
        m_refusalLogged = false;
        return false;
    }
    // Once per run of refusals: a flood of peers must not flood the log.
    if (!m_refusalLogged)
        qWarning("[ext listener] refusing extension connections beyond %d", int(m_maxConnections));
    m_refusalLogged = true;
    return true;
}

namespace {

// Orders what the connection's thread did (and the set-up of this
// connection on the listener's thread) before the caller's next step.
void takeHandoff()
{
    std::lock_guard<std::mutex> lock(extHandoffLock());
}

// Re-emits a connection's request signal as the listener's, on the
// listener's (GUI) thread. The lock is let go before the slots run: they
// may open dialogs with event loops of their own.
template<typename... Args>
void relayRequest(ExtCommandsHandler *handler, void (ExtCommandsHandler::*signal)(Args...),
                  ExtConnectionListenerThread *listener,
                  void (ExtConnectionListenerThread::*relayed)(Args...))
{
    QObject::connect(handler, signal, listener, [listener, relayed](Args... args) {
        takeHandoff();
        (listener->*relayed)(args...);
    });
}

} // namespace

void ExtConnectionListenerThread::serveConnection(int fd)
{
    using Handler = ExtCommandsHandler;
    using Listener = ExtConnectionListenerThread;
    std::lock_guard<std::mutex> handoff(extHandoffLock());
    auto *handler = new Handler(fd, m_context);
    // The handler object belongs with the listener on the GUI thread: its
    // request signals cross over, and its end deletes it there. Requests
    // come before the end: one thread emits both, in that order.
    handler->moveToThread(thread());
    relayRequest(handler, &Handler::generateShareLink, this, &Listener::generateShareLink);
    relayRequest(handler, &Handler::lockFile, this, &Listener::lockFile);
    relayRequest(handler, &Handler::privateShare, this, &Listener::privateShare);
    relayRequest(handler, &Handler::openUrlWithAutoLogin, this, &Listener::openUrlWithAutoLogin);
    relayRequest(handler, &Handler::showLockedBy, this, &Listener::showLockedBy);
    relayRequest(handler, &Handler::getUploadLink, this, &Listener::getUploadLink);
    connect(handler, &Handler::finished, handler, [this, handler] {
        takeHandoff();
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_handlers.remove(handler);
        }
        handler->deleteLater();
    });
    std::lock_guard<std::mutex> lock(m_mutex);
    m_handlers.insert(handler);
    handler->start();
}
