#include "cloud-browser-access.h"

#include "registered-interface.h"

std::vector<CachedFileEntry> CloudBrowserAccess::getAllCachedFiles()
{
    return {};
}

void CloudBrowserAccess::removeCachedFile(const QString &) { }

void CloudBrowserAccess::openLocalFile(const QString &) { }

void CloudBrowserAccess::openCloudFile(const Account &, const ServerRepo &, const QString &,
                                       QWidget *)
{ }

void CloudBrowserAccess::openFileBrowser(const Account &, const ServerRepo &, const QString &) { }

namespace {
RegisteredInterface<CloudBrowserAccess> g_cloudBrowser;
} // namespace

CloudBrowserAccess *cloudBrowserAccess()
{
    return g_cloudBrowser.get();
}

void setCloudBrowserAccess(CloudBrowserAccess *access)
{
    g_cloudBrowser.set(access);
}
