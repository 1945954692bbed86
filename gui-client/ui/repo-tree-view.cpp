/*
 * A tree view of the account's libraries over a RepoTreeModel, shown directly or through one
 * proxy, with the row actions of its context menu, the remembered unfolded categories and drops of
 * files onto library rows. Selection, show and status changes all end in applyActionStates, which
 * enables the view's shared QActions for the selected row and stores the row's LocalRepo in their
 * data, so each slot reads its library from the triggering action (actionRepo) or from
 * m_selectedRepo. Daemon calls are made with this view as their context; most answers refresh a
 * service feed and re-run updateRepoActions. Unfolded categories are kept by display name per
 * account in QSettings, saved before an account switch and at quit. A file dropped on a library
 * synced here is copied into its worktree on a pool thread; otherwise an upload is requested.
 */
#include "repo-tree-view.h"

#include "account-manager.h"
#include "auto-login-service.h"
#include "brand.h"
#include "daemon-service.h"
#include "desktop-helpers.h"
#include "main-window-dialogs.h"
#include "message-boxes.h"
#include "modal-runner.h"
#include "repo-detail-dialog.h"
#include "repo-item-delegate.h"
#include "repo-row-sources.h"
#include "repo-service.h"
#include "repo-setup-requests.h"
#include "repo-tree-model.h"
#include "request-lifetime.h"
#include "settings-manager.h"

#include <QAbstractProxyModel>
#include <QAction>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QCursor>
#include <QDir>
#include <QDragEnterEvent>
#include <QFile>
#include <QFileInfo>
#include <QHelpEvent>
#include <QInputDialog>
#include <QMenu>
#include <QMimeData>
#include <QPointer>
#include <QRunnable>
#include <QSettings>
#include <QTemporaryFile>
#include <QTextDocument>
#include <QThreadPool>
#include <QTimer>
#include <QToolTip>

#include <atomic>
#include <cstdio>
#include <memory>

namespace {

// QSettings group and key prefix; settingsKey appends the account signature, so each account keeps
// its own set of unfolded categories.
const char kSettingsGroup[] = "RepoTreeView";
const char kExpandedKey[] = "expandedCategories";

// The item as a library row, or null for a null item or any other item type; the type() check is
// what makes the static_cast valid.
RepoItem *asRepoItem(QStandardItem *item)
{
    return item && item->type() == RepoItemType ? static_cast<RepoItem *>(item) : nullptr;
}

RepoCategoryItem *asCategoryItem(QStandardItem *item)
{
    return item && item->type() == RepoCategoryType ? static_cast<RepoCategoryItem *>(item)
                                                    : nullptr;
}

// Why the daemon refused: its message, or a word when it gave none (the
// property calls return none).
QString errorText(const DaemonAnswer &answer)
{
    return answer.error.isEmpty() ? RepoTreeView::tr("Unknown error") : answer.error;
}

// The local regular file a drag carries, when it carries exactly one;
// empty otherwise.
QString draggedFile(const QMimeData *data)
{
    if (!data || !data->hasUrls() || data->urls().size() != 1)
        return QString();
    const QUrl url = data->urls().constFirst();
    // Only file: URLs name a local path; any other scheme gives empty.
    if (url.scheme() != QLatin1String("file"))
        return QString();
    const QFileInfo info(url.toLocalFile());
    // isFile() is false for directories and for paths that do not exist, so dropping a folder
    // yields empty.
    return info.isFile() ? info.absoluteFilePath() : QString();
}

// Copies `source` over `target`: into a temporary file beside the target
// (a name the daemon never syncs), which then replaces the target in one
// step; a failure, or `stop` raised between two blocks, leaves the old
// target as it was.
bool copyReplacing(const QString &source, const QString &target, const std::atomic_bool &stop)
{
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        return false;
    const QFileInfo info(target);
    // The template wraps the target's name in a leading dot and a trailing '~', e.g. target a.txt
    // gives .a.txt.XXXXXX~ with the X's filled in by QTemporaryFile; being in the target's own
    // directory keeps the later rename on one filesystem.
    QTemporaryFile out(
            info.dir().filePath(QLatin1Char('.') + info.fileName() + QStringLiteral(".XXXXXX~")));
    if (!out.open())
        return false;
    // A 64 KiB buffer on the pool thread's stack; the stop flag is read once per block, so a stop
    // takes effect within one block.
    char buffer[1 << 16];
    for (;;) {
        if (stop.load(std::memory_order_relaxed))
            return false;
        const qint64 read = in.read(buffer, sizeof buffer);
        // On a read error, and on every early return here, the QTemporaryFile still auto-removes
        // its partial file when it leaves scope.
        if (read < 0)
            return false;
        if (read == 0)
            break;
        if (out.write(buffer, read) != read)
            return false;
    }
    if (!out.flush())
        return false;
    // The new file takes the source's permission bits, so the replaced target ends with the
    // dropped file's mode; a failure here is not checked.
    out.setPermissions(in.permissions());
    // POSIX rename replaces the target at once.
    if (::rename(QFile::encodeName(out.fileName()).constData(),
                 QFile::encodeName(target).constData())
        != 0)
        return false;
    // Auto-removal is turned off only after a successful rename, so the renamed file is not
    // deleted when the QTemporaryFile is destroyed.
    out.setAutoRemove(false);
    return true;
}

// The copy of a dropped file, on a thread of the global pool. It reaches
// the view only through a call queued to the GUI thread, which checks that
// the view still exists. A copy stopped by `stop` reports nothing.
class FileCopyHelper : public QRunnable
{
public:
    // `stop` is the view's m_stopCopies, shared by every helper started with it, so one
    // stopFileCopies reaches them all.
    FileCopyHelper(const QString &source, const QString &target, RepoTreeView *view,
                   std::shared_ptr<std::atomic_bool> stop)
        : m_source(source), m_target(target), m_view(view), m_stop(std::move(stop))
    { }

