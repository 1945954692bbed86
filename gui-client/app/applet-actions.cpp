/*
 * Routes the shell's requests to their owners. The main window and the dialogs go through the
 * window builder, scheme links go through the local-open helper, and message boxes go to the free
 * functions in message-boxes.h.
 */
#include "applet-actions.h"

#include "main-window-builder.h"
#include "main-window.h"
#include "message-boxes.h"
#include "open-local-helper.h"

AppletActions::AppletActions(MainWindowBuilder *windows, OpenLocalHelper *links)
    : m_windows(windows), m_links(links)
{ }

void AppletActions::activateMainWindow()
{
    // The main window may not exist yet; activation then does nothing.
    if (MainWindow *window = m_windows->mainWindow())
        window->showWindow();
}

void AppletActions::openLumivarUrl(const QUrl &url)
{
    m_links->openLocalFile(url);
}

// The "::" qualifier calls the free function from message-boxes.h; without it, the name would
// resolve to this member and recurse. The same holds for showInformationBox.
void AppletActions::showWarningBox(const QString &text)
{
    ::showWarningBox(text);
}

void AppletActions::showInformationBox(const QString &text)
{
    ::showInformationBox(text);
}

void AppletActions::showPrivateShareDialog(const Account &account, const QString &repoId,
                                           const QString &repoName, const QString &path,
                                           bool toGroup)
{
    m_windows->showPrivateShareDialog(account, repoId, repoName, path, toGroup);
}

void AppletActions::showSharedLinkDialog(const QString &link, const QString &repoId,
                                         const QString &encodedPath)
{
    m_windows->showSharedLinkDialog(link, repoId, encodedPath);
}

void AppletActions::showInternalLinkDialog(const QString &smartLink, const QString &protocolLink)
{
    m_windows->showInternalLinkDialog(smartLink, protocolLink);
}

void AppletActions::showUploadLinkDialog(const QString &link)
{
    m_windows->showUploadLinkDialog(link);
}
