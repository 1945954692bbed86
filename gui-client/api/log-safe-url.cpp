/*
 * Rewrites a copy of the URL: it hides the password, then path segments that follow a token route,
 * then secret query values, each replaced by the hidden marker before the text form is built. Path
 * and query are elided in their fully encoded form and set back in tolerant mode, so the encoding
 * of the parts kept stays as it was.
 */
#include "log-safe-url.h"

#include <QStringList>

namespace {

const QString kHidden = QStringLiteral("***");

bool isSecretParameter(const QString &name)
{
    // These are substring matches, so "passwd" and "api_key" both count.
    static const char *const words[] = {"token", "pass", "pwd", "secret", "key"};
    for (const char *word : words) {
        if (name.contains(QLatin1String(word), Qt::CaseInsensitive))
            return true;
    }
    return false;
}

// Routes whose next path segment is a token that grants access by itself.
bool isTokenRoute(const QString &segment)
{
    static const char *const routes[] = {
            "client-sso-link", "client-sso", "files",     "upload-api",
            "update-api",      "upload-aj",  "update-aj", "upload-blks-api",
            "update-blks-api", "f",          "d",         "share-links",
            "upload-links",
    };
    for (const char *route : routes) {
        if (segment == QLatin1String(route))
            return true;
    }
    return false;
}

QString elidePath(const QString &encodedPath)
{
    QStringList segments = encodedPath.split(QLatin1Char('/'));
    for (qsizetype i = 1; i < segments.size(); ++i) {
        if (!segments.at(i).isEmpty() && isTokenRoute(segments.at(i - 1)))
            segments[i] = kHidden;
    }
    return segments.join(QLatin1Char('/'));
}

QString elideQuery(const QString &encodedQuery)
{
    QStringList items = encodedQuery.split(QLatin1Char('&'));
    for (QString &item : items) {
        const qsizetype equals = item.indexOf(QLatin1Char('='));
        // Items with no '=' or with an empty value are left as they are.
        if (equals < 0 || equals == item.size() - 1)
            continue;
        // The name is matched after decoding, so a percent-encoded letter does not hide it.
        const QString name = QUrl::fromPercentEncoding(item.left(equals).toUtf8());
        if (isSecretParameter(name))
            item = item.left(equals + 1) + kHidden;
    }
    return items.join(QLatin1Char('&'));
}

} // namespace

QString logSafeUrl(const QUrl &url)
{
    QUrl safe = url;
    if (!safe.password().isEmpty())
        safe.setPassword(kHidden);
    safe.setPath(elidePath(safe.path(QUrl::FullyEncoded)), QUrl::TolerantMode);
    if (safe.hasQuery())
        safe.setQuery(elideQuery(safe.query(QUrl::FullyEncoded)), QUrl::TolerantMode);
    return safe.toString();
}
