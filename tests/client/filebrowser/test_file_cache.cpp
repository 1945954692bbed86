// The store of cached downloads: its schema and the migration of older
// databases, folder queries among look-alike names, rows removed by
// library and path, and the decision whether a cached copy may be opened.
#include "data-manager.h"
#include "file-cache.h"
#include "transfer-manager.h"

#include "api-test-helpers.h"
#include "application-context.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

// A data directory the test chooses, and fatal errors recorded as messages instead of ending the
// program, so a test can check what was reported.
class TestContext : public ApplicationContext
{
public:
    QString dataDir() override { return dir; }
    void exitWithError(const QString &message) override { fatalErrors.append(message); }

    QString dir;
    QStringList fatalErrors;
};

// Sorting the paths makes the comparisons independent of the order the store returns rows in.
QStringList paths(const QList<FileCache::CacheEntry> &rows)
{
    QStringList result;
    for (const FileCache::CacheEntry &row : rows)
        result.append(row.path);
    result.sort();
    return result;
}

} // namespace

class FileCacheTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void freshSchema();
    void migratesOlderDatabase();
    void unopenableDatabaseIsFatal();
    void oneRowPerFileWhicheverAccount();
    void folderQueries_data();
    void folderQueries();
    void removesByLibraryAndPath();
    void cachedCopyDecision_data();
    void cachedCopyDecision();
    void hostileNamesStayInCache_data();
    void hostileNamesStayInCache();

private:
    // The database is read directly through sqliteRows, so tests see the raw table and not only
    // what the store returns.
    QString dbPath() const { return m_context.dir + "/autoupdate-cache.db"; }
    // A cached copy with `content`, and its row when `sig` is not empty.
    QString cache(const QString &path, const QByteArray &content, const QString &sig = "sig",
                  const QString &fileId = "f1");

    TestContext m_context;
    std::unique_ptr<QTemporaryDir> m_dir;
    // One store serves every test: init points the context at a fresh directory and cleanup closes
    // the store, so each start opens a new database.
    FileCache m_store;
    TransferManager m_transfers;
};

void FileCacheTest::initTestCase()
{
    // The context must be set before any start or cache-path call, since both the store and
    // DataManager take their directories from it.
    setApplicationContext(&m_context);
}

void FileCacheTest::cleanupTestCase()
{
    m_store.close();
    setApplicationContext(nullptr);
}

void FileCacheTest::init()
{
    // Replacing the pointer deletes the previous QTemporaryDir, and with it the last test's
    // database and cached files.
    m_dir = std::make_unique<QTemporaryDir>();
    m_context.dir = m_dir->path();
    m_context.fatalErrors.clear();
}

void FileCacheTest::cleanup()
{
    m_store.close();
}

QString FileCacheTest::cache(const QString &path, const QByteArray &content, const QString &sig,
                             const QString &fileId)
{
    // The copy goes where DataManager places library "repo"; the row, with commit id "c1", is
    // saved only for a non-empty sig, so an empty sig leaves a file with no row.
    const QString local = DataManager::getLocalCacheFilePath("repo", path);
    QDir().mkpath(QFileInfo(local).path());
    QFile file(local);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        qFatal("cannot write %s", qPrintable(local));
    file.close();
    if (!sig.isEmpty() && !m_store.saveCachedFileId("repo", path, sig, fileId, "c1", local))
        qFatal("cannot record %s", qPrintable(local));
    return local;
}

void FileCacheTest::freshSchema()
{
    QCOMPARE(m_store.start(), 0);
    // The group and other read bits must both be clear, so masking them has to leave empty
    // permissions.
    QCOMPARE(QFileInfo(dbPath()).permissions() & (QFile::ReadGroup | QFile::ReadOther),
             QFileDevice::Permissions());
    QCOMPARE(sqliteRows(dbPath(), "SELECT name, type, \"notnull\", pk FROM "
                                  "pragma_table_info('FileCacheV2')"),
             QStringList({"repo_id|VARCHAR(36)|0|1", "path|VARCHAR(4096)|0|2",
                          "account_sig|VARCHAR(40)|1|0", "file_id|VARCHAR(40)|1|0",
                          "lumivar_mtime|INTEGER|1|0", "lumivar_size|INTEGER|1|0",
                          "commit_id|TEXT|0|0"}));
    // A second start on the current schema changes nothing.
    cache("/a.txt", "x");
    m_store.close();
    // Restarting on an existing current database must keep the row and the seven columns.
    QCOMPARE(m_store.start(), 0);
    QCOMPARE(sqliteRows(dbPath(), "SELECT path, commit_id FROM FileCacheV2"),
             QStringList{"/a.txt|c1"});
    QCOMPARE(sqliteRows(dbPath(), "SELECT count(*) FROM pragma_table_info('FileCacheV2')"),
             QStringList{"7"});
}

