// The data manager against the test server: each operation's request and
// the listings it drops, failures, the account a request goes out with,
// share links, sub-libraries, recorded downloads and remembered passwords.
#include "data-manager.h"
#include "file-cache.h"
#include "file-download-task.h"
#include "transfer-manager.h"

#include "account-fakes.h"
#include "api-test-helpers.h"
#include "table-daemon-service.h"
#include "test-server.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QMutex>
#include <QPointer>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QUrlQuery>

#include <functional>

namespace {

// Messages caught while collectQtMessage is installed. The subrepo test uses them to check that
// the password never appears, and init clears them for each test.
QStringList g_logLines;

void collectQtMessage(QtMsgType, const QMessageLogContext &, const QString &message)
{
    g_logLines.append(message);
}

// A query item of a logged request, decoded.
QString queryItem(const QJsonObject &request, const QString &name)
{
    // Decoded fully, so an encoded slash compares equal to "/".
    return QUrlQuery(request["raw_query"].toString()).queryItemValue(name, QUrl::FullyDecoded);
}

} // namespace

using Operation = std::function<void(DataManager *, const Account &, const QString &)>;
// Needed so that Operation can be a QTest data column and be read back with QFETCH.
Q_DECLARE_METATYPE(Operation)

class DataManagerTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void listing();
    void listingFailures_data();
    void listingFailures();
    void requestsGoWithTheGivenAccount();
    void changes_data();
    void changes();
    void changeFailureKeepsListings();
    void shareLink();
    void subrepo();
    void recordCachedDownload();
    void downloads();
    void downloadsCancelledWithTheManager();
    void passwords();
    void passwordsForgottenAtAccountChange();
    void lockMarksDoNotWaitForTheDaemon();

private:
    // Records every signal of the manager as a line in m_events.
    void watch(DataManager *manager);
    // Same as in the copy tests but with only 50 ms of grace. With a timeout of 300 ms and one
    // report already in, waitForEvents(2, 300) returns false, which downloads uses to show that no
    // second report came.
    bool waitForEvents(int count, int timeoutMs = 15000);
    // The listings of these folders that are still cached.
    QStringList cachedFolders(DataManager *manager, const QStringList &folders);
    // Gives an empty object when nothing matched, so the field comparisons that follow fail
    // instead of reading past the array.
    QJsonObject lastRequest(const QString &pathPattern);

    tvtest::TestServer m_server;
    StoreEnvironment m_env;
    Account m_ann;
    Account m_bob;
    QString m_repo;
    // The head commit of the library as added, which a recorded download is expected to carry.
    QString m_head;
    QStringList m_events;
    FileCache m_cache;
    // Shared by most tests. The download tests make their own queue so that their tasks stay apart
    // from these.
    TransferManager m_queue;
};

void DataManagerTest::initTestCase()
{
    qRegisterMetaType<ApiError>();
    QVERIFY(m_server.start());
    m_ann = Account(m_server.url("/"), "ann@example.test",
                    m_server.addUser("ann@example.test")["api_token"].toString());
    m_bob = Account(m_server.url("/"), "bob@example.test",
                    m_server.addUser("bob@example.test")["api_token"].toString());
    m_env.install();
    QVERIFY(m_env.openStore());
    // The cache's start returns 0 on success.
    QCOMPARE(m_cache.start(), 0);
}

void DataManagerTest::cleanupTestCase()
{
    m_cache.close();
    m_env.closeStore();
    m_env.uninstall();
}

void DataManagerTest::init()
{
    // A fresh library for each test, so renames and deletions made in one test never reach
    // another.
    const QJsonObject files{{"d/a.txt", "YQ=="}, {"d/sub/b.txt", "Yg=="}, {"top.txt", "dA=="}};
    const QJsonObject repo = m_server.addRepo(
            {{"owner", "ann@example.test"}, {"tree", QJsonObject{{"files", files}}}});
    m_repo = repo["repo_id"].toString();
    m_head = repo["head_commit_id"].toString();
    QVERIFY(!m_repo.isEmpty());
    m_events.clear();
    g_logLines.clear();
}

