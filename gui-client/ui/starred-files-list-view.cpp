/*
 * Shows starred items and routes each gesture to RepoService or the web. Double click and Enter go
 * straight to open. The two context menu actions carry a copy of the selected item as their data,
 * set each time the menu opens, and their slots read that copy back. Links to the web are built by
 * starredItemWebUrl from the current account. Tooltips show the full escaped name.
 */
#include "starred-files-list-view.h"

#include "account-manager.h"
#include "desktop-helpers.h"
#include "repo-service.h"
#include "starred-files-list-model.h"
#include "urls.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QToolTip>

namespace {

// `path` ("/a/b") as encoded URL path segments ("a/b").
QString encodedPath(const QString &path)
{
    QStringList segments;
    // Empty segments are skipped, so "/a//b/" gives the segments "a" and "b", each encoded on its
    // own and joined with "/".
    for (const QString &part : path.split(QLatin1Char('/'), Qt::SkipEmptyParts))
        segments.append(urlPathSegment(part));
    return segments.join(QLatin1Char('/'));
}

} // namespace

QUrl starredItemWebUrl(const Account &account, const StarredItem &item)
{
    if (!account.isValid())
        return QUrl();
    const QString id = urlPathSegment(item.repoId);
    QString relative;
    switch (item.type) {
    case StarredItem::Library:
        // A library's page uses its objName. A folder's page uses the library name followed by the
        // folder's path.
        relative = QStringLiteral("library/%1/%2").arg(id, urlPathSegment(item.objName));
        break;
    case StarredItem::Folder:
        relative = QStringLiteral("library/%1/%2/%3")
                           .arg(id, urlPathSegment(item.repoName), encodedPath(item.path));
        break;
    default:
        relative = QStringLiteral("lib/%1/file/%2").arg(id, encodedPath(item.path));
        break;
    }
    return account.getAbsoluteUrl(relative);
}

StarredFilesListView::StarredFilesListView(AccountManager *accounts, RepoService *repos,
                                           QWidget *parent)
    : QListView(parent), m_accounts(accounts), m_repos(repos)
{
    setObjectName(QStringLiteral("starredFiles"));
    setAccessibleName(tr("Starred files"));
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);

    m_openAction = new QAction(QIcon(QStringLiteral(":/images/toolbar/file-gray.png")), tr("&Open"),
                               this);
    m_openAction->setIconVisibleInMenu(true);
    m_openAction->setStatusTip(tr("Open this file"));
    connect(m_openAction, &QAction::triggered, this, &StarredFilesListView::openLocalFile);

    m_viewOnWebAction = new QAction(QIcon(QStringLiteral(":/images/cloud-gray.png")),
                                    tr("view on &Web"), this);
    m_viewOnWebAction->setIconVisibleInMenu(true);
    m_viewOnWebAction->setStatusTip(tr("view this file on website"));
    connect(m_viewOnWebAction, &QAction::triggered, this, &StarredFilesListView::viewFileOnWeb);

    connect(this, &QAbstractItemView::doubleClicked, this,
            &StarredFilesListView::onItemDoubleClicked);
}

const StarredItem *StarredFilesListView::itemAt(const QModelIndex &index) const
{
    const auto *starred = qobject_cast<const StarredFilesListModel *>(model());
    return starred ? starred->starredItemAt(index) : nullptr;
}

void StarredFilesListView::onItemDoubleClicked(const QModelIndex &index)
{
    // Indexes that do not lead to a starred record, such as empty space, are ignored.
    if (const StarredItem *item = itemAt(index))
        open(*item);
}

void StarredFilesListView::openLocalFile()
{
    const QVariant data = m_openAction->data();
    // The action's data is empty when the menu was opened with nothing selected, and then nothing
    // opens.
    if (data.canConvert<StarredItem>())
        open(data.value<StarredItem>());
}

void StarredFilesListView::open(const StarredItem &item)
{
    if (item.repoId.isEmpty() || item.path.isEmpty())
        return;
    if (item.isFile()) {
        // The repository service puts the "/" in front itself.
        m_repos->openLocalFile(item.repoId, item.path.mid(1), this);
        return;
    }
    // Folders keep their "/", which the file browser expects ("/" for a
    // whole library).
    m_repos->openFolder(item.repoId, item.path);
}

void StarredFilesListView::viewFileOnWeb()
{
    const QVariant data = m_viewOnWebAction->data();
    if (!data.canConvert<StarredItem>())
        return;
    const QUrl url = starredItemWebUrl(m_accounts->currentAccount(), data.value<StarredItem>());
    // An invalid URL, for example when there is no valid current account, opens nothing.
    if (url.isValid())
        openUrl(url);
}

void StarredFilesListView::contextMenuEvent(QContextMenuEvent *event)
{
    QPoint pos = event->pos();
    QModelIndex index = indexAt(pos);
    // A keyboard-raised menu uses the current row and opens at the centre of its rectangle.
    if (event->reason() == QContextMenuEvent::Keyboard) {
        index = currentIndex();
        pos = visualRect(index).center();
    }
    if (!itemAt(index))
        return;
    const QModelIndexList selected = selectionModel()->selectedIndexes();
    // Both actions take the selected item, not the row that was clicked. With no selection they
    // are cleared and disabled, but still shown.
    const StarredItem *item = selected.isEmpty() ? nullptr : itemAt(selected.constFirst());
    for (QAction *action : {m_openAction, m_viewOnWebAction}) {
        action->setData(item ? QVariant::fromValue(*item) : QVariant());
        action->setEnabled(item != nullptr);
    }
    QMenu menu(this);
    menu.addAction(m_openAction);
    menu.addAction(m_viewOnWebAction);
    emit contextMenuAboutToShow(&menu);
    menu.exec(viewport()->mapToGlobal(pos));
}

void StarredFilesListView::keyPressEvent(QKeyEvent *event)
{
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
        && currentIndex().isValid()) {
        onItemDoubleClicked(currentIndex());
        return;
    }
    QListView::keyPressEvent(event);
}

bool StarredFilesListView::viewportEvent(QEvent *event)
{
    if (event->type() != QEvent::ToolTip && event->type() != QEvent::WhatsThis)
        return QListView::viewportEvent(event);
    // Only tooltip and What's This requests are handled here. Every other viewport event goes to
    // the list.
    auto *help = static_cast<QHelpEvent *>(event);
    const QModelIndex index = indexAt(help->pos());
    const StarredItem *item = itemAt(index);
    if (!item)
        return true;
    // Names come from the server: shown as text, spaces kept.
    const QString text = QStringLiteral("<p style='white-space:pre'>")
                         + item->name().toHtmlEscaped() + QStringLiteral("</p>");
    // Passing the row's rectangle makes the tooltip hide once the cursor leaves that row.
    QToolTip::showText(help->globalPos(), text, viewport(), visualRect(index));
    return true;
}
