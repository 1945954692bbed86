// The settings of the whole client while its daemon is stopped (SIGSTOP):
// the dialog opens from the tray's menu, a value the daemon keeps is
// changed and OK is pressed, each answered within 100 ms. The daemon did
// not take the value, so the client keeps the old one, as the daemon does.
// Running again (SIGCONT), the next change lands in the daemon's
// configuration.
#include "client-services.h"
#include "daemon-service.h"
#include "frozen-client-fixture.h"
#include "lumivar-applet.h"
#include "lumivar-rpc-client.h"
#include "lumivar-tray-icon.h"
#include "settings-dialog.h"
#include "settings-manager.h"

#include <QCheckBox>
#include <QPushButton>
#include <QTest>

class FrozenSettingsTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void settingsAnswerWhileTheDaemonIsStopped();

private:
    // "notify_sync" as the daemon holds it, read by a client of the test's.
    static QString daemonNotifySync();

    std::unique_ptr<FrozenClientFixture> m_client;
};

void FrozenSettingsTest::init()
{
    m_client = std::make_unique<FrozenClientFixture>();
    QVERIFY(m_client->start());
}

void FrozenSettingsTest::cleanup()
{
    m_client.reset();
}

QString FrozenSettingsTest::daemonNotifySync()
{
    LumivarRpcClient rpc;
    QString value;
    if (!rpc.tryConnectDaemon() || rpc.getConfig(QStringLiteral("notify_sync"), &value) < 0)
        return QStringLiteral("<no answer>");
    return value;
}

void FrozenSettingsTest::settingsAnswerWhileTheDaemonIsStopped()
{
    ClientServices &services = m_client->services();
    SettingsManager *settings = services.settingsManager();
    QAction *openSettings = nullptr;
    for (QAction *action : services.trayIcon()->contextMenu()->actions())
        if (action->text() == QStringLiteral("Settings"))
            openSettings = action;
    QVERIFY(openSettings);
    QVERIFY(settings->notify());
    const QString notifyBefore = daemonNotifySync();
    QVERIFY(notifyBefore != QStringLiteral("off"));

    QVERIFY(m_client->stopDaemon());
    // A question of the client's own ticks is with the stopped daemon
    // before the input comes.
    QTest::qWait(1100);
    QVERIFY(m_client->expectResponsive([&] { openSettings->trigger(); }));
    SettingsDialog *dialog = m_client->applet().settingsDialog();
    QVERIFY(dialog->isVisible());
    auto *notify = dialog->findChild<QCheckBox *>(QStringLiteral("mNotifyCheckBox"));
    auto *ok = dialog->findChild<QPushButton *>(QStringLiteral("mOkBtn"));
    QVERIFY(notify && ok);
    QVERIFY(notify->isChecked());
    QVERIFY(m_client->expectResponsive([&] { notify->click(); }));
    QVERIFY(m_client->expectResponsive([&] { ok->click(); }));
    QVERIFY(!dialog->isVisible());

    // The daemon took nothing: the client keeps the old value, and so
    // does the daemon once it runs again (the write was never sent).
    QTRY_VERIFY_WITH_TIMEOUT(!services.daemonService()->isAnswering(), 5000);
    QVERIFY(settings->notify());
    QVERIFY(m_client->resumeDaemon());
    QTRY_VERIFY_WITH_TIMEOUT(services.daemonService()->isAnswering(), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(services.daemonService()->transferRates().known, 5000);
    QVERIFY(settings->notify());
    QCOMPARE(daemonNotifySync(), notifyBefore);

    // Running again, the next change lands.
    openSettings->trigger();
    QVERIFY(dialog->isVisible());
    QVERIFY(notify->isChecked());
    notify->click();
    ok->click();
    QTRY_VERIFY_WITH_TIMEOUT(!settings->notify(), 5000);
    QCOMPARE(daemonNotifySync(), QStringLiteral("off"));
}

QTEST_MAIN(FrozenSettingsTest)
#include "test_frozen_settings.moc"
