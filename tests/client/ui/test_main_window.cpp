// The main window's place: the default near the top-right corner, a stored
// size clipped to the screen, a stored place on no screen replaced; closing
// hides and saves; the debugging keys.
#include "cloud-view.h"
#include "main-window-fakes.h"
#include "main-window-geometry.h"
#include "main-window.h"

#include <QAbstractButton>
#include <QGuiApplication>
#include <QScreen>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>

class MainWindowTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { m_env.install(); }
    void cleanupTestCase() { m_env.uninstall(); }
    void init()
    {
        QVERIFY(m_env.open());
        QSettings().remove("MainWindow");
    }
    void cleanup() { m_env.close(); }

    void defaultPosition_data();
    void defaultPosition();
    void storedSizeAndPlace();
    void firstRunTakesTheDefaultOnce();
    void closingHidesAndSaves();

private:
    static QRect firstScreen() { return QGuiApplication::primaryScreen()->geometry(); }

    MainWindowEnvironment m_env;
};

void MainWindowTest::defaultPosition_data()
{
    QTest::addColumn<QRect>("screen");
    QTest::addColumn<QPoint>("position");
    // clang-format off
    // 1920 wide: gaps of 150; x = 1919 - (325 + 150).
    QTest::newRow("full hd")       << QRect(0, 0, 1920, 1080)    << QPoint(1444, 150);
    // 800 wide: a right gap of a tenth of the width, 80; the top gap is
    // half of what the window leaves free, 10.
    QTest::newRow("small")         << QRect(0, 0, 800, 600)      << QPoint(394, 10);
    // A screen to the right of another one.
    QTest::newRow("second screen") << QRect(1920, 100, 1280, 1024) << QPoint(2746, 228);
    // clang-format on
}

void MainWindowTest::defaultPosition()
{
    QFETCH(QRect, screen);
    QFETCH(QPoint, position);
    QCOMPARE(defaultWindowPosition(defaultWindowSize(), screen), position);
}

void MainWindowTest::storedSizeAndPlace()
{
    const QRect available(0, 0, 1280, 1000);
    QCOMPARE(fitStoredSize(QSize(), available), QSize(325, 585));
    QCOMPARE(fitStoredSize(QSize(400, 600), available), QSize(400, 600));
    QCOMPARE(fitStoredSize(QSize(1500, 990), available), QSize(1180, 980));
    QCOMPARE(fitStoredSize(QSize(1500, 700), available), QSize(1180, 700));

    const QList<QRect> screens{QRect(0, 0, 1280, 1000), QRect(1280, 0, 1024, 768)};
    const QSize size(400, 600);
    QVERIFY(isPlaceOnScreens(QPoint(100, 100), size, screens));
    // The top-left tenth (40 x 60) on the second screen.
    QVERIFY(isPlaceOnScreens(QPoint(2000, 700), size, screens));
    // A monitor that was removed; a tenth across two screens' edge below.
    QVERIFY(!isPlaceOnScreens(QPoint(3000, 100), size, screens));
    QVERIFY(!isPlaceOnScreens(QPoint(1250, 950), size, screens));
    QVERIFY(!isPlaceOnScreens(QPoint(-30, 10), size, screens));

    // In a window: a stored size larger than the screen and a place on no
    // screen.
    MainWindow::setFirstShowPending(false);
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    QSettings settings;
    settings.setValue("MainWindow/size", QSize(screen.width() + 500, 400));
    settings.setValue("MainWindow/pos", QPoint(screen.right() + 4000, 20));
    MainWindow window(m_env.collaborators());
    window.readSettings();
    QCOMPARE(window.size(), QSize(screen.width() - 100, 400));
    QCOMPARE(window.pos(), defaultWindowPosition(window.size(), firstScreen()));

    settings.setValue("MainWindow/pos", QPoint(30, 40));
    window.readSettings();
    QCOMPARE(window.pos(), QPoint(30, 40));
}

void MainWindowTest::firstRunTakesTheDefaultOnce()
{
    QSettings settings;
    settings.setValue("MainWindow/size", QSize(350, 600));
    settings.setValue("MainWindow/pos", QPoint(10, 10));
    MainWindow::setFirstShowPending(true);
    MainWindowCollaborators collaborators = m_env.collaborators();
    collaborators.firstRun = true;
    MainWindow window(collaborators);
    window.readSettings();
    QCOMPARE(window.size(), QSize(325, 585));
    QCOMPARE(window.pos(), defaultWindowPosition(QSize(325, 585), firstScreen()));
    // Later shows in the same process take the stored values.
    window.readSettings();
    QCOMPARE(window.size(), QSize(350, 600));
    QCOMPARE(window.pos(), QPoint(10, 10));
}

void MainWindowTest::closingHidesAndSaves()
{
    MainWindow::setFirstShowPending(false);
    MainWindow window(m_env.collaborators());
    QSignalSpy reload(&window, &MainWindow::styleSheetReloadRequested);
    window.showWindow();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(window.centralWidget()->objectName(), QStringLiteral("mainWrapper"));
    QVERIFY(window.cloudView());
    window.resize(330, 610);
    window.move(20, 30);

    QTest::keyClick(&window, Qt::Key_F5);
    QCOMPARE(reload.size(), 1);
    QTest::keyClick(&window, Qt::Key_F6);
    QCOMPARE(m_env.events.filter("browser:"), QStringList{"browser: dump cache status"});

    // Whatever the keyboard reaches has a name a screen reader can say.
    for (QWidget *widget : window.findChildren<QWidget *>()) {
        if (!widget->isVisibleTo(&window) || !(widget->focusPolicy() & Qt::TabFocus))
            continue;
        auto *button = qobject_cast<QAbstractButton *>(widget);
        const bool named
                = !widget->accessibleName().isEmpty() || (button && !button->text().isEmpty());
        QVERIFY2(named, qPrintable(widget->metaObject()->className() + QStringLiteral(" ")
                                   + widget->objectName()));
    }

    QVERIFY(window.close());
    QVERIFY(!window.isVisible());
    QSettings settings;
    QCOMPARE(settings.value("MainWindow/size").toSize(), QSize(330, 610));
    QCOMPARE(settings.value("MainWindow/pos").toPoint(), window.pos());

    // The panel's close button hides the same way; showing again restores.
    window.showWindow();
    QVERIFY(window.isVisible());
    QCOMPARE(window.size(), QSize(330, 610));
    emit window.cloudView()->closeRequested();
    QVERIFY(!window.isVisible());
}

QTEST_MAIN(MainWindowTest)
#include "test_main_window.moc"
