/*
 * Picks the row a context menu is about: the row under the pointer, replaced by the current row
 * and its cell's centre when the keyboard opened the menu.
 */
#include "table-menu-row.h"

#include <QContextMenuEvent>
#include <QTableView>

int tableMenuRow(const QTableView *view, const QContextMenuEvent *event, QPoint *at)
{
    *at = event->pos();
    int row = view->rowAt(at->y());
    if (event->reason() == QContextMenuEvent::Keyboard && view->currentIndex().isValid()) {
        row = view->currentIndex().row();
        *at = view->visualRect(view->currentIndex()).center();
    }
    qDebug("row = %d\n", row);
    return row;
}
