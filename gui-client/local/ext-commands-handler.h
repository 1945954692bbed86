/*
 * ExtCommandsHandler: the thread that serves one connection of the
 * file-manager extension on the extension pipe.
 *
 * The listener (ext-connection-listener.h) makes one per accepted
 * connection, hands it the descriptor and starts it. The thread reads a
 * request (ext-pipe-frame.h), writes its reply, and reads the next, until a
 * read or a write fails or the extension closes its end:
 *
 *     "list-repos"       TIMESTAMP [VERSION]      the library rows (ext-answers.h)
 *     "get-file-status"  REPO_ID PATH "true"|"false"
 *                                                 the daemon's status word
 *     "get-share-link", "get-internal-link", "lock-file", "unlock-file",
 *     "private-share-to-user", "private-share-to-group", "show-history",
 *     "show-locked-by", "get-upload-link"  LOCAL_PATH
 *                                                 empty; a request signal
 *     anything else                               empty, and a warning
 *
 * Questions are answered at once from the library-info cache
 * (repos-info-cache.h); a status question needs exactly three arguments
 * and a 36-character library id, else it is answered empty without asking
 * the daemon. A request the cache could not put to the daemon within its
 * wait (another question's call is out, to a daemon that stopped
 * answering) ends the connection without a reply, which the extension
 * takes as any unanswered question: such a daemon holds one connection's
 * thread, and the others end. A menu command needs exactly one argument,
 * a local path; the path is matched to a synced library (the first whose
 * folder holds it), and the command becomes one of the request signals
 * below, with the library id and the path inside the library. Its empty
 * reply is written at once, before anything is done with it. A path outside
 * every library, or a wrong number of arguments, does nothing.
 *
 * The signals are emitted on the connection's thread. The listener connects
 * them to its own signals of the same names; the listener lives on the GUI
 * thread, so each request is queued there and carried out in order of
 * arrival.
 *
 * The thread is a std::thread, joined when the object is deleted, and the
 * signals are emitted under extHandoffLock(), which their receivers on the
 * GUI thread take before they read anything: the toolkit's event queue,
 * which carries the signals across, locks in a way the thread sanitizer
 * does not see.
 *
 * Only peers of the server's own user get a connection (the platform's
 * pipe refuses the others on accept), so every command that changes
 * something on the server comes from the user's own programs.
 */
#ifndef TV_CLIENT_EXT_COMMANDS_HANDLER_H
#define TV_CLIENT_EXT_COMMANDS_HANDLER_H

#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <atomic>
#include <mutex>
#include <optional>
#include <thread>

class ReposInfoCache;
class ServerRepoOwners;

// What the connection threads read; both outlive every connection.
struct ExtServiceContext
{
    ReposInfoCache *cache = nullptr;
    const ServerRepoOwners *owners = nullptr;
};

class ExtCommandsHandler : public QObject
{
    Q_OBJECT

public:
    // Takes over the connected descriptor `fd`; closes it when deleted.
    ExtCommandsHandler(int fd, const ExtServiceContext &context, QObject *parent = nullptr);
    // Waits for the thread (end the connection first), then closes.
    ~ExtCommandsHandler() override;

    // Starts serving the connection on a thread of its own. Once.
    void start();
    // Ends the connection: a blocked read returns and the thread ends. Any
    // thread.
    void shutdownConnection();

    // Handler objects in existence, for tests that check that finished
    // connections are freed.
    static int liveCount();

signals:
    // Emitted on the connection's thread as its last act, when the
    // connection has ended.
    void finished();
    // Emitted when the extension asks for a share link ("get-share-link",
    // `internal` false) or an internal link ("get-internal-link", true);
    // `is_file`: the local path is an existing regular file.
    void generateShareLink(const QString &repo_id, const QString &path_in_repo, bool is_file,
                           bool internal);
    // Emitted for "lock-file" (`lock` true) and "unlock-file" (false).
    void lockFile(const QString &repo_id, const QString &path_in_repo, bool lock);
    // Emitted for "private-share-to-user" (`to_group` false) and
    // "private-share-to-group" (true) on an existing folder.
    void privateShare(const QString &repo_id, const QString &path_in_repo, bool to_group);
    // Emitted for "show-history" of a library whose account is signed in,
    // with the server page of the file's revisions (relative to the
    // server).
    void openUrlWithAutoLogin(const QUrl &url);
    // Emitted for "show-locked-by".
    void showLockedBy(const QString &repo_id, const QString &path_in_repo);
    // Emitted for "get-upload-link".
    void getUploadLink(const QString &repo_id, const QString &path_in_repo);

private:
    void run();
    // The reply text of one request; none when the cache was busy.
    std::optional<QString> handleRequest(const QStringList &fields);
    std::optional<QString> listRepos(const QStringList &args);
    std::optional<QString> fileStatus(const QStringList &args);
    // False when the cache was busy.
    bool pathCommand(const QString &command, const QString &localPath);

    int m_fd;
    ExtServiceContext m_context;
    std::thread m_thread;

    static std::atomic<int> s_liveCount;
};

// Held while a connection is set up and while its thread emits a signal;
// a receiver on the GUI thread takes it (and lets go) before it reads what
// the signal brought, which orders the connection's work before its own.
std::mutex &extHandoffLock();

// Connects the six request signals of `from` to the members of the same
// names of `to` (signals or slots) on the same thread.
template<typename From, typename To>
void connectExtRequests(From *from, To *to)
{
    QObject::connect(from, &From::generateShareLink, to, &To::generateShareLink);
    QObject::connect(from, &From::lockFile, to, &To::lockFile);
    QObject::connect(from, &From::privateShare, to, &To::privateShare);
    QObject::connect(from, &From::openUrlWithAutoLogin, to, &To::openUrlWithAutoLogin);
    QObject::connect(from, &From::showLockedBy, to, &To::showLockedBy);
    QObject::connect(from, &From::getUploadLink, to, &To::getUploadLink);
}

#endif