void FileCacheTest::migratesOlderDatabase()
{
    // Two older tables plus a FileCacheV2 without commit_id and with one row; start must drop the
    // older tables, keep the row and leave its new commit_id empty.
    execOn(dbPath(), "CREATE TABLE FileCache (repo_id TEXT);"
                     "CREATE TABLE FileCacheV1 (repo_id TEXT);"
                     "CREATE TABLE FileCacheV2 (repo_id VARCHAR(36), path VARCHAR(4096),"
                     " account_sig VARCHAR(40) NOT NULL, file_id VARCHAR(40) NOT NULL,"
                     " lumivar_mtime integer NOT NULL, lumivar_size integer NOT NULL,"
                     " PRIMARY KEY (repo_id, path));"
                     "INSERT INTO FileCacheV2 VALUES ('repo', '/old.txt', 'sig', 'f0', 5, 6);");
    QCOMPARE(m_store.start(), 0);
    QCOMPARE(sqliteRows(dbPath(), "SELECT name FROM sqlite_master WHERE type = 'table'"),
             QStringList{"FileCacheV2"});
    FileCache::CacheEntry entry;
    QVERIFY(m_store.getCacheEntry("repo", "/old.txt", &entry));
    QCOMPARE(entry.file_id, QString("f0"));
    QCOMPARE(entry.lumivar_mtime, qint64(5));
    QCOMPARE(entry.lumivar_size, qint64(6));
    QVERIFY(entry.commit_id.isEmpty());
    QCOMPARE(m_store.getAllCachedFiles().size(), 1);
}

void FileCacheTest::unopenableDatabaseIsFatal()
{
    QVERIFY(QDir().mkpath(dbPath())); // a folder where the file belongs
    // Failure shows up three ways: -1 from start, one message through exitWithError, and a store
    // that stays closed and answers no lookups.
    QCOMPARE(m_store.start(), -1);
    QCOMPARE(m_context.fatalErrors, QStringList{"failed to open file cache database"});
    QVERIFY(!m_store.isOpen());
    FileCache::CacheEntry entry;
    QVERIFY(!m_store.getCacheEntry("repo", "/a", &entry));
}

void FileCacheTest::oneRowPerFileWhicheverAccount()
{
    QCOMPARE(m_store.start(), 0);
    cache("/a.txt", "first", "ann", "f1");
    // The key is library and path, so Bob's save replaces Ann's row; size 7 is the length of
    // "second!" and the mtime is taken from the file.
    const QString local = cache("/a.txt", "second!", "bob", "f2");
    QCOMPARE(m_store.getAllCachedFiles().size(), 1);
    FileCache::CacheEntry entry;
    QVERIFY(m_store.getCacheEntry("repo", "/a.txt", &entry));
    QCOMPARE(entry.account_sig, QString("bob"));
    QCOMPARE(entry.file_id, QString("f2"));
    QCOMPARE(entry.lumivar_size, qint64(7));
    QCOMPARE(entry.lumivar_mtime, QFileInfo(local).lastModified().toMSecsSinceEpoch());
    // A copy that cannot be read is not recorded.
    QVERIFY(!m_store.saveCachedFileId("repo", "/gone", "bob", "f", "c", local + ".gone"));
    QVERIFY(!m_store.getCacheEntry("repo", "/gone", &entry));
}

void FileCacheTest::folderQueries_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QStringList>("expected");
    // With or without a trailing slash, "/a" must return only its direct children: not
    // /a/sub/deep.txt, not /A/c.txt, and not /a_b or /axb, which would match if "_" acted as a
    // one-character wildcard as it does in SQL LIKE.
    const QStringList inA{"/a/1.txt", "/a/2.txt"};
    QTest::newRow("folder") << "/a" << inA;
    QTest::newRow("trailing slash") << "/a/" << inA;
    QTest::newRow("top") << "/" << QStringList{"/top.txt"};
    QTest::newRow("underscore") << "/a_b" << QStringList{"/a_b/u.txt"};
    QTest::newRow("capital") << "/A" << QStringList{"/A/c.txt"};
    QTest::newRow("sub-folder") << "/a/sub" << QStringList{"/a/sub/deep.txt"};
    QTest::newRow("none") << "/b" << QStringList();
}

void FileCacheTest::folderQueries()
{
    QFETCH(QString, folder);
    QFETCH(QStringList, expected);
    QCOMPARE(m_store.start(), 0);
    for (const char *path : {"/a/1.txt", "/a/2.txt", "/a/sub/deep.txt", "/a_b/u.txt", "/axb/x.txt",
                             "/A/c.txt", "/top.txt"})
        cache(path, "x");
    // Another account's row and a row whose copy is gone are not answered.
    cache("/a/other.txt", "x", "someone else");
    QFile::remove(cache("/a/deleted.txt", "x"));
    QCOMPARE(paths(m_store.getCachedFilesForDirectory("sig", "repo", folder)), expected);
    // Nine rows remain: the seven plus the other account's row and the row whose copy is gone, so
    // the folder query filters rows without deleting them.
    QCOMPARE(m_store.getAllCachedFiles().size(), 9);
}

