/*
 * A table of one folder's entries whose menu actions and shortcuts act on either the right-clicked
 * row or the selection. setModel accepts only a FileTableModel and wraps it in a sort proxy, and
 * rows are mapped through that proxy to entries. Actions are built once, some disabled for good
 * from the account, repository and folder; their other states are recomputed on selection changes,
 * model resets, window activation and menu opening. While a menu is open for one row,
 * m_contextDirent holds a copy of it, which target() and the slots prefer over the selection;
 * finishContextMenu clears it.
 */
#include "file-table-view.h"

#include "brand.h"
#include "data-manager.h"
#include "file-download-task.h"
#include "file-row-painting.h"
#include "file-table-host.h"
#include "file-table-model.h"
#include "file-table-sort-proxy.h"
#include "file-table-view-delegate.h"
#include "message-boxes.h"
#include "paths.h"
#include "transfer-manager.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QFileInfo>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QStyle>

namespace {

// Only marked for translation here; tr() translates it where it is shown.
const char kProOnly[]
        = QT_TRANSLATE_NOOP("FileTableView", "This feature is available in pro version only\n");

} // namespace

// host must not be null: setupContextMenu, called below, reads its account and repository at once.
FileTableView::FileTableView(FileTableHost *host, QWidget *parent)
    : QTableView(parent),
      m_host(host),
      m_contextMenu(new QMenu(this)),
      m_pasteOnlyMenu(new QMenu(this))
{
    setUpFileTable(this);
    setItemDelegate(new FileTableViewDelegate(this));
    connect(this, &QAbstractItemView::doubleClicked, this, &FileTableView::onItemDoubleClicked);
    setupContextMenu();
}

FileTableView::~FileTableView() = default;

// Actions are children of the view, so they die with it; an empty key sequence sets no shortcut.
QAction *FileTableView::makeAction(const char *objectName, const QString &text,
                                   const QKeySequence &key, void (FileTableView::*slot)())
{
    auto *action = new QAction(text, this);
    action->setObjectName(QLatin1String(objectName));
    action->setShortcut(key);
    connect(action, &QAction::triggered, this, slot);
    return action;
}

