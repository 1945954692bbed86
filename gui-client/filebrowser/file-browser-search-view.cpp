/*
 * Shows search hits in a sortable table and turns a context-menu click, a double click or Enter
 * into requests to the window. setModel puts a sort proxy in front of the search model, and
 * resultOfProxyRow maps every view row back to the model's hit. A context menu runs through
 * prepareContextMenu, exec and finishContextMenu, in that order. prepareContextMenu keeps a copy
 * of the clicked hit, and the "Show in folder" action reads that copy during exec.
 * FileBrowserSearchItemDelegate paints each cell with the shared row-painting helpers.
 */
#include "file-browser-search-view.h"

#include "file-browser-search-model.h"
#include "file-row-painting.h"
#include "paths.h"
#include "text-helpers.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QIcon>
#include <QKeyEvent>
#include <QMenu>

FileBrowserSearchView::FileBrowserSearchView(QWidget *parent)
    : QTableView(parent), m_menu(new QMenu(this))
{
    setUpFileTable(this);
    // A clearable indicator on section -1 means no column is sorted, so when setModel enables
    // sorting the rows keep the source model's order until the user clicks a header.
    horizontalHeader()->setSortIndicatorClearable(true);
    horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
    setDragDropMode(QAbstractItemView::DragOnly);
    connect(this, &QAbstractItemView::doubleClicked, this,
            &FileBrowserSearchView::onItemDoubleClicked);

    m_showInFolderAction = new QAction(QIcon(QStringLiteral(":/images/toolbar/file-gray.png")),
                                       tr("&Show in folder"), this);
    m_showInFolderAction->setObjectName(QStringLiteral("showInFolderAction"));
    m_showInFolderAction->setIconVisibleInMenu(true);
    m_showInFolderAction->setStatusTip(tr("Show in folder"));
    connect(m_showInFolderAction, &QAction::triggered, this, &FileBrowserSearchView::openParentDir);
    m_menu->addAction(m_showInFolderAction);
    addAction(m_showInFolderAction);
}

FileBrowserSearchView::~FileBrowserSearchView() = default;

void FileBrowserSearchView::setModel(QAbstractItemModel *model)
{
    auto *search = qobject_cast<FileBrowserSearchModel *>(model);
    // Any other model is ignored, and the view keeps whatever model it had before.
    if (!search)
        return;
    m_model = search;
    // The proxy is parented to the search model, so it is deleted along with that model.
    m_proxy = new FileSearchSortFilterProxyModel(search);
    m_proxy->setSourceModel(search);
    QTableView::setModel(m_proxy);
    // Once the results are about to be replaced, the copied context hit no longer belongs to the
    // shown rows.
    connect(search, &QAbstractItemModel::modelAboutToBeReset, this,
            &FileBrowserSearchView::onAboutToReset);
    setSortingEnabled(true);
}

const FileSearchResult *FileBrowserSearchView::resultOfProxyRow(int row) const
{
    if (!m_proxy)
        return nullptr;
    // Column 0 stands for the whole row, since the proxy reorders rows, not cells. An index the
    // proxy cannot map yields null.
    const QModelIndex source = m_proxy->mapToSource(m_proxy->index(row, 0));
    return source.isValid() ? m_model->resultAt(source.row()) : nullptr;
}

QMenu *FileBrowserSearchView::prepareContextMenu(const QPoint &pos)
{
    m_contextItem.reset();
    const QModelIndex index = indexAt(pos);
    const FileSearchResult *result = index.isValid() ? resultOfProxyRow(index.row()) : nullptr;
    if (!result)
        return nullptr;
    // With several rows selected, no menu shows and the action stays disabled until the next
    // prepareContextMenu enables it.
    if (selectionModel()->selectedRows().size() != 1) {
        m_showInFolderAction->setEnabled(false);
        return nullptr;
    }
    m_showInFolderAction->setEnabled(true);
    // This is a copy, so openParentDir reads no pointer into the model's storage while the menu
    // runs.
    m_contextItem = std::make_unique<FileSearchResult>(*result);
    return m_menu;
}

void FileBrowserSearchView::finishContextMenu()
{
    m_contextItem.reset();
}

void FileBrowserSearchView::contextMenuEvent(QContextMenuEvent *event)
{
    // exec blocks until the menu closes, so a triggered action runs openParentDir before
    // finishContextMenu drops the kept hit.
    if (QMenu *menu = prepareContextMenu(event->pos()))
        menu->exec(viewport()->mapToGlobal(event->pos()));
    finishContextMenu();
}

void FileBrowserSearchView::closeMenus()
{
    m_menu->close();
}

void FileBrowserSearchView::keyPressEvent(QKeyEvent *event)
{
    // Enter on the current row opens it just as a double click does. Every other key keeps the
    // table's default handling.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
        && currentIndex().isValid()) {
        onItemDoubleClicked(currentIndex());
        return;
    }
    QTableView::keyPressEvent(event);
}

void FileBrowserSearchView::onAboutToReset()
{
    m_contextItem.reset();
}

void FileBrowserSearchView::openParentDir()
{
    if (!m_contextItem)
        return;
    QString folder = getParentPath(m_contextItem->fullpath);
    // The folder is padded to begin and end with '/': "docs" becomes "/docs/", while "/" is left
    // as it is.
    if (!folder.startsWith(QLatin1Char('/')))
        folder.prepend(QLatin1Char('/'));
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    // The folder request goes out before the search box is cleared.
    emit showFolderRequested(folder);
    emit clearSearchBar();
}

void FileBrowserSearchView::onItemDoubleClicked(const QModelIndex &index)
{
    const FileSearchResult *result = resultOfProxyRow(index.row());
    if (!result || result->name.isEmpty() || result->fullpath.isEmpty())
        return;
    // The hit is copied before anything is emitted, because clearSearchBar's receivers may change
    // the model that `result` points into.
    const FileSearchResult hit = *result;
    if (FileBrowserSearchModel::isFolder(hit))
        emit clearSearchBar();
    if (m_opener)
        m_opener(hit.repoId, hit.fullpath);
}

FileBrowserSearchItemDelegate::FileBrowserSearchItemDelegate(QObject *parent)
    : QStyledItemDelegate(parent)
{ }

void FileBrowserSearchItemDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                                          const QModelIndex &index) const
{
    paintRowBackground(painter, option, index);
    switch (index.column()) {
    case 0:
        paintIconAndName(painter, option, index);
        break;
    case 1:
        paintDetailText(painter, option.rect, readableTime(index.data().toLongLong(), true));
        break;
    case 2: {
        const QString size = index.data().toString();
        // An empty size value paints as empty text instead of being read as a size of zero.
        paintDetailText(painter, option.rect,
                        size.isEmpty() ? size : readableFileSize(index.data().toLongLong()));
        break;
    }
    default:
        qWarning("invalid item (row)");
        break;
    }
}
