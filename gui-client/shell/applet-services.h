/*
 * AppletServices: what the application controller starts of the areas
 * above this one (the file browser, the main window), which it cannot see,
 * at its fixed points of the start-up:
 *
 *   start (stores, before the daemon)   startDataManager, startFileCache
 *   the daemon is ready (services)      startCachedFileCleaner,
 *                                       startThumbnailService,
 *                                       createMainWindow
 *
 * and the dialogs of those areas that the shell's own callers open (the
 * file-manager extension's share and link commands, through
 * AppletActions): showPrivateShareDialog, showSharedLinkDialog,
 * showInternalLinkDialog, showUploadLinkDialog.
 *
 * The higher areas implement it and shell/main.cpp hands it to the
 * controller it builds:
 *
 *     LumivarApplet applet(&clientServices);
 *
 * The base class starts nothing and makes a plain AppletMainWindow. GUI
 * thread only.
 */
#ifndef TV_CLIENT_APPLET_SERVICES_H
#define TV_CLIENT_APPLET_SERVICES_H

#include "account.h"

#include <QString>

class AppletMainWindow;
class LumivarApplet;

class AppletServices
{
public:
    virtual ~AppletServices() = default;

    // The main window, not shown yet, built with the controller's
    // collaborators; the controller owns it. Default: a plain
    // AppletMainWindow.
    virtual AppletMainWindow *createMainWindow(LumivarApplet *applet);

    // The file browser's data manager: follows the current account.
    virtual void startDataManager();
    // The store of cached downloads; one that cannot be opened is a fatal
    // error of its own.
    virtual void startFileCache();
    // The clean-up of cached files and the watcher of edited ones (at every
    // readiness of the daemon).
    virtual void startCachedFileCleaner();
    // The thumbnail service's timer.
    virtual void startThumbnailService();

    // The dialog that shares folder `path` of library `repoId` (path "/":
    // the whole library) with users (`toGroup` false) or groups, opened
    // without a parent and deleted when closed; `repoName` may be empty.
    // Default: nothing.
    virtual void showPrivateShareDialog(const Account &account, const QString &repoId,
                                        const QString &repoName, const QString &path, bool toGroup);

    // The link dialogs, each opened without a parent, deleted when closed,
    // shown, raised and activated (ExtensionActions has their arguments).
    // Default: nothing.
    virtual void showSharedLinkDialog(const QString &link, const QString &repoId,
                                      const QString &encodedPath);
    virtual void showInternalLinkDialog(const QString &smartLink, const QString &protocolLink);
    virtual void showUploadLinkDialog(const QString &link);
};

#endif
