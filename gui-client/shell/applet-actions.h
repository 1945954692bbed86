/*
 * AppletActions: what the lower areas ask of the shell besides dialogs, as
 * the application controller answers it:
 *
 *   ShellActions (api)       the held-back link of the URL scheme, once the
 *                            library list is there; deleting a folder tree
 *                            for a remote wipe;
 *   the single-instance service's "activate" and "open_lumivar_url";
 *   ExtensionActions (local) the file-manager extension's outcomes: its
 *                            boxes, and the sharing and link dialogs,
 *                            which the AppletServices open.
 *
 * The controller owns one and hands it to those that ask. removeDirRecursively runs on
 * worker threads; the rest on the GUI thread.
 */
#ifndef TV_CLIENT_APPLET_ACTIONS_H
#define TV_CLIENT_APPLET_ACTIONS_H

#include "applet-services.h"
#include "collaborator.h"
#include "extension-actions.h"
#include "shell-actions.h"

#include <functional>

class AppletActions : public ShellActions, public ExtensionActions
{
public:
    // `activateMainWindow` shows the controller's main window (nothing
    // before it exists); `services` opens the dialogs of the areas above
    // (null: none opens).
    explicit AppletActions(std::function<void()> activateMainWindow,
                           AppletServices *services = nullptr);

    void openPendingUrl() override;
    int removeDirRecursively(const QString &path) override;
    // What the single-instance service's "activate" and
    // "open_lumivar_url" end in.
    void activateMainWindow();
    void openLumivarUrl(const QUrl &url);
    void showWarningBox(const QString &text) override;
    void showInformationBox(const QString &text) override;
    void showPrivateShareDialog(const Account &account, const QString &repoId,
                                const QString &repoName, const QString &path,
                                bool toGroup) override;
    void showSharedLinkDialog(const QString &link, const QString &repoId,
                              const QString &encodedPath) override;
    void showInternalLinkDialog(const QString &smartLink, const QString &protocolLink) override;
    void showUploadLinkDialog(const QString &link) override;

private:
    std::function<void()> m_activateMainWindow;
    Collaborator<AppletServices> m_services;
};

#endif
