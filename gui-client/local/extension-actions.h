/*
 * ExtensionActions: what the file-manager extension's commands need of the
 * areas above this one: the link dialogs of the file browser, the sharing
 * dialog, and message boxes without a parent window.
 *
 * The extension handler (lumivar-extension-handler.h) does the web
 * requests of the extension's menu commands and hands their outcome here.
 * The application root implements it over the dialogs of the file browser
 * and the sharing views and hands it to the handler it builds:
 *
 *     LumivarExtensionHandler extension(&cache, &daemonService, &accounts, &appletActions,
 *                                       &autoLogin);
 *
 * The base class shows nothing and logs the two boxes' texts. Tests hand
 * in a fake that records the calls. GUI thread only. Each dialog is made without a parent, deleted
 * when closed, then shown, raised and activated.
 */
#ifndef TV_CLIENT_EXTENSION_ACTIONS_H
#define TV_CLIENT_EXTENSION_ACTIONS_H

#include "account.h"

#include <QString>

class ExtensionActions
{
public:
    virtual ~ExtensionActions() = default;

    // The share-link dialog (SharedLinkDialog) for the entry `encodedPath`
    // (percent-encoded, as GetSharedLinkRequest::path) of library `repoId`;
    // `link` is empty when the entry has no share link yet. Default:
    // nothing.
    virtual void showSharedLinkDialog(const QString &link, const QString &repoId,
                                      const QString &encodedPath);
    // The internal-link dialog (LumivarLinkDialog) with the server's link
    // and the client's own tindervale:// link. Default: nothing.
    virtual void showInternalLinkDialog(const QString &smartLink, const QString &protocolLink);
    // The upload-link dialog (UploadLinkDialog). Default: nothing.
    virtual void showUploadLinkDialog(const QString &link);
    // The dialog that shares folder `path` of the library with users
    // (`toGroup` false) or groups (PrivateShareDialog); `repoName` may be
    // empty. Default: nothing.
    virtual void showPrivateShareDialog(const Account &account, const QString &repoId,
                                        const QString &repoName, const QString &path, bool toGroup);
    // The applet's warning and information boxes, without a parent.
    // Default: the text as a warning in the log.
    virtual void showWarningBox(const QString &text);
    virtual void showInformationBox(const QString &text);
};

#endif
