/*
 * AutoUpdateManager: the watcher of cached files the user edited (they go
 * back to the server) and the clean-up of cached files.
 *
 *     AutoUpdateManager::instance()->start();   // at every daemon start
 *
 * So far start does nothing: the watcher comes with the file browser.
 */
#ifndef TV_CLIENT_AUTO_UPDATE_MANAGER_H
#define TV_CLIENT_AUTO_UPDATE_MANAGER_H

#include <QObject>

class AutoUpdateManager : public QObject
{
    Q_OBJECT

public:
    static AutoUpdateManager *instance();

    void start();

private:
    AutoUpdateManager() = default;
};

#endif
