// The daemon service against a busy daemon (daemon-tables.h, slowed
// functions): a call that takes long but stays within its own limit never
// makes the service take the daemon for dead. A question queued behind it
// that runs out of time is answered as timed out, not as "not running";
// a batched job gives each daemon call its own limit; the key and path
// checks of a download keep their long limit; a library command that takes
// seconds leaves the views' questions answered beside it, and one that
// runs past its limit fails alone.
#include "daemon-service.h"
#include "daemon-tables.h"
#include "lumivar-rpc-client.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

#include <memory>

namespace {

// Limits far above the slowed calls, so that a machine busy with other
// tests (or the thread sanitizer) cannot push one call past its own.
constexpr int kQuestionMs = 1500;
constexpr int kCommandMs = 5000;

std::unique_ptr<DaemonService> connectedService(int questionMs, int commandMs)
{
    auto service = std::make_unique<DaemonService>(nullptr, [] {
        auto client = std::make_unique<LumivarRpcClient>();
        client->setConnectWait([](int) {});
        return client;
    });
    service->setTimeLimits(questionMs, commandMs);
    QSignalSpy connected(service.get(), &DaemonService::connected);
    service->connectDaemon();
    if (!QTest::qWaitFor([&] { return connected.count() == 1; }, 5000))
        return nullptr;
    return service;
}

void addLibraries(tvtest::DaemonTables &daemon, int count)
{
    for (int i = 0; i < count; ++i) {
        const QString id = QStringLiteral("id-%1").arg(i);
        tvtest::TableLibrary library{id, QStringLiteral("Library %1").arg(i),
                                     QStringLiteral("/home/ann/") + id};
        library.properties = {{QStringLiteral("server-url"), QStringLiteral("https://s.example")},
                              {QStringLiteral("username"), QStringLiteral("ann")},
                              {QStringLiteral("token"), QStringLiteral("t")}};
        daemon.addLibrary(library);
    }
}

} // namespace

class DaemonServiceBusyTest : public QObject
{
    Q_OBJECT

private slots:
    void queuedQuestionTimesOutWithoutTakingTheDaemonForDead();
    void eachDaemonCallKeepsItsOwnLimit_data();
    void eachDaemonCallKeepsItsOwnLimit();
    void libraryCommandLeavesTheViewsAnswered();
    void libraryCommandPastItsLimitFailsAlone();
};

// listSyncedRepos reads four properties per library, each slowed: the job
// takes far longer than a question's limit, each of its calls does not.
void DaemonServiceBusyTest::queuedQuestionTimesOutWithoutTakingTheDaemonForDead()
{
    tvtest::DaemonTables daemon;
    QVERIFY(daemon.started());
    addLibraries(daemon, 10);
    daemon.setRates(1000, 2000);
    std::unique_ptr<DaemonService> service = connectedService(kQuestionMs, kCommandMs);
    QVERIFY(service);
    QObject footer;
    service->follow(DaemonService::Feed::TransferRates, &footer, 50);
    QTRY_VERIFY(service->transferRates().known);
    QSignalSpy answering(service.get(), &DaemonService::answeringChanged);

    daemon.slow(QStringLiteral("lumivar_get_repo_property"), 100);
    bool listed = false;
    DaemonReply<std::vector<DaemonRepo>> list;
    service->libraries()->listSyncedRepos(this, [&](const DaemonReply<std::vector<DaemonRepo>> &r) {
        listed = true;
        list = r;
    });
    QTRY_VERIFY(daemon.calls(QStringLiteral("lumivar_get_repo_property")) > 0);
    bool asked = false;
    bool listedFirst = false;
    DaemonReply<QString> queued;
    service->getConfig(QStringLiteral("client_name"), this, [&](const DaemonReply<QString> &r) {
        asked = true;
        listedFirst = listed;
        queued = r;
    });

    // The queued question runs out of time and says so, without waiting
    // for the job (forty slowed calls, far more than its limit); the
    // daemon is still taken for answering, and the rates stay known.
    QTRY_VERIFY_WITH_TIMEOUT(asked, 15000);
    QVERIFY(!listedFirst);
    QVERIFY(!queued.answered);
    QVERIFY2(queued.error != DaemonService::notRunningText(), qPrintable(queued.error));
    QVERIFY(!queued.error.isEmpty());
    QCOMPARE(answering.count(), 0);
    QVERIFY(service->isAnswering());
    QVERIFY(service->transferRates().known);

    // The working call finishes, with every library and its properties.
    QTRY_VERIFY_WITH_TIMEOUT(listed, 15000);
    QVERIFY2(list.succeeded(), qPrintable(list.error));
    QCOMPARE(int(list.value.size()), 10);
    QCOMPARE(list.value[2].username, QStringLiteral("ann"));
    QVERIFY(list.value[2].hasToken);
    QCOMPARE(answering.count(), 0);
    // The question that was never sent is not sent late.
    QCOMPARE(daemon.calls(QStringLiteral("lumivar_get_config")), 0);
}

