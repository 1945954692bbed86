// The daemon service against the daemon in the process (daemon-tables.h):
// a call the daemon holds never holds the GUI thread (every call answered
// within its limit, later ones at once, queued writes never sent, a library
// command answered on its own lane meanwhile, and all back after the
// release); a library command the daemon holds fails alone at its limit,
// and a command queued behind it that ran out of time is never sent, not
// even after the release; one connection and one round serve every
// follower; no answer reaches a context that is gone, and destroying the
// service while a call is held ends within the calls' limit; getLocalRepo
// answers from what the last round read, readLocalRepo always asks; a
// round of the rates stops at the first failure; a library-list refresh
// asks the daemon's list once; the service's own unsync is in its read
// model as soon as it is answered; a call's callback never runs once a
// signal of the same call deleted its receiver.
#include "daemon-service.h"
#include "daemon-tables.h"
#include "latency-probe.h"
#include "lumivar-rpc-client.h"
#include "service-connection.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

#include <atomic>
#include <memory>

namespace {

constexpr int kServiceQuestionMs = 400;
constexpr int kServiceCommandMs = 1200;

// What a `done` received, and when.
struct ServiceAnswer
{
    bool done = false;
    DaemonAnswer answer;
    qint64 at = -1;
};

} // namespace

class DaemonServiceTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void heldCallNeverHoldsTheWindow();
    void heldCommandFailsAlone();
    void oneConnectionAndOneRoundServeEveryFollower();
    void noAnswerAfterItsContextWent();
    void destroyedWhileACallIsHeld();
    void localRepoFromTheLastRound();
    void ratesRoundStopsAtTheFirstFailure_data();
    void ratesRoundStopsAtTheFirstFailure();
    void oneListAskPerRefresh_data();
    void oneListAskPerRefresh();
    void ownUnsyncIsSeenAtOnce();
    void noCallbackAfterItsOwnSignalDeletedTheReceiver();

private:
    // A service over the tables, connected; null (after a failed check)
    // when it did not connect.
    std::unique_ptr<DaemonService> connectedService();
    // The same, once `footer`, following the rates every 50 ms, read them
    // (1000 up, 2000 down).
    std::unique_ptr<DaemonService> serviceWithRates(QObject *footer);
    // The daemon with the libraries `ids` ("Library <id>" in
    // "/home/ann/<id>") and a connected service whose libraries' feed
    // follows "a" and "b" for `tree`.
    std::unique_ptr<DaemonService> serviceShowing(const QStringList &ids, QObject *tree);
    template<typename T>
    static DaemonService::Reply<T> record(ServiceAnswer *out, const QElapsedTimer &clock);
    static DaemonService::Done recordDone(ServiceAnswer *out, const QElapsedTimer &clock);

    std::unique_ptr<tvtest::DaemonTables> m_daemon;
    std::atomic<int> m_clientsMade{0};
};

void DaemonServiceTest::init()
{
    m_daemon = std::make_unique<tvtest::DaemonTables>();
    QVERIFY(m_daemon->started());
    m_clientsMade = 0;
}

void DaemonServiceTest::cleanup()
{
    m_daemon.reset();
}

std::unique_ptr<DaemonService> DaemonServiceTest::serviceShowing(const QStringList &ids,
                                                                 QObject *tree)
{
    for (const QString &id : ids)
        m_daemon->addLibrary(
                {id, QStringLiteral("Library ") + id, QStringLiteral("/home/ann/") + id});
    std::unique_ptr<DaemonService> service = connectedService();
    if (service)
        service->followLibraries(
                tree,
                [] {
                    return QStringList{"a", "b"};
                },
                5000);
    return service;
}

