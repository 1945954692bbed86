/*
 * Carries out the file-manager extension's commands on the GUI thread and shows what the server
 * answered. Each public slot first runs withLibrary, which asks the daemon service for the library
 * and the account store for its owner. It then builds one web request and hands it to sendRequest,
 * whose success and failure callbacks end in an ExtensionActions dialog or box. start and stop,
 * guarded by m_started, switch the listener pipe on and off. While started, m_owners follows the
 * repository service's library list, and the listener's connection threads read it.
 */
#include "lumivar-extension-handler.h"

#include "account-manager.h"
#include "auto-login-service.h"
#include "daemon-manager.h"
#include "daemon-service.h"
#include "dirent-requests.h"
#include "ext-connection-listener.h"
#include "extension-actions.h"
#include "lock-file-request.h"
#include "paths.h"
#include "repo-service.h"
#include "repos-info-cache.h"
#include "request-lifetime.h"
#include "share-link-requests.h"

#include <platform/shell-notify.h>

#include <QDir>

namespace {

// Sends a request of `context`, its outcome going to two callbacks.
template<typename Request, typename SuccessSignal, typename OnSuccess, typename OnFailure>
void sendRequest(Request *request, SuccessSignal successSignal, QObject *context,
                 OnSuccess onSuccess, OnFailure onFailure)
{
    // Both connections use `context` as their receiver. Each callback therefore runs in the
    // context's thread, and Qt drops it if the context is destroyed before the request reports.
    keepWhileRunning(request, context);
    // The lambda passes on whatever arguments the success signal carries, so this one template
    // serves success signals of any signature.
    QObject::connect(request, successSignal, context,
                     [onSuccess](auto &&...args) { onSuccess(args...); });
    QObject::connect(request, &LumivarApiRequest::failed, context,
                     [onFailure](const ApiError &error) { onFailure(error); });
    // The request is sent only after both outcomes are connected, so no answer can arrive
    // unobserved.
    request->send();
}

} // namespace

// The listener gets the cache and a pointer to m_owners. m_owners is declared before m_listener,
// so it is built first and destroyed after the listener.
LumivarExtensionHandler::LumivarExtensionHandler(ReposInfoCache *cache, DaemonService *daemon,
                                                 AccountManager *accounts, RepoService *repos,
                                                 ExtensionActions *actions,
                                                 AutoLoginService *autoLogin, QObject *parent)
    : QObject(parent),
      m_cache(cache),
      m_daemon(daemon),
      m_accounts(accounts),
      m_repos(repos),
      m_autoLogin(autoLogin),
      m_listener(std::make_unique<ExtConnectionListenerThread>(ExtServiceContext{cache, &m_owners}))
{
    m_actions.set(actions);
    // Routes the listener's command signals to this handler's slots.
    connectExtRequests(m_listener.get(), this);
}

LumivarExtensionHandler::~LumivarExtensionHandler()
{
    // Runs even after stop(), so the pipe's threads are always ended before the members they read
    // are destroyed.
    m_listener->stopListening();
}

void LumivarExtensionHandler::withLibrary(const QString &repoId, LibraryStep step)
{
    // Without either service the step runs at once with an empty account, so every slot's isValid
    // check returns early.
    if (!m_daemon || !m_accounts) {
        step(Account(), DaemonRepo());
        return;
    }
    // The answer is delivered with `this` as context. A handler destroyed before the daemon
    // replies never runs `step`.
    m_daemon->libraries()->findSyncedRepo(
            repoId, this, [this, step = std::move(step)](const DaemonReply<DaemonRepo> &r) {
                // No answer: no library, and so no account.
                step(m_accounts->accountForRepo(r.value), r.value);
            });
}

void LumivarExtensionHandler::followDaemonRestarts(DaemonManager *daemon)
{
    // The receiver is the cache, so this connection lasts as long as both the manager and the
    // cache.
    connect(daemon, &DaemonManager::daemonRestarted, m_cache, &ReposInfoCache::onDaemonRestarted);
}

void LumivarExtensionHandler::start()
{
    if (m_started)
        return;
    if (m_repos) {
        // The list is filled before the listener starts, so the first connection thread already
        // sees owners. After that, each successful refresh replaces it.
        m_owners.replace(m_repos->serverRepos());
        connect(m_repos, &RepoService::refreshSuccess, this,
                [this](const std::vector<ServerRepo> &list) { m_owners.replace(list); });
    }
    m_listener->startListening();
    m_cache->start();
    m_started = true;
}

