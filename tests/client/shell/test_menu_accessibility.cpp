// A menu made anew over actions an earlier, deleted menu showed: with the
// application's filter each of its items reads (name, enabled) through the
// accessibility interface, as the first menu's did (Qt alone hands back
// invalid items from the second menu on). Menus that share actions take
// them over while shown.
#include "menu-accessibility.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QTest>

#include <memory>

namespace {

// Each item of the shown menu as "name" or "name (disabled)"; "invalid"
// for one that does not read.
QStringList readMenuItems(QMenu *menu)
{
    QStringList items;
    QAccessibleInterface *shown = QAccessible::queryAccessibleInterface(menu);
    for (int i = 0; shown && i < shown->childCount(); ++i) {
        QAccessibleInterface *item = shown->child(i);
        if (!item || !item->isValid()) {
            items << "invalid";
            continue;
        }
        if (item->role() == QAccessible::Separator)
            continue;
        items << item->text(QAccessible::Name)
                         + (item->state().disabled ? QStringLiteral(" (disabled)") : QString());
    }
    return items;
}

} // namespace

class MenuAccessibilityTest : public QObject
{
    Q_OBJECT

private slots:
    void menusMadeAnewRead();
    void sharedActionsReadInEachMenu();
};

void MenuAccessibilityTest::menusMadeAnewRead()
{
    MenuAccessibilityFilter filter;
    qApp->installEventFilter(&filter);
    QWidget view;
    auto *open = new QAction("&Open", &view);
    auto *remove = new QAction("Remove", &view);
    remove->setEnabled(false);
    for (int round = 0; round < 2; ++round) {
        auto menu = std::make_unique<QMenu>(&view);
        menu->addAction(open);
        menu->addSeparator();
        menu->addAction(remove);
        menu->popup(QPoint(10, 10));
        QVERIFY(QTest::qWaitForWindowExposed(menu.get()));
        QCOMPARE(readMenuItems(menu.get()), (QStringList{"Open", "Remove (disabled)"}));
    }
    qApp->removeEventFilter(&filter);
}

void MenuAccessibilityTest::sharedActionsReadInEachMenu()
{
    MenuAccessibilityFilter filter;
    qApp->installEventFilter(&filter);
    QWidget view;
    auto *paste = new QAction("Paste", &view);
    QMenu full(&view);
    full.addAction(new QAction("Copy", &view));
    full.addAction(paste);
    QMenu pasteOnly(&view);
    pasteOnly.addAction(paste);
    for (QMenu *menu : {&full, &pasteOnly, &full}) {
        menu->popup(QPoint(10, 10));
        QVERIFY(QTest::qWaitForWindowExposed(menu));
        QVERIFY(readMenuItems(menu).endsWith("Paste"));
        QAccessibleInterface *item = QAccessible::queryAccessibleInterface(paste);
        QCOMPARE(item->parent()->object(), menu);
        menu->hide();
    }
    qApp->removeEventFilter(&filter);
}

QTEST_MAIN(MenuAccessibilityTest)
#include "test_menu_accessibility.moc"