std::unique_ptr<DaemonService> DaemonServiceTest::connectedService()
{
    auto service = std::make_unique<DaemonService>(nullptr, [this] {
        ++m_clientsMade;
        auto client = std::make_unique<LumivarRpcClient>();
        client->setConnectWait([](int) {});
        return client;
    });
    service->setTimeLimits(kServiceQuestionMs, kServiceCommandMs);
    QSignalSpy connected(service.get(), &DaemonService::connected);
    QSignalSpy answering(service.get(), &DaemonService::answeringChanged);
    service->connectDaemon();
    if (!QTest::qWaitFor([&] { return connected.count() == 1; }, 5000))
        return nullptr;
    // Connected is answering, and says so.
    if (!service->isAnswering() || answering.count() != 1 || !answering.at(0).at(0).toBool())
        return nullptr;
    return service;
}

std::unique_ptr<DaemonService> DaemonServiceTest::serviceWithRates(QObject *footer)
{
    m_daemon->setRates(1000, 2000);
    std::unique_ptr<DaemonService> service = connectedService();
    if (!service)
        return nullptr;
    service->follow(DaemonService::Feed::TransferRates, footer, 50);
    if (!QTest::qWaitFor([&] { return service->transferRates().known; }, 5000))
        return nullptr;
    return service;
}

template<typename T>
DaemonService::Reply<T> DaemonServiceTest::record(ServiceAnswer *out, const QElapsedTimer &clock)
{
    return [out, &clock](const DaemonReply<T> &reply) {
        QVERIFY(!out->done);
        *out = ServiceAnswer{true, reply, clock.elapsed()};
    };
}

DaemonService::Done DaemonServiceTest::recordDone(ServiceAnswer *out, const QElapsedTimer &clock)
{
    return [out, &clock](const DaemonAnswer &answer) {
        QVERIFY(!out->done);
        *out = ServiceAnswer{true, answer, clock.elapsed()};
    };
}

void DaemonServiceTest::heldCallNeverHoldsTheWindow()
{
    tvtest::DaemonTables &daemon = *m_daemon;
    QObject footer;
    std::unique_ptr<DaemonService> service = serviceWithRates(&footer);
    QVERIFY(service);
    QSignalSpy answering(service.get(), &DaemonService::answeringChanged);

    tvtest::LatencyProbe probe;
    probe.start();
    daemon.hold(QStringLiteral("lumivar_get_config"));
    QElapsedTimer clock;
    clock.start();
    ServiceAnswer question, write, secondWrite, command;
    service->getConfig(QStringLiteral("client_name"), this, record<QString>(&question, clock));
    QTRY_COMPARE(daemon.heldCalls(), 1);
    // Queued behind the held call: two writes. A library command goes out
    // on its own lane, and the daemon answers it (refused: not synced).
    service->setConfig(QStringLiteral("client_name"), QStringLiteral("Desk"), this,
                       recordDone(&write, clock));
    service->setConfigInt(QStringLiteral("block_size"), 4, this, recordDone(&secondWrite, clock));
    service->removeRepo(QStringLiteral("id-1"), this, recordDone(&command, clock));
    QTRY_VERIFY(command.done);
    QVERIFY(command.answer.answered);
    QVERIFY(!command.answer.succeeded());
    QVERIFY2(command.at < kServiceQuestionMs, qPrintable(QString::number(command.at)));

    // Each is answered within its limit, without an answer: the held
    // question at its limit, the queued calls as soon as the service knows
    // the daemon does not answer.
    QTRY_VERIFY(question.done && write.done && secondWrite.done);
    for (const ServiceAnswer *a : {&question, &write, &secondWrite}) {
        QVERIFY(!a->answer.answered);
        QCOMPARE(a->answer.error, DaemonService::notRunningText());
    }
    QVERIFY2(question.at >= kServiceQuestionMs - 20 && question.at < kServiceQuestionMs + 300,
             qPrintable(QString::number(question.at)));
    QVERIFY(write.at - question.at < 100);
    QVERIFY(secondWrite.at - question.at < 100);
    QVERIFY(!service->isAnswering());
    QCOMPARE(answering.count(), 1);
    QCOMPARE(answering.at(0).at(0).toBool(), false);
    QVERIFY(!service->transferRates().known);

    // Meanwhile a call is answered at once, and rounds are skipped.
    ServiceAnswer later;
    QElapsedTimer asked;
    asked.start();
    service->getConfigInt(QStringLiteral("block_size"), this, record<int>(&later, clock));
    QVERIFY(QTest::qWaitFor([&] { return later.done; }, 1000));
    QVERIFY2(asked.elapsed() < 50, qPrintable(QString::number(asked.elapsed())));
    QVERIFY(!later.answer.answered);
    const int rateCalls = daemon.calls(QStringLiteral("lumivar_get_upload_rate"));
    QTest::qWait(300);
    QCOMPARE(daemon.calls(QStringLiteral("lumivar_get_upload_rate")), rateCalls);
    QVERIFY2(probe.worst() < 50, qPrintable(QString::number(probe.worst())));

    // What the user was told failed never reached the daemon.
    for (const char *function :
         {"lumivar_set_config", "lumivar_set_config_int", "lumivar_get_config_int"})
        QCOMPARE(daemon.calls(QString::fromLatin1(function)), 0);

    // The held call returns: answering again, the followed feed refreshes,
    // and calls go through; the late write still never lands.
    daemon.release();
    QTRY_COMPARE(answering.count(), 2);
    QCOMPARE(answering.at(1).at(0).toBool(), true);
    QTRY_VERIFY(service->transferRates().known);
    QCOMPARE(service->transferRates().download, 2000);
    ServiceAnswer after;
    service->getConfig(QStringLiteral("client_name"), this, record<QString>(&after, clock));
    QTRY_VERIFY(after.done);
    QVERIFY(after.answer.succeeded());
    QCOMPARE(daemon.calls(QStringLiteral("lumivar_get_config")), 2);
    QCOMPARE(daemon.calls(QStringLiteral("lumivar_set_config")), 0);
    QCOMPARE(daemon.get().config.count(QStringLiteral("client_name")), size_t(0));
}

