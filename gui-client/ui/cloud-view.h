/*
 * CloudView: the main panel, the one widget inside the main window. From
 * top to bottom: a header (server logo, brand, minimise and close; only
 * when the window has no native frame), the account row (AccountView),
 * the tabs (Libraries, Starred, then Activities and Search on servers of
 * the professional edition, Search only with "file-search"), the drop
 * area that turns a local folder into a new library, and the footer with
 * the storage quota, the server status, the button that opens the download
 * tasks window and the transfer rates.
 *
 *     auto *panel = new CloudView(collaborators);
 *     connect(panel, &CloudView::closeRequested, window, &MainWindow::hideWindow);
 *
 * It follows the current account: on every change of the account store it
 * re-brands the header, decides the tabs, refreshes them and the quota.
 * While it is shown and the window is visible it follows the daemon
 * service's transfer rates, read once a second (never blocking): a daemon
 * that does not answer within the time limit makes the rates read "not
 * running". GUI thread.
 */
#ifndef TV_CLIENT_CLOUD_VIEW_H
#define TV_CLIENT_CLOUD_VIEW_H

#include "account.h"
#include "main-window-collaborators.h"

#include <QTimer>
#include <QUrl>
#include <QWidget>

class AccountView;
class ActivitiesTab;
class LumivarTabWidget;
class QFrame;
class QLabel;
class QMimeData;
class QProgressBar;
class QPushButton;
class QSizeGrip;
class QToolButton;
class ReposTab;
class SearchTab;
class StarredFilesTab;

class CloudView : public QWidget
{
    Q_OBJECT

public:
    explicit CloudView(const MainWindowCollaborators &collaborators, QWidget *parent = nullptr);

    // The quota bar for `account` (hidden without a valid account or quota).
    void updateStorageUsage(const Account &account);
    // Asks the daemon for the rates now (else once a second while the
    // panel is seen).
    void refreshTransferRate();
    // Starts making a library of the local folder, for the current account;
    // nothing without an account.
    void showCreateRepoDialog(const QString &path);
    // The footer's button that opens the download tasks window.
    QToolButton *downloadTasksButton() const { return m_downloadTasksBtn; }

    AccountView *accountView() const { return m_accountView; }
    LumivarTabWidget *tabWidget() const { return m_tabs; }
    // The pages by tab position: 0 Libraries, 1 Starred, 2 Activities,
    // 3 Search.
    QWidget *page(int index) const;

signals:
    // Emitted when the header's close button was pressed.
    void closeRequested();
    // Emitted when the user asked for the settings dialog.
    void settingsRequested();

public slots:
    void showCloneTasksDialog();
    // Shows the rates the service read last.
    void refreshStatusBar();
    void showServerStatusDialog();
    void onRefreshClicked();
    void onSortOrderUpdated();
    void onMinimizeBtnClicked();
    void onCloseBtnClicked();
    void chooseFolderToSync();
    void onAccountChanged();
    void onTabChanged(int index);
    void refreshServerStatus();
    void onServerLogoFetched(const QUrl &url);
    void onAccountInfoUpdated(const Account &account);

protected:
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void buildForm();
    void setupLogoAndBrand();
    void updateTabs();
    void showDaemonNotRunning();
    void setDropBorder(const char *color);
    // The folder a drag carries when it is exactly one existing local
    // folder; empty otherwise.
    static QString droppedFolder(const QMimeData *data);

    MainWindowCollaborators m_collaborators;

    QWidget *m_header = nullptr;
    QLabel *m_logo = nullptr;
    QLabel *m_brand = nullptr;
    QPushButton *m_minimizeBtn = nullptr;
    QPushButton *m_closeBtn = nullptr;
    QWidget *m_dropArea = nullptr;
    QFrame *m_dropInner = nullptr;
    QPushButton *m_selectFolderBtn = nullptr;
    QLabel *m_dropFolderText = nullptr;
    QFrame *m_footer = nullptr;
    QProgressBar *m_storageUsage = nullptr;
    QToolButton *m_serverStatusBtn = nullptr;
    QToolButton *m_downloadTasksBtn = nullptr;
    QLabel *m_downloadRate = nullptr;
    QLabel *m_downloadRateArrow = nullptr;
    QLabel *m_uploadRate = nullptr;
    QLabel *m_uploadRateArrow = nullptr;

    AccountView *m_accountView = nullptr;
    LumivarTabWidget *m_tabs = nullptr;
    ReposTab *m_reposTab = nullptr;
    StarredFilesTab *m_starredTab = nullptr;
    ActivitiesTab *m_activitiesTab = nullptr;
    SearchTab *m_searchTab = nullptr;
    QSizeGrip *m_sizeGrip = nullptr;
};

#endif
