// The thumbnail service against the test server: one request per file and
// one at a time, a thumbnail filed under the account that asked for it
// whoever is current when it arrives, a failed fetch and its back-off, the
// row a thumbnail repaints, and the bounds of its queue and tables.
#include "file-table-model.h"
#include "thumbnail-service.h"

#include "browser-fixture.h"
#include "file-table-fakes.h"

#include <QPixmapCache>
#include <QSignalSpy>

namespace {

const QString kThumbnails = QStringLiteral("^/api2/repos/[^/]+/thumbnail/$");
constexpr int kSize = 28;

} // namespace

class ThumbnailServiceTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void oneRequestPerFileOneAtATime();
    void accountSwitchDuringAFetch();
    void failedFetchKeepsThePlaceholderAndWaits();
    void arrivalRepaintsItsRowOnly();
    void queueAndTablesAreBounded();
    void serviceQueueIsBounded();

private:
    PendingThumbnailRequest request(const Account &account, const QString &path,
                                    const QString &direntId) const
    {
        return {account, m_fx.repoId, path, direntId, kSize};
    }

    tvtest::BrowserFixture m_fx;
    std::unique_ptr<ThumbnailService> m_service;
};

void ThumbnailServiceTest::initTestCase()
{
    qRegisterMetaType<ApiError>();
    QVERIFY(m_fx.start({{"a.png", "YQ=="}, {"b.jpg", "Yg=="}, {"c.txt", "Yw=="}}));
}

void ThumbnailServiceTest::cleanupTestCase()
{
    m_fx.stop();
}

void ThumbnailServiceTest::init()
{
    QPixmapCache::clear();
    m_service = std::make_unique<ThumbnailService>();
    m_service->setTickInterval(20);
}

void ThumbnailServiceTest::cleanup()
{
    m_service.reset();
    m_fx.server.clearFaults();
    m_fx.server.clearLog();
}

void ThumbnailServiceTest::oneRequestPerFileOneAtATime()
{
    const Account &ann = m_fx.ann;
    m_fx.server.addFault({{"path", kThumbnails}, {"delay", 1}});
    QSignalSpy updated(m_service.get(), &ThumbnailService::thumbnailUpdated);

    // Paints answer at once with the placeholder and queue each file once.
    const QPixmap placeholder = m_service->getThumbnail(ann, m_fx.repoId, "/a.png", "id-a", kSize);
    QCOMPARE(placeholder.size(), QSize(24, 24));
    m_service->getThumbnail(ann, m_fx.repoId, "/a.png", "id-a", kSize);
    m_service->getThumbnail(ann, m_fx.repoId, "/b.jpg", "id-b", kSize);
    QCOMPARE(m_service->queue().queued().size(), 2);
    QVERIFY(!m_service->isFetching());

    m_service->start();
    QVERIFY(QTest::qWaitFor([&] { return m_service->isFetching(); }, 5000));
    QCOMPARE(m_service->fetching().path, QString("/a.png"));
    // While a is on its way: b waits, and painting a queues nothing.
    QTest::qWait(200);
    m_service->getThumbnail(ann, m_fx.repoId, "/a.png", "id-a", kSize);
    QCOMPARE(m_service->queue().queued().size(), 1);
    QCOMPARE(m_fx.requestCount(kThumbnails), 1);

    QVERIFY(QTest::qWaitFor([&] { return updated.size() == 2; }, 15000));
    QCOMPARE(updated.at(0).at(1).toString(), QString("/a.png"));
    QCOMPARE(updated.at(1).at(1).toString(), QString("/b.jpg"));
    const QPixmap cached = m_service->getThumbnail(ann, m_fx.repoId, "/a.png", "id-a", kSize);
    QCOMPARE(cached.size(), QSize(kSize, kSize));
    // A new version of the file is another picture.
    m_service->getThumbnail(ann, m_fx.repoId, "/a.png", "id-a2", kSize);
    QVERIFY(QTest::qWaitFor([&] { return updated.size() == 3; }, 15000));
    QTest::qWait(200);
    QCOMPARE(m_fx.requestCount(kThumbnails), 3);
}

