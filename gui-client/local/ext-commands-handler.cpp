/*
 * Serves one extension connection on a std::thread of its own: run reads a framed request,
 * handleRequest dispatches on the command word to listRepos, fileStatus or pathCommand, and the
 * reply is written before the next read. Questions go to the library-info cache; when it reports
 * busy, the reply comes back as nullopt and the loop ends unanswered. Menu commands are matched to
 * a library and turned into request signals, emitted under extHandoffLock() like the final
 * finished(). The constructor and destructor keep the live count, and the destructor joins the
 * thread before closing the descriptor.
 */
#include "ext-commands-handler.h"

#include "ext-answers.h"
#include "ext-pipe-frame.h"
#include "repos-info-cache.h"
#include "urls.h"

#include <QFileInfo>
#include <QHash>

#include <sys/socket.h>
#include <unistd.h>

namespace {

// The library id is a UUID.
constexpr int kRepoIdLength = 36;

// The menu commands that carry exactly one local path; pathCommand turns each into one request
// signal.
enum PathCommand {
    ShareLink,
    InternalLink,
    Lock,
    Unlock,
    ShareToUser,
    ShareToGroup,
    History,
    LockedBy,
    UploadLink,
};

const QHash<QString, PathCommand> &pathCommands()
{
    // A function-local static is initialised once even when several connection threads call this
    // at the same time.
    static const QHash<QString, PathCommand> commands{
            {QStringLiteral("get-share-link"), ShareLink},
            {QStringLiteral("get-internal-link"), InternalLink},
            {QStringLiteral("lock-file"), Lock},
            {QStringLiteral("unlock-file"), Unlock},
            {QStringLiteral("private-share-to-user"), ShareToUser},
            {QStringLiteral("private-share-to-group"), ShareToGroup},
            {QStringLiteral("show-history"), History},
            {QStringLiteral("show-locked-by"), LockedBy},
            {QStringLiteral("get-upload-link"), UploadLink},
    };
    return commands;
}

// Links are never followed: a link in a library is not synced, so it is
// neither the file nor the folder the menu offers commands for.
bool isRegularFile(const QFileInfo &info)
{
    // QFileInfo::isFile() follows links, so without the second test a link to a file would count
    // as a file.
    return info.isFile() && !info.isSymLink();
}

bool isFolder(const QFileInfo &info)
{
    return info.isDir() && !info.isSymLink();
}

} // namespace

std::mutex &extHandoffLock()
{
    static std::mutex lock;
    return lock;
}

std::atomic<int> ExtCommandsHandler::s_liveCount{0};

ExtCommandsHandler::ExtCommandsHandler(int fd, const ExtServiceContext &context, QObject *parent)
    : QObject(parent), m_fd(fd), m_context(context)
{
    ++s_liveCount;
}

ExtCommandsHandler::~ExtCommandsHandler()
{
    // The thread reads and writes m_fd until run returns, so it is joined before the descriptor is
    // closed.
    if (m_thread.joinable())
        m_thread.join();
    ::close(m_fd);
    --s_liveCount;
}

int ExtCommandsHandler::liveCount()
{
    return s_liveCount.load();
}

void ExtCommandsHandler::start()
{
    // The lambda holds `this`; the destructor's join keeps the object alive until it returns.
    m_thread = std::thread([this] {
        run();
        std::lock_guard<std::mutex> lock(extHandoffLock());
        emit finished();
    });
}

void ExtCommandsHandler::shutdownConnection()
{
    ::shutdown(m_fd, SHUT_RDWR);
}

void ExtCommandsHandler::run()
{
    for (;;) {
        QStringList fields;
        QString reason;
        const ExtReadResult read = readExtRequest(m_fd, &fields, &reason);
        if (read != ExtReadOk) {
            if (read == ExtReadClosed)
                qDebug("[ext] connection closed by extension");
            qWarning("failed to read request from shell extension: %s", qUtf8Printable(reason));
            break;
        }
        // nullopt only when the cache was busy; any other failure still gives a (possibly empty)
        // reply.
        const std::optional<QString> reply = handleRequest(fields);
        if (!reply) {
            qWarning("[ext] no turn at the daemon within %d ms; the connection ends unanswered",
                     ReposInfoCache::kTurnWaitMs);
            break;
        }
        if (writeExtReply(m_fd, reply->toUtf8(), &reason) < 0) {
            qWarning("failed to write response to shell extension: %s", qUtf8Printable(reason));
            break;
        }
    }
    // The extension sees the end now; the descriptor itself goes with the
    // object, on the GUI thread.
    ::shutdown(m_fd, SHUT_RDWR);
    qDebug("An extension client is disconnected");
}

