/*
 * SearchTab: the "Search" page of the main window: a search bar above the
 * hits of a search for the typed name in every library of the current
 * account, ten at a time with a "load more" row while the server has
 * more. A hit opens on a double click (or Enter): a folder as a folder, a
 * file from its synced folder or else from the server, all through the
 * repository service, which hands server files to the file browser's
 * opener.
 *
 *     auto *tab = new SearchTab(accounts, &repos);
 *     tab->reset();                      // the current account changed
 *
 * Typing waits for a pause: a search is sent once the text last changed
 * more than 300 ms ago (the timer looks every 300 ms), and only when the
 * text then has 3 or more characters; shorter text shows the idle page.
 * One search is out at a time: a newer one, hiding the tab or reset()
 * drops the older one's answer, and so does a change of the current
 * account (that answer is not shown; the search runs again for the
 * account now current). A search dropped because the tab was hidden (or
 * the window closed to the tray) goes out again when the tab is shown; a
 * further page dropped so is offered again by its "load more" row.
 *
 * Pages of its stack: 0 idle (a search picture), 1 the spinner, 2 the
 * failure text with a "retry" link, 3 the signed-out page, 4 the hits.
 * The timer runs while the tab is shown. GUI thread.
 */
#ifndef TV_CLIENT_SEARCH_TAB_H
#define TV_CLIENT_SEARCH_TAB_H

#include "account.h"
#include "api-error.h"
#include "starred-search-requests.h"
#include "tab-view.h"

#include <QElapsedTimer>
#include <QPointer>

#include <vector>

class AccountManager;
class LoadMoreButton;
class QLabel;
class QTimer;
class RepoService;
class SearchBar;
class SearchResultListModel;
class SearchResultListView;

class SearchTab : public TabView
{
    Q_OBJECT

public:
    enum Page { IdlePage = 0, LoadingPage = 1, FailedPage = 2, LogoutPage = 3, ResultsPage = 4 };

    // The shortest text that is searched for.
    static constexpr int kMinimumKeywordLength = 3;
    // How long the text must rest before it is searched for, and how often
    // the timer looks.
    static constexpr int kTypingPauseMs = 300;
    static constexpr int kHitsPerPage = 10;

    // `accounts` gives the current account, `repos` opens hits; both must
    // outlive the tab.
    SearchTab(AccountManager *accounts, RepoService *repos, QWidget *parent = nullptr);
    ~SearchTab() override;

    void startRefresh() override;
    void stopRefresh() override;
    // Stops the timer, drops the search out, empties the bar and shows the
    // idle page.
    void reset();

    int currentPage() const;
    SearchBar *searchBar() const { return m_searchBar; }
    SearchResultListView *listView() const { return m_listView; }
    SearchResultListModel *listModel() const { return m_model; }
    QLabel *failureLabel() const { return m_failureLabel; }
    QTimer *searchTimer() const { return m_timer; }
    // The load-more row's widget; null when no more pages follow.
    LoadMoreButton *loadMoreButton() const;

public slots:
    // Searches the bar's text again from its first page.
    void refresh() override;
    void doSearch(const QString &keyword);
    void doRealSearch(bool loadMore = false);
    void loadMoreSearchResults();
    void onDoubleClicked(const QModelIndex &index);
    void onSearchSuccess(const std::vector<FileSearchResult> &results, bool isLoadingMore,
                         bool hasMore);
    void onSearchFailed(const ApiError &error);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void releaseRequest();
    // A new "load more" button on the model's placeholder row.
    void placeLoadMoreButton();
    // True when the answering request is the one out and was made for the
    // account still current; otherwise the answer is dropped (and the text
    // searched again for the account now current).
    bool acceptAnswer();

    AccountManager *m_accounts;
    RepoService *m_repos;
    QWidget *m_idlePage;
    SearchBar *m_searchBar;
    SearchResultListView *m_listView;
    SearchResultListModel *m_model;
    QLabel *m_failureLabel = nullptr;
    QTimer *m_timer;
    QPointer<LoadMoreButton> m_loadMoreButton;
    QPointer<FileSearchRequest> m_request;
    // The request out asks for a further page.
    bool m_requestLoadsMore = false;
    Account m_requestAccount;
    // The keyword of the hits shown, which further pages continue.
    QString m_shownKeyword;
    QString m_requestKeyword;
    // m_clock's time of the last edit that left a text long enough to
    // search, plus 1; 0: no search waits.
    QElapsedTimer m_clock;
    qint64 m_lastEditTime = 0;
    int m_page = 1;
};

#endif
