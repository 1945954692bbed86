/*
 * Builds web-API addresses and bodies with QUrl: it joins a base with a relative path, encodes one
 * path segment, and turns key/value tables into a query or a form body. The query and form helpers
 * share encodedQuery. It encodes each name and value before QUrlQuery sees them, so both helpers
 * give the same pairs in the order the hash yields its keys.
 */
#include "urls.h"

#include "brand.h"

#include <QUrlQuery>

QUrl urlJoin(const QUrl &base, const QString &relativePath)
{
    QString text = base.toString();
    if (!text.endsWith(QLatin1Char('/')))
        text += QLatin1Char('/');
    qsizetype start = 0;
    while (start < relativePath.size() && relativePath.at(start) == QLatin1Char('/'))
        ++start;
    // TolerantMode parsing; text that still cannot be parsed gives an invalid QUrl rather than an
    // error.
    return QUrl(text + relativePath.mid(start), QUrl::TolerantMode);
}

QString urlPathSegment(const QString &text)
{
    // URLs decode "%2E" back to "." and dot segments are resolved, so a
    // segment of only dots is sent as the literal text "%2E..." instead: it
    // names nothing, and the call stays at its own resource.
    if (text == QLatin1String(".") || text == QLatin1String(".."))
        return QString(text).replace(QLatin1Char('.'), QLatin1String("%252E"));
    // toPercentEncoding leaves only the unreserved characters as they are, so "/" and "?" inside
    // an id cannot start a new segment or a query.
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

namespace {

QUrlQuery encodedQuery(const QHash<QString, QString> &params)
{
    QUrlQuery query;
    for (auto it = params.cbegin(); it != params.cend(); ++it) {
        // Encoding here, before QUrlQuery takes the pair, keeps an '&' or '=' inside a name or
        // value as %26 or %3D, so it cannot split or end a pair.
        query.addQueryItem(QString::fromLatin1(QUrl::toPercentEncoding(it.key())),
                           QString::fromLatin1(QUrl::toPercentEncoding(it.value())));
    }
    return query;
}

} // namespace

QUrl includeQueryParams(const QUrl &url, const QHash<QString, QString> &params)
{
    QUrl result = url;
    // A null string removes the query entirely, so the copy has no trailing '?'.
    if (params.isEmpty())
        result.setQuery(QString());
    else
        result.setQuery(encodedQuery(params));
    return result;
}

QByteArray buildFormData(const QHash<QString, QString> &params)
{
    // An empty table gives an empty query string and so an empty byte array.
    return encodedQuery(params).query(QUrl::FullyEncoded).toUtf8();
}

QUrl makeOpenLocalFileUrl(const QString &repoId, const QString &path)
{
    QUrl url;
    url.setScheme(QLatin1String(kUrlScheme));
    url.setHost(QStringLiteral("openfile"), QUrl::DecodedMode);
    // The query is built by hand so that "repo_id" always comes first, with both values already
    // fully percent-encoded. A '&' or '#' in the path is therefore carried as %26 or %23.
    url.setQuery(QStringLiteral("repo_id=%1&path=%2")
                         .arg(QString::fromLatin1(QUrl::toPercentEncoding(repoId)),
                              QString::fromLatin1(QUrl::toPercentEncoding(path))),
                 QUrl::StrictMode);
    return url;
}
