// The listing cache: freshness by the clock, the least recently used
// listing evicted, one key for a folder with and without its trailing
// slash, listings kept per account, and copies handed out.
#include "dirents-cache.h"

#include <QTest>
#include <QUrl>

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
    void keptPerAccount();
    void lookupsAreCopies();

private:
    bool has(const QString &repoId, const QString &path);

    std::unique_ptr<DirentsCache> m_cache;
    qint64 m_now = 0;
    const Account m_ann{QUrl("https://files.example.test"), "ann@example.test", "token-a"};
};

void DirentsCacheTest::init()
{
    m_cache = std::make_unique<DirentsCache>();
    m_now = 1000000;
    m_cache->setClock([this] { return m_now; });
}

bool DirentsCacheTest::has(const QString &repoId, const QString &path)
{
    return m_cache->getCachedDirents(m_ann, repoId, path, nullptr, nullptr);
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
    m_cache->saveCachedDirents(m_ann, "r", "/d", true, {LumvDirent::file("a", 1)});
    m_now += age;
    bool readonly = false;
    QList<LumvDirent> dirents;
    QCOMPARE(m_cache->getCachedDirents(m_ann, "r", "/d", &readonly, &dirents), fresh);
    QCOMPARE(readonly, fresh);
    QCOMPARE(dirents.size(), fresh ? 1 : 0);
    // A stale listing is not answered, but replacing it makes it fresh.
    m_cache->saveCachedDirents(m_ann, "r", "/d", false, {});
    QVERIFY(has("r", "/d"));
}

void DirentsCacheTest::evictsLeastRecentlyUsed()
{
    for (int i = 0; i < DirentsCache::kCapacity; ++i)
        m_cache->saveCachedDirents(m_ann, "r", QString("/f%1").arg(i), false, {});
    // A lookup, even of a stale listing, counts as a use.
    m_now += DirentsCache::kLifetimeMs;
    QVERIFY(!has("r", "/f0"));
    m_now -= DirentsCache::kLifetimeMs;

    m_cache->saveCachedDirents(m_ann, "r", "/f100", false, {});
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
    m_cache->saveCachedDirents(m_ann, "r", "/a/", false, {LumvDirent::dir("x")});
    QVERIFY(has("r", "/a"));
    QVERIFY(!has("r", "/ab"));
    QVERIFY(!has("other", "/a"));
    m_cache->expireCachedDirents("r", "/a");
    QVERIFY(!has("r", "/a/"));

    m_cache->saveCachedDirents(m_ann, "r", "/", false, {});
    QVERIFY(has("r", ""));
    QCOMPARE(DirentsCache::cacheKey(m_ann, "r", "/a//"), DirentsCache::cacheKey(m_ann, "r", "/a"));
    QVERIFY(DirentsCache::cacheKey(m_ann, "r1", "/a") != DirentsCache::cacheKey(m_ann, "r", "1/a"));
}

// Another user of the server, or the same user of another server, has
// listings of their own; a change of the folder drops everyone's.
void DirentsCacheTest::keptPerAccount()
{
    const Account bob(m_ann.serverUrl, "bob@example.test", "token-b");
    const Account annElsewhere(QUrl("https://other.example.test"), m_ann.username, "token-c");
    m_cache->saveCachedDirents(m_ann, "r", "/d", false, {LumvDirent::file("a", 1)});
    m_cache->saveCachedDirents(bob, "r", "/d", true, {});
    QVERIFY(!m_cache->getCachedDirents(annElsewhere, "r", "/d", nullptr, nullptr));
    bool readonly = true;
    QList<LumvDirent> dirents;
    QVERIFY(m_cache->getCachedDirents(m_ann, "r", "/d", &readonly, &dirents));
    QVERIFY(!readonly);
    QCOMPARE(dirents.size(), 1);
    QVERIFY(m_cache->getCachedDirents(bob, "r", "/d/", &readonly, &dirents));
    QVERIFY(readonly);
    QVERIFY(dirents.isEmpty());

    m_cache->saveCachedDirents(m_ann, "r", "/d/e", false, {});
    m_cache->expireCachedDirents("r", "/d/");
    QVERIFY(!has("r", "/d"));
    QVERIFY(!m_cache->getCachedDirents(bob, "r", "/d", nullptr, nullptr));
    QVERIFY(has("r", "/d/e"));
}

void DirentsCacheTest::lookupsAreCopies()
{
    m_cache->saveCachedDirents(m_ann, "r", "/d", false, {LumvDirent::file("a", 1)});
    QList<LumvDirent> first;
    QVERIFY(m_cache->getCachedDirents(m_ann, "r", "/d", nullptr, &first));
    first[0].name = "changed";
    first.append(LumvDirent::file("b", 2));
    // Replacing the entry does not touch what a caller holds either.
    m_cache->saveCachedDirents(m_ann, "r", "/d", false, {});
    QList<LumvDirent> second;
    QVERIFY(m_cache->getCachedDirents(m_ann, "r", "/d", nullptr, &second));
    QVERIFY(second.isEmpty());
    QCOMPARE(first.size(), 2);
}

QTEST_GUILESS_MAIN(DirentsCacheTest)
#include "test_dirents_cache.moc"
