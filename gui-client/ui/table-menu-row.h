/*
 * The row a table's context menu is about: under the pointer for a mouse
 * click (-1 below the last row), the current row when the menu key asked.
 *
 *     QPoint at;
 *     const int row = tableMenuRow(this, event, &at);   // in contextMenuEvent
 *     if (row >= 0) m_menu->exec(viewport()->mapToGlobal(at));
 *
 * `at` is where the menu opens, in viewport coordinates. GUI thread.
 */
#ifndef TV_CLIENT_TABLE_MENU_ROW_H
#define TV_CLIENT_TABLE_MENU_ROW_H

class QContextMenuEvent;
class QPoint;
class QTableView;

int tableMenuRow(const QTableView *view, const QContextMenuEvent *event, QPoint *at);

#endif