// The commands' lane held: the command fails at its own limit with its own
// text while the questions and the feeds go on; the daemon is not taken
// for gone.
void DaemonServiceTest::heldCommandFailsAlone()
{
    tvtest::DaemonTables &daemon = *m_daemon;
    daemon.addLibrary({"id-1", "Library id-1", "/home/ann/id-1"});
    QObject footer;
    std::unique_ptr<DaemonService> service = serviceWithRates(&footer);
    QVERIFY(service);
    QSignalSpy answering(service.get(), &DaemonService::answeringChanged);

    daemon.hold(QStringLiteral("lumivar_destroy_repo"));
    QElapsedTimer clock;
    clock.start();
    ServiceAnswer command, queued;
    service->removeRepo(QStringLiteral("id-1"), this, recordDone(&command, clock));
    QTRY_COMPARE(daemon.heldCalls(), 1);
    service->setRepoProperty(QStringLiteral("id-1"), QStringLiteral("sync-interval"),
                             QStringLiteral("60"), this, recordDone(&queued, clock));

    QTRY_VERIFY_WITH_TIMEOUT(command.done, kServiceCommandMs + 5000);
    QVERIFY(!command.answer.answered);
    QCOMPARE(command.answer.error, DaemonService::tooLongText());
    QCOMPARE(answering.count(), 0);
    QVERIFY(service->isAnswering());
    ServiceAnswer question;
    service->getConfig(QStringLiteral("client_name"), this, record<QString>(&question, clock));
    QTRY_VERIFY(question.done);
    QVERIFY2(question.answer.succeeded(), qPrintable(question.answer.error));
    QVERIFY(service->transferRates().known);

    // Its limit passed in the queue, behind the held command: busy.
    QTRY_VERIFY_WITH_TIMEOUT(queued.done, kServiceCommandMs + 5000);
    QVERIFY(!queued.answer.answered);
    QCOMPARE(queued.answer.error, DaemonService::timedOutText());

    // Released: the lane takes commands again, the held command's late
    // answer reaches nobody, and the command the user was told failed
    // never reaches the daemon.
    daemon.release();
    ServiceAnswer after;
    service->checkPathForClone(QStringLiteral("/home/ann/new"), this, recordDone(&after, clock));
    QTRY_VERIFY(after.done);
    QVERIFY2(after.answer.succeeded(), qPrintable(after.answer.error));
    QCOMPARE(daemon.calls(QStringLiteral("lumivar_destroy_repo")), 1);
    QCOMPARE(daemon.calls(QStringLiteral("lumivar_set_repo_property")), 0);
    QCOMPARE(answering.count(), 0);
}

