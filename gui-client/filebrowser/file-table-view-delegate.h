/*
 * FileTableViewDelegate: paints the rows of the file browser's table in its
 * own flat look: white or light-blue background, a thin rule under every
 * row (and above the first), the 28-pixel icon or thumbnail with a lock
 * badge and the shortened name, the cached copy's state at the end of the
 * name cell, a readable time, a readable size or the bar of a running
 * download, and the modifier.
 *
 *     view->setItemDelegate(new FileTableViewDelegate(view));
 *
 * Everything comes from the cell's model (FileTableModel's roles); the
 * delegate keeps no state and never waits. GUI thread.
 */
#ifndef TV_CLIENT_FILE_TABLE_VIEW_DELEGATE_H
#define TV_CLIENT_FILE_TABLE_VIEW_DELEGATE_H

#include <QStyledItemDelegate>

class FileTableViewDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    explicit FileTableViewDelegate(QObject *parent = nullptr);

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;
};

// The percentage of a download's progress text: "45%" gives 45; "pending"
// or anything else that is no number gives 0.
int progressPercent(const QString &text);

#endif
