/*
 * Finds and loads the web view module from a folder at run time. It returns the module's plugin
 * interface, or null with a translated reason in `error`. Loaders are cached per path for the
 * program's life, so repeated loads reuse one.
 */
#include "web-view-plugin.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QPluginLoader>

QString webViewModulePath(const QString &dir)
{
    return QDir(dir).filePath(QStringLiteral("libtindervale-web-view.so"));
}

WebViewPlugin *loadWebViewPlugin(const QString &dir, QString *error)
{
    const QString path = webViewModulePath(dir);
    // This is checked first, so a missing module gets its own message rather than the loader's
    // error text.
    if (!QFileInfo::exists(path)) {
        *error = QCoreApplication::translate("WebViewPlugin",
                                             "The web view module is not installed (%1).")
                         .arg(QDir::toNativeSeparators(path));
        return nullptr;
    }
    // The loader is kept: deleting it would not unload the module, but a
    // new one would read its metadata again.
    static QHash<QString, QPluginLoader *> loaders;
    // operator[] inserts a null entry for a path not seen before, and the next line fills it.
    QPluginLoader *&loader = loaders[path];
    if (!loader)
        loader = new QPluginLoader(path);
    QObject *instance = loader->instance();
    if (!instance) {
        *error = QCoreApplication::translate("WebViewPlugin",
                                             "The web view module could not be loaded: %1")
                         .arg(loader->errorString());
        return nullptr;
    }
    auto *plugin = qobject_cast<WebViewPlugin *>(instance);
    // The file loaded, but its root object does not implement this interface.
    if (!plugin) {
        *error = QCoreApplication::translate("WebViewPlugin",
                                             "%1 is not this client's web view module.")
                         .arg(QDir::toNativeSeparators(path));
        return nullptr;
    }
    return plugin;
}