void LumivarExtensionHandler::stop()
{
    if (!m_started)
        return;
    // Sent before the pipe closes, so the file manager redraws its overlays.
    platform::shell_notify_assoc_changed();
    // The listener would otherwise outlive the objects it serves from.
    m_listener->stopListening();
    // start connects again each time it runs. Without this disconnect, a stop followed by a start
    // would replace m_owners twice per refresh.
    if (m_repos)
        disconnect(m_repos, &RepoService::refreshSuccess, this, nullptr);
    m_started = false;
}

void LumivarExtensionHandler::generateShareLink(const QString &repoId, const QString &path,
                                                bool isFile, bool internal)
{
    withLibrary(repoId,
                [this, repoId, path, isFile, internal](const Account &account, const DaemonRepo &) {
                    if (!account.isValid())
                        return;
                    if (internal) {
                        QString linkPath = path;
                        // Internal links to folders need a trailing slash: "/docs" becomes
                        // "/docs/", while "/docs/" and file paths stay as they are.
                        if (!isFile && !linkPath.endsWith(QLatin1Char('/')))
                            linkPath += QLatin1Char('/');
                        sendRequest(
                                new GetSmartLinkRequest(account, repoId, linkPath, !isFile),
                                &GetSmartLinkRequest::success, this,
                                [this](const QString &smart, const QString &protocol) {
                                    onGetSmartLinkSuccess(smart, protocol);
                                },
                                [this](const ApiError &error) { onGetSmartLinkFailed(error); });
                        return;
                    }
                    // Every byte but the unreserved characters encoded, '/' included.
                    const QString encoded = QString::fromLatin1(path.toUtf8().toPercentEncoding());
                    // Percent-encoding turns "/a b/c" into "%2Fa%20b%2Fc". The encoded form is
                    // also what the dialog receives.
                    sendRequest(
                            new GetSharedLinkRequest(account, repoId, encoded),
                            &GetSharedLinkRequest::success, this,
                            [this, repoId, encoded](const QString &link) {
                                onShareLinkGenerated(link, repoId, encoded);
                            },
                            [this](const ApiError &error) { onGetSharedLinkFailed(error); });
                });
}

void LumivarExtensionHandler::onShareLinkGenerated(const QString &link, const QString &repoId,
                                                   const QString &encodedPath)
{
    m_actions->showSharedLinkDialog(link, repoId, encodedPath);
}

void LumivarExtensionHandler::onGetSharedLinkFailed(const ApiError &error)
{
    m_actions->showWarningBox(
            tr("failed to get share link: %1")
                    .arg(linkRequestErrorText(error, QStringLiteral("shared link"))));
}

void LumivarExtensionHandler::onGetSmartLinkSuccess(const QString &smartLink,
                                                    const QString &protocolLink)
{
    m_actions->showInternalLinkDialog(smartLink, protocolLink);
}

void LumivarExtensionHandler::onGetSmartLinkFailed(const ApiError &error)
{
    m_actions->showWarningBox(
            tr("Failed to get internal link: %1")
                    .arg(linkRequestErrorText(error, QStringLiteral("internal link"))));
}

void LumivarExtensionHandler::lockFile(const QString &repoId, const QString &path, bool lock)
{
    withLibrary(repoId, [this, repoId, path, lock](const Account &account, const DaemonRepo &repo) {
        if (!account.isValid())
            return;
        // Copied out, because the success callback runs after this step returns and `repo` is no
        // longer available then.
        const QString worktree = repo.worktree;
        sendRequest(
                new LockFileRequest(account, repoId, path, lock), &LockFileRequest::success, this,
                [this, repoId, worktree, path, lock](const QString &) {
                    onLockFileSuccess(repoId, worktree, path, lock);
                },
                [this, lock](const ApiError &error) { onLockFileFailed(error, lock); });
    });
}

void LumivarExtensionHandler::onLockFileSuccess(const QString &repoId, const QString &worktree,
                                                const QString &path, bool lock)
{
    // This is reached only with a valid account, which withLibrary gives only when m_daemon is
    // set.
    m_daemon->markFileLockState(repoId, path, lock, this, [worktree, path](const DaemonAnswer &) {
        // Once the daemon holds the mark, the file manager asks again for
        // the file's overlay.
        const QString localPath = QDir::toNativeSeparators(pathJoin(worktree, path.mid(1)));
        // mid(1) drops the path's leading '/' before joining. With worktree "C:/Lib" and path
        // "/a/b.txt", the result is "C:/Lib/a/b.txt", with native separators.
        platform::shell_notify_attributes(localPath.toUtf8().toStdString());
    });
}

