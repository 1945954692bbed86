/*
 * Checks a URL in the client's scheme and extracts a library id and a normalised path.
 * parseOpenFileLink tests the scheme, the command host, the id and the path in that order, and
 * stops at the first failure with a reason. The path goes through normalizedLinkPath, which
 * rejects parent references through hasParentReference before it drops empty and "." components.
 */
#include "open-file-link.h"

#include "path-containment.h"

#include <QStringList>
#include <QUrlQuery>
#include <QUuid>

namespace {

const char kScheme[] = "tindervale";
const char kOpenFileCommand[] = "openfile";
const int kRepoIdLength = 36;

bool isLibraryId(const QString &id)
{
    // The length test comes first, so braced or other forms that QUuid also parses are refused:
    // only the plain 36-character form passes.
    return id.size() == kRepoIdLength && !QUuid::fromString(id).isNull();
}

} // namespace

QString normalizedLinkPath(const QString &path)
{
    if (hasParentReference(path))
        return QString();
    QStringList parts;
    // Skipping empty parts drops both leading and repeated slashes: "/a//./b/" becomes "a/b/".
    for (const QString &part : path.split(QLatin1Char('/'), Qt::SkipEmptyParts))
        if (part != QLatin1String("."))
            parts.append(part);
    // "/", "./" or an empty path all stand for the library's own folder.
    if (parts.isEmpty())
        return QStringLiteral(".");
    QString normalized = parts.join(QLatin1Char('/'));
    if (path.endsWith(QLatin1Char('/')))
        normalized.append(QLatin1Char('/'));
    return normalized;
}

bool parseOpenFileLink(const QUrl &url, OpenFileLink *link, QString *reason)
{
    if (url.scheme() != QLatin1String(kScheme)) {
        *reason = QStringLiteral("unknown scheme %1").arg(url.scheme());
        return false;
    }
    // QUrl lower-cases the host, so "OpenFile" matches as well.
    const QString command = url.host(QUrl::FullyDecoded);
    if (command != QLatin1String(kOpenFileCommand)) {
        *reason = QStringLiteral("unknown command %1").arg(command);
        return false;
    }
    const QUrlQuery query(url);
    const QString repoId = query.queryItemValue(QStringLiteral("repo_id"), QUrl::FullyDecoded);
    // Decoded here: QUrl's own decoding turns the UTF-8 of a noncharacter
    // (U+FFFE, U+7FFFF, ...) into replacement characters, and a file name
    // may hold one.
    const QString path = QUrl::fromPercentEncoding(
            query.queryItemValue(QStringLiteral("path"), QUrl::FullyEncoded).toLatin1());
    if (!isLibraryId(repoId)) {
        *reason = QStringLiteral("invalid repo_id %1").arg(repoId);
        return false;
    }
    const QString normalized = normalizedLinkPath(path);
    if (normalized.isEmpty()) {
        *reason = QStringLiteral("invalid path %1").arg(path);
        return false;
    }
    link->repoId = repoId;
    link->path = normalized;
    return true;
}