void ThumbnailServiceTest::accountSwitchDuringAFetch()
{
    const Account ann = m_fx.ann;
    const QString bobToken = m_fx.server.addUser("bob@example.test")["api_token"].toString();
    const Account bob(m_fx.server.url("/"), "bob@example.test", bobToken);
    m_fx.server.addFault({{"path", kThumbnails}, {"delay", 1}});
    QSignalSpy updated(m_service.get(), &ThumbnailService::thumbnailUpdated);

    m_service->getThumbnail(ann, m_fx.repoId, "/a.png", "id-a", kSize);
    m_service->start();
    QVERIFY(QTest::qWaitFor([&] { return m_service->isFetching(); }, 5000));
    // The user switches to Bob, whose window shows a file of the same path.
    m_fx.env.store->saveAccount(bob);
    QCOMPARE(m_fx.env.store->currentAccount().username, bob.username);
    m_service->getThumbnail(bob, m_fx.repoId, "/a.png", "id-a", kSize);

    QVERIFY(updated.wait(15000));
    QPixmap found;
    QVERIFY(QPixmapCache::find(ThumbnailService::cacheKey(request(ann, "/a.png", "id-a")), &found));
    QVERIFY(!QPixmapCache::find(ThumbnailService::cacheKey(request(bob, "/a.png", "id-a")),
                                &found));
    QCOMPARE(m_service->getThumbnail(ann, m_fx.repoId, "/a.png", "id-a", kSize).size(),
             QSize(kSize, kSize));
    // Bob's own fetch went to the server with his token.
    QVERIFY(QTest::qWaitFor([&] { return m_fx.requestCount(kThumbnails) == 2; }, 15000));
    const QJsonObject headers
            = m_fx.server.requests(kThumbnails)[1].toObject()["headers"].toObject();
    bool withBobsToken = false;
    for (const QJsonValue &value : headers)
        withBobsToken = withBobsToken || value.toString().contains(bobToken);
    QVERIFY(withBobsToken);
    m_fx.env.store->removeAccount(bob);
}

// A failed fetch says nothing: the placeholder stays, the thumbnail is not
// taken again while its 300 s last, and once due it waits out its back-off
// (2 ticks after one failure) while other thumbnails go first.
void ThumbnailServiceTest::failedFetchKeepsThePlaceholderAndWaits()
{
    qint64 now = 1000000;
    m_service->queue().setClock([&now] { return now; });
    m_fx.server.addFault({{"path", kThumbnails}, {"status", 500}});
    QSignalSpy updated(m_service.get(), &ThumbnailService::thumbnailUpdated);
    m_service->getThumbnail(m_fx.ann, m_fx.repoId, "/a.png", "id-a", kSize);
    m_service->checkPendingRequests();
    QVERIFY(m_service->isFetching());
    QVERIFY(QTest::qWaitFor([&] { return !m_service->isFetching(); }, 15000));
    QCOMPARE(updated.size(), 0);
    QCOMPARE(m_service->queue().backoffCount(), 1);
    QCOMPARE(m_service->getThumbnail(m_fx.ann, m_fx.repoId, "/a.png", "id-a", kSize).size(),
             QSize(24, 24));
    QVERIFY(m_service->queue().queued().isEmpty());

    // Due again and first in the queue, yet the first tick passes it by
    // for b; the second sends it.
    m_fx.server.clearFaults();
    now += 300001;
    m_service->getThumbnail(m_fx.ann, m_fx.repoId, "/a.png", "id-a", kSize);
    m_service->getThumbnail(m_fx.ann, m_fx.repoId, "/b.jpg", "id-b", kSize);
    m_service->checkPendingRequests();
    QCOMPARE(m_service->fetching().path, QString("/b.jpg"));
    QVERIFY(updated.wait(15000));
    m_service->checkPendingRequests();
    QCOMPARE(m_service->fetching().path, QString("/a.png"));
    QVERIFY(updated.wait(15000));
    QCOMPARE(m_service->queue().backoffCount(), 0);
    QCOMPARE(m_service->getThumbnail(m_fx.ann, m_fx.repoId, "/a.png", "id-a", kSize).size(),
             QSize(kSize, kSize));
}