    void run() override
    {
        // Runs off the GUI thread: only the paths and the stop flag are touched here, never the
        // view.
        const bool ok = copyReplacing(m_source, m_target, *m_stop);
        // Read again after the copy, so a stop raised after the last block still suppresses the
        // report.
        if (m_stop->load())
            return;
        // The lambda is queued to the application object, which lives on the GUI thread, so the
        // QPointer is read and the view used there rather than on the pool thread.
        QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [view = m_view, ok, target = m_target] {
                    if (!view)
                        return;
                    if (!ok)
                        view->copyFileFailed();
                    // fileCopyFinished is emitted on success and on failure alike; a failure shows
                    // its warning first.
                    emit view->fileCopyFinished(ok, target);
                },
                Qt::QueuedConnection);
    }

private:
    QString m_source;
    QString m_target;
    QPointer<RepoTreeView> m_view;
    std::shared_ptr<std::atomic_bool> m_stop;
};

} // namespace

// m_openUrl starts as the desktop opener; setUrlOpener can replace it.
RepoTreeView::RepoTreeView(const MainWindowCollaborators &collaborators, QWidget *parent)
    : QTreeView(parent), m_c(collaborators), m_openUrl([](const QUrl &url) { return openUrl(url); })
{
    // Without RepoRowSources from the collaborators the view makes and owns one, so m_c.repoRows
    // is not null from here on.
    if (!m_c.repoRows) {
        m_ownRows = std::make_unique<RepoRowSources>();
        m_c.repoRows = m_ownRows.get();
    }
    setHeaderHidden(true);
    setAccessibleName(tr("Libraries"));

    m_openLocalFolder
            = makeAction(tr("&Open local folder"), QStringLiteral(":/images/toolbar/file-gray.png"),
                         tr("open local folder"), &RepoTreeView::openLocalFolder);
    m_syncRepo = makeAction(tr("&Sync this library"),
                            QStringLiteral(":/images/toolbar/download-gray.png"),
                            tr("Sync this library"), &RepoTreeView::downloadRepo);
    m_viewOnWeb = makeAction(tr("&View on cloud"), QStringLiteral(":/images/cloud-gray.png"),
                             tr("view this library on vornix"), &RepoTreeView::viewRepoOnWeb);
    // A translation may carry a %1 for the brand; arg is called only then, since QString::arg on a
    // string without a placeholder prints a warning.
    QString browserText = tr("&Open cloud file browser");
    if (browserText.contains(QLatin1Char('%')))
        browserText = browserText.arg(getBrand());
    m_openInFileBrowser = makeAction(browserText, QStringLiteral(":/images/cloud-gray.png"),
                                     tr("open this library in embedded Cloud File Browser"),
                                     &RepoTreeView::openInFileBrowser);
    m_unshare = makeAction(tr("&Leave share"), QStringLiteral(":/images/leave-share.png"),
                           tr("leave share"), &RepoTreeView::unshareRepo);
    m_shareToUser = makeAction(tr("Share to user"), QStringLiteral(":/images/share.png"),
                               tr("Share this library to a user"), &RepoTreeView::shareRepoToUser);
    m_shareToGroup
            = makeAction(tr("Share to group"), QStringLiteral(":/images/share.png"),
                         tr("Share this library to a group"), &RepoTreeView::shareRepoToGroup);
    // No icon yet: applyActionStates sets the text and icon from the selected row's auto-sync
    // flag.
    m_toggleAutoSync = makeAction(tr("Enable auto sync"), QString(), tr("Enable auto sync"),
                                  &RepoTreeView::toggleRepoAutoSync);
    m_syncNow = makeAction(tr("Sync &now"), QStringLiteral(":/images/sync_now-gray.png"),
                           tr("Sync this library immediately"), &RepoTreeView::syncRepoImmediately);
    m_syncInterval = makeAction(tr("Set sync &Interval"), QStringLiteral(":/images/clock.png"),
                                tr("set sync interval for this library"),
                                &RepoTreeView::setRepoSyncInterval);
    m_showDetail = makeAction(tr("Show &details"), QStringLiteral(":/images/info-gray.png"),
                              tr("Show details of this library"), &RepoTreeView::showRepoDetail);
    m_cancelDownload
            = makeAction(tr("&Cancel download"), QStringLiteral(":/images/remove-gray.png"),
                         tr("Cancel download of this library"), &RepoTreeView::cancelDownload);
    m_unsync = makeAction(tr("&Unsync"), QStringLiteral(":/images/minus-gray.png"),
                          tr("unsync this library"), &RepoTreeView::unsyncRepo);
    m_resync = makeAction(tr("&Resync this library"), QStringLiteral(":/images/resync.png"),
                          tr("unsync and resync this library"), &RepoTreeView::resyncRepo);
    m_showSyncErrors = makeAction(tr("Show sync errors"), QStringLiteral(":/images/info-gray.png"),
                                  tr("Show sync errors"), &RepoTreeView::viewRepoSyncErrors);
    m_discardSyncErrors = makeAction(
            tr("Discard sync errors"), QStringLiteral(":/images/minus-gray.png"),
            tr("Ignore sync errors from this library"), &RepoTreeView::discardRepoSyncErrors);

    setIndentation(0);
    // Double-click is left for opening a library (onItemDoubleClicked); categories fold on a
    // single click instead (onItemClicked).
    setExpandsOnDoubleClick(false);
    setMouseTracking(true);
    setFrameShape(QFrame::NoFrame);
    connect(this, &QTreeView::clicked, this, &RepoTreeView::onItemClicked);
    connect(this, &QTreeView::doubleClicked, this, &RepoTreeView::onItemDoubleClicked);
    // Unfolded rows want their states now rather than with the next round;
    // unfolding many categories at once (a search) asks once.
    connect(this, &QTreeView::expanded, this, [this] {
        if (m_rowsRefreshDue)
            return;
        m_rowsRefreshDue = true;
        // The zero timer fires after the expanded signals already pending in this pass of the
        // event loop, so m_rowsRefreshDue folds them into one refreshLocalRepos.
        QTimer::singleShot(0, this, [this] {
            m_rowsRefreshDue = false;
            if (RepoTreeModel *tree = treeModel())
                tree->refreshLocalRepos();
        });
    });

    // Loads the current account's set now; beforeAccountSwitched saves the old account's set and
    // accountsChanged then loads the new one's.
    loadExpandedCategries();
    connect(qApp, &QCoreApplication::aboutToQuit, this, &RepoTreeView::saveExpandedCategries);
    connect(m_c.accounts, &AccountManager::beforeAccountSwitched, this,
            &RepoTreeView::saveExpandedCategries);
    connect(m_c.accounts, &AccountManager::accountsChanged, this,
            &RepoTreeView::loadExpandedCategries);
    // settings may be null; a change of the global auto-sync setting only repaints the rows.
    if (m_c.settings)
        connect(m_c.settings, &SettingsManager::autoSyncChanged, viewport(),
                qOverload<>(&QWidget::update));
    // The row actions start disabled until a row is selected or the view is shown.
    disableRowActions();
    setAcceptDrops(true);
    setDefaultDropAction(Qt::CopyAction);
    setDropIndicatorShown(true);
}

