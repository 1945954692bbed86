// Copy and move through the data manager against the test server: one
// batch within a library, a server task across libraries, one task per
// entry where the server has no batch task, and batches that always end:
// one report each, one progress question out at a time, a time limit.
#include "data-manager.h"
#include "file-cache.h"
#include "transfer-manager.h"

#include "test-server.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QTest>

class CopyMoveTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void withinLibraryOneBatch();
    void acrossLibrariesPolledToSuccess();
    void oneTaskPerEntryWithoutBatchTask();
    void failedEntryAbandonsTheRest();
    void taskFailureEndsOnce();
    void emptyBatchWithoutBatchTaskEnds();
    void secondBatchRefusedWhileOneRuns();
    void slowProgressAnswersAreAwaited();
    void silentServerHitsTheTimeLimit();

private:
    // Polls every 10 ms until count reports arrive or timeoutMs passes, then waits 300 ms more. It
    // returns true only for exactly count reports, so a late duplicate makes it false.
    // waitForEvents(0) is true only if nothing arrived in those 300 ms.
    bool waitForEvents(int count, int timeoutMs = 15000);
    // The file names in the server's tree of repoId, sorted. A folder holding no files has no
    // entry here.
    QStringList files(const QString &repoId);
    int requestCount(const QString &pathPattern)
    {
        return int(m_server.requests(pathPattern).size());
    }
    // One value per logged request matching pathPattern, in the order the requests were logged. A
    // request without the field gives an empty string.
    QStringList formValues(const QString &pathPattern, const QString &field);

    tvtest::TestServer m_server;
    Account m_ann;
    QString m_src;
    QString m_dst;
    FileCache m_cache;
    TransferManager m_transfers;
    // Remade in init and reset in cleanup, so a runner still busy from one test cannot refuse the
    // next test's batch.
    std::unique_ptr<DataManager> m_manager;
    // One line per signal, in the order the signals came, filled by the connections made in init.
    QStringList m_events;
};

void CopyMoveTest::initTestCase()
{
    qRegisterMetaType<ApiError>();
    QVERIFY(m_server.start());
    m_ann = Account(m_server.url("/"), "ann@example.test",
                    m_server.addUser("ann@example.test")["api_token"].toString());
}

// Fresh libraries per test: the source holds d/a, d/b, d/c and d/sub/e; the
// target an empty folder t.
void CopyMoveTest::init()
{
    const QJsonObject files{{"d/a", "YQ=="}, {"d/b", "Yg=="}, {"d/c", "Yw=="}, {"d/sub/e", "ZQ=="}};
    m_src = m_server.addRepo({{"owner", "ann@example.test"},
                              {"tree", QJsonObject{{"files", files}}}})["repo_id"]
                    .toString();
    // The target library holds only the empty folder t, so files() on it lists only what a copy or
    // move put there.
    m_dst = m_server.addRepo({{"owner", "ann@example.test"},
                              {"tree", QJsonObject{{"dirs", QJsonArray{"t"}}}}})["repo_id"]
                    .toString();
    QVERIFY(!m_src.isEmpty() && !m_dst.isEmpty());
    m_events.clear();
    m_manager = std::make_unique<DataManager>(&m_transfers, &m_cache);
    // A 50 ms poll interval keeps polled server tasks quick. slowProgressAnswersAreAwaited depends
    // on this interval when it delays answers by 0.5 s.
    m_manager->copyMoveRunner()->setPollInterval(50);
    DataManager *manager = m_manager.get();
    auto add = [this](const QString &line) {
        m_events.append(line);
    };
    // HTTP failures show as their status code. Other failures show as "network" plus the numeric
    // network error, which silentServerHitsTheTimeLimit compares with the timeout error.
    auto err = [](const ApiError &e) {
        return e.type() == ApiError::Http ? QString::number(e.httpErrorCode())
                                          : QString("network %1").arg(int(e.networkError()));
    };
    connect(manager, &DataManager::copyDirentsSuccess, this,
            [=](const QString &repo) { add("copy ok " + repo); });
    connect(manager, &DataManager::moveDirentsSuccess, this,
            [=](const QString &repo) { add("move ok " + repo); });
    connect(manager, &DataManager::copyDirentsFailed, this,
            [=](const ApiError &e) { add("copy failed " + err(e)); });
    connect(manager, &DataManager::moveDirentsFailed, this,
            [=](const ApiError &e) { add("move failed " + err(e)); });
    connect(manager, &DataManager::warning, this,
            [=](const QString &text) { add("warning " + text); });
}

void CopyMoveTest::cleanup()
{
    m_manager.reset();
    m_server.clearFaults();
    m_server.clearLog();
    // Resets the server to one "running" progress answer for the tests that raised it.
    m_server.control("PUT", "/_test/config", QJsonObject{{"task_polls", 1}});
}

bool CopyMoveTest::waitForEvents(int count, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (m_events.size() < count && timer.elapsed() < timeoutMs)
        QTest::qWait(10);
    // A late second report would be a fault: give it time to show.
    QTest::qWait(300);
    return m_events.size() == count;
}

