// The daemon service at the end of the program: the account store's quit
// removes the sync tokens of the accounts that do not sign in by
// themselves, and the service, destroyed right after, still lets that call
// reach a daemon that answers (here once a round it was busy with
// returned), yet ends within a question's limit when the daemon hangs.
#include "account-manager.h"
#include "accounts-db.h"
#include "application-context.h"
#include "daemon-service.h"
#include "daemon-tables.h"
#include "lumivar-rpc-client.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <memory>
#include <thread>

#include <sqlite3.h>

namespace {

constexpr int kQuitQuestionMs = 400;
const QString kQuitServer = QStringLiteral("https://files.example.test/");

class QuitContext : public ApplicationContext
{
public:
    QString dataDir() override { return dir; }

    QString dir;
};

// A library of `username` on the server, with its sync token.
tvtest::TableLibrary libraryOf(const QString &id, const QString &username)
{
    tvtest::TableLibrary library{id, id, QStringLiteral("/home/") + id};
    library.properties = {{QStringLiteral("server-url"), kQuitServer},
                          {QStringLiteral("username"), username},
                          {QStringLiteral("token"), QStringLiteral("sync-token-") + id}};
    return library;
}

QString tokenOf(const tvtest::DaemonTables &daemon, const QString &repoId)
{
    for (const tvtest::TableLibrary &library : daemon.get().libraries) {
        if (library.id == repoId) {
            const auto token = library.properties.find(QStringLiteral("token"));
            return token == library.properties.end() ? QString() : token->second;
        }
    }
    return QString();
}

} // namespace

class DaemonServiceQuitTest : public QObject
{
    Q_OBJECT

private slots:
    void quitRemovesSyncTokensInTheDaemon_data();
    void quitRemovesSyncTokensInTheDaemon();
};

void DaemonServiceQuitTest::quitRemovesSyncTokensInTheDaemon_data()
{
    // When the round the daemon is busy with at the quit returns (-1:
    // never, a hung daemon), and whether the tokens were removed.
    QTest::addColumn<int>("answerAfterMs");
    QTest::addColumn<bool>("removed");
    QTest::newRow("answering") << 200 << true;
    QTest::newRow("hung") << -1 << false;
}

void DaemonServiceQuitTest::quitRemovesSyncTokensInTheDaemon()
{
    QFETCH(int, answerAfterMs);
    QFETCH(bool, removed);

    // Bob signs in himself each time; Ann's account signs in by itself.
    tvtest::DaemonTables daemon;
    QVERIFY(daemon.started());
    daemon.addLibrary(libraryOf(QStringLiteral("bob-lib"), QStringLiteral("bob@example.test")));
    daemon.addLibrary(libraryOf(QStringLiteral("ann-lib"), QStringLiteral("ann@example.test")));
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QuitContext context;
    context.dir = dir.path();
    setApplicationContext(&context);
    const auto unregister = qScopeGuard([] { setApplicationContext(nullptr); });
    Account bob(QUrl(kQuitServer), QStringLiteral("bob@example.test"), QStringLiteral("api-b"));
    bob.isAutomaticLogin = false;
    Account ann(QUrl(kQuitServer), QStringLiteral("ann@example.test"), QStringLiteral("api-a"));
    ann.isAutomaticLogin = true;
    QString error;
    sqlite3 *db = openPrivateDatabase(accountsDbPath(dir.path()), &error);
    QVERIFY2(db, qPrintable(error));
    QCOMPARE(prepareAccountsTables(db), AccountsDbSetup::Ready);
    QCOMPARE(insertAccountRow(db, bob, 2), 0);
    QCOMPARE(insertAccountRow(db, ann, 1), 0);
    sqlite3_close(db);

    auto service = std::make_unique<DaemonService>(nullptr, [] {
        auto client = std::make_unique<LumivarRpcClient>();
        client->setConnectWait([](int) {});
        return client;
    });
    service->setTimeLimits(kQuitQuestionMs, 3 * kQuitQuestionMs);
    QSignalSpy connected(service.get(), &DaemonService::connected);
    service->connectDaemon();
    QTRY_COMPARE(connected.count(), 1);
    auto accounts = std::make_unique<AccountManager>(service->libraries());
    QCOMPARE(accounts->start(), 0);

    // The footer's round is out when the user quits: the removal waits
    // behind it.
    daemon.hold(QStringLiteral("lumivar_get_upload_rate"));
    QObject footer;
    service->follow(DaemonService::Feed::TransferRates, &footer, 1000);
    QTRY_COMPARE(daemon.heldCalls(), 1);
    std::thread answer([&daemon, answerAfterMs] {
        if (answerAfterMs < 0)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(answerAfterMs));
        daemon.release();
    });
    QTimer::singleShot(0, QCoreApplication::instance(), &QCoreApplication::quit);
    QCoreApplication::exec();

    // The application root's tear-down: the store, then the service.
    QElapsedTimer exiting;
    exiting.start();
    accounts.reset();
    service.reset();
    const qint64 exit = exiting.elapsed();
    answer.join();
    daemon.release();
    QVERIFY2(exit < kQuitQuestionMs + 200, qPrintable(QString::number(exit)));
    QTest::qWait(100);

    QCOMPARE(daemon.calls(QStringLiteral("lumivar_remove_repo_tokens_by_account")),
             removed ? 1 : 0);
    QCOMPARE(tokenOf(daemon, QStringLiteral("bob-lib")).isEmpty(), removed);
    QCOMPARE(tokenOf(daemon, QStringLiteral("ann-lib")), QStringLiteral("sync-token-ann-lib"));
    if (removed) {
        const tvtest::DaemonTables::Call call = daemon.callLog().back();
        QCOMPARE(call.function, QStringLiteral("lumivar_remove_repo_tokens_by_account"));
        QCOMPARE(call.args, (QStringList{kQuitServer, QStringLiteral("bob@example.test")}));
    }
}

QTEST_GUILESS_MAIN(DaemonServiceQuitTest)
#include "test_daemon_service_quit.moc"
