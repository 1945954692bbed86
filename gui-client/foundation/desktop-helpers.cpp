/*
 * Thin wrappers over Qt desktop services and a system check. Only the frame choice keeps state, a
 * cached answer.
 */
#include "desktop-helpers.h"

#include "file-manager-show.h"
#include "system-helpers.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QScreen>
#include <QThread>

bool openUrl(const QUrl &url)
{
    return QDesktopServices::openUrl(url);
}

bool openInNativeApp(const QString &path)
{
    return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

bool showInExplorer(const QString &path)
{
    return showInFileManager(path);
}

void msleep(int ms)
{
    QThread::msleep(ms);
}

bool shouldUseFramelessWindow()
{
    // Read on the GUI thread only.
    static int frameless = -1;
    // -1 means not yet decided, so the version check runs once and its result is reused.
    if (frameless < 0)
        frameless = isWindows10OrLater() ? 0 : 1;
    return frameless == 1;
}

QRect getScreenGeometry(int index)
{
    const QList<QScreen *> screens = QGuiApplication::screens();
    // Guards the index so that screens.at never goes out of range; QRect() is the empty answer.
    if (index < 0 || index >= screens.size())
        return QRect();
    return screens.at(index)->geometry();
}

int setDockIconHidden(bool hidden)
{
    Q_UNUSED(hidden);
    return 0;
}
