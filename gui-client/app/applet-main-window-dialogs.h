/*
 * AppletMainWindowDialogs: the MainWindowDialogs of the program, over the
 * application controller: the sign-in dialog, the default-library offer,
 * the account settings and the servers' status dialogs of the shell, the
 * download tasks window (made on first use, kept, polling from then on),
 * the sync errors window, which its builder opens (`showSyncErrors`), and
 * the download-library dialog of a resync.
 *
 *     AppletMainWindowDialogs dialogs(applet, [this] { showSyncErrorsDialog(); });
 *
 * Every dialog runs through runModal (shell/modal-runner.h). GUI thread;
 * the controller must outlive this object.
 */
#ifndef TV_CLIENT_APPLET_MAIN_WINDOW_DIALOGS_H
#define TV_CLIENT_APPLET_MAIN_WINDOW_DIALOGS_H

#include "main-window-dialogs.h"

#include <functional>
#include <memory>

class CloneTasksDialog;
class LumivarApplet;
struct DownloadRepoCollaborators;

class AppletMainWindowDialogs : public MainWindowDialogs
{
public:
    explicit AppletMainWindowDialogs(LumivarApplet *applet,
                                     std::function<void()> showSyncErrors = {});
    ~AppletMainWindowDialogs() override;

    bool runSignIn(QWidget *parent) override;
    void offerDefaultLibrary(const Account &account, QWidget *parent) override;
    void editAccount(const Account &account, QWidget *parent) override;
    void showServerStatus(QWidget *parent) override;
    void showDownloadTasks() override;
    void showSyncErrors() override;
    bool runResyncDownload(const Account &account, const ServerRepo &repo, const QString &folder,
                           bool resyncMode, const ResyncStep &unsyncOld, QWidget *parent) override;
    // Destroys the windows kept (while the application object still
    // exists).
    void closeWindows();
    // What the download-library dialog of a resync uses (made with the
    // main window; must outlive this object or be reset to null).
    void setDownloads(const DownloadRepoCollaborators *downloads) { m_downloads = downloads; }

private:
    LumivarApplet *m_applet;
    std::function<void()> m_showSyncErrors;
    std::unique_ptr<CloneTasksDialog> m_cloneTasks;
    const DownloadRepoCollaborators *m_downloads = nullptr;
};

#endif
