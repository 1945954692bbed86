// The server logo service against the test server, with its disk cache
// installed in the exchange as the reply cache: the built-in logo, one
// request for two asks, the fresh logo for a receiver that asks again inside
// the signal, failures, and a replaced access manager (each manager owns a
// cache of its own).
#include "api-test-helpers.h"
#include "application-context.h"
#include "customization-service.h"
#include "lumivar-api-client.h"
#include "test-exchange-hooks.h"
#include "test-server.h"

#include <QBuffer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QString kLogoPath = QStringLiteral("media/custom/desktop-logo.png");

class TestContext : public ApplicationContext
{
public:
    QString dataDir() override { return dir; }
    QString dir;
};

QColor colourOf(const QPixmap &pixmap)
{
    return pixmap.toImage().pixelColor(0, 0);
}

} // namespace

class CustomizationServiceTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();

    void noCustomLogo();
    void fetchedOnceAndReadInsideTheSignal();
    void failedFetchIsTriedAgain();
    void replacedManagerGetsItsOwnCache();

private:
    Account accountWithLogo(const QString &path) const;
    int logoRequests() { return int(m_server.requests("^/media/custom/").size()); }

    tvtest::TestServer m_server;
    QTemporaryDir m_dir;
    TestContext m_context;
    CustomizationService m_service;
};

void CustomizationServiceTest::initTestCase()
{
    QVERIFY(m_server.start());
    m_server.control("PUT", "/_test/server-info", QJsonObject{{"logo", pngBase64(Qt::blue)}});
    m_context.dir = m_dir.path();
    setApplicationContext(&m_context);
    // Before the first exchange makes the shared access manager.
    testExchangeHooks().cache = &m_service;
    m_service.start();
}

void CustomizationServiceTest::cleanupTestCase()
{
    testExchangeHooks().cache = nullptr;
    setApplicationContext(nullptr);
}

void CustomizationServiceTest::cleanup()
{
    m_server.clearFaults();
    m_server.clearLog();
}

Account CustomizationServiceTest::accountWithLogo(const QString &path) const
{
    Account account(m_server.url(), "ann@ex.test", "token");
    account.serverInfo.customLogo = path;
    return account;
}

void CustomizationServiceTest::noCustomLogo()
{
    const QPixmap builtIn(":/images/lumivar-24.png");
    QVERIFY(!builtIn.isNull());
    QCOMPARE(m_service.getServerLogo(accountWithLogo(QString())).toImage(), builtIn.toImage());
    QTest::qWait(100);
    QCOMPARE(m_server.log().size(), 0);
}

void CustomizationServiceTest::fetchedOnceAndReadInsideTheSignal()
{
    const Account account = accountWithLogo(kLogoPath);
    const QImage builtIn = QPixmap(":/images/lumivar-24.png").toImage();
    QSignalSpy fetched(&m_service, &CustomizationService::serverLogoFetched);
    QPixmap seenInSignal;
    QMetaObject::Connection receiver
            = connect(&m_service, &CustomizationService::serverLogoFetched, this,
                      [&] { seenInSignal = m_service.getServerLogo(account); });

    // Nothing cached: the built-in logo, twice, and one request.
    QCOMPARE(m_service.getServerLogo(account).toImage(), builtIn);
    QCOMPARE(m_service.getServerLogo(account).toImage(), builtIn);
    QVERIFY(fetched.wait(15000));
    QCOMPARE(fetched[0][0].toUrl(), account.getAbsoluteUrl(kLogoPath));
    // The receiver asked again inside the signal: the fresh logo, no request.
    QCOMPARE(colourOf(seenInSignal), QColor(Qt::blue));
    QTest::qWait(200);
    QCOMPARE(fetched.size(), 1);
    QCOMPARE(logoRequests(), 1);
    disconnect(receiver);

    // Afterwards: the cached logo at once, and one new fetch behind it.
    QCOMPARE(colourOf(m_service.getServerLogo(account)), QColor(Qt::blue));
    QVERIFY(fetched.wait(15000));
    QCOMPARE(fetched.size(), 2);
}

void CustomizationServiceTest::failedFetchIsTriedAgain()
{
    const Account account = accountWithLogo("media/custom/missing.png");
    QSignalSpy fetched(&m_service, &CustomizationService::serverLogoFetched);
    QCOMPARE(m_service.getServerLogo(account).toImage(),
             QPixmap(":/images/lumivar-24.png").toImage());
    QTRY_COMPARE_WITH_TIMEOUT(logoRequests(), 1, 15000);
    QTest::qWait(200);
    // Dropped silently; the next ask sends again.
    m_service.getServerLogo(account);
    QTRY_COMPARE_WITH_TIMEOUT(logoRequests(), 2, 15000);
    QTest::qWait(200);
    QCOMPARE(fetched.size(), 0);
}

void CustomizationServiceTest::replacedManagerGetsItsOwnCache()
{
    const Account account = accountWithLogo(kLogoPath);
    QSignalSpy fetched(&m_service, &CustomizationService::serverLogoFetched);
    m_service.getServerLogo(account);
    QVERIFY(fetched.wait(15000));

    // The old manager goes with its cache; the new one gets a new cache on
    // the same folder, and the logo is still there.
    LumivarApiClient::resetNetworkAccessManager();
    QTest::qWait(50);
    QCOMPARE(colourOf(m_service.getServerLogo(account)), QColor(Qt::blue));
    QVERIFY(fetched.wait(15000));
    QCOMPARE(colourOf(m_service.getServerLogo(account)), QColor(Qt::blue));
    QVERIFY(fetched.wait(15000));
    QVERIFY(QDir(m_dir.path() + "/customization").exists());
}

QTEST_MAIN(CustomizationServiceTest)
#include "test_customization_service.moc"
