// The watcher of cached copies against the test server: an edit goes up
// once, as an update after the head recorded with the copy; atomic saves,
// deleted copies, changes on the server meanwhile, failed uploads, a failed
// library query after an upload, a copy that vanishes before or during its
// upload, "Retry Upload" after a restart, copies downloaded again from a
// search hit (with a browser window on the folder), saves while a new
// version downloads or lands, and the cache status of a folder's files.
#include "auto-update-manager.h"

#include "file-download-helper.h"
#include "file-table-model.h"
#include "local-file-opener.h"

#include "browser-fixture.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QUrlQuery>

using tvtest::BrowserFixture;

namespace {

constexpr int kWaitMs = 15000;

QString b64(const QByteArray &data)
{
    return QString::fromLatin1(data.toBase64());
}

// The "head" an update named; a null text when it named none.
QString headOf(const QJsonValue &logged)
{
    const QUrlQuery query(logged.toObject()["query"].toString());
    return query.hasQueryItem("head") ? query.queryItemValue("head") : QString();
}

// A listing read now.
qint64 now()
{
    return QDateTime::currentMSecsSinceEpoch();
}

// The cache status the window's table shows for `name`; -1 for none.
int shownStatus(FileBrowserDialog *window, const QString &name)
{
    const FileTableModel *model = window->tableModel();
    for (int row = 0; row < model->rowCount(); ++row) {
        if (model->direntAt(row)->name != name)
            continue;
        const QVariant status = model->index(row, 0).data(FileCacheStatusRole);
        return status.isValid() ? status.toInt() : -1;
    }
    return -1;
}

// Records what would have reached the desktop.
class OpenedFiles : public LocalFileOpener
{
public:
    bool openWithApplication(const QString &path) override
    {
        opened.append(path);
        return true;
    }
    bool showInFileManager(const QString &) override { return false; }

    QStringList opened;
};

} // namespace

class AutoUpdateTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void edits_data();
    void edits();
    void atomicSaveIsWatchedAgainAndUploaded();
    void deletedCopyIsDropped();
    void serverChangeBeforeTheSaveIsAConflict();
    void serverChangeDuringTheUploadIsAConflict();
    void uploadFailures_data();
    void uploadFailures();
    void failedLibraryQueryStillRecordsAndWatches();
    void copyVanishingDuringItsUploadLeavesUploading();
    void copyVanishingBeforeItsUploadGoesUpWhenBack();
    void retryAfterRestart_data();
    void retryAfterRestart();
    void uploadEndingAfterQuitIsIgnored();
    void downloadedAgainFromASearchHitIsNoEdit();
    void saveBeforeTheHeadIsRecordedGoesUp();
    void windowListingOlderThanTheCopyMarksNothing();
    void downloadEndingWithoutLandingKeepsTheWatch_data();
    void downloadEndingWithoutLandingKeepsTheWatch();
    void saveWhileTheDownloadWaitsIsKept();
    void saveAsTheNewVersionLandsGoesUp();
    void cacheStatus();

private:
    // A manager as the client makes one, after a start or a restart.
    void makeManager();
    // Downloads `path` of the test's library into the cache and waits
    // until the copy is recorded and watched; its local path.
    QString cache(const QString &path);
    // Opens `path` as a hit of the Search tab does (the starred list and
    // links alike) and waits until it is opened; its local path.
    QString openFromASearchHit(const QString &path);
    QByteArray content(const QString &local);
    // Writes `data` into the copy in place; its time moves on 2 s, or stays
    // as it was.
    void edit(const QString &local, const QByteArray &data, bool keepTime = false);
    QByteArray serverFile(const QString &path);
    QString serverHead();
    QString serverFileId(const QString &path);
    void serverPut(const QString &path, const QByteArray &data);
    QJsonArray updates() { return m_fx.server.requests("^/update-api/"); }
    FileCache::CacheEntry row(const QString &path);

    BrowserFixture m_fx;
    QString m_repoId;
    std::unique_ptr<AutoUpdateManager> m_manager;
    QStringList m_balloons;
};

void AutoUpdateTest::initTestCase()
{
    QVERIFY(m_fx.start(QJsonObject{{"x.txt", b64("x")}}));
    m_fx.server.addUser("bob@example.test", {{"name", "Bob"}});
}

void AutoUpdateTest::cleanupTestCase()
{
    m_fx.stop();
}

void AutoUpdateTest::init()
{
    m_fx.server.clearFaults();
    m_fx.server.clearLog();
    m_repoId = m_fx.addRepo(QJsonObject{{"a.txt", b64("one")}, {"d/b.txt", b64("bee")}},
                            QJsonObject());
    QVERIFY(!m_repoId.isEmpty());
    makeManager();
}

