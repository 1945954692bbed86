/*
 * Runs the shell's dialogs for the main window over the applet's services. Most dialogs live on
 * the stack for a single modal run. Only the clone-tasks window is kept between calls, and
 * closeWindows, which the destructor also runs, destroys it. The resync download works only after
 * setDownloads has supplied its collaborators.
 */
#include "applet-main-window-dialogs.h"

#include "account-settings-dialog.h"
#include "applet-prompts.h"
#include "client-services.h"
#include "clone-tasks-dialog.h"
#include "configurator.h"
#include "daemon-service.h"
#include "download-repo-dialog.h"
#include "init-virtual-drive-dialog.h"
#include "login-dialog.h"
#include "lumivar-applet.h"
#include "modal-runner.h"
#include "server-status-dialog.h"
#include "server-status-service.h"

AppletMainWindowDialogs::AppletMainWindowDialogs(LumivarApplet *applet,
                                                 std::function<void()> showSyncErrors)
    : m_applet(applet), m_showSyncErrors(std::move(showSyncErrors))
{ }

AppletMainWindowDialogs::~AppletMainWindowDialogs()
{
    // The destructor closes the kept window itself, so it goes with this object even when
    // closeWindows was never called.
    closeWindows();
}

void AppletMainWindowDialogs::closeWindows()
{
    m_cloneTasks.reset();
}

void AppletMainWindowDialogs::showDownloadTasks()
{
    // The window is made on the first call only; later calls reuse it and just refresh it.
    if (!m_cloneTasks)
        m_cloneTasks = std::make_unique<CloneTasksDialog>(m_applet->services().daemonService());
    // The list is refreshed before showing, so a reopened window does not show stale tasks.
    m_cloneTasks->updateTasks();
    m_cloneTasks->show();
    // raise and activateWindow bring an already open window to the front.
    m_cloneTasks->raise();
    m_cloneTasks->activateWindow();
}

void AppletMainWindowDialogs::showSyncErrors()
{
    // With no callback given, nothing is shown.
    if (m_showSyncErrors)
        m_showSyncErrors();
}

bool AppletMainWindowDialogs::runResyncDownload(const Account &account, const ServerRepo &repo,
                                                const QString &folder, bool resyncMode,
                                                const ResyncStep &unsyncOld, QWidget *parent)
{
    // Until setDownloads has been called, a resync is refused and reports false, the same as a
    // cancelled dialog.
    if (!m_downloads)
        return false;
    DownloadRepoDialog dialog(account, repo, QString(), *m_downloads, parent);
    dialog.setMergeWithExisting(folder);
    // Encrypted libraries never get resync mode, whatever resyncMode says.
    if (resyncMode && !repo.encrypted)
        dialog.setResyncMode();
    // unsyncOld is handed to the dialog to run before the download begins.
    dialog.setBeforeDownload(unsyncOld);
    // Only an accepted dialog counts as done; rejecting or closing it gives false.
    return runModal(&dialog) == QDialog::Accepted;
}

bool AppletMainWindowDialogs::runSignIn(QWidget *parent)
{
    // The settings adapter lives only for this dialog's run.
    AppletSignInSettings settings(m_applet->services().settingsManager());
    LoginDialog dialog(&settings, m_applet->services().accountManager(), parent);
    return runModal(&dialog) == QDialog::Accepted;
}

void AppletMainWindowDialogs::offerDefaultLibrary(const Account &account, QWidget *parent)
{
    InitVirtualDriveDialog dialog(account, m_applet->services().daemonService(),
                                  m_applet->services().configurator()->worktreeDir(), parent);
    runModal(&dialog);
}

void AppletMainWindowDialogs::editAccount(const Account &account, QWidget *parent)
{
    AccountSettingsDialog dialog(account, m_applet->services().accountManager(),
                                 m_applet->services().daemonService()->libraries(), parent);
    runModal(&dialog);
}

void AppletMainWindowDialogs::showServerStatus(QWidget *parent)
{
    ServerStatusDialog dialog(m_applet->services().serverStatus(), parent);
    runModal(&dialog);
}