void DaemonServiceTest::oneConnectionAndOneRoundServeEveryFollower()
{
    tvtest::DaemonTables &daemon = *m_daemon;
    for (const char *id : {"a", "b", "c", "d"})
        daemon.addLibrary({id, QStringLiteral("Library ") + id, QStringLiteral("/home/ann/") + id});
    daemon.setLibraryState(QStringLiteral("b"), QStringLiteral("uploading"));
    daemon.setTransfer(QStringLiteral("b"), {QStringLiteral("data"), 512, 1, 4});
    daemon.addCloneTask({QStringLiteral("e"), QStringLiteral("Library e"), QStringLiteral("/e")});
    std::unique_ptr<DaemonService> service = connectedService();
    QVERIFY(service);
    QSignalSpy librariesChanged(service.get(), &DaemonService::librariesChanged);

    // Two trees, the footer and the tray, two download-task lists; "d" is
    // shown by nobody, "x" is not synced here.
    QElapsedTimer following;
    following.start();
    auto tree = std::make_unique<QObject>();
    auto secondTree = std::make_unique<QObject>();
    auto footer = std::make_unique<QObject>();
    auto tray = std::make_unique<QObject>();
    auto tasks = std::make_unique<QObject>();
    auto defaultLibrary = std::make_unique<QObject>();
    service->followLibraries(
            tree.get(),
            [] {
                return QStringList{"a", "b"};
            },
            100);
    service->followLibraries(
            secondTree.get(),
            [] {
                return QStringList{"b", "c", "x"};
            },
            200);
    service->follow(DaemonService::Feed::TransferRates, footer.get(), 100);
    service->follow(DaemonService::Feed::TransferRates, tray.get(), 100);
    service->follow(DaemonService::Feed::CloneTasks, tasks.get(), 100);
    service->follow(DaemonService::Feed::CloneTasks, defaultLibrary.get(), 200);
    QTRY_VERIFY_WITH_TIMEOUT(daemon.calls(QStringLiteral("lumivar_get_repo_list")) >= 5, 10000);

    // The followers go; the last rounds come back, and no more follow.
    tree.reset();
    secondTree.reset();
    footer.reset();
    tray.reset();
    tasks.reset();
    defaultLibrary.reset();
    const qint64 followed = following.elapsed();
    QTest::qWait(300);
    const int lists = daemon.calls(QStringLiteral("lumivar_get_repo_list"));
    const int rates = daemon.calls(QStringLiteral("lumivar_get_upload_rate"));
    const int cloneLists = daemon.calls(QStringLiteral("lumivar_get_clone_tasks"));
    QTest::qWait(300);
    QCOMPARE(daemon.calls(QStringLiteral("lumivar_get_repo_list")), lists);

    // One round per interval however many follow (one timer, the
    // shortest interval, plus the first round at once), each with one list
    // and one sync task per wanted library.
    const int most = int(followed / 100) + 2;
    QVERIFY2(lists <= most,
             qPrintable(QStringLiteral("%1 lists in %2 ms").arg(lists).arg(followed)));
    QVERIFY2(rates <= most && cloneLists <= most,
             qPrintable(QStringLiteral("%1 rates, %2 task lists").arg(rates).arg(cloneLists)));
    for (const char *id : {"a", "b", "c"})
        QCOMPARE(
                daemon.calls(QStringLiteral("lumivar_get_repo_sync_task"), QString::fromLatin1(id)),
                lists);
    QCOMPARE(daemon.calls(QStringLiteral("lumivar_get_repo_sync_task"), QStringLiteral("d")), 0);
    QCOMPARE(daemon.calls(QStringLiteral("lumivar_get_repo_sync_task"), QStringLiteral("x")), 0);
    QCOMPARE(daemon.calls(QStringLiteral("lumivar_get_repo")), 0);
    // Transfers: only the syncing library's, and the fetching download's.
    QCOMPARE(daemon.calls(QStringLiteral("lumivar_find_transfer_task"), QStringLiteral("b")),
             lists);
    QCOMPARE(daemon.calls(QStringLiteral("lumivar_find_transfer_task"), QStringLiteral("e")),
             cloneLists);
    QCOMPARE(daemon.calls(QStringLiteral("lumivar_find_transfer_task")), lists + cloneLists);
    QCOMPARE(daemon.calls(QStringLiteral("lumivar_get_download_rate")), rates);
    QCOMPARE(daemon.connections(), 1);
    QCOMPARE(m_clientsMade.load(), 1);

    // What the rounds read, announced.
    QVERIFY(!librariesChanged.isEmpty());
    QCOMPARE(librariesChanged.at(0).at(0).toStringList(), (QStringList{"a", "b", "c", "d"}));
    QCOMPARE(int(service->localRepos().size()), 4);
    const LocalRepo b = service->localRepo(QStringLiteral("b"));
    QCOMPARE(b.syncState, LocalRepo::SyncStateSyncing);
    QCOMPARE(b.transferRate, 512);
    QCOMPARE(b.transferPercentage, 25);
    QCOMPARE(service->localRepo(QStringLiteral("a")).syncState, LocalRepo::SyncStateDone);
    QVERIFY(!service->localRepo(QStringLiteral("x")).isValid());
    QVERIFY(service->cloneTasksRead());
    QCOMPARE(int(service->cloneTasks().size()), 1);
    QCOMPARE(service->cloneTasks().front().repoId, QStringLiteral("e"));
}

