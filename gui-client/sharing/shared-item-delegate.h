/*
 * SharedItemDelegate: paints the rows of the share table and edits a
 * share's permission with a drop-down of "Read Write", "Read Only", a
 * separator and "Remove Share" (SharedItemsTableModel's edit values 0, 1
 * and kRemoveShare).
 *
 * The drop-down opens as soon as the editor appears, so one click on the
 * selected row's permission, or F2 and the arrow keys, pick an entry; the
 * choice reaches the model at once, without waiting for the editor to close.
 * A choice the model refuses (a share request is still out) is taken back
 * in the editor, and the commit when the editor loses focus sends nothing
 * the row already holds, so only accepted choices are ever sent.
 * A selected row is painted "#F9E0C7" with a small arrow after its
 * permission, the others white, each with a light line below. GUI thread
 * only.
 */
#ifndef TV_CLIENT_SHARED_ITEM_DELEGATE_H
#define TV_CLIENT_SHARED_ITEM_DELEGATE_H

#include <QStyledItemDelegate>

class SharedItemDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    explicit SharedItemDelegate(QObject *parent = nullptr);

    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option,
                          const QModelIndex &index) const override;
    void setEditorData(QWidget *editor, const QModelIndex &index) const override;
    void setModelData(QWidget *editor, QAbstractItemModel *model,
                      const QModelIndex &index) const override;
    void updateEditorGeometry(QWidget *editor, const QStyleOptionViewItem &option,
                              const QModelIndex &index) const override;
    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;
    // Tool tips (who shares, the e-mail) as plain text.
    bool helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                   const QModelIndex &index) override;

private slots:
    // Hands the editor's new choice to the model.
    void oncurrentIndexChanged();
};

#endif