void FileTableView::setupContextMenu()
{
    const QString brand = getBrand();
    m_retryUploadAction = makeAction("retryUploadAction", tr("Retry Upload"), QKeySequence(),
                                     &FileTableView::onRetryUploadCachedFile);
    m_deleteLocalVersionAction = makeAction("deleteLocalVersionAction", tr("Delete Local Version"),
                                            QKeySequence(), &FileTableView::onDeleteLocalVersion);
    m_localVersionSaveAsAction
            = makeAction("localVersionSaveAsAction", tr("Local Version Save As..."), QKeySequence(),
                         &FileTableView::onLocalVersionSaveAs);
    m_saveAsAction = makeAction("saveAsAction", tr("&Save As..."),
                                QKeySequence(Qt::ALT | Qt::Key_S), &FileTableView::onSaveAs);
    m_lockAction = makeAction("lockAction", tr("&Lock"), QKeySequence(Qt::ALT | Qt::Key_L),
                              &FileTableView::onLock);
    m_renameAction = makeAction("renameAction", tr("&Rename"), QKeySequence(Qt::ALT | Qt::Key_R),
                                &FileTableView::onRename);
    m_removeAction
            = makeAction("removeAction", tr("&Delete"), QKeySequence(), &FileTableView::onRemove);
    m_shareAction = makeAction("shareAction", tr("&Generate %1 Download Link").arg(brand),
                               QKeySequence(Qt::ALT | Qt::Key_G), &FileTableView::onShare);
    m_uploadLinkAction
            = makeAction("uploadLinkAction", tr("&Generate %1 Upload Link").arg(brand),
                         QKeySequence(Qt::ALT | Qt::Key_L), &FileTableView::onGenUploadLink);
    m_shareToUserAction = makeAction("shareToUserAction", tr("Share to User"), QKeySequence(),
                                     &FileTableView::onShareToUser);
    m_shareToGroupAction = makeAction("shareToGroupAction", tr("Share to Group"), QKeySequence(),
                                      &FileTableView::onShareToGroup);
    m_shareLumivarAction
            = makeAction("shareLumivarAction", tr("G&enerate %1 Internal Link").arg(brand),
                         QKeySequence(Qt::ALT | Qt::Key_E), &FileTableView::onShareLumivar);
    m_copyAction = makeAction("copyAction", tr("&Copy"), QKeySequence(QKeySequence::Copy),
                              &FileTableView::onCopy);
    m_moveAction = makeAction("moveAction", tr("Cu&t"), QKeySequence(QKeySequence::Cut),
                              &FileTableView::onMove);
    m_pasteAction = new QAction(tr("&Paste"), this);
    m_pasteAction->setObjectName(QStringLiteral("pasteAction"));
    m_pasteAction->setShortcut(QKeySequence::Paste);
    connect(m_pasteAction, &QAction::triggered, this, &FileTableView::direntPaste);
    m_cancelDownloadAction
            = makeAction("cancelDownloadAction", tr("Canc&el Download"),
                         QKeySequence(Qt::ALT | Qt::Key_C), &FileTableView::onCancelDownload);
    m_syncSubdirectoryAction = makeAction("syncSubdirectoryAction", tr("&Sync this folder"),
                                          QKeySequence(), &FileTableView::onSyncSubdirectory);
    m_openCacheFolderAction = makeAction("openCacheFolderAction", tr("Open Local Cache Folder"),
                                         QKeySequence(), &FileTableView::onOpenLocalCacheFolder);

    // These disables hold, because the later updates only re-enable lock, move and paste under the
    // same tests and change only the visibility of sharing and sync.
    const Account &account = m_host->tableAccount();
    if (!account.isProAtLeast(4, 2, 0)) {
        m_lockAction->setEnabled(false);
        m_lockAction->setToolTip(tr(kProOnly));
    }
    if (m_host->tableRepo().encrypted) {
        for (QAction *action :
             {m_shareAction, m_uploadLinkAction, m_shareToUserAction, m_shareToGroupAction})
            action->setEnabled(false);
    }
    if (m_host->tableReadonly()) {
        m_moveAction->setEnabled(false);
        m_pasteAction->setEnabled(false);
    }
    if (!account.isAtLeastVersion(4, 1, 0)) {
        m_syncSubdirectoryAction->setEnabled(false);
        m_syncSubdirectoryAction->setToolTip(tr(kProOnly));
    }

    m_contextMenu->addActions(
            {m_retryUploadAction, m_deleteLocalVersionAction, m_localVersionSaveAsAction});
    m_contextMenu->addSeparator();
    m_contextMenu->addActions({m_saveAsAction, m_shareAction, m_uploadLinkAction,
                               m_shareLumivarAction, m_shareToUserAction, m_shareToGroupAction});
    m_contextMenu->addSeparator();
    m_contextMenu->addActions({m_moveAction, m_copyAction, m_pasteAction});
    m_contextMenu->addSeparator();
    m_contextMenu->addActions({m_lockAction, m_renameAction, m_removeAction});
    m_contextMenu->addSeparator();
    m_contextMenu->addActions({m_cancelDownloadAction, m_syncSubdirectoryAction});
    m_contextMenu->addSeparator();
    m_contextMenu->addAction(m_openCacheFolderAction);
    // The paste-only menu shares the same action, so its state is the main menu's.
    m_pasteOnlyMenu->addAction(m_pasteAction);

    // On the view too, so that their shortcuts act in the window.
    addActions({m_retryUploadAction, m_deleteLocalVersionAction, m_localVersionSaveAsAction,
                m_saveAsAction, m_shareAction, m_shareLumivarAction, m_moveAction, m_copyAction,
                m_pasteAction, m_lockAction, m_renameAction, m_removeAction, m_cancelDownloadAction,
                m_syncSubdirectoryAction, m_openCacheFolderAction});
}

void FileTableView::setModel(QAbstractItemModel *model)
{
    // Any other model is ignored, and the view keeps whatever it had.
    auto *source = qobject_cast<FileTableModel *>(model);
    if (!source)
        return;
    m_sourceModel = source;
    // The proxy is a child of the source model and dies with it.
    m_proxyModel = new FileTableSortFilterProxyModel(source);
    m_proxyModel->setSourceModel(source);
    QTableView::setModel(m_proxyModel);
    setColumnHidden(FileTableModel::ProgressColumn, true);
    // A reset drops the menu's copy, then recomputes the actions for the now empty selection.
    connect(source, &QAbstractItemModel::modelAboutToBeReset, this, &FileTableView::onAboutToReset);
    connect(source, &QAbstractItemModel::modelReset, this,
            &FileTableView::updateActionsForSelection);
    // The selection model is created by QTableView::setModel, so it can only be connected after
    // that call.
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &FileTableView::updateActionsForSelection);
    setSortingEnabled(true);
    // Sorting is enabled and the rows are sorted by name in ascending order as soon as a model is
    // set.
    sortByColumn(FileTableModel::NameColumn, Qt::AscendingOrder);
    updateActionsForSelection();
}

