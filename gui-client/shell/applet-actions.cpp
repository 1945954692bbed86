/*
 * Forwards each action of the shell, the single-instance service and the file-manager extension to
 * where it is handled. The pending link and local files go to the OpenLocalHelper singleton, boxes
 * go to the client's message boxes, folder removal goes to the free function, and the sharing and
 * link dialogs go to the AppletServices held in m_services.
 */
#include "applet-actions.h"

#include "message-boxes.h"
#include "open-local-helper.h"
#include "remove-dir.h"

AppletActions::AppletActions(std::function<void()> activateMainWindow, AppletServices *services)
    : m_activateMainWindow(std::move(activateMainWindow))
{
    m_services.set(services);
}

void AppletActions::openPendingUrl()
{
    OpenLocalHelper::instance()->openPendingUrl();
}

int AppletActions::removeDirRecursively(const QString &path)
{
    // The leading "::" picks the free function of remove-dir.h; an unqualified call would find
    // this member first and call itself forever.
    return ::removeDirRecursively(path);
}

void AppletActions::activateMainWindow()
{
    m_activateMainWindow();
}

void AppletActions::openLumivarUrl(const QUrl &url)
{
    OpenLocalHelper::instance()->openLocalFile(url);
}

// As in removeDirRecursively, "::" reaches the free message-box function rather than this member.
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
    m_services->showPrivateShareDialog(account, repoId, repoName, path, toGroup);
}

void AppletActions::showSharedLinkDialog(const QString &link, const QString &repoId,
                                         const QString &encodedPath)
{
    m_services->showSharedLinkDialog(link, repoId, encodedPath);
}

void AppletActions::showInternalLinkDialog(const QString &smartLink, const QString &protocolLink)
{
    m_services->showInternalLinkDialog(smartLink, protocolLink);
}

void AppletActions::showUploadLinkDialog(const QString &link)
{
    m_services->showUploadLinkDialog(link);
}
