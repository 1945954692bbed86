#include "repo-owner.h"

#include "daemon-access.h"

namespace {

int effectivePort(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return url.port(scheme == QLatin1String("https") ? 443 : 80);
}

bool sameServer(const QUrl &a, const QUrl &b)
{
    return a.host(QUrl::FullyDecoded).compare(b.host(QUrl::FullyDecoded), Qt::CaseInsensitive) == 0
           && effectivePort(a) == effectivePort(b);
}

} // namespace

bool isRepoOfAccount(const QString &repoId, const Account &account, DaemonAccess *daemon)
{
    QString serverUrl;
    if (daemon->getRepoProperty(repoId, "server-url", &serverUrl) < 0 || serverUrl.isEmpty())
        return false;
    if (!sameServer(QUrl(serverUrl), account.serverUrl))
        return false;
    QString email;
    if (daemon->getRepoProperty(repoId, "email", &email) < 0)
        return false;
    return !email.isEmpty() && email == account.username;
}

bool isRepoClaimedByAccount(const QString &repoId, const Account &account,
                            const std::vector<Account> &accounts, DaemonAccess *daemon)
{
    QString serverUrl;
    if (daemon->getRepoProperty(repoId, "server-url", &serverUrl) < 0 || serverUrl.isEmpty())
        return false;
    const QUrl server(serverUrl);
    if (!sameServer(server, account.serverUrl))
        return false;
    QString email;
    if (daemon->getRepoProperty(repoId, "email", &email) < 0)
        return false;
    if (!email.isEmpty())
        return email == account.username;
    for (const Account &other : accounts) {
        if (other.username != account.username && sameServer(other.serverUrl, server))
            return false;
    }
    return true;
}