void DataManagerTest::cleanup()
{
    m_server.clearFaults();
    m_server.clearLog();
}

void DataManagerTest::watch(DataManager *manager)
{
    auto add = [this](const QString &line) {
        m_events.append(line);
    };
    auto err = [](const ApiError &e) {
        // HTTP failures show as their code. Others show as the error's own text, which for a
        // dropped connection starts with "Network".
        return e.type() == ApiError::Http ? QString::number(e.httpErrorCode()) : e.toString();
    };
    connect(manager, &DataManager::getDirentsSuccess, this,
            [=](bool ro, const QList<LumvDirent> &dirents, const QString &repo) {
                QStringList names;
                for (const LumvDirent &dirent : dirents)
                    names.append(dirent.name);
                // The read-only flag is printed as 0 or 1, followed by the entry names joined by
                // commas and the library id.
                add(QString("list ok %1 %2 %3").arg(ro).arg(names.join(','), repo));
            });
    connect(manager, &DataManager::getDirentsFailed, this,
            [=](const ApiError &e, const QString &repo) {
                add("list failed " + err(e) + " " + repo);
            });
    connect(manager, &DataManager::createDirectorySuccess, this,
            [=](const QString &path, const QString &repo) {
                add("mkdir ok " + path + " " + repo);
            });
    connect(manager, &DataManager::renameDirentSuccess, this,
            [=](const QString &path, const QString &name, const QString &repo) {
                add("rename ok " + path + " " + name + " " + repo);
            });
    connect(manager, &DataManager::lockFileSuccess, this,
            [=](const QString &path, bool lock, const QString &repo) {
                add(QString("lock ok %1 %2 %3").arg(path).arg(lock).arg(repo));
            });
    connect(manager, &DataManager::removeDirentSuccess, this,
            [=](const QString &path, const QString &repo) {
                add("remove ok " + path + " " + repo);
            });
    connect(manager, &DataManager::removeDirentsSuccess, this,
            [=](const QString &parent, const QStringList &names, const QString &repo) {
                add("remove many ok " + parent + " " + names.join(',') + " " + repo);
            });
    connect(manager, &DataManager::sigShareDirentSuccess, this,
            [=](const QString &link, const QString &repo, const QString &path) {
                add("share ok [" + link + "] " + repo + " " + path);
            });
    connect(manager, &DataManager::createSubrepoSuccess, this,
            [=](const ServerRepo &repo, const QString &parent) {
                add("subrepo ok " + repo.name + " " + repo.parentRepoId + " " + repo.parentPath
                    + " " + parent);
            });
    connect(manager, &DataManager::cachedFileRecorded, this,
            [=](const Account &account, const QString &repo, const QString &path) {
                add("recorded " + account.username + " " + repo + " " + path);
            });
    // Every failure signal listed here carries only an ApiError, so one lambda serves them all. A
    // "failed" line therefore does not say which operation failed.
    for (auto failure : {&DataManager::createDirectoryFailed, &DataManager::renameDirentFailed,
                         &DataManager::lockFileFailed, &DataManager::removeDirentFailed,
                         &DataManager::removeDirentsFailed, &DataManager::shareDirentFailed,
                         &DataManager::createSubrepoFailed})
        connect(manager, failure, this, [=](const ApiError &e) { add("failed " + err(e)); });
}

bool DataManagerTest::waitForEvents(int count, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (m_events.size() < count && timer.elapsed() < timeoutMs)
        QTest::qWait(10);
    // A second report would be a fault: give it a moment to show.
    QTest::qWait(50);
    return m_events.size() == count;
}