void AutoUpdateTest::makeManager()
{
    m_manager = std::make_unique<AutoUpdateManager>(&m_fx.fileCache, m_fx.transfers.get(),
                                                    m_fx.data.get(), m_fx.env.store.get());
    m_manager->setRecreateDelay(400);
    m_balloons.clear();
    connect(m_manager.get(), &AutoUpdateManager::trayMessageRequested, this,
            [this](const QString &title, const QString &message, const QString &repoId) {
                QCOMPARE(repoId, m_repoId);
                m_balloons.append(title + " | " + message);
            });
}

void AutoUpdateTest::cleanup()
{
    m_manager.reset();
}

QString AutoUpdateTest::cache(const QString &path)
{
    QSignalSpy recorded(m_fx.data.get(), &DataManager::cachedFileRecorded);
    m_fx.data->createDownloadTask(m_fx.ann, m_repoId, path);
    const QString local = DataManager::getLocalCacheFilePath(m_repoId, path);
    if (!recorded.wait(kWaitMs))
        qWarning("copy %s not recorded", qUtf8Printable(local));
    if (!QTest::qWaitFor([&] { return m_manager->isWatched(local); }, kWaitMs))
        qWarning("copy %s not watched", qUtf8Printable(local));
    return local;
}

QString AutoUpdateTest::openFromASearchHit(const QString &path)
{
    OpenedFiles opener;
    ServerFileCollaborators with;
    with.dataManager = m_fx.data.get();
    with.transfers = m_fx.transfers.get();
    with.opener = &opener;
    ServerRepo library;
    library.id = m_repoId;
    library.name = "Edits";
    auto *hit = new FileDownloadHelper(m_fx.ann, library, path, with);
    QSignalSpy done(hit, &FileDownloadHelper::finished);
    hit->start();
    if (!done.wait(kWaitMs) || opener.opened.size() != 1)
        return QString();
    return opener.opened.first();
}

QByteArray AutoUpdateTest::content(const QString &local)
{
    QFile file(local);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void AutoUpdateTest::edit(const QString &local, const QByteArray &data, bool keepTime)
{
    const QDateTime before = QFileInfo(local).lastModified();
    QFile file(local);
    QVERIFY(file.open(QIODevice::ReadWrite | QIODevice::Truncate));
    QCOMPARE(file.write(data), qint64(data.size()));
    // Written out before the time is set, not at close after it.
    QVERIFY(file.flush());
    QVERIFY(file.setFileTime(keepTime ? before : before.addSecs(2),
                             QFileDevice::FileModificationTime));
}

QByteArray AutoUpdateTest::serverFile(const QString &path)
{
    const QJsonObject tree
            = m_fx.server.control("GET", "/_test/repos/" + m_repoId + "/tree").toObject();
    return QByteArray::fromBase64(tree["files"].toObject()[path].toString().toLatin1());
}

QString AutoUpdateTest::serverHead()
{
    return m_fx.server.control("GET", "/_test/repos/" + m_repoId + "/tree")
            .toObject()["head_commit_id"]
            .toString();
}

QString AutoUpdateTest::serverFileId(const QString &path)
{
    return m_fx.server.control("GET", "/_test/repos/" + m_repoId + "/tree")
            .toObject()["entries"]
            .toObject()[path]
            .toObject()["id"]
            .toString();
}

void AutoUpdateTest::serverPut(const QString &path, const QByteArray &data)
{
    m_fx.server.control(
            "POST", "/_test/repos/" + m_repoId + "/change",
            QJsonObject{{"ops", QJsonArray{QJsonObject{
                                        {"op", "put"}, {"path", path}, {"content", b64(data)}}}}});
}

FileCache::CacheEntry AutoUpdateTest::row(const QString &path)
{
    FileCache::CacheEntry entry;
    m_fx.fileCache.getCacheEntry(m_repoId, path, &entry);
    return entry;
}

void AutoUpdateTest::edits_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("keepTime");
    QTest::addColumn<bool>("uploads");
    // clang-format off
    QTest::newRow("new time")                   << QByteArray("two")   << false << true;
    QTest::newRow("same time, another size")    << QByteArray("three") << true  << true;
    QTest::newRow("same time, same size")       << QByteArray("ONE")   << true  << false;
    // clang-format on
}

