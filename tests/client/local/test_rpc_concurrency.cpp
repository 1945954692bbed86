// One client used by two threads at once, as the tray does it: commit diffs
// on a pool thread (on the diff's own connection, under the client's mutex)
// while the GUI thread lists libraries and reads settings, against the real
// daemon. Run under the sanitizer builds, this shows that the two never
// share state unguarded.
#include "activity-requests.h"
#include "lumivar-rpc-client.h"
#include "test-daemon.h"

#include <QTest>
#include <QThreadPool>

#include <atomic>

class TestRpcConcurrency : public QObject
{
    Q_OBJECT

private slots:
    void diffWhileListing();
};

void TestRpcConcurrency::diffWhileListing()
{
    tvtest::TestDaemon daemon;
    QVERIFY(daemon.start());
    auto rpc = std::make_unique<LumivarRpcClient>();
    QTest::ignoreMessage(QtWarningMsg, "[Rpc Client] connected to daemon");
    QVERIFY(rpc->tryConnectDaemon());

    constexpr int kRounds = 200;
    std::atomic<int> diffsAnswered{0};
    std::atomic<bool> anyDiffSucceeded{false};
    // The daemon has no such library: each diff is answered with an error,
    // a full round trip on the threaded service all the same.
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression("^failed to get changes in commit .* of repo "));
    for (int i = 1; i < kRounds; ++i)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^failed to get changes"));
    LumivarRpcClient *client = rpc.get();
    QThreadPool pool;
    pool.start([client, &diffsAnswered, &anyDiffSucceeded] {
        for (int i = 0; i < kRounds; ++i) {
            CommitDetails details;
            if (client->getCommitDiff(
                        QStringLiteral("0b5c2a9e-1d2f-4c3b-8a4e-5f6a7b8c9d0e"), QString(),
                        QStringLiteral("0123456789abcdef0123456789abcdef01234567"), &details))
                anyDiffSucceeded = true;
            ++diffsAnswered;
        }
    });

    int listings = 0;
    while (diffsAnswered < kRounds) {
        std::vector<LocalRepo> repos(1);
        QCOMPARE(rpc->listLocalRepos(&repos), 0);
        QVERIFY(repos.empty());
        QString value;
        QCOMPARE(rpc->getConfig(QStringLiteral("client_name"), &value), 0);
        ++listings;
    }
    QVERIFY(pool.waitForDone(60000));
    QCOMPARE(diffsAnswered.load(), kRounds);
    QVERIFY(!anyDiffSucceeded);
    QVERIFY(listings > 0);

    // Deleting the client takes the diff's mutex: with the pool done it
    // goes at once.
    rpc.reset();
}

QTEST_GUILESS_MAIN(TestRpcConcurrency)
#include "test_rpc_concurrency.moc"
