/*
 * Drops stale accessible interfaces from a menu's actions just before it shows.
 * refreshMenuAccessibility looks up each action's registered interface and deletes it unless its
 * parent object is this very menu, so Qt builds a fresh one. The filter runs that on every QMenu's
 * Show event and then passes the event on.
 */
#include "menu-accessibility.h"

#include <QAccessible>
#include <QAction>
#include <QEvent>
#include <QMenu>

void refreshMenuAccessibility(QMenu *menu)
{
    if (!menu)
        return;
    for (QAction *action : menu->actions()) {
        // Only an interface some menu registered: actions have no factory.
        QAccessibleInterface *item = QAccessible::queryAccessibleInterface(action);
        if (!item)
            continue;
        // An invalid interface gives no parent, so it counts as foreign and is deleted.
        QAccessibleInterface *owner = item->isValid() ? item->parent() : nullptr;
        if (owner && owner->object() == menu)
            continue;
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(item));
    }
}

MenuAccessibilityFilter::MenuAccessibilityFilter(QObject *parent) : QObject(parent) { }

bool MenuAccessibilityFilter::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Show) {
        if (auto *menu = qobject_cast<QMenu *>(watched))
            refreshMenuAccessibility(menu);
    }
    return QObject::eventFilter(watched, event);
}
