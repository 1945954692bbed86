#include "cached-file-hooks.h"

#include "auto-update-manager.h"

void CachedFileHooks::cleanCachedFiles(const Account &account)
{
    m_manager->cleanCachedFiles(account);
}

void CachedFileHooks::dumpCacheStatus()
{
    m_manager->dumpCacheStatus();
}
