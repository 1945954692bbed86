// Server reachability per host: pings, the exchange's reports and when
// they are signalled, against the test server on loopback and a port
// nobody listens on.
#include "account-fakes.h"
#include "account-manager.h"
#include "exchange-hooks.h"
#include "probe-request.h"
#include "server-status-service.h"
#include "test-exchange-hooks.h"
#include "test-server.h"

#include <QSignalSpy>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <memory>

namespace {

struct StoredAccount
{
    QString url;
    QString username;
    QString token; // empty: signed out
};

} // namespace

class ServerStatusTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void noAccounts();
    void reportsSignalOnlyChanges();
    void reportsOfUnknownOrSignedOutHosts();
    void reportsWhileExitingAreDropped();
    void pingsMarkHosts();
    void oneHostOnePing();
    void refreshUnconnectedPingsOnlyThose();
    void exchangeReportsReachTheService();

private:
    // An account store holding `accounts`, in this order.
    void makeAccounts(const QList<StoredAccount> &accounts);
    // Waits until no ping is under way (every host pinged has its result).
    void waitForPings(ServerStatusService &service, int results);
    QString liveUrl() const { return m_server.url().toString(); }
    QString deadUrl() const { return QString("http://localhost:%1").arg(m_deadPort); }

    tvtest::TestServer m_server;
    int m_deadPort = 0;
    std::unique_ptr<QTemporaryDir> m_dataDir;
    std::unique_ptr<AccountManager> m_accounts;
    FakeContext m_context;
};

void ServerStatusTest::initTestCase()
{
    QVERIFY(m_server.start());
    m_deadPort = tvtest::closedPort();
    setApplicationContext(&m_context);
}

void ServerStatusTest::init()
{
    m_server.clearLog();
    m_context.exiting = false;
}

void ServerStatusTest::cleanup()
{
    testExchangeHooks().status = nullptr;
    m_accounts.reset();
}