QStringList DataManagerTest::cachedFolders(DataManager *manager, const QStringList &folders)
{
    QStringList cached;
    for (const QString &folder : folders) {
        // Null out-parameters: only whether a listing is cached is asked.
        if (manager->getDirentsFromCache(m_ann, m_repo, folder, nullptr, nullptr))
            cached.append(folder);
    }
    return cached;
}

QJsonObject DataManagerTest::lastRequest(const QString &pathPattern)
{
    const QJsonArray seen = m_server.requests(pathPattern);
    return seen.isEmpty() ? QJsonObject() : seen.last().toObject();
}

void DataManagerTest::listing()
{
    DataManager manager(&m_queue, &m_cache);
    watch(&manager);
    // Asked with a trailing slash on purpose.
    manager.getDirents(m_ann, m_repo, "/d/");
    QVERIFY(waitForEvents(1));
    QCOMPARE(m_events, QStringList{"list ok 0 sub,a.txt " + m_repo});
    // Stored under the folder as asked; found under either form.
    QList<LumvDirent> dirents;
    bool readonly = true;
    // Found under "/d" with no slash, while the request below shows that p was sent exactly as
    // given.
    QVERIFY(manager.getDirentsFromCache(m_ann, m_repo, "/d", &dirents, &readonly));
    QCOMPARE(dirents.size(), 2);
    QVERIFY(!readonly);
    const QJsonObject sent = lastRequest("/dir/$");
    QCOMPARE(sent["method"].toString(), QString("GET"));
    QCOMPARE(sent["path"].toString(), "/api2/repos/" + m_repo + "/dir/");
    QCOMPARE(queryItem(sent, "p"), QString("/d/"));
}

void DataManagerTest::listingFailures_data()
{
    QTest::addColumn<QJsonObject>("fault");
    QTest::addColumn<QString>("expected");
    // A 200 answer without the oid header, and a 200 answer whose body is not JSON, are both
    // reported as a 500 error. A connection dropped on every attempt is reported as a network
    // error.
    QTest::newRow("HTTP error") << QJsonObject{{"status", 500}} << "500";
    QTest::newRow("no oid header") << QJsonObject{{"status", 200}, {"body", QJsonArray()}} << "500";
    QTest::newRow("not JSON") << QJsonObject{{"status", 200},
                                             {"body", "not json"},
                                             {"headers", QJsonObject{{"oid", QString(40, '0')}}}}
                              << "500";
    QTest::newRow("no answer") << QJsonObject{{"drop", true}, {"count", -1}} << "network";
}

void DataManagerTest::listingFailures()
{
    QFETCH(QJsonObject, fault);
    QFETCH(QString, expected);
    DataManager manager(&m_queue, &m_cache);
    watch(&manager);
    // A cached listing saved before the failure. It must still be there, unchanged, after the
    // failure is reported.
    manager.direntsCache()->saveCachedDirents(m_ann, m_repo, "/d", true,
                                              {LumvDirent::file("kept", 1)});
    fault["path"] = "/dir/$";
    m_server.addFault(fault);
    manager.getDirents(m_ann, m_repo, "/d");
    QVERIFY(waitForEvents(1));
    QVERIFY2(
            m_events[0].startsWith("list failed " + (expected == "network" ? "Network" : expected)),
            qPrintable(m_events[0]));
    QVERIFY(m_events[0].endsWith(" " + m_repo));
    QList<LumvDirent> dirents;
    QVERIFY(manager.getDirentsFromCache(m_ann, m_repo, "/d", &dirents, nullptr));
    QCOMPARE(dirents.first().name, QString("kept"));
}

