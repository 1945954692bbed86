#include "auto-update-manager.h"

AutoUpdateManager *AutoUpdateManager::instance()
{
    static AutoUpdateManager *manager = new AutoUpdateManager;
    return manager;
}

void AutoUpdateManager::start() { }
