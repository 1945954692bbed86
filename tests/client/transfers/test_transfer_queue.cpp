// The download queue against the test server: one download at a time, in
// order, requests for the same download joined, a save-as kept apart from
// the cache download of the same file (and cancelled apart from it), and
// cancelling one or all.
#include "file-download-task.h"
#include "transfer-fixture.h"
#include "transfer-manager.h"

#include <QJsonArray>

using namespace tvtest;

namespace {

// Distinct sizes and seeds for the three files, so a download that lands at the wrong cache path
// fails the byte comparison with readFile.
const QByteArray kA = someBytes(50000, 11);
const QByteArray kB = someBytes(60000, 12);
const QByteArray kC = someBytes(70000, 13);

} // namespace

// All test functions share one test server and its library; each gets a fresh TransferManager from
// init(), so queue state never carries over.
class TransferQueueTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void sameDownloadJoinsOthersWait();
    void saveAsOfACachedFileArrivesAtItsPlace();
    void failureStartsTheNext();
    void cancelWaitingAndRunning();
    void cancelOneOfTwoDownloadsOfAFile_data();
    void cancelOneOfTwoDownloadsOfAFile();
    void cancelAllDropsWithoutStarting();
    void folderListingsAndExactLookups_data();
    void folderListingsAndExactLookups();

private:
    // The queue may hand back an existing task instead of a new one. That happens when the same
    // library, path and local target (and save-as flag) are already queued, and the tests compare
    // pointers to see it.
    FileDownloadTask *add(const QString &path, const QString &local, bool saveAs = false)
    {
        return m_queue->addDownloadTask(m_server.account, m_server.repoId, path, local, saveAs);
    }
    QString cache(const QString &name) { return m_work.path() + "/cache/" + name; }
    // How many download links the server handed out for `name`.
    int linksFor(const QString &name)
    {
        // Counts link requests to the web API whose query ends in `name`. A waiting or cancelled
        // download must leave this at 0, since it never asked for its link.
        int n = 0;
        for (const QJsonValue &r : m_server.server.requests("^/api2/repos/.*/file/$"))
            n += r["query"].toString().endsWith(name) ? 1 : 0;
        return n;
    }

    TransferServer m_server;
    QTemporaryDir m_work;
    DataDirContext m_context;
    // Replaced in init(); the previous manager is destroyed at that point.
    std::unique_ptr<TransferManager> m_queue;
};

void TransferQueueTest::initTestCase()
{
    // Three files, one of them in the folder "d", which folderListingsAndExactLookups lists on its
    // own.
    QVERIFY(m_server.start({{"a.bin", kA}, {"b.bin", kB}, {"d/c.bin", kC}}));
    // Temporary download files live under this data directory, which cleanup() watches with
    // tempFiles().
    m_context.dir = m_work.path() + "/data";
    setApplicationContext(&m_context);
}

void TransferQueueTest::init()
{
    m_queue = std::make_unique<TransferManager>();
    // Removing the cache makes every readFile of a cache path show only what this test function
    // downloaded.
    QDir(m_work.path() + "/cache").removeRecursively();
}

void TransferQueueTest::cleanup()
{
    // Cancels first, so that no delayed download lands after this test. Clears the log so
    // linksFor() in the next test counts only its own requests. Then waits until the transfer
    // thread has removed every temporary file.
    m_queue->cancelAllDownloadTasks();
    m_server.server.clearFaults();
    m_server.server.clearLog();
    QTRY_COMPARE(tempFiles(m_context.dir), QStringList());
}

// The first runs at once, a second request for it joins it, another file
// waits its turn and starts when the first has landed.
void TransferQueueTest::sameDownloadJoinsOthersWait()
{
    // A one-second delay keeps a.bin running while the queue is inspected.
    m_server.server.addFault({{"path", "^/files/.*/a.bin$"}, {"delay", 1}});
    FileDownloadTask *a = add("/a.bin", cache("a.bin"));
    // The first download starts within addDownloadTask itself.
    QCOMPARE(m_queue->currentTask(), a);
    // The same path and target joins the running task instead of queuing a second one.
    QCOMPARE(add("/a.bin", cache("a.bin")), a);
    FileDownloadTask *b = add("/b.bin", cache("b.bin"));
    QVERIFY(b != a);
    // Only one download runs at a time, so b waits.
    QCOMPARE(m_queue->pendingTasks(), QList<FileDownloadTask *>{b});
    // Lookup by library and path also finds a task that is still waiting.
    QCOMPARE(m_queue->getDownloadTask(m_server.repoId, "/b.bin"), b);

    QSignalSpy aDone(a, &FileNetworkTask::finished);
    QSignalSpy bDone(b, &FileNetworkTask::finished);
    // b has not started, so no link for it was asked for yet.
    QVERIFY(linksFor("b.bin") == 0);
    QVERIFY(waitFinished(aDone));
    // The end of a starts the next pending task.
    QCOMPARE(m_queue->currentTask(), b);
    QVERIFY(waitFinished(bDone));
    QCOMPARE(readFile(cache("a.bin")), kA);
    QCOMPARE(readFile(cache("b.bin")), kB);
    // The joined request did not fetch a second link.
    QCOMPARE(linksFor("a.bin"), 1);
    QVERIFY(!m_queue->currentTask());
    QVERIFY(m_queue->pendingTasks().isEmpty());
}

