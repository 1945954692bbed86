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
 * leaves the painter as it found it. GUI thread.
 */
#ifndef TV_CLIENT_FILE_ROW_PAINTING_H
#define TV_CLIENT_FILE_ROW_PAINTING_H

#include <QRect>
#include <QString>

class QModelIndex;
class QPainter;
class QStyleOptionViewItem;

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

#endif
