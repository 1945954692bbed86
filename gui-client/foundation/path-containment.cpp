/*
 * Keeps paths built from outside text inside a base folder. hasParentReference and
 * isUnsafeServerPath reject a text by its components. joinInsideFolder joins the text to the
 * folder and, when the folder exists, resolves the deepest existing part of the result through its
 * links. It accepts the join only when that part lies at or below the resolved folder.
 * joinServerPath applies the server-path checks first, then the same join.
 */
#include "path-containment.h"

#include "paths.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

namespace {

// The deepest existing ancestor of `path` (or `path` itself), resolved.
QString resolveExistingPart(const QString &path)
{
    QString current = QDir::cleanPath(path);
    // Climbs one component at a time until it reaches an existing ancestor. QFileInfo::path() of
    // "/" is "/", which ends the loop.
    while (!current.isEmpty()) {
        const QFileInfo info(current);
        // exists() follows links; a dangling link is resolved by where it
        // points, which canonicalFilePath cannot do, so it counts as outside.
        if (info.exists())
            return info.canonicalFilePath();
        if (info.isSymLink())
            return QString();
        const QString parent = QFileInfo(current).path();
        if (parent == current)
            break;
        current = parent;
    }
    return QString();
}

bool isSameOrBelow(const QString &path, const QString &folder)
{
    if (path == folder)
        return true;
    // The added '/' keeps "/data/lib" from containing "/data/library".
    const QString prefix = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
    return path.startsWith(prefix);
}

} // namespace

bool hasParentReference(const QString &path)
{
    if (path.contains(QChar(0)))
        return true;
    // Both '/' and '\' split components, so "a\..\b" also counts as having a parent reference.
    static const QRegularExpression separators(QStringLiteral("[/\\\\]"));
    const QStringList components = path.split(separators);
    return components.contains(QStringLiteral(".."));
}

QString joinInsideFolder(const QString &folder, const QString &relative)
{
    if (folder.isEmpty() || hasParentReference(relative))
        return QString();
    const QString joined = pathJoin(folder, relative);

    const QFileInfo folderInfo(folder);
    if (!folderInfo.exists()) {
        // Nothing on disk can lead elsewhere yet, and the text itself stays
        // below the folder.
        return joined;
    }
    const QString resolvedFolder = folderInfo.canonicalFilePath();
    // A link inside the folder that points outside resolves outside and is refused, even when its
    // target is missing.
    const QString resolved = resolveExistingPart(joined);
    if (resolved.isEmpty() || !isSameOrBelow(resolved, resolvedFolder))
        return QString();
    return joined;
}

bool isUnsafeServerPath(const QString &serverPath)
{
    // A backslash or colon is refused outright, since either could be read as a separator or a
    // drive on some systems.
    if (serverPath.contains(QChar(0)) || serverPath.contains(QLatin1Char('\\'))
        || serverPath.contains(QLatin1Char(':')))
        return true;
    QString inner = serverPath;
    if (inner.startsWith(QLatin1Char('/')))
        inner.remove(0, 1);
    if (inner.endsWith(QLatin1Char('/')))
        inner.chop(1);
    // Only separators remain here. "" and "/" are accepted as the folder itself, while "//" is
    // refused.
    if (inner.isEmpty())
        return serverPath.size() > 1 && serverPath != QLatin1String("/");
    const QStringList components = inner.split(QLatin1Char('/'));
    for (const QString &component : components) {
        // An empty component means a repeated '/' inside, such as "a//b".
        if (component.isEmpty() || component == QLatin1String(".")
            || component == QLatin1String(".."))
            return true;
    }
    return false;
}

QString joinServerPath(const QString &folder, const QString &serverPath)
{
    if (isUnsafeServerPath(serverPath))
        return QString();
    return joinInsideFolder(folder, serverPath);
}
