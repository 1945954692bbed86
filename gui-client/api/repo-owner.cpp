/*
 * Decides whether a library the daemon syncs belongs to an account. It first compares servers by
 * host, ignoring letter case, and by port with the scheme's default filled in. Then it compares
 * the recorded e-mail with the account's username. The claimed variant also takes a library with
 * no e-mail when no other account shares the server.
 */
#include "repo-owner.h"

namespace {

int effectivePort(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    // The scheme is lowercased first. Example: HTTPS with no port gives 443, so it matches an
    // https address that writes :443; any other scheme without a port gives 80.
    return url.port(scheme == QLatin1String("https") ? 443 : 80);
}

bool sameServer(const QUrl &a, const QUrl &b)
{
    // Scheme and path are not compared, only host and effective port.
    return a.host(QUrl::FullyDecoded).compare(b.host(QUrl::FullyDecoded), Qt::CaseInsensitive) == 0
           && effectivePort(a) == effectivePort(b);
}

} // namespace

bool isRepoOfAccount(const DaemonRepo &repo, const Account &account)
{
    if (repo.serverUrl.isEmpty() || !sameServer(QUrl(repo.serverUrl), account.serverUrl))
        return false;
    return !repo.email.isEmpty() && repo.email == account.username;
}

bool isRepoClaimedByAccount(const DaemonRepo &repo, const Account &account,
                            const std::vector<Account> &accounts)
{
    if (repo.serverUrl.isEmpty())
        return false;
    const QUrl server(repo.serverUrl);
    if (!sameServer(server, account.serverUrl))
        return false;
    if (!repo.email.isEmpty())
        return repo.email == account.username;
    for (const Account &other : accounts) {
        // Accounts with the same username count as `account` itself, so its own entry in the list
        // never blocks the claim.
        if (other.username != account.username && sameServer(other.serverUrl, server))
            return false;
    }
    return true;
}

QUrl daemonServerRoot(const QUrl &serverUrl)
{
    QUrl root = serverUrl;
    // Only the path is replaced; the query and fragment, if any, are kept.
    root.setPath(QStringLiteral("/"));
    return root;
}