void DaemonServiceTest::noAnswerAfterItsContextWent()
{
    tvtest::DaemonTables &daemon = *m_daemon;
    daemon.addLibrary({QStringLiteral("a"), QStringLiteral("Docs"), QStringLiteral("/home/ann/a")});
    std::unique_ptr<DaemonService> service = connectedService();
    QVERIFY(service);
    int answers = 0;
    auto count = [&answers](const auto &) {
        ++answers;
    };
    auto ask = [&](const std::function<void(QObject *)> &call) {
        auto context = std::make_unique<QObject>();
        call(context.get());
        context.reset();
    };
    QObject tree;
    service->followLibraries(
            &tree, [] { return QStringList{"a"}; }, 5000);
    QTRY_VERIFY(service->librariesRead());

    // Answered by the daemon, and from the read model.
    ask([&](QObject *c) { service->getConfig(QStringLiteral("a"), c, count); });
    ask([&](QObject *c) { service->getLocalRepo(QStringLiteral("a"), c, count); });
    // Held past its limit, then answered at once while not answering.
    daemon.hold(QStringLiteral("lumivar_get_config"));
    auto held = std::make_unique<QObject>();
    service->getConfig(QStringLiteral("b"), held.get(), count);
    QTRY_COMPARE(daemon.heldCalls(), 1);
    held.reset();
    QTRY_VERIFY(!service->isAnswering());
    ask([&](QObject *c) { service->getConfigInt(QStringLiteral("c"), c, count); });

    // A living context is answered meanwhile, so the silence means something.
    QObject alive;
    bool aliveAnswered = false;
    service->getConfigInt(QStringLiteral("d"), &alive,
                          [&aliveAnswered](const DaemonReply<int> &) { aliveAnswered = true; });
    QTRY_VERIFY(aliveAnswered);
    daemon.release();
    QTRY_VERIFY(service->isAnswering());
    QTest::qWait(100);
    QCOMPARE(answers, 0);
}

