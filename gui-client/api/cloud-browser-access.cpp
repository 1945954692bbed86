#include "cloud-browser-access.h"

std::vector<CachedFileEntry> CloudBrowserAccess::getAllCachedFiles()
{
    return {};
}

void CloudBrowserAccess::removeCachedFile(const QString &, const QString &) { }

void CloudBrowserAccess::openLocalFile(const QString &) { }

void CloudBrowserAccess::openCloudFile(const Account &, const ServerRepo &, const QString &,
                                       QWidget *)
{ }

void CloudBrowserAccess::openFileBrowser(const Account &, const ServerRepo &, const QString &) { }
