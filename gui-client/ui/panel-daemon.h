/*
 * PanelDaemon: what the main window asks of the sync daemon, never holding
 * the GUI thread for longer than a time limit.
 *
 * The footer reads the transfer rates every second; the account row makes
 * the daemon drop an account's sync tokens (logout) or its libraries
 * (deleting the account). A stopped or hung daemon answers nothing, so
 * every question is asynchronous: the answer comes to `done` on the GUI
 * thread, or, once the time limit has passed without one, an answer that
 * says the daemon did not answer (`answered` false). A late answer is
 * dropped.
 *
 *     PanelDaemon *daemon = ...;             // handed in by the builder
 *     QPointer<QWidget> self(this);
 *     daemon->readTransferRates([self](const TransferRates &rates) {
 *         if (self && rates.ok) ...;
 *     });
 *
 * Callers guard their own lifetime in `done` (a QPointer). The base class
 * answers every question at once with "not running"; RpcPanelDaemon asks
 * the daemon on a DaemonCallThread of its own. GUI thread.
 */
#ifndef TV_CLIENT_PANEL_DAEMON_H
#define TV_CLIENT_PANEL_DAEMON_H

#include "account.h"
#include "timed-daemon-access.h"

#include <QObject>
#include <QStringList>

#include <functional>

class DaemonCallThread;

struct TransferRates
{
    // False: the daemon did not answer within the time limit, or could
    // not be reached at all.
    bool answered = false;
    // True when both rates were read.
    bool ok = false;
    qint64 upload = 0;
    qint64 download = 0;
};

struct AccountCallResult
{
    bool answered = false;
    // The daemon's result: 0, or negative on failure.
    int result = -1;
    // The daemon's message on failure ("Unknown error" when it gave none),
    // or what kept it from answering.
    QString error;
    // The names of the account's libraries that the daemon syncs, read
    // before the call (empty when they could not be read).
    QStringList libraries;

    bool succeeded() const { return answered && result >= 0; }
};

class PanelDaemon : public QObject
{
    Q_OBJECT

public:
    explicit PanelDaemon(QObject *parent = nullptr);

    // The upload, then the download rate in bytes per second. A round asked
    // while the last one is still out is skipped (`done` is not called).
    virtual void readTransferRates(std::function<void(const TransferRates &)> done);
    // The daemon drops the sync tokens of the account's libraries and
    // cancels its download tasks (logout).
    virtual void removeRepoTokensByAccount(const Account &account,
                                           std::function<void(const AccountCallResult &)> done);
    // The daemon stops syncing the account's libraries and cancels its
    // download tasks (the account is deleted).
    virtual void unsyncReposByAccount(const Account &account,
                                      std::function<void(const AccountCallResult &)> done);
};

class RpcPanelDaemon : public PanelDaemon
{
    Q_OBJECT

public:
    // `timeLimitMs`: how long a question may stay unanswered.
    explicit RpcPanelDaemon(int timeLimitMs = 3000, QObject *parent = nullptr);

    void readTransferRates(std::function<void(const TransferRates &)> done) override;
    void removeRepoTokensByAccount(const Account &account,
                                   std::function<void(const AccountCallResult &)> done) override;
    void unsyncReposByAccount(const Account &account,
                              std::function<void(const AccountCallResult &)> done) override;

    int timeLimit() const { return m_timeLimitMs; }

private:
    void callForAccount(const Account &account, bool unsync,
                        std::function<void(const AccountCallResult &)> done);

    int m_timeLimitMs;
    DaemonCallThread *m_calls;
    bool m_ratesOut = false;
};

#endif