void DataManagerTest::requestsGoWithTheGivenAccount()
{
    // The manager follows ann as the current account; bob's window asks.
    QVERIFY(m_env.store);
    // Ann is saved as the current account, and the manager started on this store follows her.
    // Requests made for Bob must still carry Bob's token.
    m_env.store->saveAccount(m_ann);
    DataManager manager(&m_queue, &m_cache);
    manager.start(m_env.store.get());
    watch(&manager);
    manager.getDirents(m_bob, m_repo, "/");
    manager.shareDirent(m_bob, m_repo, "/top.txt");
    QVERIFY(waitForEvents(2));
    for (const char *path : {"/dir/$", "/share-links/$"}) {
        const QJsonObject sent = lastRequest(path);
        QCOMPARE(sent["headers"].toObject()["Authorization"].toString(), "Token " + m_bob.token);
    }
}

void DataManagerTest::changes_data()
{
    QTest::addColumn<Operation>("operation");
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QJsonObject>("fields"); // of the query, the form or the JSON body
    QTest::addColumn<QString>("event");
    QTest::addColumn<QStringList>("kept"); // listings still cached afterwards

    // The %1 in these paths is filled with the library id in changes(). The batch delete path has
    // none and is used as it stands.
    const QString dir = "/api2/repos/%1/dir/", file = "/api2/repos/%1/file/";
    // Making /d/new drops the listing of its parent /d and of /d/new itself. The listings of / and
    // /d/sub stay.
    QTest::newRow("make folder")
            << Operation([](DataManager *m, const Account &a, const QString &r) {
                   m->createDirectory(a, r, "/d/new");
               })
            << "POST" << dir
            << QJsonObject{{"p", "/d/new"}, {"operation", "mkdir"}, {"create_parents", "false"}}
            << "mkdir ok /d/new %1" << QStringList{"/", "/d/sub"};
    // Renaming a file drops only its parent's listing, /d.
    QTest::newRow("rename file")
            << Operation([](DataManager *m, const Account &a, const QString &r) {
                   m->renameDirent(a, r, "/d/a.txt", "z.txt", true);
               })
            << "POST" << file
            << QJsonObject{{"p", "/d/a.txt"}, {"operation", "rename"}, {"newname", "z.txt"}}
            << "rename ok /d/a.txt z.txt %1" << QStringList{"/", "/d/sub", "/d/new"};
    // Renaming /d/sub drops /d and /d/sub. The listing of /d/new, which also sits under /d, stays.
    QTest::newRow("rename folder")
            << Operation([](DataManager *m, const Account &a, const QString &r) {
                   m->renameDirent(a, r, "/d/sub", "s2", false);
               })
            << "POST" << dir
            << QJsonObject{{"p", "/d/sub"}, {"operation", "rename"}, {"newname", "s2"}}
            << "rename ok /d/sub s2 %1" << QStringList{"/", "/d/new"};
    QTest::newRow("delete file") << Operation([](DataManager *m, const Account &a,
                                                 const QString &r) {
        m->removeDirent(a, r, "/d/a.txt", true);
    }) << "DELETE" << file << QJsonObject{{"p", "/d/a.txt"}}
                                 << "remove ok /d/a.txt %1" << QStringList{"/", "/d/sub", "/d/new"};
    // Deleting a folder drops the listings of the folder and of its parent, as the folder rename
    // does.
    QTest::newRow("delete folder")
            << Operation([](DataManager *m, const Account &a, const QString &r) {
                   m->removeDirent(a, r, "/d/sub", false);
               })
            << "DELETE" << dir << QJsonObject{{"p", "/d/sub"}} << "remove ok /d/sub %1"
            << QStringList{"/", "/d/new"};
    // Deleting inside /d/sub drops both /d/sub and its parent /d.
    QTest::newRow("delete several")
            << Operation([](DataManager *m, const Account &a, const QString &r) {
                   m->removeDirents(a, r, "/d/sub", {"b.txt"});
               })
            << "DELETE"
            << "/api/v2.1/repos/batch-delete-item/"
            << QJsonObject{{"parent_dir", "/d/sub"}, {"dirents", QJsonArray{"b.txt"}}}
            << "remove many ok /d/sub b.txt %1" << QStringList{"/", "/d/new"};
    // Locking a file drops its parent's listing, as the other single-file changes do.
    QTest::newRow("lock") << Operation([](DataManager *m, const Account &a, const QString &r) {
        m->lockFile(a, r, "/d/a.txt", true);
    }) << "PUT" << file << QJsonObject{{"p", "/d/a.txt"}, {"operation", "lock"}}
                          << "lock ok /d/a.txt 1 %1" << QStringList{"/", "/d/sub", "/d/new"};
}

