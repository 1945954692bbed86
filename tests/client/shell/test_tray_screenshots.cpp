// The tray's menu in each of its forms, the pictures of the tray's states
// and the about box, shown in a real X server for someone to look at. The
// menu is popped up as a window of its own: without a tray host in the X
// server the icon itself has nowhere to show.
#include "tray-fakes.h"

#include "about-dialog.h"
#include "lumivar-tray-icon.h"
#include "screenshot.h"

#include <QAction>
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
    QVERIFY(m_host.connect());
}

void TrayScreenshotsTest::menu_data()
{
    QTest::addColumn<bool>("autoSync");
    QTest::addColumn<int>("errors");
    QTest::newRow("auto-sync-on") << true << 0;
    QTest::newRow("auto-sync-off") << false << 0;
    QTest::newRow("sync-errors") << true << 2;
}

void TrayScreenshotsTest::menu()
{
    QFETCH(bool, autoSync);
    QFETCH(int, errors);
    m_host.autoSyncOn = autoSync;
    m_daemon->set([&](TrayDaemonState &s) { s.fileSyncErrors = errors; });

    LumivarTrayIcon tray(&m_host);
    QMenu *menu = tray.contextMenu();
    menu->popup(QPoint(40, 40));
    QCOMPARE(tray.showSyncErrorsAction()->isEnabled(), errors > 0);
    const QImage shot
            = tvtest::saveScreenshot(menu, QStringLiteral("menu-%1").arg(QTest::currentDataTag()));
    QVERIFY(!shot.isNull());
    menu->hide();
}

// Each state's picture at the panel size and at twice that, with its name.
void TrayScreenshotsTest::statePictures()
{
    const char *names[]
            = {"DaemonUp", "DaemonDown", "AutoSyncDisabled", "Transfer1", "Transfer2", "Warning"};
    LumivarTrayIcon tray(&m_host);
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
}

QTEST_MAIN(TrayScreenshotsTest)
#include "test_tray_screenshots.moc"
