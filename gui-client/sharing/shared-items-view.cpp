/*
 * Sets up the share table's view and header so that the two columns always fill the visible width.
 * On each resize the view passes the viewport size to a SharedItemsTableModel, reads back the name
 * column's width and sizes both header sections. The header's own size hint uses the same numbers.
 * Both depend on setModel having stored a model of that type.
 */
#include "shared-items-view.h"

#include "shared-items-model.h"

#include <QResizeEvent>

namespace {

// This must stay equal to the model's permission width, also 150, so that the name width plus this
// value adds up to the viewport's width.
const int kPermissionWidth = 150;

} // namespace

SharedItemsTableView::SharedItemsTableView(QWidget *parent) : QTableView(parent)
{
    setHorizontalHeader(new SharedItemsHeadView(this));
    verticalHeader()->hide();
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setMouseTracking(true);
    setShowGrid(false);
    setContentsMargins(0, 5, 0, 5);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setAccessibleName(tr("Shares"));
}

void SharedItemsTableView::setModel(QAbstractItemModel *model)
{
    QTableView::setModel(model);
    // The pointer is null for any other model type, and then resizeEvent and
    // sectionSizeFromContents keep the plain Qt behavior.
    m_model = qobject_cast<SharedItemsTableModel *>(model);
}

void SharedItemsTableView::resizeEvent(QResizeEvent *event)
{
    QTableView::resizeEvent(event);
    if (!m_model)
        return;
    // The visible width, without the frame, so that the two columns fill
    // it exactly; the header's sections follow the model's widths.
    m_model->onResize(viewport()->size());
    horizontalHeader()->resizeSection(0, m_model->nameColumnWidth());
    horizontalHeader()->resizeSection(1, kPermissionWidth);
}

SharedItemsHeadView::SharedItemsHeadView(QWidget *parent) : QHeaderView(Qt::Horizontal, parent)
{
    setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    setStretchLastSection(false);
    setHighlightSections(false);
    setSectionResizeMode(QHeaderView::Interactive);
}

QSize SharedItemsHeadView::sectionSizeFromContents(int logicalIndex) const
{
    QSize size = QHeaderView::sectionSizeFromContents(logicalIndex);
    const auto *view = qobject_cast<const SharedItemsTableView *>(parentWidget());
    if (view && view->sharedItemsModel()) {
        size.setWidth(logicalIndex == 0 ? view->sharedItemsModel()->nameColumnWidth()
                                        : kPermissionWidth);
    }
    return size;
}