RepoTreeView::~RepoTreeView() = default;

// Every action is parented to the view and connected to one parameterless slot; an empty icon path
// leaves the action without an icon.
QAction *RepoTreeView::makeAction(const QString &text, const QString &icon, const QString &tip,
                                  void (RepoTreeView::*slot)())
{
    auto *action = new QAction(text, this);
    if (!icon.isEmpty())
        action->setIcon(QIcon(icon));
    action->setStatusTip(tip);
    connect(action, &QAction::triggered, this, slot);
    return action;
}

void RepoTreeView::setUrlOpener(std::function<bool(const QUrl &)> opener)
{
    m_openUrl = std::move(opener);
}

// The RepoTreeModel behind at most one proxy level; null when the view has no model or one of
// another class.
RepoTreeModel *RepoTreeView::treeModel() const
{
    QAbstractItemModel *shown = model();
    if (auto *proxy = qobject_cast<QAbstractProxyModel *>(shown))
        shown = proxy->sourceModel();
    return qobject_cast<RepoTreeModel *>(shown);
}

// Maps a view index through one proxy to the source and keeps only library or category rows; an
// invalid index, no tree model or any other item type gives null.
QStandardItem *RepoTreeView::getItem(const QModelIndex &index) const
{
    if (!index.isValid())
        return nullptr;
    QModelIndex source = index;
    if (auto *proxy = qobject_cast<QAbstractProxyModel *>(model()))
        source = proxy->mapToSource(index);
    RepoTreeModel *tree = treeModel();
    QStandardItem *item = tree ? tree->itemFromIndex(source) : nullptr;
    if (asRepoItem(item) || asCategoryItem(item))
        return item;
    return nullptr;
}

// Only the first selected index counts; a selected category yields null, which makes
// applyActionStates disable the row actions.
RepoItem *RepoTreeView::selectedItem() const
{
    if (!selectionModel())
        return nullptr;
    const QModelIndexList indexes = selectionModel()->selectedIndexes();
    return indexes.isEmpty() ? nullptr : asRepoItem(getItem(indexes.constFirst()));
}

// Cancel download, leave share and the two share actions are not touched here: applyActionStates
// sets cancel, and prepareContextMenu adds the others only where they apply.
void RepoTreeView::disableRowActions()
{
    for (QAction *action :
         {m_syncRepo, m_syncNow, m_openLocalFolder, m_syncInterval, m_resync, m_unsync,
          m_toggleAutoSync, m_viewOnWeb, m_openInFileBrowser, m_showDetail})
        action->setEnabled(false);
    m_showSyncErrors->setVisible(false);
    m_discardSyncErrors->setVisible(false);
}

// A synced row (valid LocalRepo) enables the local actions with the record in their data; an
// unsynced row enables only Sync this library, and only when downloadable. Either way the web,
// browser and detail actions are enabled and m_selectedRepo becomes the row's server entry.
void RepoTreeView::applyActionStates(RepoItem *item)
{
    if (!item) {
        disableRowActions();
        return;
    }
    const LocalRepo &local = item->localRepo();
    const QVariant data = QVariant::fromValue(local);
    if (local.isValid()) {
        m_syncRepo->setEnabled(false);
        for (QAction *action : {m_syncNow, m_openLocalFolder, m_unsync, m_resync, m_syncInterval}) {
            action->setEnabled(true);
            action->setData(data);
        }
        // The error actions show only for a row whose sync finished (SyncStateDone) and for which
        // RepoRowSources reports an error index; a negative index means none.
        const bool errors = local.syncState == LocalRepo::SyncStateDone
                            && m_c.repoRows->repoSyncError(local.id) >= 0;
        for (QAction *action : {m_showSyncErrors, m_discardSyncErrors}) {
            action->setVisible(errors);
            if (errors)
                action->setData(data);
        }
        // With global auto sync off the toggle is disabled and its data keeps an earlier row's
        // record; its text and icon still follow this row's flag.
        const bool globalSync = m_c.repoRows->autoSync();
        m_toggleAutoSync->setEnabled(globalSync);
        if (globalSync)
            m_toggleAutoSync->setData(data);
        const QString text = local.autoSync ? tr("Disable auto sync") : tr("Enable auto sync");
        m_toggleAutoSync->setText(text);
        m_toggleAutoSync->setToolTip(text);
        m_toggleAutoSync->setIcon(QIcon(local.autoSync ? QStringLiteral(":/images/pause-gray.png")
                                                       : QStringLiteral(":/images/play-gray.png")));
    } else {
        m_syncRepo->setEnabled(item->repoDownloadable());
        for (QAction *action :
             {m_syncNow, m_openLocalFolder, m_unsync, m_resync, m_syncInterval, m_toggleAutoSync})
            action->setEnabled(false);
        m_showSyncErrors->setVisible(false);
        m_discardSyncErrors->setVisible(false);
    }
    m_selectedRepo = item->repo();
    m_viewOnWeb->setEnabled(true);
    m_openInFileBrowser->setEnabled(true);
    m_showDetail->setEnabled(true);
    // Cancel download follows the row's download task, whether the row is synced or not.
    m_cancelDownload->setEnabled(item->cloneTask().isCancelable());
}

