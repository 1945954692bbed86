// The tray of the whole client while its daemon is stopped (SIGSTOP): the
// menu opens and switches automatic sync, the rates tick, and a
// "synchronized" balloon is clicked, each answered within 100 ms; nothing
// the stopped daemon did not take shows as done, and the rates are no
// longer shown once the daemon service gave up on it. Running again
// (SIGCONT), the rates come back, the switch reaches the daemon and the
// balloon shows the library's folder (through a stand-in xdg-open).
#include "client-services.h"
#include "configurator.h"
#include "daemon-service.h"
#include "frozen-client-fixture.h"
#include "lumivar-tray-icon.h"
#include "message-poller.h"
#include "settings-manager.h"
#include "test-files.h"

#include <QAction>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QTemporaryDir>
#include <QTest>

class FrozenTrayTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void trayAnswersWhileTheDaemonIsStopped();

private:
    // What the stand-in xdg-open was asked to open, one per line.
    QStringList opened() const;
    // Queues a balloon and shows it (the tray's clock moved on until it is
    // the one shown).
    void showBalloon(const TrayMessage &message);

    QTemporaryDir m_bin;
    std::unique_ptr<FrozenClientFixture> m_client;
    qint64 m_now = 0;
    QString m_shownTitle;
};

void FrozenTrayTest::init()
{
    // The desktop's file manager is a script that notes the folder; no
    // session bus answers for one.
    QVERIFY(tvtest::writeFile(m_bin.filePath("xdg-open"),
                              "#!/bin/sh\necho \"$1\" >> \"" + m_bin.filePath("opened").toUtf8()
                                      + "\"\n"));
    QVERIFY(QFile::setPermissions(m_bin.filePath("xdg-open"),
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    qputenv("PATH", m_bin.path().toUtf8() + ':' + qgetenv("PATH"));
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + m_bin.filePath("no-bus").toUtf8());

    m_client = std::make_unique<FrozenClientFixture>();
    QVERIFY(m_client->start());
    LumivarTrayIcon *tray = m_client->services().trayIcon();
    m_now = QDateTime::currentMSecsSinceEpoch() + 3'600'000;
    tray->setClock([this] { return m_now; });
    tray->setBalloonDisplay(
            [this](const TrayMessage &message, int) { m_shownTitle = message.title; });
}

void FrozenTrayTest::cleanup()
{
    m_client.reset();
}

QStringList FrozenTrayTest::opened() const
{
    QFile file(m_bin.filePath("opened"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
}

void FrozenTrayTest::showBalloon(const TrayMessage &message)
{
    LumivarTrayIcon *tray = m_client->services().trayIcon();
    tray->showMessage(message);
    // Balloons of the libraries' own syncing may be queued before it.
    for (int shown = 0; m_shownTitle != message.title && shown < 20; ++shown) {
        m_now += 5000;
        tray->checkTrayIconMessageQueue();
    }
    QCOMPARE(m_shownTitle, message.title);
}

void FrozenTrayTest::trayAnswersWhileTheDaemonIsStopped()
{
    ClientServices &services = m_client->services();
    LumivarTrayIcon *tray = services.trayIcon();
    DaemonService *daemon = services.daemonService();
    SettingsManager *settings = services.settingsManager();
    QMenu *menu = tray->contextMenu();
    const QString documents = QDir(services.configurator()->worktreeDir()).filePath("Documents");
    // The tray follows the rates from its start.
    QTRY_VERIFY_WITH_TIMEOUT(daemon->transferRates().known, 5000);
    TrayMessage synced;
    synced.title = QStringLiteral("\"Documents\" is synchronized");
    synced.message = QStringLiteral("Added \"readme.txt\".");
    synced.repoId = m_client->syncedRepoIds().first();
    synced.commitId = QStringLiteral("c2");
    synced.previousCommitId = QStringLiteral("c1");
    showBalloon(synced);

    QVERIFY(m_client->stopDaemon());
    // A question of the client's own ticks is with the stopped daemon
    // before the input comes.
    QTest::qWait(1100);
    QVERIFY(m_client->expectResponsive([&] {
        emit menu->aboutToShow();
        menu->popup(QPoint(10, 10));
    }));
    QVERIFY(menu->isVisible());
    QVERIFY(tray->disableAutoSyncAction()->isVisible());
    QVERIFY(m_client->expectResponsive([&] {
        tray->disableAutoSyncAction()->trigger();
        menu->hide();
    }));
    QVERIFY(m_client->expectResponsive([&] {
        tray->refreshTrayIcon();
        tray->refreshTrayIconToolTip();
    }));
    QVERIFY(m_client->expectResponsive([&] { emit tray->messageClicked(); }));

    // The service gives the stopped daemon up: no rates, and the switch it
    // did not take is not shown as done.
    QTRY_VERIFY_WITH_TIMEOUT(!daemon->isAnswering(), 5000);
    QVERIFY(!daemon->transferRates().known);
    QVERIFY(m_client->expectResponsive([&] {
        tray->refreshTrayIcon();
        tray->refreshTrayIconToolTip();
        emit menu->aboutToShow();
    }));
    QVERIFY(!tray->isRotating());
    QVERIFY(settings->autoSync());
    QVERIFY(tray->state() != LumivarTrayIcon::AutoSyncDisabled);
    QVERIFY(tray->disableAutoSyncAction()->isVisible());
    QCOMPARE(opened(), QStringList());

    // Running again: the rates come back, the next switch reaches the
    // daemon, and a click shows the library's folder.
    QVERIFY(m_client->resumeDaemon());
    QTRY_VERIFY_WITH_TIMEOUT(daemon->isAnswering(), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(daemon->transferRates().known, 5000);
    QVERIFY(services.messagePoller()->isPolling());
    tray->disableAutoSyncAction()->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(!settings->autoSync(), 5000);
    QCOMPARE(tray->state(), int(LumivarTrayIcon::AutoSyncDisabled));
    tray->enableAutoSyncAction()->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(settings->autoSync(), 5000);
    emit tray->messageClicked();
    QTRY_COMPARE_WITH_TIMEOUT(opened(), QStringList{documents}, 10000);
}

QTEST_MAIN(FrozenTrayTest)
#include "test_frozen_tray.moc"
