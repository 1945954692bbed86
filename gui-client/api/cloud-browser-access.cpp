/*
 * Default store of cached downloads: lists nothing, removes nothing.
 */
#include "cloud-browser-access.h"

std::vector<CachedFileEntry> CloudBrowserAccess::getAllCachedFiles()
{
    return {};
}

void CloudBrowserAccess::removeCachedFile(const QString &, const QString &) { }
