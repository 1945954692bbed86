#include "urls.h"

#include <QUrlQuery>

QUrl urlJoin(const QUrl &base, const QString &relativePath)
{
    QString text = base.toString();
    if (!text.endsWith(QLatin1Char('/')))
        text += QLatin1Char('/');
    qsizetype start = 0;
    while (start < relativePath.size() && relativePath.at(start) == QLatin1Char('/'))
        ++start;
    return QUrl(text + relativePath.mid(start), QUrl::TolerantMode);
}

namespace {

QUrlQuery encodedQuery(const QHash<QString, QString> &params)
{
    QUrlQuery query;
    for (auto it = params.cbegin(); it != params.cend(); ++it) {
        query.addQueryItem(QString::fromLatin1(QUrl::toPercentEncoding(it.key())),
                           QString::fromLatin1(QUrl::toPercentEncoding(it.value())));
    }
    return query;
}

} // namespace

QUrl includeQueryParams(const QUrl &url, const QHash<QString, QString> &params)
{
    QUrl result = url;
    if (params.isEmpty())
        result.setQuery(QString());
    else
        result.setQuery(encodedQuery(params));
    return result;
}

QByteArray buildFormData(const QHash<QString, QString> &params)
{
    return encodedQuery(params).query(QUrl::FullyEncoded).toUtf8();
}