void DaemonServiceTest::destroyedWhileACallIsHeld()
{
    tvtest::DaemonTables &daemon = *m_daemon;
    std::unique_ptr<DaemonService> service = connectedService();
    QVERIFY(service);
    daemon.hold(QStringLiteral("lumivar_get_config"));
    bool answered = false;
    service->getConfig(QStringLiteral("a"), this,
                       [&answered](const DaemonReply<QString> &) { answered = true; });
    service->setConfig(QStringLiteral("k"), QStringLiteral("v"), this,
                       [&answered](const DaemonAnswer &) { answered = true; });
    QTRY_COMPARE(daemon.heldCalls(), 1);

    // The calls made still had their time: destroying waits for them, but
    // not past their limit.
    tvtest::OwnTime destroying;
    destroying.start();
    service.reset();
    QVERIFY2(destroying.elapsed() < kServiceQuestionMs + 100,
             qPrintable(QString::number(destroying.elapsed())));

    // The held call returns to a service that is gone; the queued write,
    // its limit over, is never sent.
    daemon.release();
    QTest::qWait(300);
    QVERIFY(!answered);
    QCOMPARE(daemon.calls(QStringLiteral("lumivar_set_config")), 0);
}

void DaemonServiceTest::localRepoFromTheLastRound()
{
    tvtest::DaemonTables &daemon = *m_daemon;
    for (const char *id : {"a", "b"})
        daemon.addLibrary({id, QStringLiteral("Library ") + id, QStringLiteral("/home/ann/") + id});
    std::unique_ptr<DaemonService> service = connectedService();
    QVERIFY(service);
    QObject tree;
    service->followLibraries(
            &tree, [] { return QStringList{"a"}; }, 500);
    QTRY_VERIFY(service->librariesRead());
    // A round just read "a".
    const int rounds = daemon.calls(QStringLiteral("lumivar_get_repo_sync_task"));
    QTRY_VERIFY(daemon.calls(QStringLiteral("lumivar_get_repo_sync_task")) > rounds);
    QTest::qWait(20);

    QElapsedTimer clock;
    clock.start();
    ServiceAnswer shown, unknown, unshown;
    LocalRepo shownRepo;
    service->getLocalRepo(QStringLiteral("a"), this, [&](const DaemonReply<LocalRepo> &reply) {
        shown = ServiceAnswer{true, reply, clock.elapsed()};
        shownRepo = reply.value;
    });
    service->getLocalRepo(QStringLiteral("x"), this, record<LocalRepo>(&unknown, clock));
    QTRY_VERIFY(shown.done && unknown.done);
    QVERIFY(shown.answer.succeeded());
    QCOMPARE(shownRepo.worktree, QStringLiteral("/home/ann/a"));
    QCOMPARE(shownRepo.syncState, LocalRepo::SyncStateDone);
    QVERIFY(unknown.answer.answered);
    QVERIFY(!unknown.answer.succeeded());
    QCOMPARE(daemon.calls(QStringLiteral("lumivar_get_repo")), 0);

    // A library the daemon began to sync after that list (a download that
    // just ended): readLocalRepo asks the daemon, whatever the model says.
    daemon.addLibrary(
            {QStringLiteral("x"), QStringLiteral("Library x"), QStringLiteral("/home/ann/x")});
    ServiceAnswer read;
    LocalRepo readRepo;
    service->readLocalRepo(QStringLiteral("x"), this, [&](const DaemonReply<LocalRepo> &reply) {
        read = ServiceAnswer{true, reply, clock.elapsed()};
        readRepo = reply.value;
    });
    QTRY_VERIFY(read.done);
    QVERIFY(read.answer.succeeded());
    QCOMPARE(readRepo.worktree, QStringLiteral("/home/ann/x"));
    QCOMPARE(daemon.calls(QStringLiteral("lumivar_get_repo"), QStringLiteral("x")), 1);

    // Listed, but no round read its state: the daemon is asked.
    service->getLocalRepo(QStringLiteral("b"), this, record<LocalRepo>(&unshown, clock));
    QTRY_VERIFY(unshown.done);
    QVERIFY(unshown.answer.succeeded());
    QCOMPARE(daemon.calls(QStringLiteral("lumivar_get_repo"), QStringLiteral("b")), 1);

    // Once nobody follows and the last round is older than its interval.
    service->unfollow(&tree);
    QTest::qWait(600);
    ServiceAnswer stale;
    service->getLocalRepo(QStringLiteral("a"), this, record<LocalRepo>(&stale, clock));
    QTRY_VERIFY(stale.done);
    QVERIFY(stale.answer.succeeded());
    QCOMPARE(daemon.calls(QStringLiteral("lumivar_get_repo"), QStringLiteral("a")), 1);
}