// Entries and targets

const LumvDirent *FileTableView::direntOfProxyRow(int row) const
{
    if (!m_proxyModel)
        return nullptr;
    // Maps column 0 of the proxy row; a row outside the proxy maps to an invalid index and gives
    // null.
    const QModelIndex source = m_proxyModel->mapToSource(m_proxyModel->index(row, 0));
    return source.isValid() ? m_sourceModel->direntAt(source.row()) : nullptr;
}

const LumvDirent *FileTableView::selectedDirent() const
{
    if (!selectionModel())
        return nullptr;
    const QModelIndexList rows = selectionModel()->selectedRows();
    // Null unless exactly one whole row is selected.
    return rows.size() == 1 ? direntOfProxyRow(rows.first().row()) : nullptr;
}

QList<LumvDirent> FileTableView::selectedDirents() const
{
    QList<LumvDirent> dirents;
    if (!selectionModel())
        return dirents;
    // Copies, so the list stays usable after the model changes.
    for (const QModelIndex &row : selectionModel()->selectedRows())
        if (const LumvDirent *dirent = direntOfProxyRow(row.row()))
            dirents.append(*dirent);
    return dirents;
}

const LumvDirent *FileTableView::target() const
{
    // While a menu is open for one row, that row wins over the selection.
    return m_contextDirent ? m_contextDirent.get() : selectedDirent();
}

QList<const LumvDirent *> FileTableView::keepForSignal(const QList<LumvDirent> &dirents)
{
    // Copies are kept in a member so the pointers handed out stay valid until the next call
    // replaces them; receivers must not keep them longer.
    m_signalled = dirents;
    QList<const LumvDirent *> pointers;
    for (const LumvDirent &dirent : std::as_const(m_signalled))
        pointers.append(&dirent);
    return pointers;
}

bool FileTableView::isDownloading(const LumvDirent &dirent) const
{
    // False without a model or a transfer manager; otherwise a download task exists for the file's
    // full path.
    TransferManager *transfers = m_sourceModel ? m_sourceModel->sources().transfers : nullptr;
    return transfers
           && transfers->getDownloadTask(m_host->tableRepo().id,
                                         pathJoin(m_host->tablePath(), dirent.name));
}

// Menu states

void FileTableView::updatePasteAction()
{
    const bool available = m_host->pasteAvailable();
    // Hidden when nothing is remembered; enabled only in a writable folder of the same account the
    // entries came from.
    m_pasteAction->setVisible(available);
    m_pasteAction->setEnabled(available && !m_host->tableReadonly()
                              && m_host->pasteAccount() == m_host->tableAccount());
}

void FileTableView::updateActionsForOne(const LumvDirent &dirent)
{
    const Account &account = m_host->tableAccount();
    const bool writable = !dirent.readonly;
    // Every state that updateActionsForSeveral may have changed is set back here, text and
    // visibility included.
    m_saveAsAction->setText(tr("&Save As..."));
    m_saveAsAction->setVisible(true);
    m_renameAction->setVisible(true);
    m_shareAction->setVisible(true);
    m_shareLumivarAction->setVisible(true);
    m_cancelDownloadAction->setVisible(false);
    m_removeAction->setEnabled(writable);
    m_renameAction->setEnabled(writable);
    m_moveAction->setEnabled(writable && !m_host->tableReadonly());
    m_copyAction->setEnabled(true);

    if (dirent.isDir()) {
        m_lockAction->setVisible(false);
        m_saveAsAction->setEnabled(false);
        m_syncSubdirectoryAction->setVisible(true);
        m_shareToUserAction->setVisible(true);
        m_shareToGroupAction->setVisible(true);
        m_uploadLinkAction->setVisible(true);
    } else {
        const bool lockable = account.isProAtLeast(4, 2, 0);
        if (dirent.locked_by_me) {
            // A read-only file stays refused: unlocking it would do nothing.
            m_lockAction->setText(tr("Un&lock"));
            m_lockAction->setVisible(true);
            m_lockAction->setEnabled(lockable && writable);
        } else if (dirent.is_locked || dirent.readonly) {
            m_lockAction->setVisible(false);
            m_removeAction->setEnabled(false);
            m_renameAction->setEnabled(false);
            m_moveAction->setEnabled(false);
        } else {
            m_lockAction->setText(tr("&Lock"));
            m_lockAction->setVisible(true);
            m_lockAction->setEnabled(lockable);
        }
        m_saveAsAction->setEnabled(true);
        m_syncSubdirectoryAction->setVisible(false);
        m_shareToUserAction->setVisible(false);
        m_shareToGroupAction->setVisible(false);
        m_uploadLinkAction->setVisible(false);
        // A running download shows Cancel in place of Save As.
        if (isDownloading(dirent)) {
            m_cancelDownloadAction->setVisible(true);
            m_saveAsAction->setVisible(false);
        }
    }
    // Sharing to a user or group needs a pro server and a repository owned by this user; this
    // overrides the folder branch.
    if (!account.serverInfo.proEdition || m_host->tableRepo().owner != account.username) {
        m_shareToUserAction->setVisible(false);
        m_shareToGroupAction->setVisible(false);
    }
}

