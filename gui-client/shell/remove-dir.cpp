/*
 * Logs and guards a recursive folder deletion, then hands the absolute path to removeFolderTree
 * with the configuration and data folders as the client's own.
 */
#include "remove-dir.h"

#include "application-context.h"
#include "folder-removal.h"
#include "paths.h"

#include <QDir>
#include <QFileInfo>

int removeDirRecursively(const QString &path)
{
    qWarning("removing folder %s\n", path.toUtf8().constData());
    const QString cleaned = QDir::toNativeSeparators(QDir::cleanPath(path));
    if (cleaned.size() <= 3)
        return -1;
    return removeFolderTree(QFileInfo(cleaned).absoluteFilePath(),
                            {defaultConfigDir(), applicationContext()->dataDir()});
}
