/*
 * ServerStatusService: whether the client can reach the server of each
 * signed-in account, one entry per server host.
 *
 * It learns this from pings of its own (PingServerRequest, api2/ping/) and
 * from every finished web request, which the exchange reports to it as its
 * ServerStatusHook: any HTTP answer means reachable, no answer means not. A
 * host that no signed-in account uses is ignored (with a warning), and the
 * entry of a signed-out account's host goes. Two accounts on one host
 * (other user, port or scheme) share one entry and one ping.
 *
 * The application root makes it over the account store and hands it to the
 * views; it joins the exchange hooks once the daemon runs:
 *
 *     ServerStatusService serverStatus(&accounts);
 *     hooks.status = &serverStatus;     // the exchange hooks
 *     serverStatus.start();             // pings all now
 *     connect(&serverStatus, &ServerStatusService::serverStatusChanged,
 *             view, &View::updateServerStatus);
 *
 * A new host counts as connected until a reply or a ping says otherwise;
 * a report emits serverStatusChanged only when it changes the host's state,
 * a ping result and a signed-out account's removal always emit. Nothing is
 * pinged on a timer: refresh() pings every host, refreshUnconnected() (the
 * network status detector calls it) those marked not connected. Reports
 * that arrive while the client exits are dropped.
 *
 * The exit state comes from applicationContext(). GUI thread only.
 */
#ifndef TV_CLIENT_SERVER_STATUS_SERVICE_H
#define TV_CLIENT_SERVER_STATUS_SERVICE_H

#include "account.h"
#include "exchange-hooks.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>

#include <vector>

class AccountManager;
class PingServerRequest;

struct ServerStatus
{
    // The last URL that set the entry (an account's server or a reply's).
    QUrl url;
    bool connected = false;
};

class ServerStatusService : public QObject, public ServerStatusHook
{
    Q_OBJECT

public:
    // Over the signed-in accounts of `accounts` (null: none), which must
    // outlive the service. Sends nothing until start.
    explicit ServerStatusService(AccountManager *accounts, QObject *parent = nullptr);
    ~ServerStatusService() override;

    // Pings every signed-in account's server.
    void start() { refresh(false); }

    // True when no host is marked not connected (also with no hosts).
    bool allServersConnected() const;
    // True when there are hosts and none is connected.
    bool allServersDisconnected() const;
    // Every entry, for the status dialog.
    QList<ServerStatus> statuses() const;

    // The exchange's reports (ServerStatusHook).
    void updateOnSuccessfulRequest(const QUrl &url) override;
    void updateOnFailedRequest(const QUrl &url) override;

signals:
    // Emitted when the table changed (or may have: every ping result).
    void serverStatusChanged();

public slots:
    // Brings the table in line with the accounts and pings every host, or
    // only those not connected.
    void refresh(bool onlyRefreshUnconnected);
    void refresh();
    void refreshUnconnected();

private slots:
    void onPingServerSuccess();
    void onPingServerFailed();

private:
    void pingServer(const QUrl &serverUrl);
    void onPingDone(bool connected);
    void update(const QUrl &url, bool connected);
    // A copy: signals emitted while walking it may change the store's list.
    std::vector<Account> currentAccounts() const;

    AccountManager *m_accounts;
    QHash<QString, ServerStatus> m_statuses;
    // The ping under way per host; children of the service.
    QHash<QString, PingServerRequest *> m_pings;
};

#endif
