/*
 * Builds, receives and forwards the client's open-file links. The constructor registers the object
 * as the scheme's URL handler, so QDesktopServices delivers links to openLocalFile. Each link must
 * pass parseOpenFileLink before the repository service opens a file, or the folder when the path
 * is ".". A second process uses the static calls to reach a running client over its RPC client. A
 * link that finds no running client is kept in m_pendingUrl until openPendingUrl runs it once.
 */
#include "open-local-helper.h"

#include "lumivar-applet-rpc-server.h"
#include "open-file-link.h"
#include "repo-service.h"

#include <QDesktopServices>
#include <QUrlQuery>

#include <chrono>
#include <future>
#include <memory>
#include <thread>

namespace {

const char kScheme[] = "tindervale";
const char kOpenFileCommand[] = "openfile";

} // namespace

OpenLocalHelper::OpenLocalHelper(RepoService *repos, QObject *parent)
    : QObject(parent), m_repos(repos)
{
    // Qt invokes the handler by method name with the QUrl, so openLocalFile must stay a slot with
    // that signature.
    QDesktopServices::setUrlHandler(QLatin1String(kScheme), this, "openLocalFile");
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

bool OpenLocalHelper::openLocalFile(const QUrl &url)
{
    OpenFileLink link;
    QString reason;
    if (!parseOpenFileLink(url, &link, &reason)) {
        qWarning("[OpenLocalHelper] %s\n", qUtf8Printable(reason));
        return false;
    }
    qDebug("[OpenLocalHelper] open local file: repo %s, path %s\n", qUtf8Printable(link.repoId),
           qUtf8Printable(link.path));
    // The library's folder is the root of what may open; a folder path
    // opens the folder.
    if (link.path == QLatin1String("."))
        m_repos->openFolder(link.repoId, link.path);
    else
        m_repos->openLocalFile(link.repoId, link.path, nullptr);
    return true;
}

bool OpenLocalHelper::sendUrlToRunningInstance(const QString &url)
{
    auto client = LumivarAppletRpcServer::getClient();
    if (!client->connect())
        return false;
    client->sendOpenLumivarUrlCommand(QUrl(url, QUrl::TolerantMode));
    return true;
}

bool OpenLocalHelper::activateRunningInstance(int timeoutMs)
{
    // The promise is shared with the detached thread, so it stays alive when the wait times out
    // and this function returns first.
    auto answered = std::make_shared<std::promise<bool>>();
    std::future<bool> answer = answered->get_future();
    std::thread([answered] {
        auto client = LumivarAppletRpcServer::getClient();
        answered->set_value(client->connect() && client->sendActivateCommand());
    }).detach();
    // On timeout the answer is false at once; the thread goes on by itself and its late value is
    // never read.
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
