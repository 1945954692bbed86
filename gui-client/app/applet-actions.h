/*
 * AppletActions: what the lower areas ask of the shell besides dialogs, as
 * the application root answers it:
 *
 *   the single-instance service's "activate" and "open_lumivar_url";
 *   ExtensionActions (local) the file-manager extension's outcomes: its
 *                            boxes, and the sharing and link dialogs,
 *                            which the main window's builder opens.
 *
 * ClientServices owns one and hands it to those that ask. GUI thread only.
 */
#ifndef TV_CLIENT_APPLET_ACTIONS_H
#define TV_CLIENT_APPLET_ACTIONS_H

#include "extension-actions.h"

class MainWindowBuilder;
class OpenLocalHelper;

class AppletActions : public ExtensionActions
{
public:
    // `windows` opens the dialogs, and shows the main window once it
    // exists; `links` opens the links of the URL scheme. Both must outlive
    // this object.
    AppletActions(MainWindowBuilder *windows, OpenLocalHelper *links);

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
    MainWindowBuilder *m_windows;
    OpenLocalHelper *m_links;
};

#endif
