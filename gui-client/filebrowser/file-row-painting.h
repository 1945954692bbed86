/*
 * The flat look shared by the file browser's two tables (a folder's entries
 * and search hits): the row background and rules, the 28-pixel icon with
 * the shortened name, and the grey text of the other columns.
 *
 *     paintRowBackground(painter, option, index);
 *     paintIconAndName(painter, option, index);     // column 0
 *     paintDetailText(painter, option.rect, text);  // other columns
 *
 * Each reads the cell's model (size hint, decoration, display text) and
 * leaves the painter as it found it. The two views and their models also
 * share their set-up (setUpFileTable) and header cells (fileTableHeaderData).
 * GUI thread.
 */
#ifndef TV_CLIENT_FILE_ROW_PAINTING_H
#define TV_CLIENT_FILE_ROW_PAINTING_H

#include <QRect>
#include <QString>
#include <QStringList>
#include <QVariant>

class QModelIndex;
class QPainter;
class QStyleOptionViewItem;
class QTableView;

// White, or light blue when selected; a rule under the row (and one above
// the first row).
void paintRowBackground(QPainter *painter, const QStyleOptionViewItem &option,
                        const QModelIndex &index);
// The decoration drawn at most 28 logical pixels wide and centred in its
// 28-pixel box, and the display text in black beside it, shortened to stay
// 26 pixels clear of the cell's end.
void paintIconAndName(QPainter *painter, const QStyleOptionViewItem &option,
                      const QModelIndex &index);
// `text` in grey, left-aligned and vertically centred in `cell`.
void paintDetailText(QPainter *painter, const QRect &cell, const QString &text);

// Rows 40 pixels high without a vertical header or grid, whole rows selected
// (several at once), titles left-aligned with a sort indicator, the last
// column stretched.
void setUpFileTable(QTableView *view);

// A header cell: `titles` by section, left-aligned grey 12-pixel text; no
// value for the vertical header or other roles.
QVariant fileTableHeaderData(const QStringList &titles, int section, Qt::Orientation orientation,
                             int role);

#endif
