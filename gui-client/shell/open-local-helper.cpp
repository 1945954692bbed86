#include "open-local-helper.h"

#include "lumivar-applet-rpc-server.h"
#include "path-containment.h"
#include "repo-service.h"

#include <QDesktopServices>
#include <QUrlQuery>
#include <QUuid>

#include <chrono>
#include <future>
#include <memory>
#include <thread>

namespace {

const char kScheme[] = "tindervale";
const char kOpenFileCommand[] = "openfile";
const int kRepoIdLength = 36;

bool isLibraryId(const QString &id)
{
    return id.size() == kRepoIdLength && !QUuid::fromString(id).isNull();
}

} // namespace

OpenLocalHelper::OpenLocalHelper()
{
    QDesktopServices::setUrlHandler(QLatin1String(kScheme), this, "openLocalFile");
}

OpenLocalHelper *OpenLocalHelper::instance()
{
    // Never deleted: it stays the scheme's handler until the process ends.
    static OpenLocalHelper *helper = new OpenLocalHelper;
    return helper;
}

QUrl OpenLocalHelper::makeOpenLocalFileUrl(const QString &repoId, const QString &path)
{
    QUrl url;
    url.setScheme(QLatin1String(kScheme));
    url.setHost(QLatin1String(kOpenFileCommand), QUrl::DecodedMode);
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("repo_id"), repoId);
    query.addQueryItem(QStringLiteral("path"), path);
    url.setQuery(query);
    return url;
}

QString OpenLocalHelper::normalizedLinkPath(const QString &path)
{
    if (hasParentReference(path))
        return QString();
    QStringList parts;
    for (const QString &part : path.split(QLatin1Char('/'), Qt::SkipEmptyParts))
        if (part != QLatin1String("."))
            parts.append(part);
    if (parts.isEmpty())
        return QStringLiteral(".");
    QString normalized = parts.join(QLatin1Char('/'));
    if (path.endsWith(QLatin1Char('/')))
        normalized.append(QLatin1Char('/'));
    return normalized;
}

bool OpenLocalHelper::openLocalFile(const QUrl &url)
{
    if (url.scheme() != QLatin1String(kScheme)) {
        qWarning("[OpenLocalHelper] unknown scheme %s\n", qUtf8Printable(url.scheme()));
        return false;
    }
    const QString command = url.host(QUrl::FullyDecoded);
    if (command != QLatin1String(kOpenFileCommand)) {
        qWarning("[OpenLocalHelper] unknown command %s\n", qUtf8Printable(command));
        return false;
    }
    const QUrlQuery query(url);
    const QString repoId = query.queryItemValue(QStringLiteral("repo_id"), QUrl::FullyDecoded);
    const QString path = query.queryItemValue(QStringLiteral("path"), QUrl::FullyDecoded);
    if (!isLibraryId(repoId)) {
        qWarning("[OpenLocalHelper] invalid repo_id %s\n", qUtf8Printable(repoId));
        return false;
    }
    const QString normalized = normalizedLinkPath(path);
    if (normalized.isEmpty()) {
        qWarning("[OpenLocalHelper] invalid path %s\n", qUtf8Printable(path));
        return false;
    }
    qDebug("[OpenLocalHelper] open local file: repo %s, path %s\n", qUtf8Printable(repoId),
           qUtf8Printable(normalized));
    // The library's folder is the root of what may open; a folder path
    // opens the folder.
    if (normalized == QLatin1String("."))
        RepoService::instance()->openFolder(repoId, normalized);
    else
        RepoService::instance()->openLocalFile(repoId, normalized, nullptr);
    return true;
}

bool OpenLocalHelper::openUrlFromCommandLine(const QString &url)
{
    auto client = LumivarAppletRpcServer::getClient();
    if (client->connect()) {
        client->sendOpenLumivarUrlCommand(QUrl(url, QUrl::TolerantMode));
        return true;
    }
    setPendingUrl(url);
    return false;
}

bool OpenLocalHelper::activateRunningInstance(int timeoutMs)
{
    auto answered = std::make_shared<std::promise<bool>>();
    std::future<bool> answer = answered->get_future();
    std::thread([answered] {
        auto client = LumivarAppletRpcServer::getClient();
        answered->set_value(client->connect() && client->sendActivateCommand());
    }).detach();
    return answer.wait_for(std::chrono::milliseconds(timeoutMs)) == std::future_status::ready
           && answer.get();
}

void OpenLocalHelper::setPendingUrl(const QString &url)
{
    m_pendingUrl = url;
}

void OpenLocalHelper::openPendingUrl()
{
    if (m_pendingUrl.isEmpty())
        return;
    const QUrl url(m_pendingUrl, QUrl::TolerantMode);
    // Forgotten first: whatever opening does, the link is tried once.
    m_pendingUrl = QString();
    openLocalFile(url);
}
