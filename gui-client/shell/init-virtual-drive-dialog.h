/*
 * InitVirtualDriveDialog: offers a newly signed-in user to sync the
 * account's default library (the one the server keeps as the account's
 * default) to this computer.
 *
 * On "Yes" it asks the server for the default library, has the server make
 * one when there is none, and, unless the daemon already syncs it, fetches
 * its download information and hands the download to the daemon (into the
 * default worktree folder). It then follows the download until the daemon
 * reports it done, failed or canceled, and offers to open the local folder.
 * Whether the daemon syncs the library, and its folder once the download
 * is done, it asks the daemon itself (never the service's read model, whose
 * list may predate the daemon taking the library or the download's end).
 * The daemon is asked through the DaemonService its builder hands in,
 * never waited for; the download is followed through the service's
 * download tasks (every 2000 ms while the dialog watches).
 *
 *     // the controller's first-run check: modeless, kept alive (below)
 *     auto *dialog = new InitVirtualDriveDialog(account, daemonService, worktreeDir);
 *     connect(dialog, &QDialog::finished, dialog, [dialog] {
 *         if (!dialog->isAtWork()) dialog->deleteLater(); });
 *     connect(dialog, &InitVirtualDriveDialog::ended, dialog, [dialog] {
 *         if (!dialog->isVisible()) dialog->deleteLater(); });
 *     dialog->show();
 *     // the account view after the first sign-in: modal
 *     InitVirtualDriveDialog dialog(account, daemonService, worktreeDir, mainWindow);
 *     runModal(&dialog);          // the result means nothing
 *
 * Stages and their buttons: the offer ("Yes", "Skip"); checking, creating
 * or fetching the download information (none); downloading ("Run in
 * Background", which hides the dialog; it comes back by itself when the
 * download ends); done ("Open", "Finish"); failed ("Finish", which
 * rejects). Every failure (a web request, the daemon refusing the download,
 * the task ending in error or canceled) is shown as the status text with
 * only "Finish" left. A server without the default-library call (404)
 * reads "Failed to create default library: The server version must be 2.1
 * or higher to support this.", whichever of the two requests got it.
 *
 * Closing the dialog (its window, Escape) rejects it, which only hides it:
 * at work it goes on, as after "Run in Background", and comes back when
 * the download ends. isAtWork and ended tell a modeless owner when the
 * user has heard all it has to say: once it is closed while not at work,
 * or reaches its end hidden. The modal caller destroys it when exec
 * returns.
 * Requests belong to the dialog until they report, so destroying it drops
 * what is in flight; the daemon's download goes on without it. A daemon
 * that does not answer in time counts as one that is not running: the
 * library is taken as not synced, and its download fails with "the sync
 * daemon is not running". GUI thread only.
 */
#ifndef TV_CLIENT_INIT_VIRTUAL_DRIVE_DIALOG_H
#define TV_CLIENT_INIT_VIRTUAL_DRIVE_DIALOG_H

#include "account.h"

#include <QDialog>
#include <QString>

#include <memory>

class ApiError;
class DaemonService;
class RepoDownloadInfo;

namespace Ui {
class InitVirtualDriveDialog;
}

class InitVirtualDriveDialog : public QDialog
{
    Q_OBJECT

public:
    static constexpr int kWatchIntervalMs = 2000;

    // The offer for `account`'s default library. Every daemon question goes
    // through `daemon`, which must outlive the dialog; libraries are
    // downloaded into `worktreeDir`.
    InitVirtualDriveDialog(const Account &account, DaemonService *daemon,
                           const QString &worktreeDir, QWidget *parent = nullptr);
    ~InitVirtualDriveDialog() override;

    // True from "Yes" until the dialog reaches its end (the library
    // downloaded or found synced, or a failure shown): closed meanwhile, it
    // still has news for the user.
    bool isAtWork() const { return m_atWork; }

signals:
    /** Emitted when the dialog reaches its end: the library downloaded or
     *  found synced here ("Open", "Finish"), or a failure shown ("Finish"). */
    void ended();

public slots:
    // "Yes": asks the server for the default library.
    void start();
    // "Skip": rejects at once, nothing sent.
    void onCancel();
    // "Open": opens the library's local folder and accepts.
    void openVirtualDisk();

private slots:
    void onGetDefaultRepoSuccess(bool exists, const QString &repoId);
    void onGetDefaultRepoFailure(const ApiError &error);
    void onCreateDefaultRepoSuccess(const QString &repoId);
    void onCreateDefaultRepoFailure(const ApiError &error);
    void onDownloadRepoSuccess(const RepoDownloadInfo &info);
    void onDownloadRepoFailure(const ApiError &error);
    void onLocalRepoFound(bool synced, const QString &worktree);
    void onDownloadStarted();
    void onDownloadRefused(const QString &error);
    void onDownloadFinished(const QString &worktree);
    void onDownloadFailed(const QString &errorText);
    void onDownloadCanceled();
    // The service's download tasks changed: the watched one may have ended.
    void onCloneTasksChanged();

private:
    void getDefaultRepo();
    void createDefaultRepo();
    void startDownload(const QString &repoId);
    void finish();
    void fail(const QString &message);
    // The failure text of the get and create requests.
    void failDefaultRepoRequest(const QString &what, const ApiError &error);
    void setStatusText(const QString &text);
    void setStatusIcon(const QString &path);
    void ensureVisible();
    // The end stage's buttons are up: nothing more to follow.
    void reachEnd();

    void stopWatching();

    std::unique_ptr<Ui::InitVirtualDriveDialog> m_ui;
    Account m_account;
    DaemonService *m_daemon;
    bool m_atWork = false;
    // Following the download.
    bool m_watching = false;
    QString m_worktreeDir;
    QString m_repoId;
    QString m_localPath;
};

#endif
