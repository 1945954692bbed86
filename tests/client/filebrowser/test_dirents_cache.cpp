// The listing cache: freshness by the clock, the least recently used
// listing evicted, one key for a folder with and without its trailing
// slash, and copies handed out.
#include "dirents-cache.h"

#include <QTest>

#include <memory>

class DirentsCacheTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void freshness_data();
    void freshness();
    void evictsLeastRecentlyUsed();
    void trailingSlashIsOneKey();
    void lookupsAreCopies();

private:
    bool has(const QString &repoId, const QString &path);

    std::unique_ptr<DirentsCache> m_cache;
    qint64 m_now = 0;
};

void DirentsCacheTest::init()
{
    m_cache = std::make_unique<DirentsCache>();
    m_now = 1000000;
    m_cache->setClock([this] { return m_now; });
}

bool DirentsCacheTest::has(const QString &repoId, const QString &path)
{
    return m_cache->getCachedDirents(repoId, path, nullptr, nullptr);
}

void DirentsCacheTest::freshness_data()
{
    QTest::addColumn<qint64>("age");
    QTest::addColumn<bool>("fresh");
    QTest::newRow("just stored") << qint64(0) << true;
    QTest::newRow("last fresh millisecond") << qint64(59999) << true;
    QTest::newRow("60 s") << qint64(60000) << false;
    QTest::newRow("later") << qint64(600000) << false;
}

void DirentsCacheTest::freshness()
{
    QFETCH(qint64, age);
    QFETCH(bool, fresh);
    m_cache->saveCachedDirents("r", "/d", true, {LumvDirent::file("a", 1)});
    m_now += age;
    bool readonly = false;
    QList<LumvDirent> dirents;
    QCOMPARE(m_cache->getCachedDirents("r", "/d", &readonly, &dirents), fresh);
    QCOMPARE(readonly, fresh);
    QCOMPARE(dirents.size(), fresh ? 1 : 0);
    // A stale listing is not answered, but replacing it makes it fresh.
    m_cache->saveCachedDirents("r", "/d", false, {});
    QVERIFY(has("r", "/d"));
}

void DirentsCacheTest::evictsLeastRecentlyUsed()
{
    for (int i = 0; i < DirentsCache::kCapacity; ++i)
        m_cache->saveCachedDirents("r", QString("/f%1").arg(i), false, {});
    // A lookup, even of a stale listing, counts as a use.
    m_now += DirentsCache::kLifetimeMs;
    QVERIFY(!has("r", "/f0"));
    m_now -= DirentsCache::kLifetimeMs;

    m_cache->saveCachedDirents("r", "/f100", false, {});
    QVERIFY(has("r", "/f0"));
    QVERIFY(!has("r", "/f1")); // the least recently used went
    QVERIFY(has("r", "/f2"));
    QVERIFY(has("r", "/f100"));

    m_cache->expireCachedDirents("r", "/never-stored");
    m_cache->expireCachedDirents("r", "/f2");
    QVERIFY(!has("r", "/f2"));
}

void DirentsCacheTest::trailingSlashIsOneKey()
{
    m_cache->saveCachedDirents("r", "/a/", false, {LumvDirent::dir("x")});
    QVERIFY(has("r", "/a"));
    QVERIFY(!has("r", "/ab"));
    QVERIFY(!has("other", "/a"));
    m_cache->expireCachedDirents("r", "/a");
    QVERIFY(!has("r", "/a/"));

    m_cache->saveCachedDirents("r", "/", false, {});
    QVERIFY(has("r", ""));
    QCOMPARE(DirentsCache::cacheKey("r", "/a//"), DirentsCache::cacheKey("r", "/a"));
    QVERIFY(DirentsCache::cacheKey("r1", "/a") != DirentsCache::cacheKey("r", "1/a"));
}

void DirentsCacheTest::lookupsAreCopies()
{
    m_cache->saveCachedDirents("r", "/d", false, {LumvDirent::file("a", 1)});
    QList<LumvDirent> first;
    QVERIFY(m_cache->getCachedDirents("r", "/d", nullptr, &first));
    first[0].name = "changed";
    first.append(LumvDirent::file("b", 2));
    // Replacing the entry does not touch what a caller holds either.
    m_cache->saveCachedDirents("r", "/d", false, {});
    QList<LumvDirent> second;
    QVERIFY(m_cache->getCachedDirents("r", "/d", nullptr, &second));
    QVERIFY(second.isEmpty());
    QCOMPARE(first.size(), 2);
}

QTEST_GUILESS_MAIN(DirentsCacheTest)
#include "test_dirents_cache.moc"