// Applies the actions from the row as stored, repaints it, then asks the daemon for a fresh
// record; readSelectedRow applies them again when the answer arrives.
void RepoTreeView::updateRepoActions()
{
    RepoItem *item = selectedItem();
    applyActionStates(item);
    if (!item)
        return;
    const QModelIndex source = item->index();
    if (const QModelIndex shown = treeModel()->viewIndex(source); shown.isValid())
        dataChanged(shown, shown);
    readSelectedRow(source);
}

void RepoTreeView::readSelectedRow(const QModelIndex &sourceIndex)
{
    auto *item = asRepoItem(treeModel()->itemFromIndex(sourceIndex));
    if (!item)
        return;
    // Each read bumps m_readGeneration, so only the answer to the newest read is applied; an older
    // one arriving later is dropped.
    const quint64 generation = ++m_readGeneration;
    // A persistent index, since a new list (setRepos) may rebuild the tree before the answer; a
    // removed row makes it invalid and the answer is dropped.
    const QPersistentModelIndex row(sourceIndex);
    m_c.daemon->getLocalRepo(
            item->repo().id, this, [this, row, generation](const DaemonReply<LocalRepo> &reply) {
                // A failed read keeps what the last refresh stored.
                if (!reply.answered || generation != m_readGeneration || !row.isValid())
                    return;
                RepoTreeModel *tree = treeModel();
                auto *item = tree ? asRepoItem(tree->itemFromIndex(row)) : nullptr;
                if (!item)
                    return;
                const LocalRepo &local = reply.value;
                item->setLocalRepo(local);
                item->setTransfer(transferOf(local));
                CloneTask task;
                // A row not synced here takes the last listed download task with its id, if any; a
                // synced row's task is cleared.
                if (!local.isValid()) {
                    for (const CloneTask &candidate : m_c.daemon->cloneTasks()) {
                        if (candidate.repoId == item->repo().id)
                            task = candidate;
                    }
                }
                item->setCloneTask(task);
                // The actions are re-applied only if the row is still the selected one.
                if (selectedItem() == item)
                    applyActionStates(item);
                if (const QModelIndex shown = tree->viewIndex(row); shown.isValid())
                    dataChanged(shown, shown);
            });
}

// Takes a source index, as repoStatusChanged carries; only the selected row's change touches the
// actions.
void RepoTreeView::onRepoStatusChanged(const QModelIndex &sourceIndex)
{
    RepoTreeModel *tree = treeModel();
    RepoItem *item = tree ? asRepoItem(tree->itemFromIndex(sourceIndex)) : nullptr;
    if (item && item == selectedItem())
        applyActionStates(item);
}

// The menu reuses the view's actions, set for this row by updateRepoActions just before, so their
// enabled states and data match the row.
QMenu *RepoTreeView::prepareContextMenu(RepoItem *item)
{
    auto *menu = new QMenu(this);
    menu->setAccessibleName(tr("Library actions"));
    const bool synced = item->localRepo().isValid();
    if (synced)
        menu->addAction(m_openLocalFolder);
    if (item->repoDownloadable())
        menu->addAction(m_syncRepo);
    menu->addAction(m_viewOnWeb);
    menu->addAction(m_openInFileBrowser);
    if (item->repo().type == QLatin1String("srepo"))
        menu->addAction(m_unshare);
    const Account account = m_c.accounts->currentAccount();
    // Sharing appears only on a pro-edition server and only for libraries the current user owns.
    if (account.serverInfo.proEdition && account.username == item->repo().owner) {
        menu->addSeparator();
        menu->addAction(m_shareToUser);
        menu->addAction(m_shareToGroup);
        menu->addSeparator();
    }
    if (synced) {
        menu->addSeparator();
        menu->addAction(m_toggleAutoSync);
        menu->addAction(m_syncNow);
        menu->addAction(m_syncInterval);
        menu->addSeparator();
    }
    menu->addAction(m_showDetail);
    if (item->cloneTask().isCancelable())
        menu->addAction(m_cancelDownload);
    if (synced) {
        menu->addAction(m_unsync);
        menu->addAction(m_resync);
        menu->addAction(m_showSyncErrors);
        menu->addAction(m_discardSyncErrors);
    }
    return menu;
}

void RepoTreeView::contextMenuEvent(QContextMenuEvent *event)
{
    RepoItem *item = asRepoItem(getItem(indexAt(event->pos())));
    if (!item)
        return;
    // The menu is for the row under the pointer, whatever was selected.
    setCurrentIndex(indexAt(event->pos()));
    updateRepoActions();
    // A QPointer guards the menu, a child of the view, which can be destroyed while exec runs its
    // loop; a surviving menu is freed later rather than inside its own event.
    QPointer<QMenu> menu = prepareContextMenu(item);
    menu->exec(viewport()->mapToGlobal(event->pos()));
    if (menu)
        menu->deleteLater();
}

void RepoTreeView::showEvent(QShowEvent *event)
{
    QTreeView::showEvent(event);
    updateRepoActions();
}

// Hiding disables these row actions; showEvent re-applies them from the selection.
void RepoTreeView::hideEvent(QHideEvent *event)
{
    QTreeView::hideEvent(event);
    for (QAction *action : {m_syncRepo, m_openLocalFolder, m_unsync, m_resync, m_syncInterval,
                            m_toggleAutoSync, m_viewOnWeb, m_openInFileBrowser, m_showDetail})
        action->setEnabled(false);
}