void FileTableView::updateActionsForSeveral(const QList<LumvDirent> &dirents)
{
    bool anyFolder = false, anyReadonly = false;
    for (const LumvDirent &dirent : dirents) {
        anyFolder = anyFolder || dirent.isDir();
        anyReadonly = anyReadonly || dirent.readonly;
    }
    // Nothing selected leaves Save As To visible but disabled, along with copy, delete and cut.
    // With two files, one read-only, delete and cut are refused while copy and Save As To stay
    // enabled.
    const bool some = !dirents.isEmpty();
    m_saveAsAction->setText(tr("&Save As To..."));
    m_saveAsAction->setVisible(true);
    m_saveAsAction->setEnabled(some && !anyFolder);
    for (QAction *action : {m_lockAction, m_renameAction, m_shareAction, m_uploadLinkAction,
                            m_shareLumivarAction, m_shareToUserAction, m_shareToGroupAction,
                            m_cancelDownloadAction, m_syncSubdirectoryAction})
        action->setVisible(false);
    m_removeAction->setEnabled(some && !anyReadonly);
    m_moveAction->setEnabled(some && !anyReadonly && !m_host->tableReadonly());
    m_copyAction->setEnabled(some);
}

// The shortcuts act on the selection: their states follow it.
void FileTableView::updateActionsForSelection()
{
    // While a menu for one row is open, its states describe that row; selection changes must not
    // overwrite them.
    if (m_contextDirent)
        return;
    const QList<LumvDirent> selected = selectedDirents();
    if (selected.size() == 1)
        updateActionsForOne(selected.first());
    else
        updateActionsForSeveral(selected);
    // The cached copy's actions are offered only by the menu for one row, so their shortcuts do
    // nothing.
    m_retryUploadAction->setVisible(false);
    m_deleteLocalVersionAction->setVisible(false);
    m_localVersionSaveAsAction->setVisible(false);
    m_openCacheFolderAction->setEnabled(false);
    updatePasteAction();
}

QMenu *FileTableView::prepareContextMenu(const QPoint &pos)
{
    // Starts from the state without a menu row, so nothing from an earlier menu lingers.
    m_contextDirent.reset();
    m_retryUploadAction->setVisible(false);
    m_deleteLocalVersionAction->setVisible(false);
    m_localVersionSaveAsAction->setVisible(false);
    m_openCacheFolderAction->setEnabled(false);
    updatePasteAction();

    const QModelIndex index = indexAt(pos);
    if (!index.isValid())
        return m_host->pasteAvailable() ? m_pasteOnlyMenu : nullptr;
    const LumvDirent *dirent = direntOfProxyRow(index.row());
    if (!dirent)
        return nullptr;

    const QModelIndexList selected = selectionModel()->selectedRows();
    bool clickedIsSelected = false;
    for (const QModelIndex &row : selected)
        clickedIsSelected = clickedIsSelected || row.row() == index.row();
    // A right-click on one of several selected rows acts on the whole selection; no copy is made,
    // so the slots read the selection.
    if (clickedIsSelected && selected.size() > 1) {
        updateActionsForSeveral(selectedDirents());
        return m_contextMenu;
    }

    // Any other row, selected or not, becomes the menu's single target, whatever the selection.
    m_contextDirent = std::make_unique<LumvDirent>(*dirent);
    updateActionsForOne(*m_contextDirent);
    const QVariant cacheStatus = index.siblingAtColumn(0).data(FileCacheStatusRole);
    // Status 2 (out of step) offers retrying the upload, deleting or saving the local version.
    if (cacheStatus.isValid() && cacheStatus.toInt() == 2) {
        m_retryUploadAction->setVisible(true);
        m_deleteLocalVersionAction->setVisible(true);
        m_localVersionSaveAsAction->setVisible(true);
    }
    const QFileInfo cached(DataManager::getLocalCacheFilePath(
            m_host->tableRepo().id, pathJoin(m_host->tablePath(), m_contextDirent->name)));
    // Enabled only when the cache path exists as the same kind: a directory for a folder, a
    // regular file for a file.
    m_openCacheFolderAction->setEnabled(m_contextDirent->isDir() ? cached.isDir()
                                                                 : cached.isFile());
    return m_contextMenu;
}