std::optional<QString> ExtCommandsHandler::handleRequest(const QStringList &fields)
{
    const QString command = fields.value(0);
    const QStringList args = fields.mid(1);
    if (command == QLatin1String("list-repos"))
        return listRepos(args);
    if (command == QLatin1String("get-file-status"))
        return fileStatus(args);
    if (pathCommands().contains(command)) {
        // A wrong argument count, e.g. "lock-file" with two paths, emits nothing but is still
        // answered empty.
        if (args.size() == 1 && !pathCommand(command, args.first()))
            return std::nullopt;
        return QString();
    }
    qWarning("[ext] unknown request command: %s", qUtf8Printable(command));
    return QString();
}

std::optional<QString> ExtCommandsHandler::listRepos(const QStringList &args)
{
    quint64 timestamp = 0;
    // A missing or non-digit time stamp, e.g. "12a", is answered empty without asking the cache.
    if (args.isEmpty() || !parseExtTimestamp(args.first(), &timestamp))
        return QString();
    bool busy = false;
    const std::vector<LocalRepo> repos = m_context.cache->getReposInfo(timestamp, &busy);
    if (busy)
        return std::nullopt;
    // A second argument of any text (the extension sends "v1") asks for the
    // internal-link field.
    return extListReposRows(repos, args.size() >= 2, *m_context.owners);
}

std::optional<QString> ExtCommandsHandler::fileStatus(const QStringList &args)
{
    if (args.size() != 3 || args[0].size() != kRepoIdLength)
        return QString();
    QString status;
    bool busy = false;
    // Only the exact word "true" counts; "TRUE" or "1" is taken as false.
    if (!m_context.cache->getRepoFileStatus(args[0], args[1], args[2] == QLatin1String("true"),
                                            &status, &busy)) {
        if (busy)
            return std::nullopt;
        qWarning("failed to get file status for %s", qUtf8Printable(args[1]));
        return QString();
    }
    return status;
}

bool ExtCommandsHandler::pathCommand(const QString &command, const QString &localPath)
{
    // value() cannot fall back to the default here: handleRequest calls this only for a command
    // the table holds.
    const PathCommand kind = pathCommands().value(command);
    const QString path = normalizeExtPath(localPath);
    const QFileInfo info(path);
    // Returning true keeps the connection; the empty reply was already decided by handleRequest.
    if ((kind == ShareToUser || kind == ShareToGroup) && !isFolder(info)) {
        qWarning("attempted to share %s, which is not a folder", qUtf8Printable(path));
        return true;
    }
    // Only a folder is refused, so a path that does not exist still reaches the library lookup.
    if (kind == History && isFolder(info)) {
        qWarning("attempted to view history of %s, which is not a regular file",
                 qUtf8Printable(path));
        return true;
    }

    bool busy = false;
    const std::vector<LocalRepo> repos = m_context.cache->getReposInfo(0, &busy);
    if (busy)
        return false;
    QString inRepo;
    // The raw path is matched, not `path`: cleanPath would turn "/lib/../other/x" into "/other/x"
    // and could place it in another library, where the extension's rule puts it in none.
    const LocalRepo *repo = findRepoOfExtPath(repos, localPath, &inRepo);
    if (!repo)
        return true;
    const QString &id = repo->id;
    // Held across the emit so that a GUI-thread receiver, which takes this lock first, sees
    // everything this thread did before it.
    std::lock_guard<std::mutex> lock(extHandoffLock());
    switch (kind) {
    case ShareLink:
    case InternalLink:
        emit generateShareLink(id, inRepo, isRegularFile(info), kind == InternalLink);
        break;
    case Lock:
    case Unlock:
        emit lockFile(id, inRepo, kind == Lock);
        break;
    case ShareToUser:
    case ShareToGroup:
        emit privateShare(id, inRepo, kind == ShareToGroup);
        break;
    case History:
        // A library whose account is not valid gets no page, and the command ends without a
        // signal.
        if (repo->account.isValid()) {
            const QUrl page(QStringLiteral("/repo/file_revisions/%1/").arg(urlPathSegment(id)));
            emit openUrlWithAutoLogin(includeQueryParams(page, {{QStringLiteral("p"), inRepo}}));
        }
        break;
    case LockedBy:
        emit showLockedBy(id, inRepo);
        break;
    case UploadLink:
        emit getUploadLink(id, inRepo);
        break;
    }
    return true;
}
