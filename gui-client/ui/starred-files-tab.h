/*
 * StarredFilesTab: the "Starred" page of the main window: the files,
 * folders and libraries the current account starred on the server, newest
 * first (StarredFilesListView). Servers from 7.0.0 are asked for starred
 * items of every kind, older ones for starred files.
 *
 *     auto *tab = new StarredFilesTab(accounts, &repos);  // refreshes at once
 *     tab->refresh();                    // the account row's refresh, account changes
 *
 * While the tab is shown it refreshes every 300000 ms (showing it does not
 * refresh at once); hidden, never. Every refresh passes through the
 * spinner. One refresh is out at a time: a refresh while one is out is
 * dropped, unless the current account changed meanwhile, in which case
 * the old one is dropped instead. An answer for an account that is no
 * longer current is never shown: the tab refreshes for the account now
 * current.
 *
 * Pages of its stack: 0 the spinner, 1 the failure text with a "retry"
 * link (after a failure while the spinner showed), 2 "You have no starred
 * files yet.", 3 the signed-out page, 4 the list. GUI thread.
 */
#ifndef TV_CLIENT_STARRED_FILES_TAB_H
#define TV_CLIENT_STARRED_FILES_TAB_H

#include "account.h"
#include "api-error.h"
#include "starred-search-requests.h"
#include "tab-view.h"

#include <QPointer>

#include <vector>

class AccountManager;
class QLabel;
class QTimer;
class RepoService;
class StarredFilesListModel;
class StarredFilesListView;

class StarredFilesTab : public TabView
{
    Q_OBJECT

public:
    enum Page { LoadingPage = 0, FailedPage = 1, EmptyPage = 2, LogoutPage = 3, FilesPage = 4 };

    static constexpr int kRefreshIntervalMs = 300000;

    // `accounts` gives the current account, `repos` opens items; both must
    // outlive the tab.
    StarredFilesTab(AccountManager *accounts, RepoService *repos, QWidget *parent = nullptr);

    void startRefresh() override;
    void stopRefresh() override;

    int currentPage() const;
    bool isRefreshing() const { return m_inProgress; }
    StarredFilesListView *listView() const { return m_listView; }
    StarredFilesListModel *listModel() const { return m_model; }
    QLabel *failureLabel() const { return m_failureLabel; }
    QTimer *refreshTimer() const { return m_timer; }

public slots:
    void refresh() override;
    void refreshStarredFiles(const std::vector<StarredItem> &files);
    void refreshStarredFilesFailed(const ApiError &error);

private:
    void releaseRequest();
    // True when the answer is for the account still current; otherwise it
    // is dropped and the tab refreshes for the current one.
    bool acceptAnswer();

    AccountManager *m_accounts;
    StarredFilesListView *m_listView;
    StarredFilesListModel *m_model;
    QLabel *m_failureLabel = nullptr;
    QTimer *m_timer;
    bool m_inProgress = false;
    QPointer<StarredItemsRequest> m_request;
    Account m_requestAccount;
};

#endif
