/*
 * WebViewPlugin: the interface of the web view module, the one part of the
 * client that uses the web engine. The engine maps and sets up a hundred
 * MiB of libraries, so the program does not link it: the module
 * "tindervale-web-view" lies beside the program and is loaded the first
 * time a window needs a web view (loadWebViewPlugin). Only Qt types cross
 * the interface, so no client library is built into the module.
 *
 *     QString error;
 *     if (WebViewPlugin *plugin = loadWebViewPlugin(programDir, &error))
 *         layout->addWidget(plugin->createView(url, onCookie, onUrl, this));
 *     else
 *         ... show error ...
 *
 * GUI thread only. A loaded module stays loaded until the program ends.
 */
#ifndef TV_CLIENT_WEB_VIEW_PLUGIN_H
#define TV_CLIENT_WEB_VIEW_PLUGIN_H

#include <QNetworkCookie>
#include <QString>
#include <QUrl>
#include <QtPlugin>

#include <functional>

class QWidget;

class WebViewPlugin
{
public:
    virtual ~WebViewPlugin() = default;

    // A view that loads `url` in an off-the-record profile of its own (no
    // cookie or cache shared with other views or kept on disk). It calls
    // `onCookie` for each cookie any page sets and `onUrlChanged` when the
    // shown page's address changes; both stop when the view goes.
    virtual QWidget *createView(const QUrl &url,
                                std::function<void(const QNetworkCookie &)> onCookie,
                                std::function<void(const QUrl &)> onUrlChanged, QWidget *parent)
            = 0;
};

#define TV_WEB_VIEW_PLUGIN_IID "example.tindervale.WebViewPlugin/1"
Q_DECLARE_INTERFACE(WebViewPlugin, TV_WEB_VIEW_PLUGIN_IID)

// The file name of the module in `dir` (the platform's library prefix and
// suffix added).
QString webViewModulePath(const QString &dir);

// The module's plugin from `dir`, loaded on first use; nullptr with a
// message for the user in `*error` when the module is missing, cannot be
// loaded or is not this client's.
WebViewPlugin *loadWebViewPlugin(const QString &dir, QString *error);

#endif
