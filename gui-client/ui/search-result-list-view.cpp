/*
 * Shows search hits in a single-selection list and turns user gestures into actions. Double clicks
 * and Enter on the current row are passed on as openRequested for the owner to handle. The context
 * menu carries one shared "Show in folder" action. Each time the menu opens, the action is loaded
 * with the selected hit as its data, and its triggered slot reads that hit back to open the parent
 * folder through RepoService.
 */
#include "search-result-list-view.h"

#include "paths.h"
#include "repo-service.h"
#include "search-result-item-delegate.h"
#include "search-result-list-model.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>

SearchResultListView::SearchResultListView(RepoService *repos, QWidget *parent)
    : QListView(parent), m_repos(repos)
{
    setObjectName(QStringLiteral("searchResult"));
    setAccessibleName(tr("Search results"));
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);

    m_showInFolderAction = new QAction(QIcon(QStringLiteral(":/images/toolbar/file-gray.png")),
                                       tr("&Show in folder"), this);
    m_showInFolderAction->setIconVisibleInMenu(true);
    m_showInFolderAction->setStatusTip(tr("Show in folder"));
    connect(m_showInFolderAction, &QAction::triggered, this, &SearchResultListView::openParentDir);
    connect(this, &QAbstractItemView::doubleClicked, this, &SearchResultListView::openRequested);
}

void SearchResultListView::contextMenuEvent(QContextMenuEvent *event)
{
    QPoint pos = event->pos();
    QModelIndex index = indexAt(pos);
    // A menu raised from the keyboard has no useful mouse position, so it uses the current row and
    // opens at the centre of that row's rectangle.
    if (event->reason() == QContextMenuEvent::Keyboard) {
        index = currentIndex();
        pos = visualRect(index).center();
    }
    const auto *results = qobject_cast<const SearchResultListModel *>(model());
    // No menu appears for empty space, for a model that is not a SearchResultListModel, or for the
    // model's placeholder row.
    if (!index.isValid() || !results || results->isPlaceholder(index))
        return;
    // The action carries the selected hit, which can differ from the row under the cursor. With no
    // selection, the action is shown but disabled.
    const QModelIndexList selected = selectionModel()->selectedIndexes();
    if (!selected.isEmpty()) {
        m_showInFolderAction->setData(
                QVariant::fromValue(results->searchResultFromIndex(selected.constFirst())));
        m_showInFolderAction->setEnabled(true);
    } else {
        m_showInFolderAction->setEnabled(false);
    }
    QMenu menu(this);
    menu.addAction(m_showInFolderAction);
    emit contextMenuAboutToShow(&menu);
    menu.exec(viewport()->mapToGlobal(pos));
}

void SearchResultListView::keyPressEvent(QKeyEvent *event)
{
    // Enter on a valid current row is consumed here. Every other key, and Enter with no current
    // row, keeps the list's default handling.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
        && currentIndex().isValid()) {
        emit openRequested(currentIndex());
        return;
    }
    QListView::keyPressEvent(event);
}

void SearchResultListView::openParentDir()
{
    const FileSearchResult hit = m_showInFolderAction->data().value<FileSearchResult>();
    if (hit.repoId.isEmpty() || hit.fullpath.isEmpty())
        return;
    QString path = hit.fullpath;
    // Trailing slashes are cut so that a folder hit such as "/a/b/" reaches getParentPath as
    // "/a/b".
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    m_repos->openFolder(hit.repoId, getParentPath(path));
}
