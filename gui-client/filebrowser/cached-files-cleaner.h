/*
 * CachedFilesCleaner: the background job of the cached-file clean-up. It
 * removes the folder "file-cache-tmp" of the data folder with everything in
 * it; "file-cache" itself stays (its unedited copies are removed by the
 * AutoUpdateManager, on the GUI thread, with their rows).
 *
 *     QThreadPool::globalInstance()->start(new CachedFilesCleaner(dataDir, configDir));
 *
 * The folders are taken when the job is made, on the GUI thread: run() on
 * a pool thread reads nothing of the application. The pool deletes the job
 * after run(). The removal goes through the folder guard
 * (folder-removal.h), with the configuration and data folders as the
 * client's own.
 */
#ifndef TV_CLIENT_CACHED_FILES_CLEANER_H
#define TV_CLIENT_CACHED_FILES_CLEANER_H

#include <QObject>
#include <QRunnable>
#include <QString>

class CachedFilesCleaner : public QObject, public QRunnable
{
    Q_OBJECT

public:
    CachedFilesCleaner(const QString &dataDir, const QString &configDir);

    void run() override;

private:
    const QString m_dataDir;
    const QString m_configDir;
};

#endif
