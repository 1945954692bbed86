// The cached-file clean-up: an account's unedited copies go with their
// rows, its edited copies and other accounts' copies stay, its watches
// end, and the temporary cache folder is removed on a pool thread that the
// shut-down waits for, with the folders taken when the job was made.
#include "auto-update-manager.h"
#include "data-manager.h"
#include "file-cache.h"
#include "file-download-task.h"
#include "transfer-manager.h"

#include "account-fakes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>
#include <QThreadPool>

class CachedFilesCleanUpTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanUpKeepsEditedCopies();

private:
    // A cached copy of `path` recorded for `account`; its local path.
    QString cachedCopy(const Account &account, const QString &path);

    StoreEnvironment m_env;
    FileCache m_cache;
    QString m_repoId = "0a1b2c3d-0000-4000-8000-000000000001";
};

void CachedFilesCleanUpTest::initTestCase()
{
    m_env.install();
    QVERIFY(m_env.openStore());
    QCOMPARE(m_cache.start(), 0);
}

void CachedFilesCleanUpTest::cleanupTestCase()
{
    m_cache.close();
    m_env.closeStore();
    m_env.uninstall();
}

QString CachedFilesCleanUpTest::cachedCopy(const Account &account, const QString &path)
{
    const QString local = DataManager::getLocalCacheFilePath(m_repoId, path);
    QDir().mkpath(QFileInfo(local).path());
    QFile file(local);
    if (!file.open(QIODevice::WriteOnly) || file.write("cached") != 6)
        return QString();
    file.close();
    m_cache.saveCachedFileId(m_repoId, path, account.getSignature(), "id", "c", local);
    return local;
}

void CachedFilesCleanUpTest::cleanUpKeepsEditedCopies()
{
    const Account ann(QUrl("https://a.test/"), "ann@example.test", "token-a");
    const Account bob(QUrl("https://a.test/"), "bob@example.test", "token-b");
    const QString unedited = cachedCopy(ann, "/unedited.txt");
    const QString edited = cachedCopy(ann, "/docs/edited.txt");
    const QString bobs = cachedCopy(bob, "/bobs.txt");
    QVERIFY(!unedited.isEmpty() && !edited.isEmpty() && !bobs.isEmpty());
    {
        QFile file(edited);
        QVERIFY(file.open(QIODevice::Append));
        file.write(" and edited");
    }
    const QString tmp = m_env.dir->path() + "/file-cache-tmp";
    QVERIFY(QDir().mkpath(tmp + "/part/deeper"));
    QFile part(tmp + "/part/deeper/x");
    QVERIFY(part.open(QIODevice::WriteOnly));
    part.close();

    TransferManager transfers;
    AutoUpdateManager manager(&m_cache, &transfers, nullptr, nullptr);
    manager.watchCachedFile(ann, m_repoId, "/docs/edited.txt");
    manager.watchCachedFile(bob, m_repoId, "/bobs.txt");
    QVERIFY(manager.isWatched(edited) && manager.isWatched(bobs));

    manager.cleanCachedFiles(ann);
    // The job took the data folder when it was made: the application
    // changing it now is none of the pool's business.
    const QString dataDir = m_env.context.dir;
    m_env.context.dir.clear();
    // The removal ends on the pool (which the application object waits for
    // on its way out; the manager's quit waits for nothing).
    QThreadPool::globalInstance()->waitForDone();
    m_env.context.dir = dataDir;
    QVERIFY(!QFileInfo::exists(tmp));
    QVERIFY(QFileInfo::exists(m_env.dir->path() + "/file-cache"));

    FileCache::CacheEntry row;
    QVERIFY(!QFileInfo::exists(unedited));
    QVERIFY(!m_cache.getCacheEntry(m_repoId, "/unedited.txt", &row));
    QVERIFY(QFileInfo::exists(edited));
    QVERIFY(m_cache.getCacheEntry(m_repoId, "/docs/edited.txt", &row));
    QVERIFY(QFileInfo::exists(bobs));
    QVERIFY(m_cache.getCacheEntry(m_repoId, "/bobs.txt", &row));
    // Ann's copies are no longer watched; Bob's still are.
    QVERIFY(!manager.watchTable().contains(edited));
    QVERIFY(!manager.isWatched(edited));
    QVERIFY(manager.watchTable().contains(bobs));
    QVERIFY(manager.isWatched(bobs));
}

QTEST_MAIN(CachedFilesCleanUpTest)
#include "test_cached_files_clean_up.moc"