void DataManagerTest::changes()
{
    QFETCH(Operation, operation);
    QFETCH(QString, method);
    QFETCH(QString, path);
    QFETCH(QJsonObject, fields);
    QFETCH(QString, event);
    QFETCH(QStringList, kept);

    DataManager manager(&m_queue, &m_cache);
    watch(&manager);
    // All four folders are cached with empty listings before the operation. The kept column then
    // names exactly the folders that survived.
    const QStringList folders{"/", "/d", "/d/sub", "/d/new"};
    for (const QString &folder : folders)
        manager.direntsCache()->saveCachedDirents(m_ann, m_repo, folder, false, {});
    operation(&manager, m_ann, m_repo);
    QVERIFY(waitForEvents(1));
    QCOMPARE(m_events, QStringList{event.arg(m_repo)});

    const QString expectedPath = path.contains("%1") ? path.arg(m_repo) : path;
    // Escaped and anchored, so that "/dir/" and "/file/" of the same library never match each
    // other.
    const QJsonObject sent = lastRequest("^" + QRegularExpression::escape(expectedPath) + "$");
    QCOMPARE(sent["method"].toString(), method);
    QJsonObject given;
    // Query items, form fields and JSON body are merged into one object, with later parts
    // overriding earlier ones for the same key. Only the fields named in the row are compared, so
    // any extra field passes.
    for (const auto &item : QUrlQuery(sent["raw_query"].toString()).queryItems(QUrl::FullyDecoded))
        given.insert(item.first, item.second);
    for (const char *part : {"form", "json"}) {
        const QJsonObject more = sent[part].toObject();
        for (auto it = more.begin(); it != more.end(); ++it)
            given.insert(it.key(), it.value());
    }
    for (auto it = fields.begin(); it != fields.end(); ++it)
        QCOMPARE(given[it.key()], it.value());
    QCOMPARE(cachedFolders(&manager, folders), kept);
}

void DataManagerTest::changeFailureKeepsListings()
{
    DataManager manager(&m_queue, &m_cache);
    watch(&manager);
    manager.direntsCache()->saveCachedDirents(m_ann, m_repo, "/d", false, {});
    // The file does not exist, so the rename fails with 404, and the cached listing of /d is kept.
    manager.renameDirent(m_ann, m_repo, "/d/missing.txt", "x", true);
    QVERIFY(waitForEvents(1));
    QCOMPARE(m_events, QStringList{"failed 404"});
    QCOMPARE(cachedFolders(&manager, {"/d"}), QStringList{"/d"});
}

void DataManagerTest::shareLink()
{
    DataManager manager(&m_queue, &m_cache);
    watch(&manager);
    // The path holds a space, a plus sign and a non-ASCII letter. Both the event and the query
    // show them percent-encoded: the space as %20, the plus as %2B, and the letter as its UTF-8
    // bytes.
    manager.shareDirent(m_ann, m_repo, "/d/a b+é.txt");
    QVERIFY(waitForEvents(1));
    const QString encoded = "%2Fd%2Fa%20b%2B%C3%A9.txt";
    QCOMPARE(m_events, QStringList{"share ok [] " + m_repo + " " + encoded});
    const QString query = lastRequest("/share-links/$")["raw_query"].toString();
    QVERIFY2(query.split('&').contains("path=" + encoded), qPrintable(query));
}