// A thumbnail that arrives repaints the row of its file, with the picture
// in place of the placeholder, and no row of another folder's file.
void ThumbnailServiceTest::arrivalRepaintsItsRowOnly()
{
    tvtest::FakeTableHost host;
    host.account = m_fx.ann;
    host.repo.id = m_fx.repoId;
    FileTableModel model;
    model.setSources({&host, nullptr, nullptr, m_service.get()});
    model.setDirents(
            {tvtest::entry(LumvDirent::FILE, "c.txt"), tvtest::entry(LumvDirent::FILE, "a.png")});
    const QModelIndex row = model.index(1, FileTableModel::NameColumn);
    QCOMPARE(row.data(Qt::DecorationRole).value<QPixmap>().size(), QSize(24, 24));
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);

    // Another folder's file of the same name changes nothing here.
    emit m_service->thumbnailUpdated(QPixmap(kSize, kSize), "/elsewhere/a.png");
    QCOMPARE(changed.size(), 0);

    m_service->checkPendingRequests();
    QVERIFY(changed.wait(15000));
    QCOMPARE(changed.size(), 1);
    QCOMPARE(changed.first().at(0).toModelIndex(), row);
    QCOMPARE(row.data(Qt::DecorationRole).value<QPixmap>().size(), QSize(kSize, kSize));
}

// The queue drops what was asked for least recently, and forgets it, so
// that it can come again; the tables keep at most their limit, oldest out.
void ThumbnailServiceTest::queueAndTablesAreBounded()
{
    PendingRequestQueue<QString> queue;
    qint64 now = 1000000;
    queue.setClock([&now] { return now; });
    queue.setLimits(3, 5);
    queue.enqueue("a");
    queue.enqueue("b");
    queue.enqueue("c");
    queue.enqueue("a"); // asked for again
    queue.enqueue("d");
    QCOMPARE(queue.queued(), (QList<QString>{"a", "c", "d"}));
    QVERIFY(!queue.hasNotBefore("b"));
    queue.enqueue("b");
    QCOMPARE(queue.queued(), (QList<QString>{"a", "d", "b"}));

    // Taken keys keep their not-before times up to the table's limit, the
    // most recent ones: k19 may not come again yet, k0 may.
    for (int i = 0; i < 20; ++i) {
        now += 10;
        queue.enqueue(QString("k%1").arg(i));
        queue.dequeue();
        QVERIFY(queue.notBeforeCount() <= 5);
        QVERIFY(queue.queued().size() <= 3);
    }
    const qsizetype queued = queue.queued().size();
    queue.enqueue("k19");
    QCOMPARE(queue.queued().size(), queued);
    queue.enqueue("k0");
    QCOMPARE(queue.queued().last(), QString("k0"));

    for (int i = 0; i < 20; ++i)
        queue.enqueueAndBackoff(QString("f%1").arg(i));
    QVERIFY(queue.backoffCount() <= 5);
}

void ThumbnailServiceTest::serviceQueueIsBounded()
{
    for (int i = 0; i < ThumbnailService::kQueueLimit + 50; ++i)
        m_service->getThumbnail(m_fx.ann, m_fx.repoId, QString("/p%1.png").arg(i), "id", kSize);
    QCOMPARE(m_service->queue().queued().size(), ThumbnailService::kQueueLimit);
    // The last ones asked for are kept.
    QCOMPARE(m_service->queue().queued().last().path,
             QString("/p%1.png").arg(ThumbnailService::kQueueLimit + 49));
    QCOMPARE(m_service->queue().queued().first().path, QString("/p50.png"));
}

QTEST_MAIN(ThumbnailServiceTest)
#include "test_thumbnail_service.moc"
