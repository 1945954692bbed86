/*
 * Opens each dialog the main window asks for modally, over the managers of the application
 * controller: sign-in with the controller's settings, the default-library offer, the editing of an
 * account and the servers' status. Only runSignIn reports an outcome, true when the user accepted
 * the dialog.
 */
#include "applet-main-window-dialogs.h"

#include "account-settings-dialog.h"
#include "applet-prompts.h"
#include "configurator.h"
#include "default-library-daemon.h"
#include "init-virtual-drive-dialog.h"
#include "login-dialog.h"
#include "lumivar-applet.h"
#include "modal-runner.h"
#include "rpc-daemon-access.h"
#include "server-status-dialog.h"
#include "server-status-service.h"

bool AppletMainWindowDialogs::runSignIn(QWidget *parent)
{
    AppletSignInSettings settings(m_applet->settingsManager());
    LoginDialog dialog(&settings, parent);
    return runModal(&dialog) == QDialog::Accepted;
}

void AppletMainWindowDialogs::offerDefaultLibrary(const Account &account, QWidget *parent)
{
    // The daemon access is made for this one call and lives on the stack, so it goes once the
    // offer's dialog has closed.
    RpcDefaultLibraryDaemon daemon;
    InitVirtualDriveDialog dialog(account, &daemon, m_applet->configurator()->worktreeDir(),
                                  parent);
    runModal(&dialog);
}

void AppletMainWindowDialogs::editAccount(const Account &account, QWidget *parent)
{
    AccountSettingsDialog dialog(account, m_applet->accountManager(), m_applet->daemonAccess(),
                                 parent);
    runModal(&dialog);
}

void AppletMainWindowDialogs::showServerStatus(QWidget *parent)
{
    ServerStatusDialog dialog(ServerStatusService::instance(), parent);
    runModal(&dialog);
}