void RepoTreeView::selectionChanged(const QItemSelection &, const QItemSelection &)
{
    updateRepoActions();
}

// Only tooltips, What's This and mouse presses and releases are handled here; every other event
// passes straight to QTreeView.
bool RepoTreeView::viewportEvent(QEvent *event)
{
    const QEvent::Type type = event->type();
    if (type != QEvent::ToolTip && type != QEvent::WhatsThis && type != QEvent::MouseButtonPress
        && type != QEvent::MouseButtonRelease)
        return QTreeView::viewportEvent(event);

    // The pointer's current position is used for all four event types, not the event's own
    // position.
    const QPoint pos = viewport()->mapFromGlobal(QCursor::pos());
    const QModelIndex index = indexAt(pos);
    QStandardItem *item = getItem(index);
    if (!item) {
        // A click below the rows leaves the selection as it is.
        return true;
    }
    // The row painted at the top of the viewport, which the sticky category header covers.
    const QModelIndex top = indexAt(QPoint(0, 0));

    if (type == QEvent::ToolTip || type == QEvent::WhatsThis) {
        const QRect rect = visualRect(index);
        if (RepoItem *repo = asRepoItem(item)) {
            if (auto *delegate = qobject_cast<RepoItemDelegate *>(itemDelegate()))
                delegate->showRepoItemToolTip(repo, QCursor::pos(), viewport(), rect);
        } else if (RepoCategoryItem *category = asCategoryItem(item)) {
            // A group's name comes from the server: shown as typed.
            QToolTip::showText(QCursor::pos(), Qt::convertFromPlainText(category->name()),
                               viewport(), rect);
        }
        return true;
    }

    // The sticky header: the category of the topmost row painted over it.
    RepoTreeModel *tree = treeModel();
    // A press or release on the topmost library row within the category row height is taken as on
    // the header, e.g. with a height of 30 a click at y 12: while the left button is down (its
    // press) the event is swallowed, otherwise (its release) the category folds or unfolds.
    if (asRepoItem(getItem(top)) && index == top && top.parent().isValid() && tree
        && pos.y() <= tree->categoryRowHeight()) {
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->buttons() & Qt::LeftButton)
            return true;
        setExpanded(top.parent(), !isExpanded(top.parent()));
        return true;
    }
    // Events swallowed above never reach QTreeView, so they change neither selection nor
    // expansion.
    return QTreeView::viewportEvent(event);
}

// A single click folds or unfolds a category and remembers it; clicks on library rows do nothing
// here.
void RepoTreeView::onItemClicked(const QModelIndex &index)
{
    if (!asCategoryItem(getItem(index)))
        return;
    if (isExpanded(index))
        collapseIndex(index, true);
    else
        expandIndex(index, true);
}

void RepoTreeView::onItemDoubleClicked(const QModelIndex &index)
{
    RepoItem *item = asRepoItem(getItem(index));
    if (!item)
        return;
    // A synced library opens its worktree; otherwise, with a valid account, the cloud file browser
    // opens at its root.
    if (item->localRepo().isValid()) {
        openLocalPath(item->localRepo().worktree);
        return;
    }
    const Account account = m_c.accounts->currentAccount();
    if (account.isValid())
        emit openInFileBrowserRequested(account, item->repo(), QStringLiteral("/"));
}

void RepoTreeView::openLocalPath(const QString &path)
{
    if (m_openUrl)
        m_openUrl(QUrl::fromLocalFile(path));
}

// With remember set, the category's display text is added to or removed from m_expanded; restoring
// passes false so the set is not rewritten while it is applied.
void RepoTreeView::setCategoryExpanded(const QModelIndex &index, bool expanded, bool remember)
{
    setExpanded(index, expanded);
    if (!remember)
        return;
    if (RepoCategoryItem *category = asCategoryItem(getItem(index))) {
        if (expanded)
            m_expanded.insert(index.data().toString());
        else
            m_expanded.remove(index.data().toString());
        Q_UNUSED(category);
    }
}

void RepoTreeView::expandIndex(const QModelIndex &index, bool remember)
{
    setCategoryExpanded(index, true, remember);
}

void RepoTreeView::collapseIndex(const QModelIndex &index, bool remember)
{
    setCategoryExpanded(index, false, remember);
}

// Applies m_expanded to every top-level category and to each group category under Shared with
// groups; categories match by display text, so two with the same name share one state.
void RepoTreeView::restoreExpandedCategries()
{
    QAbstractItemModel *shown = model();
    if (!shown)
        return;
    auto apply = [this](const QModelIndex &index) {
        if (m_expanded.contains(index.data().toString()))
            expandIndex(index, false);
        else
            collapseIndex(index, false);
    };
    for (int row = 0; row < shown->rowCount(); ++row) {
        const QModelIndex index = shown->index(row, 0);
        apply(index);
        RepoCategoryItem *category = asCategoryItem(getItem(index));
        if (category && category->isGroupsCategory()) {
            for (int child = 0; child < shown->rowCount(index); ++child)
                apply(shown->index(child, 0, index));
        }
    }
}

QString RepoTreeView::settingsKey() const
{
    // E.g. expandedCategories- followed by the account's signature.
    return QString::fromLatin1(kExpandedKey) + QLatin1Char('-')
           + m_c.accounts->currentAccount().getSignature();
}

void RepoTreeView::loadExpandedCategries()
{
    // Without a valid current account the set held so far is kept.
    if (!m_c.accounts->currentAccount().isValid())
        return;
    m_expanded.clear();
    QSettings settings;
    settings.beginGroup(QString::fromLatin1(kSettingsGroup));
    const QString key = settingsKey();
    if (settings.contains(key)) {
        const QStringList names
                = settings.value(key).toString().split(QLatin1Char('\t'), Qt::SkipEmptyParts);
        m_expanded = QSet<QString>(names.begin(), names.end());
    } else {
        m_expanded.insert(RepoTreeModel::tr("Recently Updated"));
    }
}