void ServerStatusTest::makeAccounts(const QList<StoredAccount> &accounts)
{
    m_dataDir = std::make_unique<QTemporaryDir>();
    m_context.dir = m_dataDir->path();
    sqlite3 *db = nullptr;
    QCOMPARE(sqlite3_open(m_dataDir->filePath("accounts.db").toUtf8().constData(), &db), SQLITE_OK);
    sqlite3_exec(db,
                 "CREATE TABLE Accounts (url VARCHAR(24), username VARCHAR(15), "
                 "token VARCHAR(40), lastVisited INTEGER, PRIMARY KEY(url, username))",
                 nullptr, nullptr, nullptr);
    int visited = 1000;
    for (const StoredAccount &account : accounts) {
        sqlite3_stmt *stmt = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO Accounts VALUES (?, ?, ?, ?)", -1, &stmt, nullptr);
        const QByteArray url = account.url.toUtf8();
        const QByteArray user = account.username.toUtf8();
        const QByteArray token = account.token.toUtf8();
        sqlite3_bind_text(stmt, 1, url.constData(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(stmt, 2, user.constData(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(stmt, 3, token.constData(), -1, SQLITE_TRANSIENT);
        // Most recent first: the list keeps the given order.
        sqlite3_bind_int(stmt, 4, visited--);
        QCOMPARE(sqlite3_step(stmt), SQLITE_DONE);
        sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
    m_accounts = std::make_unique<AccountManager>(nullptr);
    QCOMPARE(m_accounts->start(), 0);
    QCOMPARE(int(m_accounts->accounts().size()), accounts.size());
}

void ServerStatusTest::waitForPings(ServerStatusService &service, int results)
{
    QSignalSpy changed(&service, &ServerStatusService::serverStatusChanged);
    QTRY_COMPARE_WITH_TIMEOUT(changed.size(), results, 15000);
}

void ServerStatusTest::noAccounts()
{
    ServerStatusService service(m_accounts.get());
    service.start();
    QVERIFY(service.statuses().isEmpty());
    QVERIFY(service.allServersConnected());
    QVERIFY(!service.allServersDisconnected());
}

void ServerStatusTest::reportsSignalOnlyChanges()
{
    makeAccounts({{liveUrl(), "ann@x.test", "t1"}});
    ServerStatusService service(m_accounts.get());
    service.start();
    waitForPings(service, 1);
    QVERIFY(service.allServersConnected());

    QSignalSpy changed(&service, &ServerStatusService::serverStatusChanged);
    const QUrl reply(liveUrl() + "/api2/repos/");
    // clang-format off
    struct Step { bool answered; int signalsAfter; bool connected; };
    const Step steps[] = {
        {false, 1, false},  // first failure of a known host: one signal
        {false, 1, false},  // a second failure: nothing more
        {true,  2, true},   // an answer: back, with a signal
        {true,  2, true},   // and again: nothing
    };
    // clang-format on
    for (const Step &step : steps) {
        if (step.answered)
            service.updateOnSuccessfulRequest(reply);
        else
            service.updateOnFailedRequest(reply);
        QCOMPARE(changed.size(), step.signalsAfter);
        QCOMPARE(service.statuses().size(), 1);
        QCOMPARE(service.statuses().first().connected, step.connected);
        QCOMPARE(service.statuses().first().url, reply);
        QCOMPARE(service.allServersDisconnected(), !step.connected);
    }
}

void ServerStatusTest::reportsOfUnknownOrSignedOutHosts()
{
    // The signed-out account on "localhost" comes first, the signed-in one
    // on the same host after it.
    makeAccounts({{deadUrl(), "old@x.test", ""},
                  {"http://localhost:1", "new@x.test", "t2"},
                  {liveUrl(), "ann@x.test", "t1"}});
    ServerStatusService service(m_accounts.get());
    service.start();
    waitForPings(service, 2); // the two ping results
    QSignalSpy changed(&service, &ServerStatusService::serverStatusChanged);

    // No signed-in account on that host: ignored.
    QTest::ignoreMessage(QtWarningMsg, "ServerStatusService: ignore request for host \"10.9.9.9\"");
    service.updateOnFailedRequest(QUrl("http://10.9.9.9/api2/"));
    QCOMPARE(changed.size(), 0);
    QCOMPARE(service.statuses().size(), 2);

    // A host with an account that has no entry yet is added silently.
    m_accounts->saveAccount(Account(QUrl("http://other.test"), "o@x.test", "t3"));
    changed.clear();
    service.updateOnSuccessfulRequest(QUrl("http://other.test/api2/"));
    QCOMPARE(changed.size(), 0);
    QCOMPARE(service.statuses().size(), 3);

    // Signing out the only account of a host: the next report removes it.
    m_accounts->clearAccountToken(m_accounts->accounts().front()); // other.test
    QTest::ignoreMessage(QtWarningMsg,
                         "ServerStatusService: ignore request for host \"other.test\"");
    service.updateOnSuccessfulRequest(QUrl("http://other.test/api2/"));
    QCOMPARE(changed.size(), 1);
    QCOMPARE(service.statuses().size(), 2);
}

void ServerStatusTest::reportsWhileExitingAreDropped()
{
    makeAccounts({{liveUrl(), "ann@x.test", "t1"}});
    ServerStatusService service(m_accounts.get());
    service.start();
    waitForPings(service, 1);
    m_context.exiting = true;
    QSignalSpy changed(&service, &ServerStatusService::serverStatusChanged);
    service.updateOnFailedRequest(QUrl(liveUrl()));
    QCOMPARE(changed.size(), 0);
    QVERIFY(service.allServersConnected());
}

void ServerStatusTest::pingsMarkHosts()
{
    makeAccounts({{liveUrl(), "ann@x.test", "t1"}, {deadUrl(), "bob@x.test", "t2"}});
    ServerStatusService service(m_accounts.get());
    // Nothing is asked before the start; then, before any answer, both
    // count as connected.
    QVERIFY(service.statuses().isEmpty());
    QTest::qWait(100);
    QCOMPARE(m_server.requests("^/api2/ping/$").size(), 0);
    service.start();
    QCOMPARE(service.statuses().size(), 2);
    QVERIFY(service.allServersConnected());
    waitForPings(service, 2);
    QVERIFY(!service.allServersConnected());
    QVERIFY(!service.allServersDisconnected());
    for (const ServerStatus &status : service.statuses())
        QCOMPARE(status.connected, status.url.host() == "127.0.0.1");

    // A failed ping of a host already marked not connected still signals.
    service.refresh();
    waitForPings(service, 2);
}

void ServerStatusTest::oneHostOnePing()
{
    makeAccounts({{liveUrl(), "ann@x.test", "t1"}, {liveUrl() + "/", "bob@x.test", "t2"}});
    ServerStatusService service(m_accounts.get());
    service.start();
    waitForPings(service, 1);
    QCOMPARE(service.statuses().size(), 1);
    QCOMPARE(m_server.requests("^/api2/ping/$").size(), 1);
}

void ServerStatusTest::refreshUnconnectedPingsOnlyThose()
{
    makeAccounts({{liveUrl(), "ann@x.test", "t1"}, {deadUrl(), "bob@x.test", "t2"}});
    ServerStatusService service(m_accounts.get());
    service.start();
    waitForPings(service, 2);
    m_server.clearLog();
    service.refreshUnconnected();
    waitForPings(service, 1); // the dead one only
    QTest::qWait(100);
    QCOMPARE(m_server.requests("^/api2/ping/$").size(), 0);

    // Once the live host is marked down, it is pinged again.
    service.updateOnFailedRequest(QUrl(liveUrl()));
    service.refreshUnconnected();
    waitForPings(service, 2);
    QCOMPARE(m_server.requests("^/api2/ping/$").size(), 1);
    QVERIFY(!service.allServersDisconnected());
}

void ServerStatusTest::exchangeReportsReachTheService()
{
    makeAccounts({{liveUrl(), "ann@x.test", "t1"}});
    ServerStatusService service(m_accounts.get());
    service.start();
    waitForPings(service, 1);
    testExchangeHooks().status = &service;
    QSignalSpy changed(&service, &ServerStatusService::serverStatusChanged);

    // A server that stops answering: its port refuses on the next request.
    const QUrl down = QUrl(QString("http://127.0.0.1:%1/api2/ping/").arg(tvtest::closedPort()));
    ProbeRequest failing(down, LumivarApiRequest::Get);
    QVERIFY(!runRequest(&failing).ok);
    QCOMPARE(changed.size(), 1);
    QVERIFY(service.allServersDisconnected());

    // A 404 is an answer.
    ProbeRequest answered(m_server.url("/no/such/path/"), LumivarApiRequest::Get);
    QVERIFY(!runRequest(&answered).ok);
    QCOMPARE(changed.size(), 2);
    QVERIFY(service.allServersConnected());
}

QTEST_GUILESS_MAIN(ServerStatusTest)
#include "test_server_status.moc"
