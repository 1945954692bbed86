/*
 * Builds cached-copy paths under the data folder, and removes cached copies that still match their
 * recorded rows. fileCachePath checks the library id itself, then lets joinServerPath judge the
 * joined id and path against fileCacheDir. removeUnmodifiedCachedCopies resolves each row through
 * fileCachePath, so a row whose path is refused is skipped and leaves its file untouched.
 */
#include "file-cache-path.h"

#include "application-context.h"
#include "cloud-browser-access.h"
#include "path-containment.h"
#include "paths.h"

#include <QFile>
#include <QFileInfo>

QString fileCacheDir()
{
    const QString dataDir = applicationContext()->dataDir();
    // No data folder gives an empty result rather than a relative "file-cache".
    if (dataDir.isEmpty())
        return QString();
    return pathJoin(dataDir, QStringLiteral("file-cache"));
}

QString fileCachePath(const QString &repoId, const QString &path)
{
    // The id is one component: a separator in it would make it several.
    if (repoId.isEmpty() || repoId.contains(QLatin1Char('/')) || isUnsafeServerPath(repoId))
        return QString();
    return joinServerPath(fileCacheDir(), pathJoin(repoId, path));
}

void removeUnmodifiedCachedCopies(
        const std::vector<CachedFileEntry> &entries, const QString &accountSignature,
        const std::function<void(const QString &repoId, const QString &path)> &removeRow)
{
    // An empty signature would match rows recorded without one, so in that case nothing is
    // removed.
    if (accountSignature.isEmpty())
        return;
    for (const CachedFileEntry &entry : entries) {
        if (entry.accountSignature != accountSignature)
            continue;
        const QString local = fileCachePath(entry.repoId, entry.path);
        if (local.isEmpty())
            continue;
        const QFileInfo info(local);
        // isFile follows links, so links are ruled out first; links, folders and missing files all
        // keep their rows.
        if (info.isSymLink() || !info.isFile())
            continue;
        // Both values must match: a row recording 1024 bytes against a file now 1030 bytes long
        // counts as edited and is kept.
        if (info.lastModified().toMSecsSinceEpoch() != entry.mtime || info.size() != entry.size)
            continue;
        // The result of the removal is not checked, so the row is handed on even when deleting the
        // file failed.
        QFile::remove(local);
        removeRow(entry.repoId, entry.path);
        qInfo("removing unmodified cached file %s", qUtf8Printable(local));
    }
}