void RepoTreeView::saveExpandedCategries()
{
    if (!m_c.accounts->currentAccount().isValid())
        return;
    QSettings settings;
    settings.beginGroup(QString::fromLatin1(kSettingsGroup));
    QStringList names(m_expanded.begin(), m_expanded.end());
    // Sorted so the stored string does not depend on QSet's order.
    names.sort();
    settings.setValue(settingsKey(), names.join(QLatin1Char('\t')));
}

// The LocalRepo that applyActionStates stored in the triggering action's data; when the slot was
// not called by an action, an invalid record.
LocalRepo RepoTreeView::actionRepo() const
{
    auto *action = qobject_cast<QAction *>(sender());
    return action ? action->data().value<LocalRepo>() : LocalRepo();
}

// Only emits the request; the download itself is left to the signal's receiver.
void RepoTreeView::downloadRepo()
{
    const Account account = m_c.accounts->currentAccount();
    if (account.isValid() && m_selectedRepo.isValid())
        emit downloadRepoRequested(account, m_selectedRepo);
    updateRepoActions();
}

void RepoTreeView::showRepoDetail()
{
    RepoDetailDialog dialog(m_selectedRepo, m_c.daemon, this);
    runModal(&dialog);
}

void RepoTreeView::openLocalFolder()
{
    const LocalRepo repo = actionRepo();
    if (repo.isValid())
        openLocalPath(repo.worktree);
}

void RepoTreeView::viewRepoOnWeb()
{
    const Account account = m_c.accounts->currentAccount();
    if (!account.isValid())
        return;
    // Servers from 4.2.0 on open the library's page through auto login with its id and name in the
    // path; older servers get the plain repo/ URL.
    if (account.isAtLeastVersion(4, 2, 0)) {
        m_c.autoLogin->startAutoLogin(
                QStringLiteral("/library/%1/%2/").arg(m_selectedRepo.id, m_selectedRepo.name));
        return;
    }
    if (m_openUrl)
        m_openUrl(account.getAbsoluteUrl(QStringLiteral("repo/") + m_selectedRepo.id));
}

void RepoTreeView::shareRepoToUser()
{
    const Account account = m_c.accounts->currentAccount();
    if (account.isValid())
        emit shareRepoRequested(account, m_selectedRepo, false);
}

void RepoTreeView::shareRepoToGroup()
{
    const Account account = m_c.accounts->currentAccount();
    if (account.isValid())
        emit shareRepoRequested(account, m_selectedRepo, true);
}

void RepoTreeView::unshareRepo()
{
    const Account account = m_c.accounts->currentAccount();
    if (!account.isValid())
        return;
    if (!askYesOrNo(tr("Are you sure you want to leave the share \"%1\"?").arg(m_selectedRepo.name),
                    this, false))
        return;
    // The success handler reads the library's id back from the request (sender()).
    auto *request = new UnshareRepoRequest(account, m_selectedRepo.id, m_selectedRepo.owner);
    connect(request, &UnshareRepoRequest::success, this, &RepoTreeView::onUnshareSuccess);
    connect(request, &UnshareRepoRequest::failed, this, &RepoTreeView::onUnshareFailed);
    keepWhileRunning(request, this);
    request->send();
}

void RepoTreeView::onUnshareSuccess()
{
    // The library's own question goes first: behind the refresh's list and
    // property reads it could wait its whole limit on a busy daemon, and
    // the library would stay synced. It asks the daemon itself: the read
    // model's list may predate the end of the share's download.
    if (auto *request = qobject_cast<UnshareRepoRequest *>(sender()))
        m_c.daemon->readLocalRepo(request->repoId(), this,
                                  [this](const DaemonReply<LocalRepo> &reply) {
                                      if (reply.answered && reply.value.isValid())
                                          removeLocalRepo(reply.value);
                                  });
    // refresh(true) asks for a new server list, whose tree no longer holds the left share.
    m_c.repos->refresh(true);
}

void RepoTreeView::onUnshareFailed(const ApiError &)
{
    showWarningBox(tr("Leaving share failed"), this);
}

void RepoTreeView::openInFileBrowser()
{
    const Account account = m_c.accounts->currentAccount();
    if (account.isValid())
        emit openInFileBrowserRequested(account, m_selectedRepo, QStringLiteral("/"));
}

void RepoTreeView::toggleRepoAutoSync()
{
    const LocalRepo repo = actionRepo();
    if (!repo.isValid())
        return;
    // The value sent is the opposite of the flag stored when the action was set, as the string
    // true or false.
    const bool wanted = !repo.autoSync;
    m_c.daemon->setRepoProperty(repo.id, QStringLiteral("auto-sync"),
                                wanted ? QStringLiteral("true") : QStringLiteral("false"), this,
                                [this, repo](const DaemonAnswer &result) {
                                    // The menu tells the flag the daemon holds: a refused write
                                    // leaves it, and the row is read afresh either way.
                                    if (!result.succeeded()) {
                                        showWarningBox(
                                                tr("Failed to change automatic sync of the library "
                                                   "\"%1\":\n%2")
                                                        .arg(repo.name, errorText(result)),
                                                this);
                                    }
                                    m_c.daemon->refreshNow(DaemonService::Feed::Libraries);
                                    updateRepoActions();
                                });
}

void RepoTreeView::unsyncRepo()
{
    const LocalRepo repo = actionRepo();
    if (!repo.isValid())
        return;
    if (!askYesOrCancel(tr("Are you sure to unsync the library \"%1\"?").arg(repo.name), this,
                        false))
        return;
    removeLocalRepo(repo);
}

