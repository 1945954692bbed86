/*
 * removeSettingsAndFolders waits for the client and its daemons, clears the settings, then runs
 * the dialog whose worker calls removeClientFolders. removeClientFolders finds the configuration
 * folder and checks its marker files. It reads the data folder before anything is deleted, and
 * sends each folder through isProtectedFolder before removeDirRecursively.
 */
#include "user-data-removal.h"

#include "daemon-manager.h"
#include "desktop-helpers.h"
#include "folder-removal.h"
#include "modal-runner.h"
#include "paths.h"
#include "registry-element.h"
#include "remove-dir.h"
#include "settings-manager.h"
#include "uninstall-helper-dialog.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdio>

namespace {

// Marks a configuration folder as the client's, and its first line names the data folder.
const char kDataFolderMarkerFile[] = "tindervale.ini";
const char kClientLog[] = "logs/applet.log";
// Must exist in the named data folder before that folder is accepted.
const char kDaemonDatabase[] = "repo.db";
const int kPollIntervalMs = 200;

// Removes `path` unless it is protected; logs a refusal.
void removeFolder(const QString &path, const char *what)
{
    if (isProtectedFolder(path)) {
        qWarning("not removing the %s %s: the folder is protected", what,
                 path.toUtf8().constData());
        return;
    }
    removeDirRecursively(path);
}

} // namespace

bool isProtectedFolder(const QString &path)
{
    // An empty path is protected outright. Otherwise the absolute path is judged by
    // mayRemoveFolder, with the default configuration folder passed along.
    return path.isEmpty()
           || !mayRemoveFolder(QFileInfo(path).absoluteFilePath(), {defaultConfigDir()});
}

bool isClientConfigFolder(const QString &path)
{
    const QDir folder(path);
    // Either marker is enough: a folder holding only the log still counts as the client's.
    const bool ours = QFileInfo(folder.filePath(QLatin1String(kDataFolderMarkerFile))).isFile()
                      || QFileInfo(folder.filePath(QLatin1String(kClientLog))).isFile();
    return ours && !isProtectedFolder(path);
}

int findConfigDir(QString *configDir)
{
    const QString folder = defaultConfigDir();
    // Only existence is checked here; whether the folder is the client's is left to
    // isClientConfigFolder.
    if (!QFileInfo(folder).isDir())
        return -1;
    *configDir = folder;
    return 0;
}

int readDataDirFromIni(const QString &configDir, QString *dataDir)
{
    QFile file(QDir(configDir).filePath(QLatin1String(kDataFolderMarkerFile)));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return -1;
    const QString text = QString::fromUtf8(file.readAll());
    if (text.isEmpty())
        return -1;
    // The client writes the absolute path; anything else would be read
    // against whatever the current folder happens to be.
    const QString folder = text.section(QLatin1Char('\n'), 0, 0);
    // For example, a relative first line returns -1, and so does an absolute folder without
    // repo.db; the data folder then stays.
    if (!QDir::isAbsolutePath(folder)
        || !QFileInfo(QDir(folder).filePath(QLatin1String(kDaemonDatabase))).exists())
        return -1;
    *dataDir = folder;
    return 0;
}

void removeClientFolders()
{
    QString configDir;
    if (findConfigDir(&configDir) < 0) {
        fputs("tovik dir not found", stderr);
        fflush(stderr);
        return;
    }
    // A folder without either marker, or a protected one, keeps both folders, since the data
    // folder is only known from this one.
    if (!isClientConfigFolder(configDir)) {
        qWarning("not removing %s: it is not the client's configuration folder",
                 configDir.toUtf8().constData());
        return;
    }
    // Read before anything goes: the file lies in the configuration folder.
    QString dataDir;
    const bool hasDataDir = readDataDirFromIni(configDir, &dataDir) == 0;

    removeFolder(configDir, "configuration folder");
    if (hasDataDir)
        removeFolder(dataDir, "data folder");
}

bool waitForClientToEnd(const ClientRunningCheck &clientRunning, const QString &configDir,
                        int timeoutMs)
{
    // One deadline covers both waits, so waiting for the daemons gets only the time the client
    // wait left.
    const QDeadlineTimer deadline(timeoutMs);
    while (clientRunning()) {
        if (deadline.hasExpired())
            return false;
        msleep(kPollIntervalMs);
    }
    // The client kills its daemon on its way out; one that stays had lost
    // its client before (a crash) and is ended as the next start would.
    if (DaemonManager::countDaemonsOf(configDir) > 0)
        DaemonManager::endDaemonsOf(configDir);
    while (DaemonManager::countDaemonsOf(configDir) > 0) {
        if (deadline.hasExpired())
            return false;
        msleep(kPollIntervalMs);
    }
    return true;
}

void removeSettingsAndFolders(const ClientRunningCheck &clientRunning, int timeoutMs)
{
    // This is checked before any waiting, so a kept configuration leaves even a running client
    // alone.
    if (getPreconfigureKeepConfigWhenUninstall())
        return;
    if (!waitForClientToEnd(clientRunning, defaultConfigDir(), timeoutMs)) {
        fputs("the running client did not end: nothing removed\n", stdout);
        fflush(stdout);
        return;
    }

    // Settings go without asking; only the folders depend on the dialog's answer.
    SettingsManager::removeAllSettings();

    UninstallHelperDialog dialog;
    dialog.show();
    dialog.raise();
    dialog.activateWindow();
    runModal(&dialog);
}
