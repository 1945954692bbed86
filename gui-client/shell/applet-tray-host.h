/*
 * AppletTrayHost: the tray icon's TrayIconHost (tray-icon-host.h) over the
 * application controller: the settings manager's auto-sync switch and the
 * configurator's folders. The desktop calls keep their defaults.
 *
 * The controller owns one and hands it to the tray it makes. GUI thread
 * only.
 */
#ifndef TV_CLIENT_APPLET_TRAY_HOST_H
#define TV_CLIENT_APPLET_TRAY_HOST_H

#include "tray-icon-host.h"

class LumivarApplet;

class AppletTrayHost : public TrayIconHost
{
public:
    // `applet` must outlive this object.
    explicit AppletTrayHost(LumivarApplet *applet);

    bool autoSync() override;
    QString configDir() override;
    QString dataDir() override;

private:
    LumivarApplet *m_applet;
};

#endif