QSize FileTableView::sizeHint() const
{
    // Qt's natural size of a scroll area ignores its contents (256 wide):
    // the window would open with its columns cut off.
    const QHeaderView *header = horizontalHeader();
    int last = -1;
    int columns = 0;
    for (int i = 0; i < header->count(); ++i) {
        if (header->isSectionHidden(i))
            continue;
        columns += header->sectionSize(i);
        last = i;
    }
    // A stretched last section counts at its default width, so the hint does not grow with the
    // view's current width.
    if (last >= 0 && header->stretchLastSection())
        columns += header->defaultSectionSize() - header->sectionSize(last);
    QSize hint = QTableView::sizeHint();
    // Adds the frame on both sides and the width of a vertical scroll bar.
    hint.setWidth(qMax(hint.width(),
                       columns + 2 * frameWidth()
                               + style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this)));
    return hint;
}

void FileTableView::finishContextMenu()
{
    // Back to the selection's states, which the shortcuts need.
    m_contextDirent.reset();
    updateActionsForSelection();
}

void FileTableView::contextMenuEvent(QContextMenuEvent *event)
{
    QMenu *menu = prepareContextMenu(event->pos());
    if (menu)
        menu->exec(viewport()->mapToGlobal(event->pos()));
    // Runs whether or not a menu was shown.
    finishContextMenu();
}

void FileTableView::closeMenus()
{
    m_contextMenu->close();
    m_pasteOnlyMenu->close();
}

bool FileTableView::event(QEvent *event)
{
    // The paste clipboard is shared by every window: one copied or cut in
    // another window can be pasted here by its shortcut, as from the menu.
    if (event->type() == QEvent::WindowActivate && !m_contextDirent)
        updatePasteAction();
    return QTableView::event(event);
}

void FileTableView::keyPressEvent(QKeyEvent *event)
{
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
        && currentIndex().isValid() && state() != EditingState) {
        onItemDoubleClicked(currentIndex());
        return;
    }
    QTableView::keyPressEvent(event);
}

// Slots

void FileTableView::onAboutToReset()
{
    // The copy would describe a row no longer listed; clearing it makes the slots fall back to the
    // selection.
    m_contextDirent.reset();
}

void FileTableView::onItemDoubleClicked(const QModelIndex &index)
{
    if (const LumvDirent *dirent = direntOfProxyRow(index.row())) {
        // Copied before emitting, since a receiver may change the model and leave the model's
        // pointer dangling.
        const LumvDirent copy = *dirent;
        emit direntClicked(copy);
    }
}

// The cached copy's actions act on the row the menu showed them for.
void FileTableView::onRetryUploadCachedFile()
{
    if (const LumvDirent *dirent = target()) {
        const LumvDirent copy = *dirent;
        m_host->retryUploadCachedFile(copy);
    }
}

void FileTableView::onDeleteLocalVersion()
{
    if (const LumvDirent *dirent = target()) {
        const LumvDirent copy = *dirent;
        emit deleteLocalVersion(copy);
    }
}

void FileTableView::onLocalVersionSaveAs()
{
    if (const LumvDirent *dirent = target()) {
        const LumvDirent copy = *dirent;
        emit localVersionSaveAs(copy);
    }
}

void FileTableView::onSaveAs()
{
    const QList<LumvDirent> dirents
            = m_contextDirent ? QList<LumvDirent>{*m_contextDirent} : selectedDirents();
    if (!dirents.isEmpty())
        emit direntSaveAs(keepForSignal(dirents));
}

