/*
 * MainWindowDialogs: the dialogs the main window opens that belong to the
 * application shell or to later views: signing in a new account, the
 * default-library offer, an account's settings, the servers' status,
 * the download tasks, the sync errors and the download of a resync.
 *
 * The program's builder hands in AppletMainWindowDialogs
 * (applet-main-window-dialogs.h); tests hand in a fake that records what
 * was asked. Every call runs its dialog before it returns (modal) unless
 * said otherwise; `parent` may be null. This base class opens nothing and
 * answers "cancelled". GUI thread.
 */
#ifndef TV_CLIENT_MAIN_WINDOW_DIALOGS_H
#define TV_CLIENT_MAIN_WINDOW_DIALOGS_H

#include "account.h"

#include <QString>

#include <functional>

class QWidget;
class ServerRepo;

class MainWindowDialogs
{
public:
    virtual ~MainWindowDialogs() = default;

    // The sign-in dialog for a new account; true when it signed one in
    // (the account store then holds it as the current account).
    virtual bool runSignIn(QWidget *parent);
    // Offers to download the account's default library.
    virtual void offerDefaultLibrary(const Account &account, QWidget *parent);
    // The server address and e-mail of the account.
    virtual void editAccount(const Account &account, QWidget *parent);
    // The connection status of every account's server.
    virtual void showServerStatus(QWidget *parent);
    // The daemon's download tasks (not modal; one window, raised).
    virtual void showDownloadTasks();

    // Called by the download of a resync once the user accepted it and its
    // checks passed, right before the new download is handed to the
    // daemon: it stops syncing the old library and says whether the
    // download may go on (false: the download is dropped).
    using ResyncStep = std::function<void(std::function<void(bool proceed)> proceed)>;
    // Syncs `repo` again into its old `folder` with the download-library
    // dialog (merging with what is there; `resyncMode`: the dialog starts by
    // itself, no inputs). `unsyncOld` must run before the daemon gets the
    // new download; a cancelled dialog or a failed check never runs it, so
    // the library stays synced. True when the download was handed over.
    virtual bool runResyncDownload(const Account &account, const ServerRepo &repo,
                                   const QString &folder, bool resyncMode,
                                   const ResyncStep &unsyncOld, QWidget *parent);

    // The file sync errors (not modal; one window, raised).
    virtual void showSyncErrors();
};

#endif