void DataManagerTest::subrepo()
{
    // Every Qt message from here on is collected, so that the checks at the end can look for the
    // password in it.
    qInstallMessageHandler(collectQtMessage);
    DataManager manager(&m_queue, &m_cache);
    watch(&manager);
    const QString password = "pw-never-shown";
    manager.setRepoPasswordSet(m_ann, m_repo, password);
    manager.createSubrepo(m_ann, "Sub", m_repo, "/d/");
    QVERIFY(waitForEvents(1));
    QCOMPARE(m_events, QStringList{"subrepo ok Sub " + m_repo + " /d " + m_repo});
    const QJsonObject sent = lastRequest("/sub_repo/$");
    // The trailing slash of "/d/" is stripped before sending, while the root below keeps its
    // single slash.
    QCOMPARE(queryItem(sent, "p"), QString("/d"));
    // The root keeps its slash.
    manager.createSubrepo(m_ann, "Root", m_repo, "/");
    QVERIFY(waitForEvents(2));
    QCOMPARE(queryItem(lastRequest("/sub_repo/$"), "p"), QString("/"));
    // The default handler is restored before the checks, so their own failure output does not land
    // in g_logLines.
    qInstallMessageHandler(nullptr);
    for (const QJsonValue &request : m_server.log())
        QVERIFY(!request.toObject()["raw_query"].toString().contains(password));
    for (const QString &line : g_logLines)
        QVERIFY2(!line.contains(password), qPrintable(line));
}

void DataManagerTest::recordCachedDownload()
{
    DataManager manager(&m_queue, &m_cache);
    watch(&manager);
    // A real local copy is written at the cache path derived from the library and the file path,
    // so the record points at an existing file.
    const QString local = DataManager::getLocalCacheFilePath(m_repo, "/d/a.txt");
    QVERIFY(QDir().mkpath(QFileInfo(local).path()));
    QFile file(local);
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write("a") == 1);
    file.close();

    // The version the server holds: the head goes with the copy.
    const QString fileId = m_server.control("GET", "/_test/repos/" + m_repo + "/tree")
                                   .toObject()["entries"]
                                   .toObject()["d/a.txt"]
                                   .toObject()["id"]
                                   .toString();
    QVERIFY(!fileId.isEmpty());
    manager.recordCachedDownload(m_ann, m_repo, "/d/a.txt", fileId, local);
    QVERIFY(waitForEvents(1));
    QCOMPARE(m_events, QStringList{"recorded ann@example.test " + m_repo + " /d/a.txt"});
    FileCache::CacheEntry entry;
    QVERIFY(m_cache.getCacheEntry(m_repo, "/d/a.txt", &entry));
    QCOMPARE(entry.file_id, fileId);
    QCOMPARE(entry.commit_id, m_head);
    QCOMPARE(entry.account_sig, m_ann.getSignature());
    QCOMPARE(manager.getLocalCachedFile(m_repo, "/d/a.txt", fileId), local);

    // A version the server no longer holds (a newer one came after the
    // download), or a library the server cannot describe: recorded, still
    // to be watched, but without a head that may be newer than the copy.
    for (bool libraryFails : {false, true}) {
        m_events.clear();
        if (libraryFails)
            m_server.addFault({{"path", "^/api2/repos/" + m_repo + "/$"}, {"status", 404}});
        manager.recordCachedDownload(m_ann, m_repo, "/d/a.txt", "f1", local);
        QVERIFY(waitForEvents(1));
        QVERIFY(m_cache.getCacheEntry(m_repo, "/d/a.txt", &entry));
        QCOMPARE(entry.file_id, QString("f1"));
        QVERIFY(entry.commit_id.isEmpty());
    }
}

