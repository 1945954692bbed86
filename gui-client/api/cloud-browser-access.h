/*
 * CloudBrowserAccess: what the web-API area needs of the cloud file browser
 * (which it cannot see): the store of cached downloads.
 *
 * The repository service cleans unchanged cached downloads, and the remote
 * wipe deletes the account's; both read the store through this interface.
 * The file browser implements it and whoever sets the service up hands it
 * in:
 *
 *     repoService.setCloudBrowserAccess(&fileBrowserAccess);
 *
 * Until then the base class stands in: it knows no cached file. Tests hand
 * in a fake that records the calls. GUI thread only. (Opening files is the
 * service's signals, which the root connects to the browser.)
 */
#ifndef TV_CLIENT_CLOUD_BROWSER_ACCESS_H
#define TV_CLIENT_CLOUD_BROWSER_ACCESS_H

#include <QString>

#include <vector>

// One row of the store of cached downloads.
struct CachedFileEntry
{
    QString repoId;
    // Inside the library.
    QString path;
    // Account::getSignature of the account that downloaded it.
    QString accountSignature;
    QString fileId;
    QString commitId;
    // The local copy's modification time (milliseconds since the epoch) and
    // size in bytes when it was cached.
    qint64 mtime = 0;
    qint64 size = 0;
};

class CloudBrowserAccess
{
public:
    virtual ~CloudBrowserAccess() = default;

    // Every row of the store. Default: none.
    virtual std::vector<CachedFileEntry> getAllCachedFiles();
    // Deletes the row of the cached file at `path` of library `repoId` (not
    // the file); never by file id, which files of equal content share.
    // Default: nothing.
    virtual void removeCachedFile(const QString &repoId, const QString &path);
};

#endif