// On success a listed sub-folder library also loses its synced sub-folder record; either way the
// Libraries feed is refreshed and the actions re-applied.
void RepoTreeView::removeLocalRepo(const LocalRepo &repo)
{
    m_c.daemon->removeRepo(repo.id, this, [this, repo](const DaemonAnswer &result) {
        if (!result.succeeded()) {
            // Still synced: the synced sub-folder record stays with it.
            showWarningBox(tr("Failed to unsync library \"%1\"").arg(repo.name), this);
        } else {
            const ServerRepo listed = m_c.repos->getRepo(repo.id);
            if (listed.isValid() && listed.isSubfolder())
                m_c.repos->removeSyncedSubfolder(repo.id);
        }
        m_c.daemon->refreshNow(DaemonService::Feed::Libraries);
        updateRepoActions();
    });
}

void RepoTreeView::syncRepoImmediately()
{
    const LocalRepo repo = actionRepo();
    if (!repo.isValid())
        return;
    // On success the model marks the library's rows as initializing; a refusal shows the daemon's
    // message.
    m_c.daemon->syncRepoImmediately(repo.id, this, [this, repo](const DaemonAnswer &result) {
        if (!result.succeeded()) {
            showWarningBox(
                    tr("Failed to sync the library \"%1\" now:\n%2").arg(repo.name, result.error),
                    this);
            return;
        }
        if (RepoTreeModel *tree = treeModel())
            tree->updateRepoItemAfterSyncNow(repo.id);
    });
}

void RepoTreeView::cancelDownload()
{
    // The id is taken now, since the selection may change before the answer.
    const QString repoId = m_selectedRepo.id;
    m_c.daemon->cancelCloneTask(repoId, this, [this](const DaemonAnswer &result) {
        if (!result.succeeded())
            showWarningBox(tr("Failed to cancel this task:\n\n %1").arg(result.error), this);
        else
            showInformationBox(tr("The download has been canceled"), this);
        m_c.daemon->refreshNow(DaemonService::Feed::CloneTasks);
        updateRepoActions();
    });
}

void RepoTreeView::resyncRepo()
{
    const LocalRepo local = actionRepo();
    if (!local.isValid())
        return;
    // A library synced here but missing from the server list cannot be downloaded again, so
    // nothing is unsynced.
    const ServerRepo listed = m_c.repos->getRepo(local.id);
    if (!listed.isValid()) {
        showWarningBox(tr("The library \"%1\" is not on the server's list").arg(local.name), this);
        return;
    }
    if (!askYesOrNo(tr("Are you sure to resync the library \"%1\"?").arg(listed.name), this, true))
        return;
    const Account account = m_c.accounts->currentAccount();
    // The old library is unsynced only once the new download was accepted
    // and checked: a cancelled dialog leaves the library synced as it was.
    QPointer<RepoTreeView> self(this);
    // The step outlives the view when the dialog does: the daemon's
    // answer goes to the service, which the window's builder keeps.
    QPointer<DaemonService> daemon(m_c.daemon);
    const QString name = listed.name;
    const QString id = listed.id;
    // The step captures only the guarded service, the id and the name, never the view, so it can
    // run after the view is gone; proceed gets false when the service is gone or the removal was
    // refused.
    MainWindowDialogs::ResyncStep unsyncOld = [daemon, id,
                                               name](std::function<void(bool)> proceed) {
        if (!daemon) {
            proceed(false);
            return;
        }
        daemon->removeRepo(id, daemon, [daemon, name, proceed](const DaemonAnswer &result) {
            if (!result.succeeded())
                showWarningBox(RepoTreeView::tr("Failed to unsync library \"%1\"").arg(name));
            daemon->refreshNow(DaemonService::Feed::Libraries);
            proceed(result.succeeded());
        });
    };
    // The new download goes to the absolute path of the old worktree.
    m_c.dialogs->runResyncDownload(account, m_c.repos->getRepo(local.id),
                                   QDir(local.worktree).absolutePath(), !listed.encrypted,
                                   unsyncOld, this);
    // The view may be destroyed while runResyncDownload runs, so the QPointer keeps the last call
    // off it.
    if (self)
        updateRepoActions();
}

void RepoTreeView::setRepoSyncInterval()
{
    const LocalRepo repo = actionRepo();
    if (!repo.isValid())
        return;
    m_c.daemon->getRepoProperty(
            repo.id, QStringLiteral("sync-interval"), this,
            [this, repo](const DaemonReply<QString> &read) {
                // Asked from the event loop: the dialog's own loop must not
                // run inside the service's delivery.
                const int old = read.succeeded() ? read.value.toInt() : 0;
                QTimer::singleShot(0, this, [this, repo, old] { askSyncInterval(repo, old); });
            });
}

void RepoTreeView::askSyncInterval(const LocalRepo &repo, int old)
{
    QPointer<RepoTreeView> self(this);
    QInputDialog dialog(this);
    dialog.setObjectName(QStringLiteral("syncIntervalDialog"));
    dialog.setInputMode(QInputDialog::IntInput);
    // Any whole number of seconds from 0 to the int maximum, in steps of 10.
    dialog.setIntRange(0, 2147483647);
    dialog.setIntStep(10);
    dialog.setIntValue(old);
    dialog.setLabelText(tr("Sync Interval (In seconds):"));
    dialog.setWindowTitle(tr("Set Sync Interval For Library \"%1\"").arg(repo.name));
    dialog.setWindowIcon(QIcon(QStringLiteral(":/images/lumivar.png")));
    dialog.setWindowFlags(dialog.windowFlags() & ~Qt::WindowContextHelpButtonHint);
    dialog.resize(400, 100);
    // self guards against the view being destroyed while the dialog's loop runs.
    if (runModal(&dialog) != QDialog::Accepted || !self)
        return;
    const int value = dialog.intValue();
    // An unchanged non-zero value is not written, but 0 always is: old 60 and accepted 60 sends
    // nothing, old 0 and accepted 0 writes 0.
    if (value != 0 && value == old)
        return;
    m_c.daemon->setRepoProperty(repo.id, QStringLiteral("sync-interval"), QString::number(value),
                                this, [this, repo](const DaemonAnswer &written) {
                                    if (!written.succeeded())
                                        showWarningBox(tr("Failed to set the sync interval of the "
                                                          "library \"%1\":\n%2")
                                                               .arg(repo.name, errorText(written)),
                                                       this);
                                });
}