void DataManagerTest::downloads()
{
    TransferManager queue;
    DataManager manager(&queue, &m_cache);
    watch(&manager);
    const QString local = DataManager::getLocalCacheFilePath(m_repo, "/d/a.txt");
    // Removes any copy left by an earlier test, so that the read-back below shows what this
    // download wrote.
    QFile::remove(local);

    FileDownloadTask *task = manager.createDownloadTask(m_ann, m_repo, "/d/a.txt");
    QVERIFY(task && !task->isSaveAs());
    QCOMPARE(task->localFilePath(), local);
    // Asked again while it runs: the same download, recorded once.
    QCOMPARE(manager.createDownloadTask(m_ann, m_repo, "/d/a.txt"), task);
    QString fileId;
    QList<bool> ends;
    connect(task, &FileNetworkTask::finished, this, [&, task](bool ok) {
        ends.append(ok);
        fileId = task->fileId();
    });
    QVERIFY(waitForEvents(1));
    // Returns false because no second record comes within 300 ms: the same download reused above
    // is recorded once.
    QVERIFY(!waitForEvents(2, 300));
    QCOMPARE(ends, QList<bool>{true});
    QVERIFY(!fileId.isEmpty());
    // Recorded for the account that asked (the manager follows none), with
    // the version it read.
    QCOMPARE(m_events, QStringList{"recorded ann@example.test " + m_repo + " /d/a.txt"});
    FileCache::CacheEntry entry;
    QVERIFY(m_cache.getCacheEntry(m_repo, "/d/a.txt", &entry));
    QCOMPARE(entry.account_sig, m_ann.getSignature());
    QCOMPARE(entry.file_id, fileId);
    QCOMPARE(entry.commit_id, m_head);
    QFile file(local);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("a"));

    // A save-as reaches the chosen place and is not recorded.
    m_events.clear();
    // The save-as target lies outside the cache, and the checks after it confirm that no cache
    // entry is made for it.
    QTemporaryDir target;
    const QString savedAs = target.filePath("top copy.txt");
    FileDownloadTask *saveAs = manager.createSaveAsTask(m_ann, m_repo, "/top.txt", savedAs);
    QVERIFY(saveAs->isSaveAs());
    QSignalSpy saved(saveAs, &FileNetworkTask::finished);
    QVERIFY(saved.wait(15000));
    QCOMPARE(saved.first().first().toBool(), true);
    QVERIFY(QFileInfo::exists(savedAs));
    QVERIFY(!waitForEvents(1, 300));
    QVERIFY(!m_cache.getCacheEntry(m_repo, "/top.txt", &entry));
}

void DataManagerTest::downloadsCancelledWithTheManager()
{
    TransferManager queue;
    // Holds the file endpoint for five seconds, so the first download is still running and the
    // second still queued when the manager goes.
    m_server.addFault({{"path", "^/api2/repos/" + m_repo + "/file/$"}, {"delay", 5}});
    // QPointer, because the tasks may be deleted along with the manager.
    QPointer<FileDownloadTask> running, waiting;
    QStringList ends;
    {
        // The manager is destroyed at the closing brace of this block.
        DataManager manager(&queue, &m_cache);
        running = manager.createDownloadTask(m_ann, m_repo, "/top.txt");
        waiting = manager.createDownloadTask(m_ann, m_repo, "/d/a.txt");
        for (FileDownloadTask *task : {running.data(), waiting.data()})
            connect(task, &FileNetworkTask::finished, this, [&ends, task](bool ok) {
                ends.append(QString("%1 %2 %3").arg(task->path()).arg(ok).arg(int(task->error())));
            });
    }
    // Both ended as cancelled when the manager went, and nothing was recorded.
    QCOMPARE(ends.size(), 2);
    for (const QString &end : ends)
        QVERIFY2(end.endsWith(QString(" 0 %1").arg(int(TaskError::Canceled))), qPrintable(end));
    QVERIFY(!queue.currentTask());
    FileCache::CacheEntry entry;
    QVERIFY(!m_cache.getCacheEntry(m_repo, "/top.txt", &entry));
}