void LumivarExtensionHandler::onLockFileFailed(const ApiError &error, bool lock)
{
    // Unlike the link failures, this shows the error's own text rather than linkRequestErrorText.
    m_actions->showWarningBox(QStringLiteral("%1: %2").arg(
            lock ? tr("Failed to lock file") : tr("Failed to unlock file"), error.toString()));
}

void LumivarExtensionHandler::privateShare(const QString &repoId, const QString &path, bool toGroup)
{
    withLibrary(repoId,
                [this, repoId, path, toGroup](const Account &account, const DaemonRepo &repo) {
                    if (!account.isValid()) {
                        qWarning("no account found for repo %12s", qUtf8Printable(repoId));
                        return;
                    }
                    m_actions->showPrivateShareDialog(account, repoId, repo.name, path, toGroup);
                });
}

void LumivarExtensionHandler::openUrlWithAutoLogin(const QUrl &url)
{
    if (m_autoLogin)
        m_autoLogin->startAutoLogin(url.toString(QUrl::FullyEncoded));
}

void LumivarExtensionHandler::getUploadLink(const QString &repoId, const QString &path)
{
    withLibrary(repoId, [this, repoId, path](const Account &account, const DaemonRepo &) {
        if (!account.isValid())
            return;
        sendRequest(
                new GetUploadLinkRequest(account, repoId, QLatin1Char('/') + path),
                &GetUploadLinkRequest::success, this,
                [this](const QString &link) { onGetUploadLinkSuccess(link); },
                [this](const ApiError &error) { onGetUploadLinkFailed(error); });
    });
}

void LumivarExtensionHandler::onGetUploadLinkSuccess(const QString &link)
{
    m_actions->showUploadLinkDialog(link);
}

void LumivarExtensionHandler::onGetUploadLinkFailed(const ApiError &error)
{
    m_actions->showInformationBox(
            tr("Failed to get upload link: %1")
                    .arg(linkRequestErrorText(error, QStringLiteral("upload link"))));
}

void LumivarExtensionHandler::showLockedBy(const QString &repoId, const QString &path)
{
    withLibrary(repoId, [this, repoId, path](const Account &account, const DaemonRepo &) {
        if (!account.isValid())
            return;
        const QString filePath = QLatin1Char('/') + path;
        sendRequest(
                new GetFileLockInfoRequest(account, repoId, filePath),
                &GetFileLockInfoRequest::success, this,
                [this, filePath](bool found, const QString &owner) {
                    onGetFileLockInfoSuccess(found, owner, filePath);
                },
                [this, filePath](const ApiError &error) {
                    onGetFileLockInfoFailed(error, filePath);
                });
    });
}

void LumivarExtensionHandler::onGetFileLockInfoSuccess(bool found, const QString &owner,
                                                       const QString &path)
{
    const QString name = getBaseName(path);
    // found false shows the same text as a failed request.
    if (found)
        m_actions->showInformationBox(tr("File \"%1\" is locked by %2").arg(name, owner));
    else
        m_actions->showInformationBox(
                tr("Failed to get lock information for file \"%1\"").arg(name));
}

void LumivarExtensionHandler::onGetFileLockInfoFailed(const ApiError &, const QString &path)
{
    m_actions->showInformationBox(
            tr("Failed to get lock information for file \"%1\"").arg(getBaseName(path)));
}

QString linkRequestErrorText(const ApiError &error, const QString &kind)
{
    // Only HTTP errors are mapped by status. For example, a 404 gives "the file or folder or
    // library could not be found.".
    if (error.type() != ApiError::Http)
        return QObject::tr("unknown error");
    switch (error.httpErrorCode()) {
    case 400:
        return QObject::tr("path or repo_id invalid.");
    case 403:
        if (kind == QLatin1String("shared link"))
            return QObject::tr("no permissions to create a shared link");
        if (kind == QLatin1String("upload link"))
            return QObject::tr("no permissions to create a upload link");
        if (kind == QLatin1String("internal link"))
            return QObject::tr("no permissions to create an internal link");
        // A 403 with any other `kind` yields an empty reason, so the box ends after the colon.
        return QString();
    case 404:
        return QObject::tr("the file or folder or library could not be found.");
    case 500:
        return QObject::tr("internal Server Error");
    default:
        return QObject::tr("unknown error");
    }
}
