/*
 * MainWindowDialogs: the dialogs the main window opens that belong to the
 * application shell or to later views: signing in a new account, the
 * default-library offer, an account's settings, the servers' status,
 * creating a library from a folder, the download tasks and the sync
 * errors.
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

class QWidget;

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
    // A new library made from the local folder `path`, for the account
    // (not modal).
    virtual void createLibraryFromFolder(const Account &account, const QString &path,
                                         QWidget *parent);
    // The daemon's download tasks (not modal; one window, raised).
    virtual void showDownloadTasks();
    // The file sync errors (not modal; one window, raised).
    virtual void showSyncErrors();
};

#endif
