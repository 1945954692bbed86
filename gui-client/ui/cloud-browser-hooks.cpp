/*
 * Default hooks that do nothing unless a subclass overrides them.
 */
#include "cloud-browser-hooks.h"

void CloudBrowserHooks::closeBrowserWindows(const Account &) { }

void CloudBrowserHooks::cleanCachedFiles(const Account &) { }

void CloudBrowserHooks::dumpCacheStatus() { }
