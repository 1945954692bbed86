/*
 * The table of the share dialog: SharedItemsTableView shows a
 * SharedItemsTableModel (shared-items-model.h) with whole-row single
 * selection, no grid and no vertical header; SharedItemsHeadView, its
 * header, gives the name column what the model says and 150 pixels to the
 * permission column. A resize of the view goes to the model (onResize), so
 * the name column always fills the width the permission column leaves.
 *
 *     auto *view = new SharedItemsTableView(dialog);
 *     view->setModel(model);
 *     view->setItemDelegate(new SharedItemDelegate(dialog));
 *
 * GUI thread only.
 */
#ifndef TV_CLIENT_SHARED_ITEMS_VIEW_H
#define TV_CLIENT_SHARED_ITEMS_VIEW_H

#include <QHeaderView>
#include <QTableView>

class SharedItemsTableModel;

class SharedItemsTableView : public QTableView
{
    Q_OBJECT

public:
    explicit SharedItemsTableView(QWidget *parent = nullptr);

    // Also remembers a shared-items model (null for any other model).
    void setModel(QAbstractItemModel *model) override;
    SharedItemsTableModel *sharedItemsModel() const { return m_model; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    SharedItemsTableModel *m_model = nullptr;
};

class SharedItemsHeadView : public QHeaderView
{
    Q_OBJECT

public:
    explicit SharedItemsHeadView(QWidget *parent);

protected:
    QSize sectionSizeFromContents(int logicalIndex) const override;
};

#endif
