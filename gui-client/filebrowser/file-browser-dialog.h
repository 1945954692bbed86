/*
 * FileBrowserDialog: the cloud file browser's window on one library of one
 * account. The user moves through the library's folders (a path bar, Back,
 * Forward, Home), sees each folder's entries, searches the library, and
 * opens files: from the library's synced folder on this computer, else
 * from the file cache, else by downloading them into the cache.
 *
 *     FileBrowserCollaborators with;
 *     with.dataManager = dataManager;        // listings, downloads, passwords
 *     with.accounts = accountStore;          // whether the account is signed in
 *     with.daemon = timedDaemonAccess;       // where the library is synced
 *     auto *window = new FileBrowserDialog(account, repo, "/docs/", with);
 *     window->setAttribute(Qt::WA_DeleteOnClose);
 *     connect(window, &FileBrowserDialog::aboutToClose, ...);
 *     window->show();                        // the first listing follows
 *
 * A folder's listing comes from the data manager's cache while it is fresh
 * (no request, no loading page), else from the server; an answer is shown
 * only when it is for this window's account, library and the folder shown
 * now, so a late answer for a folder the user has left changes nothing. A
 * listing refused with HTTP 401 shows the signed-out page, any other
 * failure the page with the "retry" link. An encrypted library asks for its
 * password (SetRepoPasswordDialog, through runModal) before its first
 * listing; cancelling closes the window.
 *
 * Search asks the server 300 ms after the last change of the search field,
 * from 3 characters on; only the answer of the latest search is shown.
 *
 * The folder is shown by a FileTableView over a FileTableModel (the
 * window is their FileTableHost), the hits of a search by a
 * FileBrowserSearchView over a FileBrowserSearchModel. The footer counts
 * the rows of the table or the hits shown, and says nothing under the
 * other pages (loading, failure, signed out).
 *
 * What it reports upwards: `aboutToClose` (once, whichever way the window
 * closes), `watchCachedFileRequested` when a cached copy was opened (its
 * edits are to go back to the server), `unwatchRequested` before a copy is
 * downloaded again, `cachedFileUploadRetryRequested` when the user asks to
 * upload a cached copy again, and `uploadRequested` for files dropped on
 * the window (a folder alone; files of the first file's folder together,
 * others skipped). Boxes go through shell/message-boxes.h. GUI thread.
 */
#ifndef TV_CLIENT_FILE_BROWSER_DIALOG_H
#define TV_CLIENT_FILE_BROWSER_DIALOG_H

#include "account.h"
#include "api-error.h"
#include "file-table-host.h"
#include "lumv-dirent.h"
#include "server-repo.h"
#include "starred-search-requests.h"

#include <QDialog>
#include <QList>
#include <QMap>
#include <QPointer>
#include <QStack>
#include <QStringList>

#include <functional>
#include <vector>

class AccountManager;
class DaemonAccess;
class DataManager;
class DataManagerNotify;
class FileBrowserSearchModel;
class FileBrowserSearchView;
class FileDownloadTask;
class FileNetworkTask;
class FileTableModel;
class FileTableView;
class LogoutView;
class LumivarApiRequest;
class QAction;
class QButtonGroup;
class QLabel;
class QLineEdit;
class QMenu;
class QStackedWidget;
class QTimer;
class QToolBar;
class QToolButton;
class ThumbnailService;
class TransferManager;

struct FileBrowserCollaborators
{
    DataManager *dataManager = nullptr;
    // Null: the window's own copy of the account decides.
    AccountManager *accounts = nullptr;
    // Where the library is synced on this computer; null: nowhere.
    DaemonAccess *daemon = nullptr;
    // Null: TransferManager::instance().
    TransferManager *transfers = nullptr;
    // Opens a local file with the desktop's application; empty: the
    // desktop's URL handler.
    std::function<bool(const QString &localPath)> openLocalFile;
    // The state of the files' cached copies; null: none shown.
    FileCacheStatusSource *cacheStatus = nullptr;
    // Null: ThumbnailService::instance().
    ThumbnailService *thumbnails = nullptr;
};

class FileBrowserDialog : public QDialog, public FileTableHost
{
    Q_OBJECT

public:
    // The pages of the window, in the order of its page stack.
    enum Page { LoadingPage = 0, TablePage, FailedPage, LogoutPage, SearchPage };

    FileBrowserDialog(const Account &account, const ServerRepo &repo, const QString &path,
                      const FileBrowserCollaborators &with, QWidget *parent = nullptr);
    ~FileBrowserDialog() override;

    const Account &account() const { return m_account; }
    const ServerRepo &repo() const { return m_repo; }
    const QString &currentPath() const { return m_currentPath; }
    bool currentReadonly() const { return m_currentReadonly; }
    Page currentPage() const;
    FileTableModel *tableModel() const { return m_tableModel; }
    FileTableView *tableView() const { return m_tableView; }
    FileBrowserSearchModel *searchModel() const { return m_searchModel; }
    FileBrowserSearchView *searchView() const { return m_searchView; }
    QLineEdit *searchBar() const { return m_searchBar; }
    QString detailsText() const;

    // Shows `path` (a folder of the library, beginning with "/").
    void enterPath(const QString &path);
    // Lists the shown folder from the server, whatever the cache holds.
    void forceRefresh();
    void fetchDirents(bool force);
    void updateDetailsLabel();
    // Downloads a file into the cache and opens it when done.
    void downloadFile(const QString &path, bool isLocked);
    // Local files and folders to upload into the shown folder.
    void uploadMultipleFiles(const QStringList &localPaths, bool overwrite);
    // After a failed transfer of an encrypted library: true when the
    // failure was for want of the password and is handled (the password
    // was given and the transfer started again, or a prompt is open).
    bool handleRepoPasswordRequired(FileNetworkTask *task, bool isLocked);
    // The cache folder of the shown folder, made and opened.
    void openCacheFolder();

