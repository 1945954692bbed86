/*
 * Deletes the "file-cache-tmp" folder under the data folder on a pool thread, using only the two
 * folders captured when the job was made.
 */
#include "cached-files-cleaner.h"

#include "folder-removal.h"
#include "paths.h"

#include <QFileInfo>

CachedFilesCleaner::CachedFilesCleaner(const QString &dataDir, const QString &configDir)
    : m_dataDir(dataDir), m_configDir(configDir)
{
    setAutoDelete(true);
}

void CachedFilesCleaner::run()
{
    // With no data folder there is nothing to remove.
    if (m_dataDir.isEmpty())
        return;
    const QString cache = pathJoin(m_dataDir, QStringLiteral("file-cache"));
    const QString tmp = pathJoin(m_dataDir, QStringLiteral("file-cache-tmp"));
    // Passed to the removal guard as the client's own folders.
    const QStringList ownFolders = {m_configDir, m_dataDir};
    qDebug("[AutoUpdateManager] removing cached files");
    if (QFileInfo::exists(tmp))
        removeFolderTree(tmp, ownFolders);
    // One more try when something in it was busy the first time.
    if (QFileInfo::exists(cache) && QFileInfo::exists(tmp))
        removeFolderTree(tmp, ownFolders);
}