void DaemonServiceBusyTest::eachDaemonCallKeepsItsOwnLimit_data()
{
    QTest::addColumn<QString>("call");
    QTest::addColumn<QString>("slowed");
    QTest::addColumn<int>("delayMs");
    // Jobs of many calls, each call well within a question's limit.
    QTest::newRow("synced libraries") << "listSyncedRepos"
                                      << "lumivar_get_repo_property" << 100;
    QTest::newRow("library states round") << "librariesRound"
                                          << "lumivar_get_repo_sync_task" << 300;
    // One call with a command's limit, longer than a question's.
    QTest::newRow("encryption key") << "generateMagicAndRandomKey"
                                    << "lumivar_generate_magic_and_random_key" << 2500;
    QTest::newRow("path check") << "checkPathForClone"
                                << "lumivar_check_path_for_clone" << 2500;
}

void DaemonServiceBusyTest::eachDaemonCallKeepsItsOwnLimit()
{
    QFETCH(QString, call);
    QFETCH(QString, slowed);
    QFETCH(int, delayMs);
    tvtest::DaemonTables daemon;
    QVERIFY(daemon.started());
    addLibraries(daemon, 6);
    std::unique_ptr<DaemonService> service = connectedService(kQuestionMs, kCommandMs);
    QVERIFY(service);
    QSignalSpy answering(service.get(), &DaemonService::answeringChanged);
    daemon.slow(slowed, delayMs);

    bool done = false;
    DaemonAnswer answer;
    QObject tree;
    if (call == QLatin1String("listSyncedRepos")) {
        service->libraries()->listSyncedRepos(this,
                                              [&](const DaemonReply<std::vector<DaemonRepo>> &r) {
                                                  done = true;
                                                  answer = r;
                                                  QCOMPARE(int(r.value.size()), 6);
                                              });
    } else if (call == QLatin1String("librariesRound")) {
        service->followLibraries(&tree, [] {
            QStringList ids;
            for (int i = 0; i < 6; ++i)
                ids << QStringLiteral("id-%1").arg(i);
            return ids;
        });
        const auto lastRead = [&service] {
            return service->localRepo(QStringLiteral("id-5")).syncState == LocalRepo::SyncStateDone;
        };
        QTRY_VERIFY_WITH_TIMEOUT(lastRead() || !service->isAnswering(), 15000);
        done = true;
        answer.answered = service->isAnswering();
        answer.result = lastRead() ? 0 : -1;
    } else if (call == QLatin1String("generateMagicAndRandomKey")) {
        service->generateMagicAndRandomKey(
                2, QStringLiteral("id-0"), QStringLiteral("secret"), QString(), QString(), this,
                [&](const DaemonReply<DaemonService::KeyMaterial> &r) {
                    done = true;
                    answer = r;
                    QCOMPARE(r.value.magic, r.succeeded() ? QStringLiteral("magic") : QString());
                });
    } else {
        service->checkPathForClone(QStringLiteral("/home/ann/new"), this,
                                   [&](const DaemonAnswer &r) {
                                       done = true;
                                       answer = r;
                                   });
    }
    QTRY_VERIFY_WITH_TIMEOUT(done, 15000);
    QVERIFY2(answer.succeeded(), qPrintable(answer.error));
    QCOMPARE(answering.count(), 0);
}

// A library command that takes 5 s of its 10 s while the views keep asking
// every 200 ms: each question is answered beside it, nothing says "not
// running", and the command's answer arrives.
void DaemonServiceBusyTest::libraryCommandLeavesTheViewsAnswered()
{
    tvtest::DaemonTables daemon;
    QVERIFY(daemon.started());
    addLibraries(daemon, 2);
    daemon.setRates(1000, 2000);
    std::unique_ptr<DaemonService> service
            = connectedService(DaemonService::kQuestionLimitMs, DaemonService::kCommandLimitMs);
    QVERIFY(service);
    QObject tree, footer;
    service->followLibraries(&tree, [] { return QStringList{"id-0", "id-1"}; });
    service->follow(DaemonService::Feed::TransferRates, &footer, 1000);
    QTRY_VERIFY(service->transferRates().known && service->librariesRead());
    QSignalSpy answering(service.get(), &DaemonService::answeringChanged);

    daemon.slow(QStringLiteral("lumivar_destroy_repo"), 5000);
    QElapsedTimer clock;
    clock.start();
    bool removed = false;
    DaemonAnswer removal;
    service->removeRepo(QStringLiteral("id-1"), this, [&](const DaemonAnswer &r) {
        removed = true;
        removal = r;
    });
    int asked = 0;
    int answered = 0;
    int answeredBeside = 0;
    QStringList errors;
    while (!removed && clock.elapsed() < 12000) {
        ++asked;
        service->getConfig(QStringLiteral("client_name"), this, [&](const DaemonReply<QString> &r) {
            ++answered;
            if (!removed)
                ++answeredBeside;
            if (!r.answered)
                errors << r.error;
        });
        QTest::qWait(200);
    }
    QVERIFY(removed);
    QVERIFY2(removal.succeeded(), qPrintable(removal.error));
    QVERIFY2(clock.elapsed() >= 5000, qPrintable(QString::number(clock.elapsed())));
    QTRY_COMPARE(answered, asked);
    QCOMPARE(errors, QStringList());
    // Most while the command was out: they did not wait behind it (which
    // a busy machine's delays cannot fake, unlike a bound on each one).
    QVERIFY2(answeredBeside * 2 >= asked,
             qPrintable(QStringLiteral("%1 of %2").arg(answeredBeside).arg(asked)));
    QCOMPARE(answering.count(), 0);
    QVERIFY(service->transferRates().known);
    QVERIFY(service->isAnswering());
}