    // The entries copied or cut for a paste, shared by every window.
    void setFilesToBePasted(bool isCopy, const QMap<QString, int> &entries);
    static bool hasFilesToBePasted();

    static bool pasteIsCopy() { return s_pasteIsCopy; }
    static const QString &pasteSourceDir() { return s_pasteSourceDir; }
    static const QMap<QString, int> &pasteFileNames() { return s_pasteFileNames; }
    static const QString &pasteSourceRepoId() { return s_pasteSourceRepoId; }
    static const Account &pasteSourceAccount() { return s_pasteSourceAccount; }

    void done(int result) override;

    // FileTableHost
    const Account &tableAccount() const override { return m_account; }
    const ServerRepo &tableRepo() const override { return m_repo; }
    const QString &tablePath() const override { return m_currentPath; }
    bool tableReadonly() const override { return m_currentReadonly; }
    bool pasteAvailable() const override { return hasFilesToBePasted(); }
    Account pasteAccount() const override { return s_pasteSourceAccount; }
    void rememberForPaste(bool isCopy, const QMap<QString, int> &entries) override;
    void retryUploadCachedFile(const LumvDirent &dirent) override;
    void openLocalCacheFolder() override { openCacheFolder(); }

signals:
    // Emitted once when the window closes, before it goes.
    void aboutToClose();
    // Emitted when a cached copy was opened: its edits are to be uploaded.
    void watchCachedFileRequested(const Account &account, const QString &repoId,
                                  const QString &path);
    // Emitted before a cached copy at `localPath` is downloaded again.
    void unwatchRequested(const QString &localPath);
    // Emitted with local paths to upload together into `parentDir`.
    void uploadRequested(const QString &parentDir, const QStringList &localPaths, bool overwrite);
    // Emitted when the cached copy of `path` is to be uploaded again.
    void cachedFileUploadRetryRequested(const Account &account, const QString &repoId,
                                        const QString &path);

public slots:
    void init();
    void fetchDirents();
    void onRefresh();
    void goForward();
    void goBackward();
    void goHome();
    void onNavigatorClick(int id);
    void onDirentClicked(const LumvDirent &dirent);
    void doSearch(const QString &keyword);
    void doRealSearch();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private slots:
    void onDirentsListed(const QString &path, bool currentReadonly,
                         const QList<LumvDirent> &dirents);
    void onDirentsListFailed(const QString &path, const ApiError &error);
    void onShowFolderRequested(const QString &path);
    void onAccountInfoUpdated();
    void fixUploadButtonStyle(bool highlighted);

private:
    void onSearchSuccess(LumivarApiRequest *request, const std::vector<FileSearchResult> &results);
    void onSearchFailed(LumivarApiRequest *request, const ApiError &error);
    void onDownloadFinished(FileDownloadTask *task, bool success, bool isFileLocked);
    void createToolBars();
    void createStatusBar();
    void createPages();
    void jumpTo(const QString &path);
    // Back (from the backward history to the forward one) or Forward.
    void stepThroughHistory(QStack<QString> *from, QStack<QString> *to);
    void enterDir(const LumvDirent &dirent);
    void openFile(const LumvDirent &dirent);
    void openLocal(const QString &localPath);
    void rebuildNavigator();
    void showLoading();
    void showPage(Page page);
    void updateTable(const QList<LumvDirent> &dirents);
    void restoreWritePermissions(const QList<LumvDirent> &dirents);
    // The window's account is signed in (its record in the account store
    // has a token); a new token there is taken over.
    bool isSignedIn();
    // The password dialog; true when the user gave one the server took.
    bool askRepoPassword();
    bool handleDropEvent(QEvent *event);
    bool searchActive() const;
    // `path` names the folder shown, with or without its trailing "/".
    bool isCurrentFolder(const QString &path) const;
    TransferManager *transfers() const;

    Account m_account;
    ServerRepo m_repo;
    QString m_currentPath;
    QStringList m_currentLPath;
    bool m_currentReadonly;
    QStack<QString> m_forwardHistory;
    QStack<QString> m_backwardHistory;
    QPointer<LumivarApiRequest> m_searchRequest;
    QTimer *m_searchDelayTimer;
    bool m_passwordDialogOpen = false;
    // The shown folder's listing is on its way from the server.
    bool m_listingLoading = false;
    FileBrowserCollaborators m_with;
    DataManagerNotify *m_notify;

    QStackedWidget *m_stack;
    QLabel *m_loadingPage;
    FileTableModel *m_tableModel;
    FileTableView *m_tableView;
    QLabel *m_failedPage;
    LogoutView *m_logoutPage;
    FileBrowserSearchModel *m_searchModel;
    FileBrowserSearchView *m_searchView;
    QToolBar *m_toolbar;
    QToolBar *m_searchToolbar;
    QToolButton *m_backwardButton;
    QToolButton *m_forwardButton;
    QAction *m_goHomeAction;
    QButtonGroup *m_pathNavigator;
    QList<QAction *> m_navigatorActions;
    QLineEdit *m_searchBar;
    QWidget *m_statusBar;
    QToolButton *m_uploadButton;
    QMenu *m_uploadMenu;
    QLabel *m_detailsLabel;
    QToolButton *m_refreshButton;

    static bool s_pasteIsCopy;
    static QString s_pasteSourceDir;
    static QMap<QString, int> s_pasteFileNames;
    static QString s_pasteSourceRepoId;
    static Account s_pasteSourceAccount;
};

#endif