QStringList CopyMoveTest::files(const QString &repoId)
{
    QStringList names = m_server.control("GET", "/_test/repos/" + repoId + "/tree")
                                .toObject()["files"]
                                .toObject()
                                .keys();
    names.sort();
    return names;
}

QStringList CopyMoveTest::formValues(const QString &pathPattern, const QString &field)
{
    QStringList values;
    for (const QJsonValue &request : m_server.requests(pathPattern))
        values.append(request.toObject()["form"].toObject()[field].toString());
    return values;
}

void CopyMoveTest::withinLibraryOneBatch()
{
    // Caches both the source folder and the destination, so the checks at the end can see which of
    // the two listings the move dropped.
    m_manager->direntsCache()->saveCachedDirents(m_ann, m_src, "/d", false, {});
    m_manager->direntsCache()->saveCachedDirents(m_ann, m_src, "/", false, {});
    // Entries are name and type pairs, 0 for a file and 1 for a folder, as
    // oneTaskPerEntryWithoutBatchTask confirms through the dirent_type form field. Both source and
    // destination are the same library, so one synchronous batch request is expected.
    m_manager->moveDirents(m_ann, m_src, "/d", {{"b", 0}, {"a", 0}}, m_src, "/");
    QVERIFY(waitForEvents(1));
    QCOMPARE(m_events, QStringList{"move ok " + m_src});
    QCOMPARE(files(m_src), QStringList({"a", "b", "d/c", "d/sub/e"}));
    // No progress question is asked: the synchronous batch answers in one request.
    QCOMPARE(requestCount("sync-batch-move-item/$"), 1);
    QCOMPARE(requestCount("query-copy-move-progress/$"), 0);
    // The source folder's listing went; the destination's is the caller's.
    QVERIFY(!m_manager->getDirentsFromCache(m_ann, m_src, "/d", nullptr, nullptr));
    QVERIFY(m_manager->getDirentsFromCache(m_ann, m_src, "/", nullptr, nullptr));
}

void CopyMoveTest::acrossLibrariesPolledToSuccess()
{
    // The server now answers "running" three times before "done".
    m_server.control("PUT", "/_test/config", QJsonObject{{"task_polls", 3}});
    m_manager->direntsCache()->saveCachedDirents(m_ann, m_src, "/d", false, {});
    m_manager->copyDirents(m_ann, m_src, "/d", {{"a", 0}, {"sub", 1}}, m_dst, "/t");
    QVERIFY(waitForEvents(1));
    QCOMPARE(m_events, QStringList{"copy ok " + m_dst});
    QCOMPARE(files(m_dst), QStringList({"t/a", "t/sub/e"}));
    QCOMPARE(requestCount("async-batch-copy-item/$"), 1);
    // Copies across libraries only keep their source listing, unlike the move in
    // withinLibraryOneBatch.
    QCOMPARE(requestCount("query-copy-move-progress/$"), 4); // three "running", then done
    // A copy leaves the source listing alone.
    QVERIFY(m_manager->getDirentsFromCache(m_ann, m_src, "/d", nullptr, nullptr));
}

void CopyMoveTest::oneTaskPerEntryWithoutBatchTask()
{
    // A 404 on the batch endpoint makes the manager fall back to one task request per entry.
    m_server.addFault({{"path", "async-batch-move-item/$"}, {"status", 404}});
    m_manager->direntsCache()->saveCachedDirents(m_ann, m_src, "/d", false, {});
    // Given as sub, b, a. The form values below show they are sent as a, b, sub.
    m_manager->moveDirents(m_ann, m_src, "/d", {{"sub", 1}, {"b", 0}, {"a", 0}}, m_dst, "/t");
    QVERIFY(waitForEvents(1));
    // One report for the whole batch, after the last entry.
    QCOMPARE(m_events, QStringList{"move ok " + m_dst});
    QCOMPARE(formValues("copy-move-task/$", "src_dirent_name"), QStringList({"a", "b", "sub"}));
    QCOMPARE(formValues("copy-move-task/$", "dirent_type"), QStringList({"FILE", "FILE", "DIR"}));
    QCOMPARE(formValues("copy-move-task/$", "operation"), QStringList({"move", "move", "move"}));
    QCOMPARE(files(m_dst), QStringList({"t/a", "t/b", "t/sub/e"}));
    QCOMPARE(files(m_src), QStringList{"d/c"});
    QVERIFY(!m_manager->getDirentsFromCache(m_ann, m_src, "/d", nullptr, nullptr));
    // Over: a new one is taken.
    m_manager->copyDirents(m_ann, m_src, "/d", {{"c", 0}}, m_dst, "/t");
    QVERIFY(waitForEvents(2));
    QCOMPARE(m_events[1], "copy ok " + m_dst);
}

void CopyMoveTest::failedEntryAbandonsTheRest()
{
    m_server.addFault({{"path", "async-batch-copy-item/$"}, {"status", 404}});
    // The first per-entry task succeeds and the second fails with 500. The third entry is then
    // never sent, and only a reaches the target.
    m_server.addFault({{"path", "copy-move-task/$"}, {"status", 500}, {"after", 1}});
    m_manager->copyDirents(m_ann, m_src, "/d", {{"a", 0}, {"b", 0}, {"c", 0}}, m_dst, "/t");
    QVERIFY(waitForEvents(1));
    QCOMPARE(m_events, QStringList{"copy failed 500"});
    QCOMPARE(formValues("copy-move-task/$", "src_dirent_name"), QStringList({"a", "b"}));
    QCOMPARE(files(m_dst), QStringList{"t/a"});
}

