/*
 * Tracks, per server host, whether the server was last seen reachable. refresh walks the account
 * list and pings each signed-in account's host through a PingServerRequest kept in m_pings, so at
 * most one ping per host runs; onPingDone stores the result. Other requests report their outcomes
 * through updateOnSuccessfulRequest and updateOnFailedRequest, which only touch hosts of signed-in
 * accounts. Entries are keyed by the decoded host alone, so accounts on one host share one entry
 * whatever their scheme or port. serverStatusChanged tells listeners that entries changed.
 */
#include "server-status-service.h"

#include "account-manager.h"
#include "application-context.h"
#include "request-lifetime.h"
#include "sign-in-requests.h"

namespace {

QString statusHostOf(const QUrl &url)
{
    return url.host(QUrl::FullyDecoded);
}

} // namespace

ServerStatusService::ServerStatusService(AccountManager *accounts, QObject *parent)
    : QObject(parent), m_accounts(accounts)
{ }

ServerStatusService::~ServerStatusService() = default;

std::vector<Account> ServerStatusService::currentAccounts() const
{
    return m_accounts ? m_accounts->accounts() : std::vector<Account>();
}

void ServerStatusService::refresh()
{
    refresh(false);
}

void ServerStatusService::refreshUnconnected()
{
    refresh(true);
}

void ServerStatusService::refresh(bool onlyRefreshUnconnected)
{
    for (const Account &account : currentAccounts()) {
        const QString host = statusHostOf(account.serverUrl);
        // An account that is not valid drops its host's entry, and serverStatusChanged is emitted
        // for it even when no entry existed.
        if (!account.isValid()) {
            m_statuses.remove(host);
            emit serverStatusChanged();
            continue;
        }
        if (m_pings.contains(host))
            continue;
        // A new server counts as reachable until a reply says otherwise.
        auto entry = m_statuses.find(host);
        if (entry == m_statuses.end())
            entry = m_statuses.insert(host, {account.serverUrl, true});
        // refreshUnconnected pings only hosts whose entry says disconnected, so a host just
        // inserted as connected is skipped.
        if (!onlyRefreshUnconnected || !entry->connected)
            pingServer(account.serverUrl);
    }
}

void ServerStatusService::pingServer(const QUrl &serverUrl)
{
    auto *ping = keepWhileRunning(new PingServerRequest(serverUrl), this);
    connect(ping, &PingServerRequest::success, this, &ServerStatusService::onPingServerSuccess);
    connect(ping, &PingServerRequest::failed, this, &ServerStatusService::onPingServerFailed);
    m_pings.insert(statusHostOf(serverUrl), ping);
    ping->send();
}

void ServerStatusService::onPingServerSuccess()
{
    onPingDone(true);
}

void ServerStatusService::onPingServerFailed()
{
    onPingDone(false);
}

void ServerStatusService::onPingDone(bool connected)
{
    // Both outcomes arrive here through the connected slots, so sender() is the ping that
    // answered, and its URL locates the host.
    auto *ping = qobject_cast<PingServerRequest *>(sender());
    if (!ping)
        return;
    const QString host = statusHostOf(ping->url());
    m_statuses.insert(host, {ping->url(), connected});
    emit serverStatusChanged();
    // The host's entry is removed only while it still points at this ping.
    if (m_pings.value(host) == ping)
        m_pings.remove(host);
}

void ServerStatusService::updateOnSuccessfulRequest(const QUrl &url)
{
    update(url, true);
}

void ServerStatusService::updateOnFailedRequest(const QUrl &url)
{
    update(url, false);
}

void ServerStatusService::update(const QUrl &url, bool connected)
{
    if (applicationContext()->inExit())
        return;
    const QString host = statusHostOf(url);
    bool signedIn = false;
    for (const Account &account : currentAccounts()) {
        if (statusHostOf(account.serverUrl) != host)
            continue;
        if (account.isValid()) {
            signedIn = true;
            break;
        }
        m_statuses.remove(host);
        emit serverStatusChanged();
    }
    if (!signedIn) {
        qWarning("ServerStatusService: ignore request for host \"%s\"", qUtf8Printable(host));
        return;
    }

    const auto entry = m_statuses.constFind(host);
    // A change is signalled only against an existing entry; with none, the state is stored
    // silently. Example: connected followed by a failed request emits, while a repeated failure
    // does not.
    const bool changed = entry != m_statuses.constEnd() && entry->connected != connected;
    m_statuses.insert(host, {url, connected});
    if (changed)
        emit serverStatusChanged();
}

bool ServerStatusService::allServersConnected() const
{
    for (const ServerStatus &status : m_statuses) {
        if (!status.connected)
            return false;
    }
    return true;
}

bool ServerStatusService::allServersDisconnected() const
{
    // With no entries this reports false, while allServersConnected reports true.
    if (m_statuses.isEmpty())
        return false;
    for (const ServerStatus &status : m_statuses) {
        if (status.connected)
            return false;
    }
    return true;
}

QList<ServerStatus> ServerStatusService::statuses() const
{
    return m_statuses.values();
}

#include "moc_server-status-service.cpp"