void AutoUpdateTest::edits()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, keepTime);
    QFETCH(bool, uploads);
    const QString headAtDownload = serverHead();
    const QString local = cache("/a.txt");
    QVERIFY(m_manager->isWatched(local));
    // The head recorded is the one the download's version was read at.
    const FileCache::CacheEntry downloaded = row("/a.txt");
    QCOMPARE(downloaded.commit_id, headAtDownload);
    QSignalSpy updated(m_manager.get(), &AutoUpdateManager::fileUpdated);
    m_fx.server.clearLog();

    edit(local, content, keepTime);
    if (!uploads) {
        QTest::qWait(1500);
        QCOMPARE(updates().size(), 0);
        QCOMPARE(serverFile("a.txt"), QByteArray("one"));
        QVERIFY(m_manager->isWatched(local));
        return;
    }
    // While it goes up the file shows as uploading.
    QTRY_VERIFY_WITH_TIMEOUT(m_manager->watchTable().value(local).uploading, kWaitMs);
    LumvDirent listed = LumvDirent::file("a.txt", 3);
    listed.id = downloaded.file_id;
    QCOMPARE(m_manager->getFileCacheStatus(m_fx.ann.getSignature(), m_repoId, "/", {listed}, now()),
             (QHash<QString, int>{{"a.txt", AutoUpdateManager::Uploading}}));

    QTRY_COMPARE_WITH_TIMEOUT(updated.count(), 1, kWaitMs);
    QCOMPARE(updated[0], (QList<QVariant>{m_repoId, "/a.txt"}));
    QCOMPARE(serverFile("a.txt"), content);
    const QJsonArray sent = updates();
    QCOMPARE(sent.size(), 1);
    QCOMPARE(headOf(sent[0]), headAtDownload);
    QCOMPARE(m_balloons, QStringList{"Upload Success | File \"a.txt\"\nuploaded successfully."});

    // The row names the new version and the head after it; the copy is in
    // step, watched again, and the next save goes up too.
    const FileCache::CacheEntry uploaded = row("/a.txt");
    QVERIFY(uploaded.file_id != downloaded.file_id);
    QCOMPARE(uploaded.commit_id, serverHead());
    const AutoUpdateManager::WatchedFileInfo record = m_manager->watchTable().value(local);
    QVERIFY(!record.uploading);
    QCOMPARE(record.fsize, qint64(content.size()));
    QCOMPARE(record.mtime, QFileInfo(local).lastModified().toMSecsSinceEpoch());
    listed.id = uploaded.file_id;
    QCOMPARE(m_manager->getFileCacheStatus(m_fx.ann.getSignature(), m_repoId, "/", {listed}, now()),
             (QHash<QString, int>{{"a.txt", AutoUpdateManager::InStep}}));
    QVERIFY(m_manager->isWatched(local));
    edit(local, "again, longer");
    QTRY_COMPARE_WITH_TIMEOUT(updated.count(), 2, kWaitMs);
    QCOMPARE(updates().size(), 2);
    QCOMPARE(headOf(updates()[1]), uploaded.commit_id);
}

