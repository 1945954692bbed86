/*
 * InstanceActions: what the single-instance service (the running client's
 * own RPC service, lumivar-applet-rpc-server.h) needs of the shell, which
 * this area cannot see: bringing the main window forward, and opening a
 * link of the client's URL scheme that another start of the client handed
 * over.
 *
 * The shell implements it and shell/main.cpp registers it at start-up:
 *
 *     setInstanceActions(&appletInstanceActions);
 *
 * Until then instanceActions() answers with a default that does nothing.
 * Tests register a fake that records the calls. GUI thread only: the
 * service hands every call over to the GUI thread first.
 */
#ifndef TV_CLIENT_INSTANCE_ACTIONS_H
#define TV_CLIENT_INSTANCE_ACTIONS_H

#include <QUrl>

class InstanceActions
{
public:
    virtual ~InstanceActions() = default;

    // Shows the main window normal-sized, raised and active. Default:
    // nothing.
    virtual void activateMainWindow();

    // Opens a link of the URL scheme ("tindervale://openfile?..."), which
    // comes from another process and is checked before anything opens.
    // Default: nothing.
    virtual void openLumivarUrl(const QUrl &url);
};

// Never null: the registered implementation, or the default.
InstanceActions *instanceActions();
// Registered once at start-up; must outlive every caller. Null puts the
// default back.
void setInstanceActions(InstanceActions *actions);

#endif
