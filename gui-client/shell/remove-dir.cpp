#include "remove-dir.h"

#include <QDir>
#include <QFileInfo>

int removeDirRecursively(const QString &path)
{
    qWarning("removing folder %s\n", path.toUtf8().constData());
    const QString cleaned = QDir::toNativeSeparators(QDir::cleanPath(path));
    if (cleaned.size() <= 3)
        return -1;
    // A link in the folder's place is not the folder: it goes alone.
    const QFileInfo info(cleaned);
    if (info.isSymLink())
        return QFile::remove(cleaned) ? 0 : -1;
    return QDir(cleaned).removeRecursively() ? 0 : -1;
}