void FileCacheTest::removesByLibraryAndPath()
{
    QCOMPARE(m_store.start(), 0);
    // Two empty files: one file id.
    cache("/e1", "", "sig", "empty");
    cache("/e2", "", "sig", "empty");
    QVERIFY(m_store.removeCachedFile("repo", "/e1"));
    QCOMPARE(paths(m_store.getAllCachedFiles()), QStringList{"/e2"});
    QVERIFY(m_store.removeCachedFile("repo", "/not-there"));
}

void FileCacheTest::cachedCopyDecision_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("serverFileId");
    QTest::addColumn<bool>("opened");
    // clang-format off
    QTest::newRow("same version")             << ""        << "f1" << true;
    QTest::newRow("same version, edited")     << "content" << "f1" << true;
    QTest::newRow("newer on server")          << ""        << "f2" << false;
    QTest::newRow("newer, edited in time")    << "mtime"   << "f2" << true;
    QTest::newRow("newer, edited in size")    << "size"    << "f2" << true;
    QTest::newRow("no copy")                  << "delete"  << "f1" << false;
    QTest::newRow("no row")                   << "no row"  << "f1" << false;
    // clang-format on
}

void FileCacheTest::cachedCopyDecision()
{
    QFETCH(QString, change);
    QFETCH(QString, serverFileId);
    QFETCH(bool, opened);
    QCOMPARE(m_store.start(), 0);
    const QString local = cache("/d/a.txt", "cached", change == "no row" ? "" : "sig", "f1");
    QFile file(local);
    // "CACHED" overwrites the six bytes of "cached" and the old mtime is put back, so neither size
    // nor time changes; "cached, longer" makes the file 14 bytes, so only the size differs.
    if (change == "content" || change == "size") {
        QVERIFY(file.open(QIODevice::ReadWrite));
        const QDateTime mtime = QFileInfo(local).lastModified();
        file.write(change == "size" ? "cached, longer" : "CACHED");
        QVERIFY(file.setFileTime(mtime, QFileDevice::FileModificationTime));
        file.close();
    } else if (change == "mtime") {
        QVERIFY(file.open(QIODevice::ReadWrite));
        // Moving the mtime 60 s back makes it differ from the recorded mtime while the size stays
        // the same.
        QVERIFY(file.setFileTime(QDateTime::currentDateTime().addSecs(-60),
                                 QFileDevice::FileModificationTime));
        file.close();
    } else if (change == "delete") {
        QVERIFY(file.remove());
    }
    // getLocalCachedFile returns the local path when the copy may be opened and an empty string
    // otherwise.
    DataManager manager(&m_transfers, &m_store);
    QCOMPARE(manager.getLocalCachedFile("repo", "/d/a.txt", serverFileId),
             opened ? local : QString());
}

void FileCacheTest::hostileNamesStayInCache_data()
{
    QTest::addColumn<QString>("repoId");
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("placed");
    // clang-format off
    QTest::newRow("plain")             << "repo" << "/d/a.txt"      << true;
    QTest::newRow("library folder")    << "repo" << "/"             << true;
    QTest::newRow("parent")            << "repo" << ".."            << false;
    QTest::newRow("parent inside")     << "repo" << "a/../../x"     << false;
    QTest::newRow("backslash")         << "repo" << "a\\b"          << false;
    QTest::newRow("drive")             << "repo" << "c:"            << false;
    QTest::newRow("stream")            << "repo" << "/a.txt:s"      << false;
    QTest::newRow("dot")               << "repo" << "/./a"          << false;
    QTest::newRow("empty component")   << "repo" << "/a//b"         << false;
    QTest::newRow("nul")               << "repo" << QString("/a") + QChar(0) << false;
    // Library ids are checked too: ".." and "a/b" give no path and no library folder.
    QTest::newRow("library id parent") << ".."   << "/x"            << false;
    QTest::newRow("library id path")   << "a/b"  << "/x"            << false;
    // "out" is made a symlink to a folder outside the cache below, so a path through it must be
    // refused even though its text stays under repo.
    QTest::newRow("through a link")    << "repo" << "/out/x"        << false;
    // clang-format on
}

void FileCacheTest::hostileNamesStayInCache()
{
    QFETCH(QString, repoId);
    QFETCH(QString, path);
    QFETCH(bool, placed);
    // Placed paths must start with this folder plus the library id.
    const QString cacheDir = m_context.dir + "/file-cache";
    QVERIFY(QDir().mkpath(cacheDir + "/repo"));
    QVERIFY(QDir().mkpath(m_context.dir + "/outside"));
    QVERIFY(QFile::link(m_context.dir + "/outside", cacheDir + "/repo/out"));
    const QString local = DataManager::getLocalCacheFilePath(repoId, path);
    QCOMPARE(!local.isEmpty(), placed);
    if (placed)
        QVERIFY(local.startsWith(cacheDir + "/repo"));
    DataManager manager(&m_transfers, &m_store);
    // Only the plain id "repo" gets a library folder; every other id in the table, ".." and "a/b",
    // gets an empty string.
    QCOMPARE(manager.getLocalCacheRepoFolder(repoId),
             repoId == "repo" ? cacheDir + "/repo" : QString());
}

QTEST_GUILESS_MAIN(FileCacheTest)
#include "test_file_cache.moc"
