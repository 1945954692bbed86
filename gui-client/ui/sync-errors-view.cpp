/*
 * Connects a QTableView to a SyncErrorsTableModel, reached by casting model(), so each handler
 * does nothing when another model is set. Opening the context menu copies the selected rows'
 * records into m_captured, and the delete action hands that copy to the model, not the live
 * selection. Double click and Enter both ask the model for the row's library folder and re-emit
 * the answer as a signal. Resizing pushes the width to the model and reads the column widths back.
 */
#include "sync-errors-view.h"

#include "sync-errors-model.h"
#include "table-menu-row.h"

#include <QContextMenuEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QPointer>

SyncErrorsTableView::SyncErrorsTableView(QWidget *parent)
    : QTableView(parent), m_menu(new QMenu(this)), m_deleteAction(new QAction(tr("delete"), this))
{
    verticalHeader()->hide();
    verticalHeader()->setDefaultSectionSize(36);
    QHeaderView *header = horizontalHeader();
    header->setSectionResizeMode(QHeaderView::Interactive);
    header->setStretchLastSection(true);
    header->setHighlightSections(false);
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    setGridStyle(Qt::NoPen);
    setShowGrid(false);
    setContentsMargins(0, 0, 0, 0);
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Maximum);
    // Whole-row selection makes selectedRows() in captureSelection report every highlighted row,
    // and ExtendedSelection lets one delete cover several.
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setMouseTracking(true);
    setAccessibleName(tr("File sync errors"));

    m_menu->addAction(m_deleteAction);
    connect(m_deleteAction, &QAction::triggered, this,
            &SyncErrorsTableView::onDeleteFileAsyncError);
    connect(this, &QAbstractItemView::doubleClicked, this,
            &SyncErrorsTableView::onItemDoubleClicked);
}

SyncErrorsTableModel *SyncErrorsTableView::errorsModel() const
{
    return qobject_cast<SyncErrorsTableModel *>(model());
}

bool SyncErrorsTableView::captureSelection(int row)
{
    SyncErrorsTableModel *errors = errorsModel();
    // A menu opened below the last row (row -1) leaves the previous capture as it was. Only the
    // selection is captured: the clicked row counts only if it is selected.
    if (row < 0 || !errors)
        return false;
    m_captured.clear();
    const QModelIndexList rows = selectionModel()->selectedRows();
    for (const QModelIndex &index : rows)
        m_captured.push_back(errors->errorAt(index.row()));
    return true;
}

QSize SyncErrorsTableView::sizeHint() const
{
    // Qt's natural size of a scroll area ignores its contents (256 wide),
    // which squeezes the columns into a window too narrow for them.
    QSize hint = QTableView::sizeHint();
    hint.setWidth(qMax(hint.width(), SyncErrorsTableModel::kStartingViewWidth));
    return hint;
}

void SyncErrorsTableView::contextMenuEvent(QContextMenuEvent *event)
{
    QPoint pos;
    if (!captureSelection(tableMenuRow(this, event, &pos)))
        return;
    // pos is in viewport coordinates, hence the viewport mapping before exec.
    m_menu->exec(viewport()->mapToGlobal(pos));
}

void SyncErrorsTableView::onDeleteFileAsyncError()
{
    SyncErrorsTableModel *errors = errorsModel();
    if (!errors)
        return;
    // If the view is destroyed before the callback runs, self is null and nothing is emitted; a
    // successful delete emits nothing either.
    QPointer<SyncErrorsTableView> self(this);
    errors->deleteErrors(m_captured, [self](bool ok) {
        if (self && !ok)
            emit self->deleteFailed();
    });
}

void SyncErrorsTableView::onItemDoubleClicked(const QModelIndex &index)
{
    SyncErrorsTableModel *errors = errorsModel();
    if (!errors || !index.isValid())
        return;
    QPointer<SyncErrorsTableView> self(this);
    errors->findLibraryFolder(errors->errorAt(index.row()).repoId, [self](const QString &folder) {
        if (self)
            emit self->openFolderRequested(folder);
    });
}

void SyncErrorsTableView::resizeEvent(QResizeEvent *event)
{
    QTableView::resizeEvent(event);
    SyncErrorsTableModel *errors = errorsModel();
    if (!errors)
        return;
    // The model derives each column's width from this width, so it must be told before the widths
    // are read back.
    errors->setViewWidth(width());
    // The time takes its fixed width; the last column stretches.
    for (int column = 0; column < 3; ++column)
        setColumnWidth(column, errors->columnWidth(column));
}

void SyncErrorsTableView::keyPressEvent(QKeyEvent *event)
{
    // Enter or Return on a current row acts as a double click; without a current index the key
    // goes to QTableView's own handling.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
        && currentIndex().isValid()) {
        onItemDoubleClicked(currentIndex());
        return;
    }
    QTableView::keyPressEvent(event);
}