void DataManagerTest::passwords()
{
    DataManager manager(&m_queue, &m_cache);
    // An injected clock in milliseconds. Set at 5000000, the password is still there at 5000000
    // plus the lifetime minus 1, and gone at 5000000 plus the lifetime.
    qint64 now = 5000000;
    manager.setClock([&now] { return now; });
    QVERIFY(!manager.isRepoPasswordSet(m_ann, "r"));
    QVERIFY(manager.repoPassword(m_ann, "r").isNull());
    manager.setRepoPasswordSet(m_ann, "r", "pw");
    now += DataManager::kPasswordLifetimeMs - 1;
    QVERIFY(manager.isRepoPasswordSet(m_ann, "r"));
    QCOMPARE(manager.repoPassword(m_ann, "r"), QString("pw"));
    // Given by Ann, it is hers alone.
    QVERIFY(!manager.isRepoPasswordSet(m_bob, "r"));
    QVERIFY(manager.repoPassword(m_bob, "r").isNull());
    now += 1;
    QVERIFY(!manager.isRepoPasswordSet(m_ann, "r"));
    QVERIFY(manager.repoPassword(m_ann, "r").isNull());
    // Setting it again gives it 30 minutes from now.
    manager.setRepoPasswordSet(m_ann, "r", "pw2");
    now += DataManager::kPasswordLifetimeMs - 1;
    QCOMPARE(manager.repoPassword(m_ann, "r"), QString("pw2"));
}

void DataManagerTest::passwordsForgottenAtAccountChange()
{
    AccountManager *store = m_env.store.get();
    QVERIFY(store);
    store->saveAccount(m_ann);
    DataManager manager(&m_queue, &m_cache);
    manager.start(store);
    manager.setRepoPasswordSet(m_ann, "r", "pw");
    // The same account saved again (as a refresh does) keeps it.
    store->saveAccount(m_ann);
    QVERIFY(manager.isRepoPasswordSet(m_ann, "r"));
    // Saving another account makes it current, and Ann's password is forgotten.
    store->saveAccount(m_bob);
    QVERIFY(!manager.isRepoPasswordSet(m_ann, "r"));
    manager.setRepoPasswordSet(m_bob, "r", "pw");
    // A cleared token also forgets the password. The manager keeps following Bob by name, with an
    // empty token.
    store->clearAccountToken(m_bob); // signed out
    QVERIFY(!manager.isRepoPasswordSet(m_bob, "r"));
    QCOMPARE(manager.account().username, m_bob.username);
    QVERIFY(manager.account().token.isEmpty());
}

void DataManagerTest::lockMarksDoNotWaitForTheDaemon()
{
    // A daemon that does not mark the lock until released.
    tvtest::TableDaemonService daemon;
    QVERIFY(daemon.connected());
    // Calls to this daemon function are held, unanswered, until release is called.
    daemon.tables.hold("lumivar_mark_file_locked");
    // The third argument gives the manager the fake daemon's service to send lock marks to.
    DataManager manager(&m_queue, &m_cache, daemon.service());
    QSignalSpy locked(&manager, &DataManager::lockFileSuccess);
    manager.lockFile(m_ann, m_repo, "/top.txt", true);
    // The lock is reported without waiting for the daemon...
    QVERIFY(locked.wait(15000));
    // The mark call reaches the daemon and is held there, while the lock has already been
    // reported.
    QTRY_COMPARE(daemon.tables.heldCalls(), 1);
    // ...which still gets the mark.
    daemon.tables.release();
    QVERIFY(daemon.settle());
    const auto log = daemon.tables.callLog();
    // Finds the first mark call in the daemon's log, and checks that its arguments are the library
    // id and the locked path.
    const auto mark = std::find_if(log.begin(), log.end(), [](const auto &call) {
        return call.function == "lumivar_mark_file_locked";
    });
    QVERIFY(mark != log.end());
    QCOMPARE(mark->args, (QStringList{m_repo, "/top.txt"}));
}

QTEST_MAIN(DataManagerTest)
#include "test_data_manager.moc"