// A save-as of a file whose cache download runs is a download of its own.
void TransferQueueTest::saveAsOfACachedFileArrivesAtItsPlace()
{
    // Only the first file request (the cache download's) is delayed; count 1 leaves later requests
    // alone.
    m_server.server.addFault({{"path", "^/files/"}, {"delay", 1}, {"count", 1}});
    FileDownloadTask *cached = add("/a.bin", cache("a.bin"));
    const QString chosen = m_work.path() + "/chosen/copy of a.bin";
    // A different local target makes the save-as a separate task, even though the path is the
    // same.
    FileDownloadTask *saved = add("/a.bin", chosen, true);
    QVERIFY(saved != cached);
    QVERIFY(saved->isSaveAs());
    // A second save-as to the same place joins the first.
    QCOMPARE(add("/a.bin", chosen, true), saved);
    QSignalSpy savedDone(saved, &FileNetworkTask::finished);
    QVERIFY(waitFinished(savedDone));
    QCOMPARE(readFile(chosen), kA);
    // The save-as waited behind the cache download, so by the time it finished the cache copy had
    // already landed.
    QCOMPARE(readFile(cache("a.bin")), kA);
}

void TransferQueueTest::failureStartsTheNext()
{
    // a fails with a 500 and waitFinished reports false, yet b still starts and lands.
    m_server.server.addFault({{"path", "^/files/.*/a.bin$"}, {"status", 500}});
    FileDownloadTask *a = add("/a.bin", cache("a.bin"));
    FileDownloadTask *b = add("/b.bin", cache("b.bin"));
    QSignalSpy aDone(a, &FileNetworkTask::finished);
    QSignalSpy bDone(b, &FileNetworkTask::finished);
    QVERIFY(!waitFinished(aDone));
    QVERIFY(waitFinished(bDone));
    QCOMPARE(readFile(cache("b.bin")), kB);
}

void TransferQueueTest::cancelWaitingAndRunning()
{
    // The two-second delay keeps a running while b and c are cancelled around it.
    m_server.server.addFault({{"path", "^/files/.*/a.bin$"}, {"delay", 2}});
    FileDownloadTask *a = add("/a.bin", cache("a.bin"));
    FileDownloadTask *b = add("/b.bin", cache("b.bin"));
    FileDownloadTask *c = add("/d/c.bin", cache("c.bin"));
    QSignalSpy aDone(a, &FileNetworkTask::finished);
    QSignalSpy bDone(b, &FileNetworkTask::finished);
    QSignalSpy cDone(c, &FileNetworkTask::finished);

    // Cancelling a waiting task reports finished at once, inside the call, and leaves the running
    // task and the rest of the queue untouched.
    m_queue->cancelDownload(m_server.repoId, "/b.bin");
    QCOMPARE(bDone.size(), 1);
    QCOMPARE(b->error(), TaskError::Canceled);
    QCOMPARE(m_queue->currentTask(), a);
    QCOMPARE(m_queue->pendingTasks(), QList<FileDownloadTask *>{c});

    // Cancelling the running task starts the next pending one (c) at once.
    m_queue->cancelDownload(m_server.repoId, "/a.bin");
    QCOMPARE(aDone.size(), 1);
    QCOMPARE(m_queue->currentTask(), c);
    // A path with no task is ignored; c must still land.
    m_queue->cancelDownload(m_server.repoId, "/nothing.bin");
    QVERIFY(waitFinished(cDone));
    QCOMPARE(readFile(cache("c.bin")), kC);
    // Waits past a's two-second delay, so a late reply for the cancelled download would have had
    // time to write its file.
    QTest::qWait(2500);
    QVERIFY(!QFileInfo::exists(cache("a.bin")));
    QVERIFY(!QFileInfo::exists(cache("b.bin")));
    QCOMPARE(linksFor("b.bin"), 0);
}

void TransferQueueTest::cancelOneOfTwoDownloadsOfAFile_data()
{
    // True: cancelDownloadTask on the save-as while it waits. False: cancelDownload by library and
    // path, which here reaches the running cache download.
    QTest::addColumn<bool>("byTask"); // a progress window; else by the file (the file table)
    QTest::newRow("the waiting save-as, by its task") << true;
    QTest::newRow("by the file: the running cache download") << false;
}

