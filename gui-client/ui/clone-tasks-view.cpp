/*
 * Sets up the download tasks table and its context menu. The two actions are made once. Before
 * each menu, prepareMenu shows or hides them according to the row's task and stores its repoId in
 * their data. Their slots read that id back and hand it to the CloneTasksTableModel found as the
 * view's model. Column widths are recomputed from the viewport on every resize.
 */
#include "clone-tasks-view.h"

#include "clone-tasks-model.h"
#include "icon-font.h"
#include "table-menu-row.h"

#include <QContextMenuEvent>
#include <QHeaderView>
#include <QMenu>

CloneTasksTableHeader::CloneTasksTableHeader(QWidget *parent) : QHeaderView(Qt::Horizontal, parent)
{
    setHighlightSections(false);
}

CloneTasksTableView::CloneTasksTableView(QWidget *parent)
    : QTableView(parent),
      m_menu(new QMenu(this)),
      m_cancelAction(new QAction(tr("Cancel this task"), this)),
      m_removeAction(new QAction(tr("Remove this task"), this))
{
    // Set first, so the header calls that follow apply to this custom header.
    setHorizontalHeader(new CloneTasksTableHeader(this));
    setSelectionBehavior(QAbstractItemView::SelectRows);
    verticalHeader()->hide();
    horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    horizontalHeader()->setStretchLastSection(true);
    horizontalHeader()->setDefaultSectionSize(150);
    // Long folders lose their middle, not their end.
    setWordWrap(false);
    setTextElideMode(Qt::ElideMiddle);
    setAccessibleName(tr("Download tasks"));

    // Both actions share the one icon.
    const QIcon cross = IconFont::instance()->icon(0xf00d);
    m_cancelAction->setIcon(cross);
    m_cancelAction->setIconVisibleInMenu(true);
    m_cancelAction->setStatusTip(tr("cancel this task"));
    connect(m_cancelAction, &QAction::triggered, this, &CloneTasksTableView::cancelTask);
    m_removeAction->setIcon(cross);
    m_removeAction->setIconVisibleInMenu(true);
    m_removeAction->setStatusTip(tr("Remove this task"));
    connect(m_removeAction, &QAction::triggered, this, &CloneTasksTableView::removeTask);
    m_menu->addAction(m_cancelAction);
    m_menu->addAction(m_removeAction);
}

CloneTasksTableModel *CloneTasksTableView::tasksModel() const
{
    return qobject_cast<CloneTasksTableModel *>(model());
}

void CloneTasksTableView::resizeEvent(QResizeEvent *event)
{
    QTableView::resizeEvent(event);
    // The folder takes half of the width; the state the rest.
    const int width = viewport()->width();
    setColumnWidth(0, width / 4);
    setColumnWidth(1, width / 2);
}

bool CloneTasksTableView::prepareMenu(int row)
{
    CloneTasksTableModel *tasks = tasksModel();
    // A negative row means there is no task row at the pointer; a view with another kind of model
    // has no tasks to offer.
    if (row < 0 || !tasks)
        return false;
    const CloneTask task = tasks->taskAt(row);
    if (!task.isValid())
        return false;
    m_cancelAction->setVisible(task.isCancelable());
    // The repoId is kept in the action's data, so the slot acts on the task the menu was prepared
    // for, not on whatever row is there later.
    m_cancelAction->setData(task.repoId);
    m_removeAction->setVisible(task.isRemovable());
    m_removeAction->setData(task.repoId);
    return true;
}

void CloneTasksTableView::contextMenuEvent(QContextMenuEvent *event)
{
    QPoint pos;
    if (!prepareMenu(tableMenuRow(this, event, &pos)))
        return;
    // No menu opens when the task allows neither command.
    if (!m_cancelAction->isVisible() && !m_removeAction->isVisible())
        return;
    // pos is mapped from the viewport, so it is taken in viewport coordinates.
    m_menu->exec(viewport()->mapToGlobal(pos));
}

void CloneTasksTableView::cancelTask()
{
    // Nothing happens unless the model is a CloneTasksTableModel.
    if (CloneTasksTableModel *tasks = tasksModel())
        tasks->cancelTask(m_cancelAction->data().toString());
}

void CloneTasksTableView::removeTask()
{
    if (CloneTasksTableModel *tasks = tasksModel())
        tasks->removeTask(m_removeAction->data().toString());
}