void CopyMoveTest::taskFailureEndsOnce()
{
    // An HTTP 200 progress answer that says the task failed is reported as a 500 failure, after a
    // single progress question.
    m_server.addFault({{"path", "query-copy-move-progress/$"},
                       {"status", 200},
                       {"body", QJsonObject{{"successful", false}, {"failed", true}}}});
    m_manager->copyDirents(m_ann, m_src, "/d", {{"a", 0}}, m_dst, "/t");
    QVERIFY(waitForEvents(1));
    QCOMPARE(m_events, QStringList{"copy failed 500"});
    QCOMPARE(requestCount("query-copy-move-progress/$"), 1);
}

void CopyMoveTest::emptyBatchWithoutBatchTaskEnds()
{
    m_server.addFault({{"path", "async-batch-copy-item/$"}, {"status", 404}});
    // An empty batch with no batch endpoint must still free the runner, without any per-entry
    // request and without any report.
    m_manager->copyDirents(m_ann, m_src, "/d", {}, m_dst, "/t");
    QElapsedTimer timer;
    timer.start();
    while (m_manager->copyMoveRunner()->isRunning() && timer.elapsed() < 15000)
        QTest::qWait(10);
    QVERIFY(!m_manager->copyMoveRunner()->isRunning());
    QVERIFY(waitForEvents(0));
    QCOMPARE(requestCount("copy-move-task/$"), 0);
}

void CopyMoveTest::secondBatchRefusedWhileOneRuns()
{
    m_server.control("PUT", "/_test/config", QJsonObject{{"task_polls", 3}});
    m_manager->copyDirents(m_ann, m_src, "/d", {{"a", 0}}, m_dst, "/t");
    // Sent while the copy is still being polled, so it is refused with a warning, and no move
    // request goes out.
    m_manager->moveDirents(m_ann, m_src, "/d", {{"b", 0}}, m_src, "/");
    QVERIFY(waitForEvents(2));
    QCOMPARE(m_events,
             QStringList({"warning Another copy or move operation is in progress. Please wait "
                          "until it finishes.",
                          "copy ok " + m_dst}));
    QCOMPARE(requestCount("sync-batch-move-item/$"), 0);
    // Ended with a failure: the next one is taken too.
    m_server.addFault({{"path", "sync-batch-move-item/$"}, {"status", 403}});
    m_manager->moveDirents(m_ann, m_src, "/d", {{"b", 0}}, m_src, "/");
    QVERIFY(waitForEvents(3));
    m_manager->moveDirents(m_ann, m_src, "/d", {{"b", 0}}, m_src, "/");
    QVERIFY(waitForEvents(4));
    QCOMPARE(m_events.mid(2), QStringList({"move failed 403", "move ok " + m_src}));
}

void CopyMoveTest::slowProgressAnswersAreAwaited()
{
    // Answers take ten poll intervals: still one question at a time.
    m_server.control("PUT", "/_test/config", QJsonObject{{"task_polls", 3}});
    // Each progress answer now takes 0.5 s, ten times the 50 ms interval. Still only four
    // questions go out, the same as acrossLibrariesPolledToSuccess, so a new question is only
    // asked once the previous answer is in.
    m_server.addFault({{"path", "query-copy-move-progress/$"}, {"delay", 0.5}, {"count", -1}});
    m_manager->copyDirents(m_ann, m_src, "/d", {{"a", 0}}, m_dst, "/t");
    QVERIFY(waitForEvents(1));
    QCOMPARE(m_events, QStringList{"copy ok " + m_dst});
    QCOMPARE(requestCount("query-copy-move-progress/$"), 4);
}

void CopyMoveTest::silentServerHitsTheTimeLimit()
{
    // With a 1.5 s limit and progress answers held for 8 s, the batch must fail with the network
    // timeout error well before the first answer comes.
    m_manager->copyMoveRunner()->setTimeLimit(1500);
    m_server.addFault({{"path", "query-copy-move-progress/$"}, {"delay", 8}, {"count", -1}});
    QElapsedTimer timer;
    timer.start();
    m_manager->copyDirents(m_ann, m_src, "/d", {{"a", 0}}, m_dst, "/t");
    QVERIFY(waitForEvents(1));
    QCOMPARE(m_events,
             QStringList{QString("copy failed network %1").arg(QNetworkReply::TimeoutError)});
    QVERIFY(timer.elapsed() < 8000);
    // The question still out when the batch ended reports nothing.
    QTest::qWait(8000 - int(timer.elapsed()) + 500);
    QCOMPARE(m_events.size(), 1);
    QVERIFY(!m_manager->copyMoveRunner()->isRunning());
}

QTEST_MAIN(CopyMoveTest)
#include "test_copy_move.moc"
