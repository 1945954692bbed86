// The server status dialog over a server-status service of its own: no
// server, one row per host whatever the number of accounts on it, the
// pictures and tool tips of reachable and unreachable hosts, and a host
// that turns unreachable while the dialog is open.
#include "account-fakes.h"
#include "server-status-dialog.h"
#include "server-status-service.h"
#include "test-server.h"

#include <QIcon>
#include <QListWidget>
#include <QSignalSpy>
#include <QTest>

class ServerStatusDialogTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void noServers();
    void rowsFollowTheService();

private:
    // "HOST connected" or "HOST disconnected" per row, checking that each
    // row's picture goes with its tool tip.
    QStringList rows(const ServerStatusDialog &dialog);

    tvtest::TestServer m_server;
    StoreEnvironment m_env;
};

void ServerStatusDialogTest::initTestCase()
{
    QVERIFY(m_server.start());
    m_env.install();
}

void ServerStatusDialogTest::cleanupTestCase()
{
    m_env.uninstall();
}

void ServerStatusDialogTest::init()
{
    QVERIFY(m_env.openStore());
}

void ServerStatusDialogTest::cleanup()
{
    m_env.closeStore();
}

QStringList ServerStatusDialogTest::rows(const ServerStatusDialog &dialog)
{
    const QImage connected = QIcon(":/images/sync/done.png").pixmap(16).toImage();
    const QImage disconnected = QIcon(":/images/remove-red.png").pixmap(16).toImage();
    QStringList result;
    auto *list = dialog.findChild<QListWidget *>("mList");
    for (int i = 0; list && i < list->count(); ++i) {
        const QListWidgetItem *item = list->item(i);
        const QImage picture = item->icon().pixmap(16).toImage();
        const bool pictureMatches
                = item->toolTip() == "connected" ? picture == connected : picture == disconnected;
        result.append(item->text() + " " + item->toolTip() + (pictureMatches ? "" : " (picture?)"));
    }
    return result;
}

void ServerStatusDialogTest::noServers()
{
    ServerStatusService service(m_env.store.get());
    service.start();
    ServerStatusDialog dialog(&service);
    dialog.show();
    QVERIFY(dialog.isVisible());
    QCOMPARE(rows(dialog), QStringList());
    QCOMPARE(dialog.windowTitle(), "Servers connection status");
}

void ServerStatusDialogTest::rowsFollowTheService()
{
    const QString live = m_server.url().toString();
    const QString dead = QString("http://localhost:%1").arg(tvtest::closedPort());
    // Two accounts on the live host: one row.
    m_env.store->saveAccount(Account(QUrl(live), "ann@x.test", "t1"));
    m_env.store->saveAccount(Account(QUrl(live + "/"), "bob@x.test", "t2"));
    m_env.store->saveAccount(Account(QUrl(dead), "carl@x.test", "t3"));

    ServerStatusService service(m_env.store.get());
    service.start();
    QSignalSpy pinged(&service, &ServerStatusService::serverStatusChanged);
    QTRY_COMPARE_WITH_TIMEOUT(pinged.size(), 2, 15000);

    ServerStatusDialog dialog(&service);
    dialog.show();
    QCOMPARE(rows(dialog), QStringList({"127.0.0.1 connected", "localhost disconnected"}));

    // A reply that never came, while the dialog is open.
    service.updateOnFailedRequest(QUrl(live + "/api2/repos/"));
    QCOMPARE(rows(dialog), QStringList({"127.0.0.1 disconnected", "localhost disconnected"}));
    service.updateOnSuccessfulRequest(QUrl(live + "/api2/repos/"));
    QCOMPARE(rows(dialog), QStringList({"127.0.0.1 connected", "localhost disconnected"}));
}

QTEST_MAIN(ServerStatusDialogTest)
#include "test_server_status_dialog.moc"
