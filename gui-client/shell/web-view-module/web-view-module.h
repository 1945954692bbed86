/*
 * The web view module's plugin (web-view-plugin.h): the web engine's
 * views, built as "tindervale-web-view" beside the program and loaded when
 * the single sign-on window opens.
 */
#ifndef TV_CLIENT_WEB_VIEW_MODULE_H
#define TV_CLIENT_WEB_VIEW_MODULE_H

#include "web-view-plugin.h"

#include <QObject>

class WebViewModule : public QObject, public WebViewPlugin
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID TV_WEB_VIEW_PLUGIN_IID)
    Q_INTERFACES(WebViewPlugin)

public:
    QWidget *createView(const QUrl &url, std::function<void(const QNetworkCookie &)> onCookie,
                        std::function<void(const QUrl &)> onUrlChanged, QWidget *parent) override;
};

#endif
