/*
 * CloudBrowserAccess: what the web-API area needs of the cloud file browser
 * (which it cannot see): the store of cached downloads, opening a local
 * file or folder with its application, downloading and opening a server
 * file, and the browser window of a library.
 *
 * The repository service opens files from search hits, activities, starred
 * items and the URL scheme, and the remote wipe deletes the account's
 * cached downloads; both go through this interface. The file browser
 * implements it and whoever sets the service up hands it in:
 *
 *     RepoService::instance()->setCloudBrowserAccess(&fileBrowserAccess);
 *
 * Until then the base class stands in: it knows no cached file and opens
 * nothing. Tests hand in a fake that records the calls. GUI thread only.
 */
#ifndef TV_CLIENT_CLOUD_BROWSER_ACCESS_H
#define TV_CLIENT_CLOUD_BROWSER_ACCESS_H

#include "account.h"
#include "server-repo.h"

#include <QString>

#include <vector>

class QWidget;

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

    // Opens an existing local file or folder with its application, else
    // shows it in the file manager; a warning box when that fails or the
    // path does not exist. Default: nothing.
    virtual void openLocalFile(const QString &localPath);

    // Opens the server file or folder `path` (beginning with "/") of `repo`:
    // a folder in the browser, a file from the cache or after downloading it
    // (asking for the library password when needed), with `parent` as the
    // parent of its dialogs (may be null). Default: nothing.
    virtual void openCloudFile(const Account &account, const ServerRepo &repo, const QString &path,
                               QWidget *parent);

    // Raises the account's browser window of `repo`, or opens one, at
    // `folder`. Default: nothing.
    virtual void openFileBrowser(const Account &account, const ServerRepo &repo,
                                 const QString &folder);
};

#endif
