/*
 * FileTableView: the table of a file browser window's folder and the
 * context menu of its entries.
 *
 *     auto *view = new FileTableView(window, window);   // the host, the parent
 *     view->setModel(model);                  // a FileTableModel; sorted by name
 *     connect(view, &FileTableView::direntClicked, window, ...);
 *     connect(window, &FileBrowserDialog::aboutToClose, view, &FileTableView::closeMenus);
 *
 * The view performs nothing itself: every menu item emits a signal for the
 * window or calls one of its FileTableHost operations. The items shown
 * follow the entry or entries under the mouse: their kind, lock, write
 * permission, cached copy and running download, the server's edition and
 * version and whether the library is encrypted. An item that would do
 * nothing for them (unlocking or renaming a read-only entry, cutting or
 * deleting one) is disabled, in the menu and for its shortcut alike: the
 * shortcuts act on the selection, and their states follow it.
 *
 * A menu opened on one row acts on that row (the context entry) even when
 * other rows are selected; shortcuts and the menu of several rows act on
 * the selection. The lists `direntSaveAs` and `direntRemove` carry point to
 * copies that the view keeps until it emits its next list, so a model reset
 * while the window asks the user does not pull them away. Enter opens the
 * current row as a double click does. GUI thread.
 */
#ifndef TV_CLIENT_FILE_TABLE_VIEW_H
#define TV_CLIENT_FILE_TABLE_VIEW_H

#include "lumv-dirent.h"

#include <QList>
#include <QTableView>

#include <memory>

class FileTableHost;
class FileTableModel;
class FileTableSortFilterProxyModel;
class QAction;
class QMenu;

class FileTableView : public QTableView
{
    Q_OBJECT

public:
    FileTableView(FileTableHost *host, QWidget *parent = nullptr);
    ~FileTableView() override;

    // Takes a FileTableModel (anything else is refused) behind a sorting proxy.
    void setModel(QAbstractItemModel *model) override;
    FileTableModel *sourceModel() const { return m_sourceModel; }
    FileTableSortFilterProxyModel *proxyModel() const { return m_proxyModel; }

    // The entry of the single selected row; null unless exactly one.
    const LumvDirent *selectedDirent() const;
    // The entries of the selected rows, in the selection's order.
    QList<LumvDirent> selectedDirents() const;
    // The menu entry opened on (one row's menu only); null otherwise.
    const LumvDirent *contextDirent() const { return m_contextDirent.get(); }

    // Sets the menu up for a click at `pos` (viewport coordinates) and
    // returns the menu to show there, or null for none. The one-row menu
    // keeps its row as the context entry until finishContextMenu.
    QMenu *prepareContextMenu(const QPoint &pos);
    void finishContextMenu();
    QMenu *contextMenu() const { return m_contextMenu; }
    QMenu *pasteOnlyMenu() const { return m_pasteOnlyMenu; }

    // Wide enough for every shown column at its width (the stretched last
    // one at the header's default width) beside a vertical scroll bar: a
    // window that takes its layout's natural size shows them all. The
    // height is the base class's.
    QSize sizeHint() const override;

signals:
    // Emitted when a row is opened (double click, Enter).
    void direntClicked(const LumvDirent &dirent);
    // Emitted to download entries to a place the user chooses.
    void direntSaveAs(const QList<const LumvDirent *> &dirents);
    // Emitted to delete, or save elsewhere, a file's cached copy.
    void deleteLocalVersion(const LumvDirent &dirent);
    void localVersionSaveAs(const LumvDirent &dirent);
    // Emitted to lock an unlocked file or unlock a locked one.
    void direntLock(const LumvDirent &dirent);
    void direntRename(const LumvDirent &dirent);
    void direntRemove(const LumvDirent &dirent);
    void direntRemove(const QList<const LumvDirent *> &dirents);
    // Emitted for a download link of the entry.
    void direntShare(const LumvDirent &dirent);
    // Emitted to share a folder with users (false) or groups (true).
    void direntShareToUserOrGroup(const LumvDirent &dirent, bool toGroup);
    // Emitted for the entry's internal link.
    void direntShareLumivar(const LumvDirent &dirent);
    // Emitted for an upload link into the folder.
    void direntUploadLink(const LumvDirent &dirent);
    // Emitted when a new version of the file is to be uploaded.
    void direntUpdate(const LumvDirent &dirent);
    // Emitted to paste the remembered entries into the shown folder.
    void direntPaste();
    void cancelDownload(const LumvDirent &dirent);
    // Emitted to make a library of the shown folder's sub-folder.
    void syncSubdirectory(const QString &folderName);

public slots:
    // Closes an open menu (the window is closing).
    void closeMenus();
    void onAboutToReset();
    void onItemDoubleClicked(const QModelIndex &index);
    void onRetryUploadCachedFile();
    void onDeleteLocalVersion();
    void onLocalVersionSaveAs();
    void onSaveAs();
    void onLock();
    void onRename();
    void onRemove();
    void onShare();
    void onGenUploadLink();
    void onShareToUser();
    void onShareToGroup();
    void onShareLumivar();
    void onCopy();
    void onMove();
    void onCancelDownload();
    void onSyncSubdirectory();
    void onOpenLocalCacheFolder();

protected:
    bool event(QEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void setupContextMenu();
    QAction *makeAction(const char *objectName, const QString &text, const QKeySequence &key,
                        void (FileTableView::*slot)());
    const LumvDirent *direntOfProxyRow(int row) const;
    // The context entry, else the selected entry.
    const LumvDirent *target() const;
    QList<const LumvDirent *> keepForSignal(const QList<LumvDirent> &dirents);
    void shareToUserOrGroup(bool toGroup);
    QMap<QString, int> pasteEntries() const;
    void updatePasteAction();
    void updateActionsForOne(const LumvDirent &dirent);
    void updateActionsForSeveral(const QList<LumvDirent> &dirents);
    void updateActionsForSelection();
    bool isDownloading(const LumvDirent &dirent) const;

    FileTableHost *m_host;
    FileTableModel *m_sourceModel = nullptr;
    FileTableSortFilterProxyModel *m_proxyModel = nullptr;
    std::unique_ptr<LumvDirent> m_contextDirent;
    QList<LumvDirent> m_signalled;
    QMenu *m_contextMenu;
    QMenu *m_pasteOnlyMenu;

    QAction *m_retryUploadAction;
    QAction *m_deleteLocalVersionAction;
    QAction *m_localVersionSaveAsAction;
    QAction *m_saveAsAction;
    QAction *m_lockAction;
    QAction *m_renameAction;
    QAction *m_removeAction;
    QAction *m_shareAction;
    QAction *m_uploadLinkAction;
    QAction *m_shareToUserAction;
    QAction *m_shareToGroupAction;
    QAction *m_shareLumivarAction;
    QAction *m_copyAction;
    QAction *m_moveAction;
    QAction *m_pasteAction;
    QAction *m_cancelDownloadAction;
    QAction *m_syncSubdirectoryAction;
    QAction *m_openCacheFolderAction;
};

#endif
