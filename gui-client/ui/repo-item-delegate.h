/*
 * RepoItemDelegate: paints the rows of the library tree (RepoTreeModel,
 * shown through RepoFilterProxyModel or directly).
 *
 * A library row (270 x 50) shows the library's icon, its name, one detail
 * line (sync progress, an error, a download's state or the modification
 * time; repo-row-texts.h), an optional suffix (the parent of a sub-folder
 * library, the owner in the shared categories) and the sync-status picture
 * at the right. A category row shows an expand arrow, its name and
 * "synced/total". While a category is scrolled past, its header stays
 * painted over the top of the viewport (the view must repaint its whole
 * viewport after it scrolled, or the moved pixels carry the header along).
 *
 *     auto *delegate = new RepoItemDelegate(view, sources);   // view: parent
 *     view->setItemDelegate(delegate);
 *     delegate->setDropTarget(index);     // the row a drag hovers, or {}
 *
 * Painting reads only the rows (what the model's last refresh stored) and
 * the RepoRowSources (settings, the local sync-error store, the server
 * list): it never asks the daemon. GUI thread.
 */
#ifndef TV_CLIENT_REPO_ITEM_DELEGATE_H
#define TV_CLIENT_REPO_ITEM_DELEGATE_H

#include <QHash>
#include <QPersistentModelIndex>
#include <QStyledItemDelegate>

class QStandardItem;
class QTreeView;
class RepoCategoryItem;
class RepoItem;
class RepoRowSources;

class RepoItemDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    // `view` shows the rows and is the parent; `sources` must outlive the
    // delegate (null: sync on, no errors, no names).
    RepoItemDelegate(QTreeView *view, RepoRowSources *sources);
    ~RepoItemDelegate() override;

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

    // Shows the row's tooltip at `globalPos` (hides any when it has none).
    void showRepoItemToolTip(const RepoItem *item, const QPoint &globalPos, QWidget *widget,
                             const QRect &rect) const;
    // The library or category row behind a view index; null for any other.
    QStandardItem *getItem(const QModelIndex &index) const;
    // The status picture of a library row (":/images/sync/NAME.png"); the
    // name is remembered per library (see syncStatusIconName).
    QString getSyncStatusIcon(const RepoItem *item, int syncError) const;

    // The library row that takes a drop now (a view index; invalid: none).
    void setDropTarget(const QModelIndex &index);
    QModelIndex dropTarget() const { return m_dropTarget; }

private:
    void paintRepoItem(QPainter *painter, const QStyleOptionViewItem &option,
                       const QModelIndex &index, const RepoItem *item) const;
    void paintRepoCategoryItem(QPainter *painter, const QStyleOptionViewItem &option,
                               const QModelIndex &index, const RepoCategoryItem *item) const;
    QSize sizeHintForRepoCategoryItem(const QStyleOptionViewItem &option,
                                      const RepoCategoryItem *item) const;
    // Paints the header of the topmost visible row's category over it.
    void paintStickyHeader(QPainter *painter, const QStyleOptionViewItem &option) const;

    QTreeView *m_view;
    RepoRowSources *m_sources;
    QPersistentModelIndex m_dropTarget;
    mutable QHash<QString, QString> m_lastIconNames;
};

#endif