// A file downloaded to the cache and saved elsewhere at once: cancelling one
// of the two leaves the other to land.
void TransferQueueTest::cancelOneOfTwoDownloadsOfAFile()
{
    QFETCH(bool, byTask);
    // Delays only the first file request, so the cache download is still running when one of the
    // two is cancelled.
    m_server.server.addFault({{"path", "^/files/"}, {"delay", 1}, {"count", 1}});
    FileDownloadTask *cached = add("/a.bin", cache("a.bin"));
    const QString chosen = m_work.path() + "/chosen/a.bin";
    FileDownloadTask *saved = add("/a.bin", chosen, true);
    QSignalSpy cachedDone(cached, &FileNetworkTask::finished);
    QSignalSpy savedDone(saved, &FileNetworkTask::finished);
    // cancelDownload by path cancels the cache download only; the save-as of the same path is
    // expected to survive and land.
    if (byTask)
        m_queue->cancelDownloadTask(saved);
    else
        m_queue->cancelDownload(m_server.repoId, "/a.bin");
    FileDownloadTask *cancelled = byTask ? saved : cached;
    QSignalSpy &cancelledDone = byTask ? savedDone : cachedDone;
    QSignalSpy &otherDone = byTask ? cachedDone : savedDone;
    QCOMPARE(cancelledDone.size(), 1);
    QCOMPARE(cancelled->error(), TaskError::Canceled);
    QVERIFY(waitFinished(otherDone));
    QCOMPARE(readFile(byTask ? cache("a.bin") : chosen), kA);
    QVERIFY(!QFileInfo::exists(byTask ? chosen : cache("a.bin")));
    // The cancelled task is not reported a second time when the other one ends.
    QCOMPARE(cancelledDone.size(), 1);
}

// Sign-out: nothing runs afterwards, nothing that waited started, and every
// download reports its end as cancelled, once.
void TransferQueueTest::cancelAllDropsWithoutStarting()
{
    // With no count, every file request is delayed, so nothing can finish before
    // cancelAllDownloadTasks.
    m_server.server.addFault({{"path", "^/files/"}, {"delay", 2}});
    FileDownloadTask *a = add("/a.bin", cache("a.bin"));
    FileDownloadTask *b = add("/b.bin", cache("b.bin"));
    FileDownloadTask *c = add("/d/c.bin", cache("c.bin"));
    QList<QSignalSpy *> spies;
    // The spies are heap-allocated so they can be kept in a list; they are deleted at the end.
    for (FileDownloadTask *task : {a, b, c})
        spies.append(new QSignalSpy(task, &FileNetworkTask::finished));
    // Synchronous: every task has emitted finished(false) by the time this returns.
    m_queue->cancelAllDownloadTasks();
    QVERIFY(!m_queue->currentTask());
    QVERIFY(m_queue->pendingTasks().isEmpty());
    for (QSignalSpy *spy : spies) {
        QCOMPARE(spy->size(), 1);
        QCOMPARE(spy->first().first().toBool(), false);
    }
    QCOMPARE(b->error(), TaskError::Canceled);
    QCOMPARE(c->errorString(), QString("Operation canceled"));
    // A short wait to catch any second finished signal or late start.
    QTest::qWait(300);
    for (QSignalSpy *spy : spies)
        QCOMPARE(spy->size(), 1);
    QCOMPARE(linksFor("b.bin") + linksFor("c.bin"), 0);
    qDeleteAll(spies);
}

void TransferQueueTest::folderListingsAndExactLookups_data()
{
    // An empty repo stands for the server's library, which is only known after start.
    QTest::addColumn<QString>("repo");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QStringList>("paths");
    // "/" lists only the direct children of the top folder, not /d/c.bin.
    QTest::newRow("top of the library") << ""
                                        << "/" << QStringList{"/a.bin", "/b.bin"};
    QTest::newRow("a sub-folder") << ""
                                  << "/d" << QStringList{"/d/c.bin"};
    // The folder is matched exactly, so a trailing slash finds nothing.
    QTest::newRow("with a trailing slash") << ""
                                           << "/d/" << QStringList{};
    QTest::newRow("another library") << "other"
                                     << "/" << QStringList{};
}

void TransferQueueTest::folderListingsAndExactLookups()
{
    QFETCH(QString, repo);
    QFETCH(QString, folder);
    QFETCH(QStringList, paths);
    // The delay keeps all three tasks, running and waiting, in the queue while it is listed.
    m_server.server.addFault({{"path", "^/files/"}, {"delay", 2}});
    add("/a.bin", cache("a.bin"));
    add("/b.bin", cache("b.bin"));
    add("/d/c.bin", cache("c.bin"));
    QStringList listed;
    // The listing covers the running task and the pending ones, in the order they were added.
    for (FileDownloadTask *task :
         m_queue->getDownloadTasks(repo.isEmpty() ? m_server.repoId : repo, folder))
        listed.append(task->path());
    QCOMPARE(listed, paths);
    // Exact lookups: case and a trailing slash both matter.
    QVERIFY(!m_queue->getDownloadTask(m_server.repoId, "/A.bin"));
    QVERIFY(!m_queue->getDownloadTask(m_server.repoId, "/a.bin/"));
    QVERIFY(m_queue->getDownloadTask(m_server.repoId, "/a.bin"));
}

QTEST_MAIN(TransferQueueTest)
#include "test_transfer_queue.moc"
