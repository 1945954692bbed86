/*
 * LumivarExtensionHandler: the file-manager extension's service in the
 * client. It starts and stops the extension pipe (ext-connection-listener.h)
 * and carries out, on the GUI thread, the menu commands the extension sends:
 * share link, internal link, lock and unlock, share to users or groups,
 * history, who holds a lock, upload link.
 *
 * The application root builds one over the library-info cache, the daemon
 * service, the account store, the repository service, what shows the
 * outcomes and what opens server pages signed in, and passes daemon
 * restarts on to the cache; the controller starts it once the daemon is
 * ready and stops it when it goes:
 *
 *     LumivarExtensionHandler ext(&cache, &daemonService, &accounts, &repos, &appletActions,
 *                                 &autoLogin);
 *     ext.followDaemonRestarts(&daemonManager);
 *     ext.start();                        // end of the daemon-ready start
 *     ...
 *     ext.stop();                         // when the controller is destroyed
 *
 * start makes the pipe, connects the cache's RPC client and follows the
 * repository service's server library list (for the private-share word of
 * the library rows). stop tells the file manager to redraw every overlay
 * (the shell's association-changed notification), ends the pipe and waits
 * for its threads; without a start it does nothing.
 *
 * Each command arrives as a signal of the listener, queued to the GUI
 * thread, and runs one of the slots below. A slot first asks the daemon
 * service for the library (its folder, name, server and e-mail) and the
 * account store for the account that owns it (accountForRepo), and does
 * nothing more when there is none with a token, also when the daemon does
 * not answer: nothing waits for it. The outcome of each web request is
 * handed to the ExtensionActions (extension-actions.h; without one nothing
 * shows): the link dialogs, the sharing dialog, and warning or information
 * boxes with the reason of a failure. A successful lock or unlock is also
 * told to the daemon, and once it answered the file manager redraws that
 * file's overlay. Request objects are deleted once they have reported.
 */
#ifndef TV_CLIENT_LUMIVAR_EXTENSION_HANDLER_H
#define TV_CLIENT_LUMIVAR_EXTENSION_HANDLER_H

#include "api-error.h"
#include "collaborator.h"
#include "extension-actions.h"
#include "server-repo-owners.h"

#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

class AccountManager;
class AutoLoginService;
class DaemonManager;
class DaemonService;
struct DaemonRepo;
class RepoService;
class ExtConnectionListenerThread;
class ReposInfoCache;

class LumivarExtensionHandler : public QObject
{
    Q_OBJECT

public:
    // All must outlive the handler. Without a daemon service or an account
    // store (null) no command finds its account; without a repository
    // service no server library has an owner; without actions nothing
    // shows; without `autoLogin` no server page opens.
    LumivarExtensionHandler(ReposInfoCache *cache, DaemonService *daemon, AccountManager *accounts,
                            RepoService *repos, ExtensionActions *actions,
                            AutoLoginService *autoLogin, QObject *parent = nullptr);
    // Stops the pipe's threads.
    ~LumivarExtensionHandler() override;

    void start();
    void stop();
    bool isStarted() const { return m_started; }

    // After each daemonRestarted of `daemon` the library cache connects
    // anew (ReposInfoCache::onDaemonRestarted).
    void followDaemonRestarts(DaemonManager *daemon);

    // The pipe, whose request signals run the slots below.
    ExtConnectionListenerThread *listener() const { return m_listener.get(); }
    // Owners of the server's libraries, as the connection threads read
    // them; start fills it from the repository service.
    ServerRepoOwners *serverRepoOwners() { return &m_owners; }

public slots:
    // A share link (`internal` false: GetSharedLinkRequest with the path
    // percent-encoded) or an internal link (GetSmartLinkRequest; a folder's
    // path ends in '/').
    void generateShareLink(const QString &repoId, const QString &path, bool isFile, bool internal);
    // LockFileRequest; on success the daemon marks the file's lock state.
    void lockFile(const QString &repoId, const QString &path, bool lock);
    // The sharing dialog, with the library's name from the daemon.
    void privateShare(const QString &repoId, const QString &path, bool toGroup);
    // The page on the current account's server, signed in where the server
    // allows it.
    void openUrlWithAutoLogin(const QUrl &url);
    // GetFileLockInfoRequest; the holder in an information box.
    void showLockedBy(const QString &repoId, const QString &path);
    // GetUploadLinkRequest for "/" + the path.
    void getUploadLink(const QString &repoId, const QString &path);

private:
    void onShareLinkGenerated(const QString &link, const QString &repoId,
                              const QString &encodedPath);
    void onGetSharedLinkFailed(const ApiError &error);
    void onGetSmartLinkSuccess(const QString &smartLink, const QString &protocolLink);
    void onGetSmartLinkFailed(const ApiError &error);
    // Runs `step` with the library `repoId` and its account, once the
    // daemon answered (empty ones when it did not, or without a service).
    using LibraryStep = std::function<void(const Account &, const DaemonRepo &)>;
    void withLibrary(const QString &repoId, LibraryStep step);
    void onLockFileSuccess(const QString &repoId, const QString &worktree, const QString &path,
                           bool lock);
    void onLockFileFailed(const ApiError &error, bool lock);
    void onGetUploadLinkSuccess(const QString &link);
    void onGetUploadLinkFailed(const ApiError &error);
    void onGetFileLockInfoSuccess(bool found, const QString &owner, const QString &path);
    void onGetFileLockInfoFailed(const ApiError &error, const QString &path);

    ReposInfoCache *m_cache;
    DaemonService *m_daemon;
    AccountManager *m_accounts;
    RepoService *m_repos;
    Collaborator<ExtensionActions> m_actions;
    AutoLoginService *m_autoLogin;
    ServerRepoOwners m_owners;
    std::unique_ptr<ExtConnectionListenerThread> m_listener;
    bool m_started = false;
};

// The reason shown when a link request failed, by the HTTP status of
// `error` and the kind of link ("shared link", "upload link", "internal
// link"); "unknown error" for errors that are not HTTP errors.
QString linkRequestErrorText(const ApiError &error, const QString &kind);

#endif
