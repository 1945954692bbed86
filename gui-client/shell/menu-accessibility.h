/*
 * Menus that a screen reader can read every time they open.
 *
 * Qt gives each action of a menu one accessible interface, bound to the
 * first menu that showed the action, and keeps it for the action's life.
 * A view that builds a new menu for each right-click over actions it keeps
 * (the library row's, the file table's, ...) therefore hands the
 * accessibility bus, from the second menu on, items whose menu is gone:
 * they read as invalid ("Accessible invalid"), and a screen reader hears
 * an empty menu.
 *
 * refreshMenuAccessibility(menu), called before the menu shows, drops the
 * interfaces of its actions that belong to another (or a deleted) menu, so
 * that this menu makes its own. The application installs one
 * MenuAccessibilityFilter, which does so for every menu as it shows:
 *
 *     QApplication app(argc, argv);
 *     app.installEventFilter(new MenuAccessibilityFilter(&app));
 *
 * What the user sees of a menu does not change. GUI thread.
 */
#ifndef TV_CLIENT_MENU_ACCESSIBILITY_H
#define TV_CLIENT_MENU_ACCESSIBILITY_H

#include <QObject>

class QMenu;

void refreshMenuAccessibility(QMenu *menu);

class MenuAccessibilityFilter : public QObject
{
    Q_OBJECT

public:
    explicit MenuAccessibilityFilter(QObject *parent = nullptr);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
};

#endif
