/*
 * Compares URLs by lowercased scheme, case-insensitive host and effective port, where a URL
 * without a port counts as 443 for https, 80 for http and -1 for any other scheme.
 */
#include "request-origin.h"

namespace {

int defaultPort(const QString &scheme)
{
    if (scheme == QLatin1String("https"))
        return 443;
    if (scheme == QLatin1String("http"))
        return 80;
    return -1;
}

QString schemeOf(const QUrl &url)
{
    return url.scheme().toLower();
}

bool sameHost(const QUrl &a, const QUrl &b)
{
    return a.host().compare(b.host(), Qt::CaseInsensitive) == 0;
}

} // namespace

bool sameOrigin(const QUrl &a, const QUrl &b)
{
    return schemeOf(a) == schemeOf(b) && sameHost(a, b)
           && a.port(defaultPort(schemeOf(a))) == b.port(defaultPort(schemeOf(b)));
}

bool isHttpsUpgrade(const QUrl &from, const QUrl &to)
{
    if (schemeOf(from) != QLatin1String("http") || schemeOf(to) != QLatin1String("https")
        || !sameHost(from, to))
        return false;
    // Either the port named by both, or each scheme's own default.
    return from.port() == to.port() || (from.port(80) == 80 && to.port(443) == 443);
}

bool redirectKeepsCredentials(const QUrl &from, const QUrl &to)
{
    return sameOrigin(from, to) || isHttpsUpgrade(from, to);
}

QString originKey(const QUrl &url)
{
    const QString scheme = schemeOf(url);
    return scheme + QLatin1String("://") + url.host().toLower() + QLatin1Char(':')
           + QString::number(url.port(defaultPort(scheme)));
}