void DaemonServiceTest::ratesRoundStopsAtTheFirstFailure_data()
{
    QTest::addColumn<QString>("failing");
    QTest::addColumn<bool>("downloadAsked");
    QTest::newRow("upload") << QStringLiteral("lumivar_get_upload_rate") << false;
    QTest::newRow("download") << QStringLiteral("lumivar_get_download_rate") << true;
}

// A round asks for the upload rate, then the download rate, and stops at the
// first that fails: the rates are then unknown, until both are read again.
void DaemonServiceTest::ratesRoundStopsAtTheFirstFailure()
{
    QFETCH(QString, failing);
    QFETCH(bool, downloadAsked);
    tvtest::DaemonTables &daemon = *m_daemon;
    QObject footer;
    std::unique_ptr<DaemonService> service = serviceWithRates(&footer);
    QVERIFY(service);

    daemon.fail(failing);
    QTRY_VERIFY(!service->transferRates().known);
    daemon.clearCalls();
    QTRY_VERIFY(daemon.calls(QStringLiteral("lumivar_get_upload_rate")) >= 3);
    service->unfollow(&footer);
    QTest::qWait(200);
    const int uploads = daemon.calls(QStringLiteral("lumivar_get_upload_rate"));
    QCOMPARE(daemon.calls(QStringLiteral("lumivar_get_download_rate")),
             downloadAsked ? uploads : 0);
    QVERIFY(!service->transferRates().known);

    daemon.fail(failing, QString());
    service->follow(DaemonService::Feed::TransferRates, &footer, 50);
    QTRY_VERIFY(service->transferRates().known);
    QCOMPARE(service->transferRates(), (DaemonService::Rates{true, 1000, 2000}));
}

void DaemonServiceTest::oneListAskPerRefresh_data()
{
    QTest::addColumn<bool>("together");
    // The tree's list and round asked while the synced libraries are still
    // being read, or once they were.
    QTest::newRow("asked together") << true;
    QTest::newRow("asked after the answer") << false;
}

