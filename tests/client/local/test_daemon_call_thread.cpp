// Daemon calls on a thread of their own: results come back on the GUI
// thread in order; destroying the runner while a call hangs returns at
// once and its result never arrives; the thread's client is null while no
// daemon serves, connects when one does, and is made anew once the daemon
// was restarted (without being told) and after resetClient. A call with a
// time limit answers exactly once: its result in time, else the "no
// answer" value and never the late result, and nothing once its receiver
// or the runner is gone.
#include "in-process-daemon.h"

#include "daemon-call-thread.h"
#include "lumivar-rpc-client.h"

#include <QElapsedTimer>
#include <QTest>
#include <QThread>

#include <atomic>
#include <future>

namespace {

std::atomic<int> g_rate{7};

int uploadRate(GError **)
{
    return g_rate;
}

} // namespace

class DaemonCallThreadTest : public QObject
{
    Q_OBJECT

private slots:
    void resultsInOrderOnTheCallersThread();
    void destroyedWhileACallHangs();
    void clientFollowsTheDaemon();
    void timeLimitAnswersWithTheResultInTime();
    void timeLimitAnswersOnceWhenTheResultIsLate();
    void timeLimitAnswersNothingOnceItsReceiverIsGone_data();
    void timeLimitAnswersNothingOnceItsReceiverIsGone();
};

void DaemonCallThreadTest::resultsInOrderOnTheCallersThread()
{
    DaemonCallThread calls;
    QList<int> results;
    QThread *jobThread = nullptr;
    for (int i = 0; i < 3; ++i)
        calls.run<int>(
                [i, &jobThread]() {
                    jobThread = QThread::currentThread();
                    return i * 10;
                },
                [&](int value) {
                    QCOMPARE(QThread::currentThread(), thread());
                    results << value;
                });
    QVERIFY(calls.isBusy());
    QTRY_VERIFY(!calls.isBusy());
    QCOMPARE(results, (QList<int>{0, 10, 20}));
    QVERIFY(jobThread != thread());
}

void DaemonCallThreadTest::destroyedWhileACallHangs()
{
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    bool delivered = false;
    auto calls = std::make_unique<DaemonCallThread>();
    calls->run<int>(
            [released]() {
                released.wait();
                return 1;
            },
            [&delivered](int) { delivered = true; });
    calls->run<int>([]() { return 2; }, [&delivered](int) { delivered = true; });
    QTest::qWait(50);

    QElapsedTimer destroying;
    destroying.start();
    calls.reset();
    QVERIFY(destroying.elapsed() < 100);
    release.set_value();
    QTest::qWait(200);
    QVERIFY(!delivered);
}

void DaemonCallThreadTest::clientFollowsTheDaemon()
{
    tvtest::InProcessDaemon daemon;
    daemon.serve(DaemonRpc::lumivar_get_upload_rate, uploadRate);
    DaemonCallThread calls;
    int answer = 0;
    auto ask = [&] {
        answer = -2;
        calls.runWithClient<int>(
                [](LumivarRpcClient *rpc) {
                    int rate = -1;
                    if (!rpc)
                        return -3;
                    rpc->getUploadRate(&rate);
                    return rate;
                },
                [&answer](int rate) { answer = rate; });
        QTRY_VERIFY(!calls.isBusy());
    };

    // No daemon: no client, and no waiting for one either.
    QElapsedTimer asking;
    asking.start();
    ask();
    QCOMPARE(answer, -3);
    QVERIFY(asking.elapsed() < 2000);

    QVERIFY(daemon.start());
    ask();
    QCOMPARE(answer, 7);

    // Restarted behind the client's back: the call that finds the old
    // connection broken fails, the next one connects anew.
    daemon.stop();
    QVERIFY(daemon.start());
    g_rate = 8;
    ask();
    QCOMPARE(answer, -1);
    ask();
    QCOMPARE(answer, 8);

    // Told of a restart: the next call is already on a new connection.
    daemon.stop();
    QVERIFY(daemon.start());
    calls.resetClient();
    g_rate = 9;
    ask();
    QCOMPARE(answer, 9);
}

void DaemonCallThreadTest::timeLimitAnswersWithTheResultInTime()
{
    DaemonCallThread calls;
    QObject receiver;
    QList<int> answers;
    int returned = 0;
    calls.runWithTimeLimit<int>(
            &receiver, 300, [](LumivarRpcClient *) { return 5; }, -1,
            [&](int value) {
                QCOMPARE(QThread::currentThread(), thread());
                answers << value;
            },
            [&returned] { ++returned; });
    QTRY_COMPARE(answers, QList<int>{5});
    QCOMPARE(returned, 1);
    // The time limit passing later adds nothing.
    QTest::qWait(500);
    QCOMPARE(answers, QList<int>{5});
}

void DaemonCallThreadTest::timeLimitAnswersOnceWhenTheResultIsLate()
{
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    DaemonCallThread calls;
    QObject receiver;
    QList<int> answers;
    int returned = 0;
    QElapsedTimer asked;
    asked.start();
    calls.runWithTimeLimit<int>(
            &receiver, 100,
            [released](LumivarRpcClient *) {
                released.wait();
                return 5;
            },
            -1, [&answers](int value) { answers << value; }, [&returned] { ++returned; });
    QTRY_COMPARE(answers, QList<int>{-1});
    QVERIFY(asked.elapsed() >= 90);
    QCOMPARE(returned, 0);
    QVERIFY(calls.isBusy());

    release.set_value();
    QTRY_COMPARE(returned, 1);
    QVERIFY(!calls.isBusy());
    QCOMPARE(answers, QList<int>{-1});
}

void DaemonCallThreadTest::timeLimitAnswersNothingOnceItsReceiverIsGone_data()
{
    QTest::addColumn<bool>("receiverGoes");
    QTest::newRow("receiver destroyed") << true;
    QTest::newRow("runner destroyed") << false;
}

void DaemonCallThreadTest::timeLimitAnswersNothingOnceItsReceiverIsGone()
{
    QFETCH(bool, receiverGoes);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    auto calls = std::make_unique<DaemonCallThread>();
    auto receiver = std::make_unique<QObject>();
    int answers = 0;
    int returned = 0;
    calls->runWithTimeLimit<int>(
            receiver.get(), 100,
            [released](LumivarRpcClient *) {
                released.wait();
                return 5;
            },
            -1, [&answers](int) { ++answers; }, [&returned] { ++returned; });
    if (receiverGoes)
        receiver.reset();
    else
        calls.reset();
    QTest::qWait(300);
    release.set_value();
    QTest::qWait(300);
    QCOMPARE(answers, 0);
    QCOMPARE(returned, 0);
}

QTEST_GUILESS_MAIN(DaemonCallThreadTest)
#include "test_daemon_call_thread.moc"
