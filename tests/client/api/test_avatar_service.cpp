// The avatar service against the test server, with the account store on a
// data folder of the test's own and an injected clock; the timer is driven
// by hand (checkPendingRequests), so that ticks can be counted: the built-in
// picture, then the avatar in memory, file and table; the rate limit; the
// back-off after failures; a lost file; and the service without its table.
#include "account-fakes.h"
#include "account-manager.h"
#include "accounts-db.h"
#include "api-test-helpers.h"
#include "avatar-service.h"
#include "test-server.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <sqlite3.h>

#include <memory>

namespace {

const QString kBob = QStringLiteral("bob@ex.test");

} // namespace

class AvatarServiceTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void unknownEmailThenUpdated();
    void rateLimitQueuesOnce();
    void failuresBackOff();
    void lostFileIsFetchedAgain();
    void withoutTable();

private:
    // A new service on the test's data folder, started, with the test's
    // clock and a timer that never fires by itself.
    std::unique_ptr<AvatarService> startService();
    // Ticks until a request is under way: the number of ticks, or -1 when
    // none started within `maxTicks`.
    int ticksUntilRequest(AvatarService &service, int maxTicks = 20);
    // Waits until the request under way has been answered.
    bool waitIdle(AvatarService &service);
    int avatarRequests() { return int(m_server.requests("^/api2/avatars/").size()); }
    QString bobFile() const;

    tvtest::TestServer m_server;
    Account m_ann;
    qint64 m_now = 0;

    StoreEnvironment m_env;
    AccountManager *m_accounts = nullptr;
};

void AvatarServiceTest::initTestCase()
{
    QVERIFY(m_server.start());
    const QString token = m_server.addUser("ann@ex.test")["api_token"].toString();
    m_ann = Account(m_server.url(), "ann@ex.test", token);
    // The size the client asks for: the file keeps it, memory half of it.
    m_server.addUser(kBob, {{"avatar", pngBase64(Qt::red, 256)}, {"avatar_mtime", 1700}});
    m_env.install();
}

void AvatarServiceTest::cleanupTestCase()
{
    m_env.uninstall();
}

void AvatarServiceTest::init()
{
    m_now = 1700000000000;
    m_accounts = m_env.openStore();
    QVERIFY(m_accounts);
    // Saving asks for the server's information, and its answer changes the
    // account once more, which drops the avatar requests under way: let it
    // come before any test starts.
    QSignalSpy changed(m_accounts, &AccountManager::accountsChanged);
    m_accounts->saveAccount(m_ann);
    QTRY_COMPARE_WITH_TIMEOUT(changed.size(), 2, 15000);
    m_server.clearLog();
}

void AvatarServiceTest::cleanup()
{
    m_server.clearFaults();
    m_server.clearLog();
    m_env.closeStore();
    QVERIFY(m_env.context.fatalErrors.isEmpty());
}

std::unique_ptr<AvatarService> AvatarServiceTest::startService()
{
    auto service = std::make_unique<AvatarService>(m_accounts);
    service->setClock([this] { return m_now; });
    service->setTickInterval(3600000);
    service->start();
    return service;
}

int AvatarServiceTest::ticksUntilRequest(AvatarService &service, int maxTicks)
{
    for (int tick = 1; tick <= maxTicks; ++tick) {
        service.checkPendingRequests();
        if (!service.fetchingEmail().isEmpty())
            return tick;
    }
    return -1;
}

bool AvatarServiceTest::waitIdle(AvatarService &service)
{
    return QTest::qWaitFor([&] { return service.fetchingEmail().isEmpty(); }, 15000);
}

QString AvatarServiceTest::bobFile() const
{
    const QByteArray name = QCryptographicHash::hash(("127.0.0.1" + kBob + "/256").toUtf8(),
                                                     QCryptographicHash::Md5)
                                    .toHex();
    return m_env.dir->path() + "/avatars/" + QString::fromLatin1(name);
}

void AvatarServiceTest::unknownEmailThenUpdated()
{
    auto service = startService();
    QSignalSpy updated(service.get(), &AvatarService::avatarUpdated);

    // Nothing known yet: the built-in picture at once, the fetch queued.
    QCOMPARE(service->getAvatarByEmail(kBob), QImage(":/images/account.png"));
    QVERIFY(!QImage(":/images/account.png").isNull());
    QCOMPARE(avatarRequests(), 0);

    QCOMPARE(ticksUntilRequest(*service), 1);
    QCOMPARE(service->fetchingEmail(), kBob);
    QVERIFY(updated.wait(15000));
    QCOMPARE(updated.size(), 1);
    QCOMPARE(updated[0][0].toString(), kBob);
    QCOMPARE(updated[0][1].value<QImage>().pixelColor(0, 0), QColor(Qt::red));

    // The file, named after host, e-mail and size, holds a PNG.
    QFile file(bobFile());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.read(8), QByteArray("\x89PNG\r\n\x1a\n"));
    QCOMPARE(QImage(bobFile()).pixelColor(0, 0), QColor(Qt::red));
    QCOMPARE(QImage(bobFile()).size(), QSize(256, 256));
    // Its row: the server's modification time and the fetching account.
    QCOMPARE(sqliteRows(accountsDbPath(m_env.dir->path()),
                        "SELECT filename, timestamp, url, username FROM Avatar"),
             QStringList{bobFile() + "|1700|" + m_server.url().toString() + "|ann@ex.test"});

    // From memory now, no larger than the views draw it.
    QCOMPARE(service->getAvatarByEmail(kBob).pixelColor(0, 0), QColor(Qt::red));
    QCOMPARE(service->getAvatarByEmail(kBob).size(), QSize(128, 128));
    QVERIFY(waitIdle(*service));
}

