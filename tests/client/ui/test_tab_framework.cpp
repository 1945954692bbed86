// The pieces of the main window's tabs: the painted tab bar keeps each
// tab's own icons as tabs come and go, only the current tab is drawn
// highlighted, pages refresh only while shown, and the search bar's clear
// button and placeholder follow its text.
#include "lumivar-tab-widget.h"
#include "search-bar.h"
#include "tab-view.h"

#include <QApplication>
#include <QLabel>
#include <QLayout>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

namespace {

class CountingFrameworkTab : public TabView
{
public:
    void refresh() override { ++refreshes; }
    void startRefresh() override { ++starts; }
    void stopRefresh() override { ++stops; }

    int refreshes = 0;
    int starts = 0;
    int stops = 0;
};

QColor pixelAt(QWidget *widget, const QPoint &point)
{
    return widget->grab().toImage().pixelColor(point);
}

} // namespace

class TabFrameworkTest : public QObject
{
    Q_OBJECT

private slots:
    void tabsKeepTheirIconsWhenRemovedAndAdded();
    void switchingTabsSwitchesPageAndHighlight();
    void pagesRefreshOnlyWhileShown();
    void searchBarFollowsItsText();
};

void TabFrameworkTest::tabsKeepTheirIconsWhenRemovedAndAdded()
{
    LumivarTabWidget tabs;
    QWidget libraries, starred, activities, search;
    tabs.addTab(&libraries, "Libraries", "lib", "lib-hi");
    tabs.addTab(&starred, "Starred", "star", "star-hi");
    tabs.addTab(&activities, "Activities", "hist", "hist-hi");
    QCOMPARE(tabs.count(), 3);

    // Three shown: the third goes, Activities and Search come.
    tabs.removeTab(2, &activities);
    tabs.removeTab(7, &search); // neither a tab nor a page: ignored
    QCOMPARE(tabs.count(), 2);
    tabs.addTab(&activities, "Activities", "hist", "hist-hi");
    tabs.addTab(&search, "Search", "search", "search-hi");

    LumivarTabBar *bar = tabs.tabBar();
    const QStringList titles{"Libraries", "Starred", "Activities", "Search"};
    const QStringList icons{"lib", "star", "hist", "search"};
    for (int i = 0; i < 4; ++i) {
        QCOMPARE(bar->tabToolTip(i), titles[i]);
        QCOMPARE(bar->normalIcon(i), icons[i]);
        QCOMPARE(bar->highlightedIcon(i), icons[i] + "-hi");
    }

    // The tabs share the width: 4 tabs on 400 px are at least 99 px each.
    tabs.adjustTabSize(400);
    QCOMPARE(tabs.styleSheet(), QStringLiteral("QTabBar::tab { min-width: 99px; }"));
}

void TabFrameworkTest::switchingTabsSwitchesPageAndHighlight()
{
    LumivarTabWidget tabs;
    QWidget first, second;
    tabs.addTab(&first, "First", ":/images/tabs/library-normal.png",
                ":/images/tabs/highlighted/library-orange.png");
    tabs.addTab(&second, "Second", ":/images/tabs/star-normal.png",
                ":/images/tabs/highlighted/star-orange.png");
    tabs.resize(300, 200);
    tabs.show();
    QVERIFY(QTest::qWaitForWindowExposed(&tabs));
    QSignalSpy changed(&tabs, &LumivarTabWidget::currentTabChanged);

    LumivarTabBar *bar = tabs.tabBar();
    auto underlineOf = [bar](int index) {
        const QRect rect = bar->tabRect(index);
        const int y = rect.top() + (rect.height() + 12 - 24) / 2 + 30;
        return pixelAt(bar, QPoint(rect.left() + rect.width() / 2, y));
    };
    QCOMPARE(underlineOf(0), QColor("#0000EE"));
    QVERIFY(underlineOf(1) != QColor("#0000EE"));
    QCOMPARE(tabs.currentIndex(), 0);
    QVERIFY(first.isVisible() && !second.isVisible());

    // From the keyboard, as a user without a mouse does.
    bar->setFocus();
    QTest::keyClick(bar, Qt::Key_Right);
    QCOMPARE(changed.size(), 1);
    QCOMPARE(changed.at(0).at(0).toInt(), 1);
    QCOMPARE(tabs.currentIndex(), 1);
    QVERIFY(second.isVisible() && !first.isVisible());
    QCOMPARE(underlineOf(1), QColor("#0000EE"));
    QVERIFY(underlineOf(0) != QColor("#0000EE"));
    // Titles are never drawn: only tooltips and the accessible tab names.
    QCOMPARE(bar->tabText(1), QStringLiteral("Second"));
}

void TabFrameworkTest::pagesRefreshOnlyWhileShown()
{
    QWidget window;
    auto *tab = new CountingFrameworkTab;
    tab->setParent(&window);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(tab->starts, 1);
    QCOMPARE(tab->stops, 0);

    // The whole window to the tray and back.
    window.hide();
    QCOMPARE(tab->stops, 1);
    window.show();
    QCOMPARE(tab->starts, 2);
    tab->hide();
    QCOMPARE(tab->stops, 2);
    QCOMPARE(tab->refreshes, 0);
    QCOMPARE(tab->layout()->contentsMargins(), QMargins());
}

void TabFrameworkTest::searchBarFollowsItsText()
{
    SearchBar bar;
    bar.setPlaceholderText("Search libraries...");
    bar.resize(300, 30);
    bar.show();
    QVERIFY(QTest::qWaitForWindowExposed(&bar));
    QCOMPARE(bar.objectName(), QStringLiteral("mSearchBar"));
    QToolButton *clear = bar.clearButton();
    QLabel *placeholder = bar.placeholderLabel();
    QVERIFY(!clear->isVisible());
    QVERIFY(placeholder->isVisible());
    QCOMPARE(bar.accessibleName(), QStringLiteral("Search libraries..."));
    QVERIFY(!clear->accessibleName().isEmpty());
    QCOMPARE(clear->pos().x(), bar.rect().right() - 50);

    QTest::keyClicks(&bar, "photos");
    QVERIFY(clear->isVisible());
    QVERIFY(!placeholder->isVisible());
    clear->click();
    QCOMPARE(bar.text(), QString());
    QVERIFY(!clear->isVisible());
    QVERIFY(placeholder->isVisible());

    // Set by the program, and emptied with Escape.
    bar.setText("report");
    QVERIFY(clear->isVisible() && !placeholder->isVisible());
    QTest::keyClick(&bar, Qt::Key_Escape);
    QCOMPARE(bar.text(), QString());
    QVERIFY(placeholder->isVisible());
}

QTEST_MAIN(TabFrameworkTest)
#include "test_tab_framework.moc"
