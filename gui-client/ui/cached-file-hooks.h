/*
 * CachedFileHooks: the main window's hooks into the cloud file browser
 * (cloud-browser-hooks.h) that reach the watcher of cached copies: the
 * clean-up of an account's cached files before it signs out, and the
 * watch list printed for F6. Closing the account's browser windows is
 * left to the base class.
 *
 *     collaborators.browser = new CachedFileHooks(AutoUpdateManager::instance());
 *
 * GUI thread.
 */
#ifndef TV_CLIENT_CACHED_FILE_HOOKS_H
#define TV_CLIENT_CACHED_FILE_HOOKS_H

#include "cloud-browser-hooks.h"

class AutoUpdateManager;

class CachedFileHooks : public CloudBrowserHooks
{
public:
    // `manager` must outlive the hooks.
    explicit CachedFileHooks(AutoUpdateManager *manager) : m_manager(manager) { }

    void cleanCachedFiles(const Account &account) override;
    void dumpCacheStatus() override;

private:
    AutoUpdateManager *m_manager;
};

#endif