void AvatarServiceTest::rateLimitQueuesOnce()
{
    auto service = startService();
    QSignalSpy updated(service.get(), &AvatarService::avatarUpdated);
    for (int i = 0; i < 3; ++i)
        service->getAvatarByEmail(kBob);
    QCOMPARE(ticksUntilRequest(*service), 1);
    QVERIFY(updated.wait(15000));

    // Asked again and again within the rate limit: no further request.
    m_now += 299000;
    for (int i = 0; i < 3; ++i)
        QCOMPARE(service->getAvatarByEmail(kBob).pixelColor(0, 0), QColor(Qt::red));
    QCOMPARE(ticksUntilRequest(*service, 5), -1);
    QCOMPARE(avatarRequests(), 1);

    // Past it, one refresh; the server finds the avatar unchanged, so no
    // picture comes, no signal, and file and row stay.
    const QDateTime written = QFileInfo(bobFile()).lastModified();
    m_now += 1001;
    service->getAvatarByEmail(kBob);
    service->getAvatarByEmail(kBob);
    QCOMPARE(ticksUntilRequest(*service), 1);
    QVERIFY(waitIdle(*service));
    QCOMPARE(avatarRequests(), 2);
    QCOMPARE(m_server.requests("^/media/").size(), 1);
    QCOMPARE(updated.size(), 1);
    QCOMPARE(QFileInfo(bobFile()).lastModified(), written);
    QCOMPARE(sqliteRows(accountsDbPath(m_env.dir->path()), "SELECT timestamp FROM Avatar"),
             QStringList{"1700"});
}

void AvatarServiceTest::failuresBackOff()
{
    m_server.addFault({{"path", "^/api2/avatars/"}, {"status", 500}, {"count", -1}});
    auto service = startService();

    service->getAvatarByEmail(kBob);
    QCOMPARE(ticksUntilRequest(*service), 1);
    QVERIFY(waitIdle(*service));
    // The failure backs off but does not queue the e-mail again, nor does
    // asking within the rate limit.
    service->getAvatarByEmail(kBob);
    QCOMPARE(ticksUntilRequest(*service, 10), -1);

    // Each failure doubles the wait of the next request, once queued again.
    for (const int expected : {2, 4, 8}) {
        m_now += 300001;
        service->getAvatarByEmail(kBob);
        QCOMPARE(ticksUntilRequest(*service), expected);
        QVERIFY(waitIdle(*service));
    }
    QCOMPARE(avatarRequests(), 4);
    QVERIFY(!QFileInfo::exists(bobFile()));
}

void AvatarServiceTest::lostFileIsFetchedAgain()
{
    {
        auto service = startService();
        QSignalSpy updated(service.get(), &AvatarService::avatarUpdated);
        service->getAvatarByEmail(kBob);
        QCOMPARE(ticksUntilRequest(*service), 1);
        QVERIFY(updated.wait(15000));
    }
    QVERIFY(QFile::remove(bobFile()));

    // After a restart: the row without its file goes, and the avatar is
    // downloaded again (no modification time is held any more).
    auto service = startService();
    QSignalSpy updated(service.get(), &AvatarService::avatarUpdated);
    QCOMPARE(service->getAvatarByEmail(kBob), QImage(":/images/account.png"));
    QCOMPARE(sqliteRows(accountsDbPath(m_env.dir->path()), "SELECT filename FROM Avatar"),
             QStringList());
    QCOMPARE(ticksUntilRequest(*service), 1);
    QVERIFY(updated.wait(15000));
    QCOMPARE(m_server.requests("^/media/").size(), 2);
    QVERIFY(QFileInfo::exists(bobFile()));

    // Removing the account takes its rows along; the file stays.
    m_accounts->removeAccount(m_ann);
    QCOMPARE(sqliteRows(accountsDbPath(m_env.dir->path()), "SELECT filename FROM Avatar"),
             QStringList());
    QVERIFY(QFileInfo::exists(bobFile()));
    // Without an account a dequeued e-mail is dropped.
    service->getAvatarByEmail("carl@ex.test");
    QCOMPARE(ticksUntilRequest(*service, 3), -1);
}

void AvatarServiceTest::withoutTable()
{
    // An index of that name keeps the table from being made: the service
    // runs without it.
    sqlite3 *db = nullptr;
    sqlite3_open(accountsDbPath(m_env.dir->path()).toUtf8().constData(), &db);
    QCOMPARE(sqlite3_exec(db, "CREATE INDEX Avatar ON Accounts(url)", nullptr, nullptr, nullptr),
             SQLITE_OK);
    sqlite3_close(db);

    auto service = startService();
    QSignalSpy updated(service.get(), &AvatarService::avatarUpdated);
    service->getAvatarByEmail(kBob);
    QCOMPARE(ticksUntilRequest(*service), 1);
    QVERIFY(updated.wait(15000));
    QVERIFY(QFileInfo::exists(bobFile()));

    // A file on disk is never refreshed in this run, however long after.
    m_now += 3600000;
    QCOMPARE(service->getAvatarByEmail(kBob).pixelColor(0, 0), QColor(Qt::red));
    QCOMPARE(ticksUntilRequest(*service, 3), -1);
    QCOMPARE(avatarRequests(), 1);
}

QTEST_MAIN(AvatarServiceTest)
#include "test_avatar_service.moc"
