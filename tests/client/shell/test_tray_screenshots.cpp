// The tray in each of its states with its tooltip and menu, the pictures of
// the states and the about box, shown in a real X server for someone to
// look at. Without a tray host in the X server the icon itself has nowhere
// to show: each state is drawn on a sheet with the menu as it popped up.
#include "tray-fakes.h"

#include "about-dialog.h"
#include "lumivar-tray-icon.h"
#include "screenshot.h"

#include <QAction>
#include <QApplication>
#include <QGridLayout>
#include <QLabel>
#include <QMenu>
#include <QTest>

class TrayScreenshotsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void menu_data();
    void menu();
    void statePictures();
    void aboutBox();

private:
    std::unique_ptr<TrayDaemon> m_daemon;
    FakeTrayHost m_host;
};

void TrayScreenshotsTest::initTestCase()
{
    m_daemon = std::make_unique<TrayDaemon>();
    QVERIFY(m_daemon->started());
}

void TrayScreenshotsTest::menu_data()
{
    QTest::addColumn<int>("state");
    int state = LumivarTrayIcon::DaemonUp;
    for (const char *name :
         {"daemon-up", "daemon-down", "auto-sync-disabled", "transfer-1", "transfer-2", "warning"})
        QTest::newRow(name) << state++;
}

// The tray in each of its states, reached through its own rules, as the
// panel would show it: the icon with its tooltip, and the menu as it opens
// in that state (the auto-sync entry that fits, "Show file sync errors"
// enabled only while the sync-errors list holds errors).
void TrayScreenshotsTest::menu()
{
    QFETCH(int, state);
    m_host.autoSyncOn = state != LumivarTrayIcon::AutoSyncDisabled;
    m_host.serversConnected = true;
    const bool transfer
            = state == LumivarTrayIcon::Transfer1 || state == LumivarTrayIcon::Transfer2;
    m_daemon->tables().setRates(transfer ? 250'000 : 0, transfer ? 1'200'000 : 0);
    QVERIFY(m_daemon->readRates());

    LumivarTrayIcon tray(&m_host, m_daemon->service());
    if (state != LumivarTrayIcon::DaemonDown) {
        // As the controller does once the daemon is ready, then ticks.
        tray.setState(LumivarTrayIcon::DaemonUp);
        tray.setSyncErrorFlag(state == LumivarTrayIcon::Warning);
        tray.setSyncErrorsListed(state == LumivarTrayIcon::Warning);
        tray.refreshTrayIcon();
        tray.refreshTrayIconToolTip();
        for (int frame = LumivarTrayIcon::Transfer1; transfer && frame <= state; ++frame)
            tray.rotateTrayIcon();
        tray.rotate(false);
    }
    QCOMPARE(tray.state(), state);

    QMenu *menu = tray.contextMenu();
    menu->popup(QPoint(40, 40));
    QVERIFY(QTest::qWaitForWindowExposed(menu));
    QTRY_VERIFY(!tray.daemonBusy());
    QCOMPARE(tray.showSyncErrorsAction()->isEnabled(), state == LumivarTrayIcon::Warning);
    const QPixmap menuPicture = menu->grab();
    menu->hide();

    QWidget sheet;
    auto *grid = new QGridLayout(&sheet);
    auto *icon = new QLabel;
    icon->setPixmap(tray.icon().pixmap(QSize(24, 24)));
    auto *tip = new QLabel(tray.toolTip().trimmed());
    tip->setStyleSheet(
            QStringLiteral("border: 1px solid #888; background: #ffffe1; padding: 2px;"));
    auto *shownMenu = new QLabel;
    shownMenu->setPixmap(menuPicture);
    grid->addWidget(icon, 0, 0, Qt::AlignTop);
    grid->addWidget(tip, 0, 1, Qt::AlignLeft | Qt::AlignTop);
    grid->addWidget(shownMenu, 1, 1, Qt::AlignLeft | Qt::AlignTop);
    const QImage shot = tvtest::saveScreenshot(
            &sheet, QStringLiteral("menu-%1").arg(QTest::currentDataTag()));
    QVERIFY(!shot.isNull());
}

// Each state's picture at the panel size and at twice that, with its name.
void TrayScreenshotsTest::statePictures()
{
    const char *names[]
            = {"DaemonUp", "DaemonDown", "AutoSyncDisabled", "Transfer1", "Transfer2", "Warning"};
    LumivarTrayIcon tray(&m_host, m_daemon->service());
    QWidget sheet;
    sheet.setStyleSheet(QStringLiteral("background: #e8eaed;"));
    auto *grid = new QGridLayout(&sheet);
    for (int state = LumivarTrayIcon::DaemonUp; state <= LumivarTrayIcon::Warning; ++state) {
        const QIcon icon = tray.getIcon(LumivarTrayIcon::stateIconPath(state));
        auto *small = new QLabel;
        small->setPixmap(icon.pixmap(QSize(24, 24)));
        auto *large = new QLabel;
        // The 64 px picture is the "@2x" one, meant for twice the pixel
        // density; shown here pixel for pixel.
        QPixmap doubled = icon.pixmap(QSize(32, 32), 2.0);
        QCOMPARE(doubled.width(), 64);
        doubled.setDevicePixelRatio(1);
        large->setPixmap(doubled);
        auto *name = new QLabel(QStringLiteral("%1 %2").arg(state).arg(names[state]));
        for (QLabel *label : {small, large, name})
            label->setAlignment(Qt::AlignCenter);
        grid->addWidget(large, 0, state);
        grid->addWidget(small, 1, state);
        grid->addWidget(name, 2, state);
    }
    QVERIFY(!tvtest::saveScreenshot(&sheet, QStringLiteral("states")).isNull());
}

void TrayScreenshotsTest::aboutBox()
{
    AboutDialog dialog;
    QVERIFY(!tvtest::saveScreenshot(&dialog, QStringLiteral("about")).isNull());
    // The version line is larger, in the application's own typeface.
    QCOMPARE(dialog.findChild<QLabel *>("mVersionText")->font().family(),
             QApplication::font().family());
}

QTEST_MAIN(TrayScreenshotsTest)
#include "test_tray_screenshots.moc"
