/*
 * Forwards each hook: window closing to the window registry, when one was given, and cache
 * clean-up and status dumps to the update manager.
 */
#include "cached-file-hooks.h"

#include "auto-update-manager.h"
#include "file-browser-manager.h"

void CachedFileHooks::closeBrowserWindows(const Account &account)
{
    if (m_windows)
        m_windows->closeAllDialogByAccount(account);
}

void CachedFileHooks::cleanCachedFiles(const Account &account)
{
    m_manager->cleanCachedFiles(account);
}

void CachedFileHooks::dumpCacheStatus()
{
    m_manager->dumpCacheStatus();
}