// A library-list refresh: the synced libraries with their properties, then
// the tree's list and a round of the states it shows.
void DaemonServiceTest::oneListAskPerRefresh()
{
    QFETCH(bool, together);
    tvtest::DaemonTables &daemon = *m_daemon;
    QObject tree;
    std::unique_ptr<DaemonService> service = serviceShowing({"a", "b", "c"}, &tree);
    QVERIFY(service);
    QTRY_VERIFY(service->librariesRead());
    QTRY_COMPARE(daemon.calls(QStringLiteral("lumivar_get_repo_sync_task"), QStringLiteral("b")),
                 1);
    daemon.setLibraryState(QStringLiteral("b"), QStringLiteral("uploading"));
    daemon.clearCalls();

    int answers = 0;
    const auto treeAsks = [&] {
        service->listLocalRepos(this, [&answers](const DaemonReply<std::vector<LocalRepo>> &r) {
            QVERIFY(r.succeeded());
            QCOMPARE(int(r.value.size()), 3);
            ++answers;
        });
        service->refreshNow(DaemonService::Feed::Libraries);
    };
    service->libraries()->listSyncedRepos(this, [&](const DaemonReply<std::vector<DaemonRepo>> &r) {
        QVERIFY(r.succeeded());
        QCOMPARE(int(r.value.size()), 3);
        ++answers;
        if (!together)
            treeAsks();
    });
    if (together)
        treeAsks();
    QTRY_COMPARE(answers, 2);
    // The round read the states shown, from the one list.
    QTRY_COMPARE(service->localRepo(QStringLiteral("b")).syncState, LocalRepo::SyncStateSyncing);
    QVERIFY(tvtest::answeredSoFar(*service));
    // The tree's list and its round share one read, and share the synced
    // libraries' read when asked while it is out.
    QCOMPARE(daemon.calls(QStringLiteral("lumivar_get_repo_list")), together ? 1 : 2);
    QCOMPARE(daemon.calls(QStringLiteral("lumivar_get_repo_sync_task"), QStringLiteral("a")), 1);
    QCOMPARE(daemon.calls(QStringLiteral("lumivar_get_repo_sync_task"), QStringLiteral("c")), 0);
}

// Right after the client's own unsync, the service knows the library is no
// longer synced here, though its last list, still fresh, had it.
void DaemonServiceTest::ownUnsyncIsSeenAtOnce()
{
    QObject tree;
    std::unique_ptr<DaemonService> service = serviceShowing({"a", "b"}, &tree);
    QVERIFY(service);
    QTRY_VERIFY(service->localRepo(QStringLiteral("a")).isValid());
    QSignalSpy changed(service.get(), &DaemonService::librariesChanged);

    bool removed = false;
    bool asked = false;
    DaemonReply<bool> has;
    service->removeRepo(QStringLiteral("a"), this, [&](const DaemonAnswer &answer) {
        QVERIFY(answer.succeeded());
        removed = true;
        QVERIFY(!service->localRepo(QStringLiteral("a")).isValid());
        service->hasLocalRepo(QStringLiteral("a"), this, [&](const DaemonReply<bool> &reply) {
            asked = true;
            has = reply;
        });
    });
    QTRY_VERIFY(asked);
    QVERIFY(removed);
    QVERIFY(has.answered);
    QVERIFY(!has.value);
    QVERIFY(!changed.isEmpty());
    QVERIFY(changed.last().at(0).toStringList().contains(QStringLiteral("a")));
    QVERIFY(service->localRepo(QStringLiteral("b")).isValid());
}

// The list's answer announces the libraries (librariesChanged) before the
// caller's callback runs; a receiver that the announcement deleted gets no
// callback.
void DaemonServiceTest::noCallbackAfterItsOwnSignalDeletedTheReceiver()
{
    tvtest::DaemonTables &daemon = *m_daemon;
    daemon.addLibrary({QStringLiteral("a"), QStringLiteral("Docs"), QStringLiteral("/home/ann/a")});
    std::unique_ptr<DaemonService> service = connectedService();
    QVERIFY(service);
    QPointer<QObject> view = new QObject;
    connect(service.get(), &DaemonService::librariesChanged, service.get(),
            [&view] { delete view.data(); });
    bool called = false;
    service->listLocalRepos(
            view, [&called](const DaemonReply<std::vector<LocalRepo>> &) { called = true; });
    QTRY_VERIFY(!view);
    QVERIFY(tvtest::answeredSoFar(*service));
    QVERIFY(!called);
}

QTEST_GUILESS_MAIN(DaemonServiceTest)
#include "test_daemon_service.moc"