void AutoUpdateTest::atomicSaveIsWatchedAgainAndUploaded()
{
    const QString local = cache("/d/b.txt");
    QSignalSpy updated(m_manager.get(), &AutoUpdateManager::fileUpdated);
    // The editor moves the copy aside, then renames its new file into place.
    QVERIFY(QFile::rename(local, local + "~"));
    QTRY_COMPARE_WITH_TIMEOUT(m_manager->recreateQueueSize(), 1, kWaitMs);
    QVERIFY(!m_manager->isWatched(local));
    QFile temp(local + ".tmp");
    QVERIFY(temp.open(QIODevice::WriteOnly));
    temp.write("saved by rename");
    temp.close();
    QVERIFY(QFile::rename(local + ".tmp", local));

    QTRY_COMPARE_WITH_TIMEOUT(updated.count(), 1, kWaitMs);
    QCOMPARE(serverFile("d/b.txt"), QByteArray("saved by rename"));
    QCOMPARE(updates().size(), 1);
    QCOMPARE(m_manager->recreateQueueSize(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(m_manager->isWatched(local), kWaitMs);
}

void AutoUpdateTest::deletedCopyIsDropped()
{
    const QString local = cache("/d/b.txt");
    m_fx.server.clearLog();
    QVERIFY(QFile::remove(local));
    QTRY_COMPARE_WITH_TIMEOUT(m_manager->recreateQueueSize(), 1, kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(m_manager->recreateQueueSize(), 0, kWaitMs);
    QVERIFY(!m_manager->watchTable().contains(local));
    QVERIFY(!m_manager->isWatched(local));
    QCOMPARE(updates().size(), 0);
    QVERIFY(m_balloons.isEmpty());
    // Downloaded again, it is watched anew.
    QCOMPARE(cache("/d/b.txt"), local);
}

void AutoUpdateTest::serverChangeBeforeTheSaveIsAConflict()
{
    const QString local = cache("/a.txt");
    serverPut("a.txt", "theirs");
    m_fx.server.clearLog();
    edit(local, "mine");
    QTRY_COMPARE_WITH_TIMEOUT(m_balloons.size(), 1, kWaitMs);
    QVERIFY2(
            m_balloons[0].startsWith("Upload Conflict | File \"a.txt\"\nwas changed on the server"),
            qPrintable(m_balloons[0]));
    QVERIFY(m_balloons[0].contains(local));
    // Neither version is lost: nothing went up, the edit stays, and the
    // copy shows out of step (so no clean-up takes it for unedited).
    QCOMPARE(updates().size(), 0);
    QCOMPARE(serverFile("a.txt"), QByteArray("theirs"));
    QFile copy(local);
    QVERIFY(copy.open(QIODevice::ReadOnly));
    QCOMPARE(copy.readAll(), QByteArray("mine"));
    QVERIFY(m_manager->isWatched(local));
    QVERIFY(m_manager->isRemoteChanged(local));

    // The next save is reported again, never skipped in silence.
    edit(local, "mine, later");
    QTRY_COMPARE_WITH_TIMEOUT(m_balloons.size(), 2, kWaitMs);
    QVERIFY(m_balloons[1].startsWith("Upload Conflict"));
    QCOMPARE(updates().size(), 0);

    // "Retry Upload" is the user's choice to replace theirs.
    m_manager->uploadModifiedFile(local, true);
    QTRY_COMPARE_WITH_TIMEOUT(m_balloons.size(), 3, kWaitMs);
    QVERIFY2(m_balloons[2].startsWith("Upload Success"), qPrintable(m_balloons[2]));
    QCOMPARE(serverFile("a.txt"), QByteArray("mine, later"));
    QVERIFY(headOf(updates()[0]).isNull());
    QVERIFY(!m_manager->isRemoteChanged(local));
}

void AutoUpdateTest::serverChangeDuringTheUploadIsAConflict()
{
    const QString local = cache("/a.txt");
    // The update link is slow to come: meanwhile someone else saves.
    m_fx.server.addFault({{"path", "/update-link/$"}, {"delay", 2}});
    m_fx.server.clearLog();
    edit(local, "mine");
    // The check before the upload is done once the link is asked for.
    QTRY_VERIFY_WITH_TIMEOUT(!m_fx.server.requests("/update-link/$").isEmpty(), kWaitMs);
    serverPut("a.txt", "theirs");

    QTRY_COMPARE_WITH_TIMEOUT(m_balloons.size(), 1, kWaitMs);
    QVERIFY2(m_balloons[0].startsWith("Upload Conflict"), qPrintable(m_balloons[0]));
    // The update carried the head and the server kept theirs.
    const QJsonArray sent = updates();
    QCOMPARE(sent.size(), 1);
    QCOMPARE(sent[0].toObject()["status"].toInt(), 409);
    QCOMPARE(serverFile("a.txt"), QByteArray("theirs"));
    QFile copy(local);
    QVERIFY(copy.open(QIODevice::ReadOnly));
    QCOMPARE(copy.readAll(), QByteArray("mine"));
    QVERIFY(m_manager->isWatched(local));
    QVERIFY(!m_manager->watchTable().value(local).uploading);
}

void AutoUpdateTest::uploadFailures_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("locked");
    QTest::addColumn<QString>("expected");
    // clang-format off
    QTest::newRow("442")    << 442 << false << "Upload Failure: File size exceeds limit | File \"a.txt\"\nfailed to upload.";
    QTest::newRow("400")    << 400 << false << "Upload Failure: Server Error (HTTP 400) | File \"a.txt\"\nfailed to upload.";
    QTest::newRow("locked") << 442 << true  << "Upload Failure: File size exceeds limit | The file is locked by Bob, please try again later";
    // clang-format on
}

void AutoUpdateTest::uploadFailures()
{
    QFETCH(int, status);
    QFETCH(bool, locked);
    QFETCH(QString, expected);
    const QString local = cache("/a.txt");
    const QString locks = "/_test/repos/" + m_repoId + "/locked-files";
    if (locked)
        m_fx.server.control("PUT", locks,
                            QJsonObject{{"files", QJsonObject{{"a.txt", "bob@example.test"}}}});
    m_fx.server.addFault({{"path", "^/update-api/"}, {"status", status}});
    edit(local, "mine");
    QTRY_COMPARE_WITH_TIMEOUT(m_balloons.size(), 1, kWaitMs);
    QCOMPARE(m_balloons[0], expected);
    // Watched again: the next save tries again.
    QVERIFY(m_manager->isWatched(local));
    QVERIFY(!m_manager->watchTable().value(local).uploading);
    if (locked)
        m_fx.server.control("PUT", locks, QJsonObject{{"files", QJsonObject()}});
    QSignalSpy updated(m_manager.get(), &AutoUpdateManager::fileUpdated);
    edit(local, "mine again");
    QTRY_COMPARE_WITH_TIMEOUT(updated.count(), 1, kWaitMs);
    QCOMPARE(serverFile("a.txt"), QByteArray("mine again"));
}

void AutoUpdateTest::failedLibraryQueryStillRecordsAndWatches()
{
    const QString local = cache("/a.txt");
    QSignalSpy updated(m_manager.get(), &AutoUpdateManager::fileUpdated);
    // The check before the upload passes; the one after it fails.
    m_fx.server.addFault(
            {{"path", "^/api2/repos/" + m_repoId + "/$"}, {"status", 500}, {"after", 1}});
    edit(local, "mine");
    QTRY_COMPARE_WITH_TIMEOUT(updated.count(), 1, kWaitMs);
    QCOMPARE(serverFile("a.txt"), QByteArray("mine"));
    // The new version is recorded without a head, and the copy is watched
    // again: the next save goes up after the server was asked.
    const FileCache::CacheEntry recorded = row("/a.txt");
    QVERIFY(recorded.commit_id.isEmpty());
    QVERIFY(m_manager->isWatched(local));
    m_fx.server.clearLog();
    edit(local, "mine again");
    QTRY_COMPARE_WITH_TIMEOUT(updated.count(), 2, kWaitMs);
    QCOMPARE(serverFile("a.txt"), QByteArray("mine again"));
    QVERIFY(!headOf(updates()[0]).isEmpty());
}

void AutoUpdateTest::copyVanishingDuringItsUploadLeavesUploading()
{
    const QString local = cache("/a.txt");
    m_fx.server.addFault({{"path", "^/update-api/"}, {"delay", 1}});
    m_fx.server.clearLog();
    edit(local, "mine");
    QTRY_VERIFY_WITH_TIMEOUT(!m_fx.server.requests("/update-link/$").isEmpty(), kWaitMs);
    QVERIFY(m_manager->watchTable().value(local).uploading);
    QVERIFY(QFile::remove(local));
    QTRY_VERIFY_WITH_TIMEOUT(!m_manager->watchTable().contains(local), kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(m_manager->recreateQueueSize(), 0, kWaitMs);
    QVERIFY(!m_manager->watchTable().contains(local));
    QVERIFY(m_balloons.isEmpty());
}

void AutoUpdateTest::copyVanishingBeforeItsUploadGoesUpWhenBack()
{
    const QString local = cache("/a.txt");
    QSignalSpy updated(m_manager.get(), &AutoUpdateManager::fileUpdated);
    // The server is slow to say which version it holds; meanwhile the
    // editor's save takes the copy away and puts it back.
    m_fx.server.addFault({{"path", "^/api2/repos/" + m_repoId + "/$"}, {"delay", 1}});
    edit(local, "mine");
    QTRY_VERIFY_WITH_TIMEOUT(m_manager->watchTable().value(local).uploading, kWaitMs);
    QVERIFY(QFile::remove(local));
    QTRY_COMPARE_WITH_TIMEOUT(m_manager->recreateQueueSize(), 1, kWaitMs);
    QFile back(local);
    QVERIFY(back.open(QIODevice::WriteOnly));
    back.write("mine, saved again");
    back.close();

    QTRY_COMPARE_WITH_TIMEOUT(updated.count(), 1, kWaitMs);
    QCOMPARE(serverFile("a.txt"), QByteArray("mine, saved again"));
    QTRY_VERIFY_WITH_TIMEOUT(m_manager->isWatched(local), kWaitMs);
    QVERIFY(!m_manager->watchTable().value(local).uploading);
    // Later saves go up too.
    edit(local, "and once more");
    QTRY_COMPARE_WITH_TIMEOUT(updated.count(), 2, kWaitMs);
    QCOMPARE(serverFile("a.txt"), QByteArray("and once more"));
}

void AutoUpdateTest::retryAfterRestart_data()
{
    QTest::addColumn<bool>("copyKept");
    QTest::newRow("edited copy") << true;
    QTest::newRow("copy gone") << false;
}

void AutoUpdateTest::retryAfterRestart()
{
    QFETCH(bool, copyKept);
    const QString local = cache("/a.txt");
    // Someone else's version makes the copy out of step; the user's edit
    // stays local until the user chooses to replace theirs.
    serverPut("a.txt", "theirs");
    edit(local, "mine");
    QTRY_COMPARE_WITH_TIMEOUT(m_balloons.size(), 1, kWaitMs);
    QVERIFY(m_balloons[0].startsWith("Upload Conflict"));
    if (!copyKept)
        QVERIFY(QFile::remove(local));
    // The client restarts: nothing is watched until a copy is opened.
    makeManager();
    QSignalSpy updated(m_manager.get(), &AutoUpdateManager::fileUpdated);
    m_fx.server.clearLog();
    m_manager->retryUpload(m_fx.ann, m_repoId, "/a.txt");

    if (!copyKept) {
        QTRY_COMPARE_WITH_TIMEOUT(m_balloons.size(), 1, kWaitMs);
        QCOMPARE(m_balloons[0],
                 "Upload Failure: File does not exist | File \"a.txt\"\nfailed to upload.");
        QTest::qWait(300);
        QCOMPARE(updates().size(), 0);
        QCOMPARE(serverFile("a.txt"), QByteArray("theirs"));
        return;
    }
    QTRY_COMPARE_WITH_TIMEOUT(updated.count(), 1, kWaitMs);
    QCOMPARE(serverFile("a.txt"), QByteArray("mine"));
    QCOMPARE(updates().size(), 1);
    QVERIFY(headOf(updates()[0]).isNull());
    QCOMPARE(m_balloons, QStringList{"Upload Success | File \"a.txt\"\nuploaded successfully."});
    // Watched from now on.
    QTRY_VERIFY_WITH_TIMEOUT(m_manager->isWatched(local), kWaitMs);
    edit(local, "mine, later");
    QTRY_COMPARE_WITH_TIMEOUT(updated.count(), 2, kWaitMs);
    QCOMPARE(serverFile("a.txt"), QByteArray("mine, later"));
}

void AutoUpdateTest::uploadEndingAfterQuitIsIgnored()
{
    const QString local = cache("/a.txt");
    m_fx.server.addFault({{"path", "^/update-api/"}, {"delay", 1}});
    edit(local, "mine");
    // The post is at the server, held there for a second.
    QTRY_VERIFY_WITH_TIMEOUT(!updates().isEmpty(), kWaitMs);
    m_manager->systemShutDown();
    m_fx.server.clearLog();
    // The upload goes through; nothing is asked or shown after it.
    QTRY_COMPARE_WITH_TIMEOUT(serverFile("a.txt"), QByteArray("mine"), kWaitMs);
    QTest::qWait(500);
    QCOMPARE(m_fx.server.requests("^/api2/").size(), 0);
    QVERIFY(m_balloons.isEmpty());
}

void AutoUpdateTest::cacheStatus()
{
    // Four cached copies of "/d" with their rows; the listing decides.
    const QString sig = m_fx.ann.getSignature();
    const QString d = "/d/";
    struct Copy
    {
        QString name;
        QByteArray data;
    };
    const QList<Copy> copies = {{"same", "s"}, {"edited", "e"}, {"theirs", "t"}, {"gone", "g"}};
    for (const Copy &copy : copies) {
        const QString local = DataManager::getLocalCacheFilePath(m_repoId, d + copy.name);
        QVERIFY(QDir().mkpath(QFileInfo(local).path()));
        QFile file(local);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(copy.data);
        file.close();
        QVERIFY(m_fx.fileCache.saveCachedFileId(m_repoId, d + copy.name, sig, "id-" + copy.name,
                                                "c", local));
    }
    const QString edited = DataManager::getLocalCacheFilePath(m_repoId, "/d/edited");
    edit(edited, "edited!");
    const QString theirs = DataManager::getLocalCacheFilePath(m_repoId, "/d/theirs");

    QList<LumvDirent> listing;
    for (const QString name : {"same", "edited", "theirs", "other"}) {
        LumvDirent file = LumvDirent::file(name, 1);
        file.id = name == QLatin1String("theirs") ? "id-new" : "id-" + name;
        listing.append(file);
    }
    LumvDirent folder = LumvDirent::dir("gone");
    folder.id = "id-gone";
    listing.append(folder);

    const QHash<QString, int> expected = {{"same", AutoUpdateManager::InStep},
                                          {"edited", AutoUpdateManager::OutOfStep},
                                          {"theirs", AutoUpdateManager::OutOfStep}};
    QCOMPARE(m_manager->getFileCacheStatus(sig, m_repoId, "/d", listing, now()), expected);
    QVERIFY(m_manager->isRemoteChanged(theirs));
    QVERIFY(!m_manager->isRemoteChanged(edited));
    // Another account's rows give nothing; the same ids again clear the mark.
    QVERIFY(m_manager->getFileCacheStatus("0000000", m_repoId, "/d", listing, now()).isEmpty());
    listing[2].id = "id-theirs";
    QCOMPARE(m_manager->getFileCacheStatus(sig, m_repoId, "/d", listing, now()).value("theirs"),
             int(AutoUpdateManager::InStep));
    QVERIFY(!m_manager->isRemoteChanged(theirs));
}

// A copy watched since the browser opened it, changed on the server and
// opened again from a search hit (as from the Search tab, the starred list
// or a link): the download that replaces it is no edit of the user's, the
// new version is shown, and the user's next save goes up.
void AutoUpdateTest::downloadedAgainFromASearchHitIsNoEdit()
{
    const QString local = cache("/a.txt");
    QVERIFY(m_manager->isWatched(local));
    serverPut("a.txt", "changed on the server");
    const QString changedId = serverFileId("a.txt");
    m_fx.server.clearLog();

    QSignalSpy recorded(m_fx.data.get(), &DataManager::cachedFileRecorded);
    QCOMPARE(openFromASearchHit("/a.txt"), local);
    QCOMPARE(content(local), QByteArray("changed on the server"));
    QVERIFY(recorded.count() == 1 || recorded.wait(kWaitMs));
    QCOMPARE(row("/a.txt").file_id, changedId);
    QCOMPARE(row("/a.txt").commit_id, serverHead());
    // Time for a false edit to show.
    QTest::qWait(1000);
    QCOMPARE(m_balloons, QStringList());
    QCOMPARE(updates().size(), 0);
    QVERIFY(m_manager->isWatched(local));
    QVERIFY(!m_manager->isRemoteChanged(local));

    edit(local, "mine");
    QTRY_COMPARE_WITH_TIMEOUT(serverFile("a.txt"), QByteArray("mine"), kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(m_balloons.size(), 1, kWaitMs);
    QCOMPARE(m_balloons, QStringList{"Upload Success | File \"a.txt\"\nuploaded successfully."});
}

// A save right after the download landed, while the server is still asked
// for the head to record with it, is an edit of the downloaded version:
// it goes up.
void AutoUpdateTest::saveBeforeTheHeadIsRecordedGoesUp()
{
    m_fx.server.addFault({{"path", "^/api2/repos/" + m_repoId + "/$"}, {"delay", 1.5}});
    QSignalSpy recorded(m_fx.data.get(), &DataManager::cachedFileRecorded);
    FileDownloadTask *task = m_fx.data->createDownloadTask(m_fx.ann, m_repoId, "/d/b.txt");
    QSignalSpy finished(task, &FileNetworkTask::finished);
    QVERIFY(finished.wait(kWaitMs));
    QCOMPARE(finished.first().first().toBool(), true);
    QCOMPARE(recorded.count(), 0);
    const QString local = DataManager::getLocalCacheFilePath(m_repoId, "/d/b.txt");
    edit(local, "saved at once");

    QTRY_COMPARE_WITH_TIMEOUT(serverFile("d/b.txt"), QByteArray("saved at once"), kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(m_balloons.size(), 1, kWaitMs);
    QCOMPARE(m_balloons, QStringList{"Upload Success | File \"b.txt\"\nuploaded successfully."});
    QCOMPARE(updates().size(), 1);
}

// A browser window listed the folder before the copy was downloaded again
// from a search hit: its listing, older than the copy, marks nothing, and
// the user's save goes up. A change on the server listed after the copy
// is marked, and the next save stays here as a conflict.
void AutoUpdateTest::windowListingOlderThanTheCopyMarksNothing()
{
    const QString local = cache("/a.txt");
    ServerRepo library;
    library.id = m_repoId;
    library.name = "Edits";
    m_fx.cacheStatus = m_manager.get();
    auto window = m_fx.open("/", library);
    m_fx.cacheStatus = nullptr;
    QVERIFY(tvtest::waitForPage(window.get(), FileBrowserDialog::TablePage));
    QTRY_COMPARE_WITH_TIMEOUT(shownStatus(window.get(), "a.txt"), int(AutoUpdateManager::InStep),
                              kWaitMs);

    serverPut("a.txt", "changed on the server");
    QCOMPARE(openFromASearchHit("/a.txt"), local);
    QCOMPARE(content(local), QByteArray("changed on the server"));
    // The table reads the states every second: time for two readings.
    QTest::qWait(2500);
    QVERIFY(!m_manager->isRemoteChanged(local));
    QCOMPARE(shownStatus(window.get(), "a.txt"), int(AutoUpdateManager::InStep));
    edit(local, "mine");
    QTRY_COMPARE_WITH_TIMEOUT(serverFile("a.txt"), QByteArray("mine"), kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(m_balloons.size(), 1, kWaitMs);
    QCOMPARE(m_balloons, QStringList{"Upload Success | File \"a.txt\"\nuploaded successfully."});

    serverPut("a.txt", "theirs");
    window->forceRefresh();
    QTRY_VERIFY_WITH_TIMEOUT(m_manager->isRemoteChanged(local), kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(shownStatus(window.get(), "a.txt"), int(AutoUpdateManager::OutOfStep),
                              kWaitMs);
    edit(local, "mine again");
    QTRY_COMPARE_WITH_TIMEOUT(m_balloons.size(), 2, kWaitMs);
    QVERIFY2(m_balloons[1].startsWith("Upload Conflict | "), qUtf8Printable(m_balloons[1]));
    QCOMPARE(serverFile("a.txt"), QByteArray("theirs"));
    QCOMPARE(content(local), QByteArray("mine again"));
}

void AutoUpdateTest::downloadEndingWithoutLandingKeepsTheWatch_data()
{
    QTest::addColumn<bool>("cancelled");
    QTest::newRow("failed") << false;
    QTest::newRow("cancelled") << true;
}

// A download of a watched copy that fails or is cancelled leaves the copy
// watched as it was: the user's next save is handled (here a conflict, the
// server's file having changed).
void AutoUpdateTest::downloadEndingWithoutLandingKeepsTheWatch()
{
    QFETCH(bool, cancelled);
    const QString local = cache("/a.txt");
    serverPut("a.txt", "changed on the server");
    if (!cancelled)
        m_fx.server.addFault({{"path", "^/api2/repos/" + m_repoId + "/file/$"}, {"status", 500}});
    FileDownloadTask *task = m_fx.data->createDownloadTask(m_fx.ann, m_repoId, "/a.txt");
    QSignalSpy finished(task, &FileNetworkTask::finished);
    if (cancelled)
        m_fx.transfers->cancelDownloadTask(task);
    QVERIFY(finished.count() == 1 || finished.wait(kWaitMs));
    QCOMPARE(finished.first().first().toBool(), false);
    QVERIFY(m_manager->isWatched(local));
    QCOMPARE(content(local), QByteArray("one"));

    edit(local, "mine");
    QTRY_COMPARE_WITH_TIMEOUT(m_balloons.size(), 1, kWaitMs);
    QVERIFY2(m_balloons[0].startsWith("Upload Conflict | "), qUtf8Printable(m_balloons[0]));
    QCOMPARE(serverFile("a.txt"), QByteArray("changed on the server"));
    QCOMPARE(content(local), QByteArray("mine"));
}

// A save while the download of the copy waits behind another one: the
// download does not replace the edit, which stays, and the user is told
// that it was not uploaded (the server's file changed meanwhile).
void AutoUpdateTest::saveWhileTheDownloadWaitsIsKept()
{
    const QString local = cache("/a.txt");
    serverPut("a.txt", "changed on the server");
    m_fx.server.addFault({{"path", "^/api2/repos/" + m_repoId + "/file/$"},
                          {"query", "b\\.txt"},
                          {"delay", 1.5}});
    m_fx.data->createDownloadTask(m_fx.ann, m_repoId, "/d/b.txt");
    FileDownloadTask *task = m_fx.data->createDownloadTask(m_fx.ann, m_repoId, "/a.txt");
    QSignalSpy finished(task, &FileNetworkTask::finished);
    QCOMPARE(m_fx.transfers->pendingTasks(), QList<FileDownloadTask *>{task});
    edit(local, "mine");

    QVERIFY(finished.wait(kWaitMs));
    QCOMPARE(content(local), QByteArray("mine"));
    QCOMPARE(finished.first().first().toBool(), false);
    QTRY_COMPARE_WITH_TIMEOUT(m_balloons.size(), 1, kWaitMs);
    QVERIFY2(m_balloons[0].startsWith("Upload Conflict | "), qUtf8Printable(m_balloons[0]));
    QCOMPARE(serverFile("a.txt"), QByteArray("changed on the server"));
    QCOMPARE(content(local), QByteArray("mine"));
    QVERIFY(m_manager->isWatched(local));
}

// A save in the moment between the download putting the new version in
// place (on the transfer thread) and the GUI thread recording it is an
// edit of the new version: it goes up, and is never recorded as the
// server's version.
void AutoUpdateTest::saveAsTheNewVersionLandsGoesUp()
{
    const QString local = cache("/a.txt");
    serverPut("a.txt", "changed on the server");
    // The body comes a while after the link, so that the GUI thread is
    // held below before it comes.
    m_fx.server.addFault({{"path", "^/files/"}, {"delay", 3.0}});
    // The first download of the copy asked for "/files/" too. Only this
    // download's request shows that its link (asked for on the GUI thread)
    // has come, so that the GUI thread may be held.
    m_fx.server.clearLog();
    FileDownloadTask *task = m_fx.data->createDownloadTask(m_fx.ann, m_repoId, "/a.txt");
    QSignalSpy finished(task, &FileNetworkTask::finished);
    QTRY_VERIFY_WITH_TIMEOUT(!m_fx.server.requests("^/files/").isEmpty(), kWaitMs);

    // No event runs on the GUI thread until the save is made: the task's
    // end, queued from the transfer thread, waits behind it.
    QDeadlineTimer deadline(kWaitMs);
    while (content(local) != "changed on the server" && !deadline.hasExpired())
        QThread::msleep(5);
    QVERIFY2(content(local) == "changed on the server", "the new version did not land");
    QVERIFY2(finished.isEmpty(), "the download's end was handled before the save");
    edit(local, "mine");

    QVERIFY(finished.wait(kWaitMs));
    QCOMPARE(finished.first().first().toBool(), true);
    QTRY_COMPARE_WITH_TIMEOUT(serverFile("a.txt"), QByteArray("mine"), kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(m_balloons.size(), 1, kWaitMs);
    QCOMPARE(m_balloons, QStringList{"Upload Success | File \"a.txt\"\nuploaded successfully."});
    QCOMPARE(content(local), QByteArray("mine"));
}

QTEST_MAIN(AutoUpdateTest)
#include "test_auto_update.moc"
