/*
 * Builds the address that starts single sign-on, and recognises and parses the cookie that ends
 * it. No state is kept between calls.
 */
#include "web-sign-on.h"

#include "login-params.h"
#include "urls.h"

namespace {
const char kCookieName[] = "vornix_auth";
} // namespace

QUrl webSignOnUrl(const QUrl &serverUrl, const QString &computerName)
{
    QUrl url = serverUrl;
    QString path = url.path(QUrl::FullyDecoded);
    // For example, the path "/app" becomes "/app/shib-login", and an empty path becomes
    // "/shib-login".
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    url.setPath(path + QStringLiteral("shib-login"), QUrl::DecodedMode);
    return includeQueryParams(url, getLoginParams(computerName, QStringLiteral("shib_")));
}

bool isSignOnCookie(const QNetworkCookie &cookie, const QUrl &serverUrl)
{
    // The name is compared exactly, case included.
    if (cookie.name() != kCookieName)
        return false;
    QString domain = cookie.domain();
    // An IPv6 host may come in brackets; QUrl::host() gives it without.
    if (domain.startsWith(QLatin1Char('[')) && domain.endsWith(QLatin1Char(']')))
        domain = domain.mid(1, domain.size() - 2);
    const QString host = serverUrl.host(QUrl::FullyDecoded);
    // A server address without a host never matches. A domain with a leading dot, set for a whole
    // domain, differs from the host and is refused.
    return !host.isEmpty() && domain.compare(host, Qt::CaseInsensitive) == 0;
}

Account accountFromSignOnCookie(const QUrl &serverUrl, const QString &value)
{
    QString text = value;
    if (text.startsWith(QLatin1Char('"')))
        text = text.size() >= 2 ? text.mid(1, text.size() - 2) : QString();
    const qsizetype at = text.lastIndexOf(QLatin1Char('@'));
    if (at < 0)
        return Account();
    const QString username = text.left(at);
    const QString token = text.mid(at + 1);
    if (username.isEmpty() || token.isEmpty())
        return Account();
    return Account(serverUrl, username, token, 0, true, true);
}
