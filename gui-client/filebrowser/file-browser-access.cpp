/*
 * Adapts the file browser to the cloud browser interface. Cached-file rows are copied out of the
 * file cache, local files go to the shared opener, and each server file gets its own download
 * helper. Every helper is built from m_with, whose openFolder is pointed at the window registry.
 */
#include "file-browser-access.h"

#include "file-browser-manager.h"
#include "file-cache.h"
#include "local-file-opener.h"

FileBrowserAccess::FileBrowserAccess(FileBrowserManager *windows,
                                     const ServerFileCollaborators &with, FileCache *fileCache)
    : m_windows(windows), m_with(with), m_fileCache(fileCache)
{
    // Set on the member copy, so every helper later built from m_with opens folders through the
    // window registry.
    m_with.openFolder
            = [windows](const Account &account, const ServerRepo &repo, const QString &folder) {
                  windows->openOrActivateDialog(account, repo, folder);
              };
}

std::vector<CachedFileEntry> FileBrowserAccess::getAllCachedFiles()
{
    std::vector<CachedFileEntry> entries;
    // Copied field by field into the interface's own row type.
    for (const FileCache::CacheEntry &row : m_fileCache->getAllCachedFiles())
        entries.push_back({row.repo_id, row.path, row.account_sig, row.file_id, row.commit_id,
                           row.lumivar_mtime, row.lumivar_size});
    return entries;
}

void FileBrowserAccess::removeCachedFile(const QString &repoId, const QString &path)
{
    m_fileCache->removeCachedFile(repoId, path);
}

void FileBrowserAccess::openLocalFile(const QString &localPath)
{
    openFileForUser(localPath, m_with.opener);
}

void FileBrowserAccess::openCloudFile(const Account &account, const ServerRepo &repo,
                                      const QString &path, QWidget *parent)
{
    auto *helper = new FileDownloadHelper(account, repo, path, m_with, parent);
    // A parent widget, when given, owns the helper; otherwise m_helpers does.
    if (!parent)
        helper->setParent(&m_helpers);
    helper->start();
}

void FileBrowserAccess::openFileBrowser(const Account &account, const ServerRepo &repo,
                                        const QString &folder)
{
    m_windows->openOrActivateDialog(account, repo, folder);
}
