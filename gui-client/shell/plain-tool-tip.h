/*
 * showPlainToolTip: an item's tool tip (its Qt::ToolTipRole text) shown as
 * plain text, for item delegates whose tips carry names from the server
 * (users, groups, paths): markup in a name is shown as written, never
 * rendered.
 *
 *     bool MyDelegate::helpEvent(QHelpEvent *event, QAbstractItemView *view,
 *                                const QStyleOptionViewItem &option,
 *                                const QModelIndex &index)
 *     {
 *         if (event->type() == QEvent::ToolTip)
 *             return showPlainToolTip(event, view, option.rect, index);
 *         return QStyledItemDelegate::helpEvent(event, view, option, index);
 *     }
 *
 * Without a text the tip shown so far goes and the event is left for
 * others. GUI thread only.
 */
#ifndef TV_CLIENT_PLAIN_TOOL_TIP_H
#define TV_CLIENT_PLAIN_TOOL_TIP_H

#include <QAbstractItemView>
#include <QHelpEvent>
#include <QModelIndex>
#include <QTextDocument>
#include <QToolTip>

inline bool showPlainToolTip(QHelpEvent *event, QAbstractItemView *view, const QRect &rect,
                             const QModelIndex &index)
{
    const QString text = index.data(Qt::ToolTipRole).toString();
    if (text.isEmpty()) {
        QToolTip::hideText();
        event->ignore();
        return false;
    }
    QToolTip::showText(event->globalPos(), Qt::convertFromPlainText(text), view->viewport(), rect);
    return true;
}

#endif
