/*
 * FileBrowserAccess: the file browser's answer to what the repository
 * service asks of it: the store of cached downloads (CloudBrowserAccess,
 * api/cloud-browser-access.h), and the opening the service asks for with
 * its signals: a local file for the user, a server file
 * (FileDownloadHelper) and the browser window of a library (the window
 * registry).
 *
 *     FileBrowserAccess access(&windows, with, &fileCache);   // with: ServerFileCollaborators
 *     repos.setCloudBrowserAccess(&access);
 *     connect(&repos, &RepoService::openCloudFileRequested, ...
 *             [&access](...) { access.openCloudFile(...); });
 *
 * Search hits, starred files, activities and links of the URL scheme all
 * end here once the service found their library. Each server file gets a
 * helper of its own, which frees itself when its open has ended. GUI
 * thread.
 */
#ifndef TV_CLIENT_FILE_BROWSER_ACCESS_H
#define TV_CLIENT_FILE_BROWSER_ACCESS_H

#include "cloud-browser-access.h"
#include "file-download-helper.h"

#include <QObject>

class FileBrowserManager;
class FileCache;

class FileBrowserAccess : public CloudBrowserAccess
{
public:
    // `windows` shows folders; `with.openFolder` is set to it. `fileCache`
    // is the store of cached downloads the data manager records in. Both
    // must outlive this object.
    FileBrowserAccess(FileBrowserManager *windows, const ServerFileCollaborators &with,
                      FileCache *fileCache);

    std::vector<CachedFileEntry> getAllCachedFiles() override;
    void removeCachedFile(const QString &repoId, const QString &path) override;

    // Opens an existing local file or folder with its application, else
    // shows it in the file manager; a warning box when that fails or the
    // path does not exist.
    void openLocalFile(const QString &localPath);
    // Opens the server file or folder `path` (beginning with "/") of `repo`:
    // a folder in the browser, a file from the cache or after downloading it
    // (asking for the library password when needed), with `parent` as the
    // parent of its dialogs (may be null).
    void openCloudFile(const Account &account, const ServerRepo &repo, const QString &path,
                       QWidget *parent);
    // Raises the account's browser window of `repo`, or opens one, at
    // `folder`.
    void openFileBrowser(const Account &account, const ServerRepo &repo, const QString &folder);

private:
    FileBrowserManager *m_windows;
    ServerFileCollaborators m_with;
    FileCache *m_fileCache;
    // The parent of helpers opened without a parent widget: they go with
    // this object at the latest.
    QObject m_helpers;
};

#endif
