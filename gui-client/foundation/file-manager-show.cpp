/*
 * Shows a path through the freedesktop FileManager1 D-Bus interface without waiting. When there is
 * no session bus, or the call fails, it opens the folder with xdg-open instead. The function
 * returns before any reply; a watcher owned by the application handles the reply later on the
 * event loop.
 */
#include "file-manager-show.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QFileInfo>
#include <QProcess>
#include <QUrl>

namespace {

const char kService[] = "org.freedesktop.FileManager1";
const char kPath[] = "/org/freedesktop/FileManager1";
const char kInterface[] = "org.freedesktop.FileManager1";

bool openFolder(const QString &folder)
{
    // Started detached, so the client neither waits for the opener nor owns it.
    return QProcess::startDetached(QStringLiteral("xdg-open"), {folder}, QString());
}

} // namespace

bool showInFileManager(const QString &path)
{
    const QFileInfo info(path);
    const bool isFolder = info.isDir();
    const QString folder = isFolder ? path : info.absolutePath();
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return openFolder(folder);

    QDBusMessage call = QDBusMessage::createMethodCall(
            QLatin1String(kService), QLatin1String(kPath), QLatin1String(kInterface),
            isFolder ? QStringLiteral("ShowFolders") : QStringLiteral("ShowItems"));
    // The methods take a list of file URIs and a startup id, which is sent empty here.
    call << QStringList{QUrl::fromLocalFile(info.absoluteFilePath()).toString(QUrl::FullyEncoded)}
         << QString();
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), QCoreApplication::instance());
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [folder](QDBusPendingCallWatcher *finished) {
                         if (finished->isError()) {
                             qDebug("no file manager answered (%s); opening the folder",
                                    qPrintable(finished->error().name()));
                             openFolder(folder);
                         }
                         finished->deleteLater();
                     });
    // True only means the request went out; a failed reply is handled by the watcher's fallback.
    return true;
}
