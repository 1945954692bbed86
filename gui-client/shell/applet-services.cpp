/*
 * Base behaviour for a controller with no higher areas: a new, unshown AppletMainWindow that the
 * caller owns, and empty bodies for every start hook and dialog, so none of them does anything.
 */
#include "applet-services.h"

#include "applet-main-window.h"

AppletMainWindow *AppletServices::createMainWindow(LumivarApplet *)
{
    return new AppletMainWindow;
}

void AppletServices::startDataManager() { }

void AppletServices::startFileCache() { }

void AppletServices::startCachedFileCleaner() { }

void AppletServices::startThumbnailService() { }

void AppletServices::showPrivateShareDialog(const Account &, const QString &, const QString &,
                                            const QString &, bool)
{ }

void AppletServices::showSharedLinkDialog(const QString &, const QString &, const QString &) { }

void AppletServices::showInternalLinkDialog(const QString &, const QString &) { }

void AppletServices::showUploadLinkDialog(const QString &) { }