void FileTableView::onLock()
{
    const LumvDirent *dirent = target();
    // A shortcut may reach here for a folder or a read-only file; both are refused.
    if (!dirent || dirent->isDir() || dirent->readonly)
        return;
    const LumvDirent copy = *dirent;
    emit direntLock(copy);
}

void FileTableView::onRename()
{
    const LumvDirent *dirent = target();
    if (!dirent || dirent->readonly)
        return;
    const LumvDirent copy = *dirent;
    emit direntRename(copy);
}

void FileTableView::onRemove()
{
    if (m_contextDirent) {
        if (m_contextDirent->readonly) {
            showInformationBox(tr("Unable to remove readonly files"), this);
            return;
        }
        const LumvDirent copy = *m_contextDirent;
        emit direntRemove(copy);
        return;
    }
    const QList<LumvDirent> dirents = selectedDirents();
    // One read-only entry refuses the whole removal; nothing is emitted.
    for (const LumvDirent &dirent : dirents) {
        if (dirent.readonly) {
            showInformationBox(tr("Unable to remove readonly files"), this);
            return;
        }
    }
    if (!dirents.isEmpty())
        emit direntRemove(keepForSignal(dirents));
}

void FileTableView::onShare()
{
    const LumvDirent *dirent = target();
    // Through the selection, folders are refused; the menu for one row allows them.
    if (!dirent || (!m_contextDirent && dirent->isDir()))
        return;
    const LumvDirent copy = *dirent;
    emit direntShare(copy);
}

void FileTableView::onGenUploadLink()
{
    const LumvDirent *dirent = target();
    // The reverse of sharing: through the selection, only a folder passes; the menu for one row
    // allows any entry.
    if (!dirent || (!m_contextDirent && !dirent->isDir()))
        return;
    const LumvDirent copy = *dirent;
    emit direntUploadLink(copy);
}

void FileTableView::shareToUserOrGroup(bool toGroup)
{
    const LumvDirent *dirent = target();
    if (!dirent || (!m_contextDirent && !dirent->isDir()))
        return;
    const LumvDirent copy = *dirent;
    emit direntShareToUserOrGroup(copy, toGroup);
}

void FileTableView::onShareToUser()
{
    shareToUserOrGroup(false);
}

void FileTableView::onShareToGroup()
{
    shareToUserOrGroup(true);
}

void FileTableView::onShareLumivar()
{
    const LumvDirent *dirent = target();
    if (!dirent || (!m_contextDirent && dirent->isDir()))
        return;
    const LumvDirent copy = *dirent;
    emit direntShareLumivar(copy);
}

QMap<QString, int> FileTableView::pasteEntries() const
{
    QMap<QString, int> entries;
    const QList<LumvDirent> dirents
            = m_contextDirent ? QList<LumvDirent>{*m_contextDirent} : selectedDirents();
    for (const LumvDirent &dirent : dirents)
        entries.insert(dirent.name, dirent.isDir() ? 1 : 0);
    return entries;
}

void FileTableView::onCopy()
{
    const QMap<QString, int> entries = pasteEntries();
    if (!entries.isEmpty())
        m_host->rememberForPaste(true, entries);
    // Ctrl+V follows at once, without a menu opened in between.
    updatePasteAction();
}

void FileTableView::onMove()
{
    const QList<LumvDirent> dirents
            = m_contextDirent ? QList<LumvDirent>{*m_contextDirent} : selectedDirents();
    // One read-only entry refuses the whole cut, and nothing is remembered.
    for (const LumvDirent &dirent : dirents) {
        if (dirent.readonly) {
            showInformationBox(tr("Unable to cut readonly files"), this);
            return;
        }
    }
    const QMap<QString, int> entries = pasteEntries();
    if (!entries.isEmpty())
        m_host->rememberForPaste(false, entries);
    updatePasteAction();
}

void FileTableView::onCancelDownload()
{
    const QList<LumvDirent> dirents
            = m_contextDirent ? QList<LumvDirent>{*m_contextDirent} : selectedDirents();
    // One signal per entry, whether or not that entry is downloading.
    for (const LumvDirent &dirent : dirents)
        emit cancelDownload(dirent);
}

void FileTableView::onSyncSubdirectory()
{
    // Only from the menu for a folder; through the selection this does nothing.
    if (m_contextDirent && m_contextDirent->isDir()) {
        const QString name = m_contextDirent->name;
        emit syncSubdirectory(name);
    }
}

void FileTableView::onOpenLocalCacheFolder()
{
    // Acts on the shown folder, not on the chosen row.
    m_host->openLocalCacheFolder();
}