void RepoTreeView::viewRepoSyncErrors()
{
    emit syncErrorsRequested();
    updateRepoActions();
}

void RepoTreeView::discardRepoSyncErrors()
{
    const LocalRepo repo = actionRepo();
    if (repo.isValid())
        m_c.repoRows->discardRepoSyncError(repo.id);
    updateRepoActions();
}

bool RepoTreeView::isInDropArea(const QPoint &pos, const QRect &rect)
{
    // Only the strip more than 2 pixels inside the row's top and bottom edges counts, e.g. a row
    // with top 100 and bottom 139 takes y 103 to 136; near the borders no row is marked.
    return pos.y() > rect.top() + 2 && pos.y() < rect.bottom() - 2;
}

QModelIndex RepoTreeView::dropTarget() const
{
    return m_dropTarget;
}

void RepoTreeView::setDropTarget(const QModelIndex &index)
{
    // Copied before the assignment so both the old and the new row get repainted.
    const QPersistentModelIndex previous = m_dropTarget;
    // Setting the same valid target again does nothing; an invalid index always clears the mark
    // and repaints the previous row.
    if (index.isValid() && index == previous)
        return;
    m_dropTarget = index;
    if (auto *delegate = qobject_cast<RepoItemDelegate *>(itemDelegate()))
        delegate->setDropTarget(index);
    for (const QPersistentModelIndex &row : {m_dropTarget, previous}) {
        if (row.isValid())
            dataChanged(row, row, {Qt::BackgroundRole});
    }
}

void RepoTreeView::dragEnterEvent(QDragEnterEvent *event)
{
    // A drag carrying anything but one local file is not accepted, so it gets no move events here.
    if (draggedFile(event->mimeData()).isEmpty())
        return;
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

// Over a library row inside its strip the drop is accepted as a copy and the row marked; near its
// border the mark is cleared; elsewhere the event is accepted with IgnoreAction, leaving the mark
// as it was.
void RepoTreeView::dragMoveEvent(QDragMoveEvent *event)
{
    const QPoint pos = event->position().toPoint();
    const QModelIndex index = indexAt(pos);
    if (asRepoItem(getItem(index))) {
        if (isInDropArea(pos, visualRect(index))) {
            setDropTarget(index);
            event->setDropAction(Qt::CopyAction);
            event->accept();
            return;
        }
        setDropTarget(QModelIndex());
    }
    event->setDropAction(Qt::IgnoreAction);
    event->accept();
}

void RepoTreeView::dragLeaveEvent(QDragLeaveEvent *event)
{
    setDropTarget(QModelIndex());
    QTreeView::dragLeaveEvent(event);
}

void RepoTreeView::dropEvent(QDropEvent *event)
{
    // The row and the file are read again from the drop itself, not from the target marked while
    // moving.
    RepoItem *item = asRepoItem(getItem(indexAt(event->position().toPoint())));
    const QString path = draggedFile(event->mimeData());
    if (!item || path.isEmpty())
        return;
    event->accept();
    setDropTarget(QModelIndex());
    const ServerRepo repo = item->repo();
    // A read-only library does not take the file here; rootPermissionCheckRequested leaves the
    // check to the signal's receiver.
    if (repo.readonly) {
        const Account account = m_c.accounts->currentAccount();
        if (account.isValid())
            emit rootPermissionCheckRequested(account, repo, path);
        return;
    }
    uploadOrCopyFile(repo, path);
}

void RepoTreeView::uploadOrCopyFile(const ServerRepo &repo, const QString &localPath)
{
    // Asks the daemon whether the library is synced here: a synced one gets the file copied into
    // its worktree, an unsynced one an upload request; no answer means the daemon is not running.
    m_c.daemon->getLocalRepo(repo.id, this,
                             [this, repo, localPath](const DaemonReply<LocalRepo> &reply) {
                                 if (!reply.answered) {
                                     showWarningBox(tr("The sync daemon is not running"));
                                     return;
                                 }
                                 if (reply.value.isValid()) {
                                     copyIntoWorktree(reply.value, localPath);
                                     return;
                                 }
                                 const Account account = m_c.accounts->currentAccount();
                                 if (account.isValid())
                                     emit uploadFileRequested(account, repo, localPath);
                             });
}

void RepoTreeView::copyIntoWorktree(const LocalRepo &local, const QString &localPath)
{
    const QString name = QFileInfo(localPath).fileName();
    // The target is the file's name in the worktree root, e.g. worktree /home/u/Lib and a.txt
    // gives /home/u/Lib/a.txt.
    const QString target = QFileInfo(QDir(local.worktree).filePath(name)).absoluteFilePath();
    // QFileInfo equality compares the paths, so a file dropped from the worktree root onto its own
    // library is refused.
    if (QFileInfo(target) == QFileInfo(localPath)) {
        showWarningBox(tr("Unable to overwrite file \"%1\" with itself").arg(name));
        return;
    }
    if (QFileInfo::exists(target)
        && !askYesOrNo(tr("Are you sure to overwrite the file \"%1\"").arg(name), nullptr, true))
        return;
    // Starts at priority 0 on the global pool with m_stopCopies, so stopFileCopies can end the
    // copy.
    QThreadPool::globalInstance()->start(new FileCopyHelper(localPath, target, this, m_stopCopies),
                                         0);
}

void RepoTreeView::stopFileCopies()
{
    // Raises the shared flag for every copy started with it; each stops before its next block and
    // reports nothing.
    m_stopCopies->store(true);
}

void RepoTreeView::copyFileFailed()
{
    showWarningBox(QObject::tr("copy failed"));
}