// A library command that takes 15 s, past its 10 s, while the views ask
// every 200 ms and follow the libraries and the rates at that pace: it
// fails alone at its limit and says so; nothing says "not running", every
// question is answered, and once the daemon is done the views see what
// the command did and the lane takes commands again.
void DaemonServiceBusyTest::libraryCommandPastItsLimitFailsAlone()
{
    tvtest::DaemonTables daemon;
    QVERIFY(daemon.started());
    addLibraries(daemon, 2);
    daemon.setRates(1000, 2000);
    std::unique_ptr<DaemonService> service
            = connectedService(DaemonService::kQuestionLimitMs, DaemonService::kCommandLimitMs);
    QVERIFY(service);
    QObject tree, footer;
    service->followLibraries(
            &tree,
            [] {
                return QStringList{"id-0", "id-1"};
            },
            200);
    service->follow(DaemonService::Feed::TransferRates, &footer, 200);
    QTRY_VERIFY(service->transferRates().known && service->librariesRead());
    QSignalSpy answering(service.get(), &DaemonService::answeringChanged);

    constexpr int kCommandTakesMs = 15000;
    daemon.slow(QStringLiteral("lumivar_destroy_repo"), kCommandTakesMs);
    QElapsedTimer clock;
    clock.start();
    const auto daemonDone = [&daemon] {
        return daemon.get().libraries.size() == 1;
    };
    int removals = 0;
    DaemonAnswer removal;
    qint64 removedAt = -1;
    bool doneAtFailure = false;
    service->removeRepo(QStringLiteral("id-1"), this, [&](const DaemonAnswer &r) {
        ++removals;
        removal = r;
        removedAt = clock.elapsed();
        doneAtFailure = daemonDone();
    });
    int asked = 0;
    int answered = 0;
    QStringList errors;
    while (!daemonDone() && clock.elapsed() < kCommandTakesMs + 15000) {
        ++asked;
        service->getConfig(QStringLiteral("client_name"), this, [&](const DaemonReply<QString> &r) {
            ++answered;
            if (!r.answered)
                errors << r.error;
        });
        QTest::qWait(200);
    }
    QVERIFY(daemonDone());
    QTRY_COMPARE(answered, asked);
    QCOMPARE(errors, QStringList());
    QCOMPARE(answering.count(), 0);
    QVERIFY(service->isAnswering());
    QVERIFY(service->transferRates().known);
    // The command's own failure, once its limit passed (an answer of the
    // daemon's would have succeeded), and while the daemon was still at it
    // (for 5 s more): not only once it was done.
    QCOMPARE(removals, 1);
    QVERIFY(!removal.answered);
    QCOMPARE(removal.error, DaemonService::tooLongText());
    QVERIFY2(removedAt >= DaemonService::kCommandLimitMs, qPrintable(QString::number(removedAt)));
    QVERIFY2(!doneAtFailure, "the command failed only once the daemon had done it");

    // The next rounds show the library gone; the lane is free again.
    QTRY_VERIFY(!service->localRepo(QStringLiteral("id-1")).isValid());
    QVERIFY(service->localRepo(QStringLiteral("id-0")).isValid());
    daemon.slow(QStringLiteral("lumivar_destroy_repo"), 0);
    bool removedNext = false;
    DaemonAnswer next;
    service->removeRepo(QStringLiteral("id-0"), this, [&](const DaemonAnswer &r) {
        removedNext = true;
        next = r;
    });
    QTRY_VERIFY(removedNext);
    QVERIFY2(next.succeeded(), qPrintable(next.error));
    QCOMPARE(removals, 1);
    QCOMPARE(answering.count(), 0);
}

QTEST_GUILESS_MAIN(DaemonServiceBusyTest)
#include "test_daemon_service_busy.moc"
