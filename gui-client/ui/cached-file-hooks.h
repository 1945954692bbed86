/*
 * CachedFileHooks: the main window's hooks into the cloud file browser
 * (cloud-browser-hooks.h): closing an account's browser windows (the
 * window registry), the clean-up of its cached files before it signs out
 * and the watch list printed for F6 (the watcher of cached copies).
 *
 *     collaborators.browser = new CachedFileHooks(autoUpdateManager, windows);
 *
 * GUI thread.
 */
#ifndef TV_CLIENT_CACHED_FILE_HOOKS_H
#define TV_CLIENT_CACHED_FILE_HOOKS_H

#include "cloud-browser-hooks.h"

class AutoUpdateManager;
class FileBrowserManager;

class CachedFileHooks : public CloudBrowserHooks
{
public:
    // Both must outlive the hooks; null `windows`: no window is closed.
    explicit CachedFileHooks(AutoUpdateManager *manager, FileBrowserManager *windows = nullptr)
        : m_manager(manager), m_windows(windows)
    { }

    void closeBrowserWindows(const Account &account) override;
    void cleanCachedFiles(const Account &account) override;
    void dumpCacheStatus() override;

private:
    AutoUpdateManager *m_manager;
    FileBrowserManager *m_windows;
};

#endif
