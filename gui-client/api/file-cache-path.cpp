#include "file-cache-path.h"

#include "application-context.h"
#include "path-containment.h"
#include "paths.h"

QString fileCacheDir()
{
    const QString dataDir = applicationContext()->dataDir();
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
