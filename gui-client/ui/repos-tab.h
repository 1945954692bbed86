/*
 * ReposTab: the Libraries tab: the current account's libraries as a tree
 * (RepoTreeView over RepoFilterProxyModel over RepoTreeModel, painted by
 * RepoItemDelegate) under a search bar that filters it, or one of three
 * other pages: loading, a failed first load with a retry link, signed out.
 *
 *     auto *tab = new ReposTab(collaborators);
 *     tabs->addTab(tab, ...);
 *     tab->refresh();                 // each account change: a forced reload
 *     connect(tab->treeView(), &RepoTreeView::downloadRepoRequested, ...);
 *
 * refresh() shows the loading page and asks the repository service for
 * the list; any list that arrives (also from the service's own periodic
 * refresh) shows the tree with the search text applied; a failure shows
 * the failed page only while loading, so a list already shown stays.
 * While the tab is shown it keeps the service's periodic refresh running.
 * GUI thread.
 */
#ifndef TV_CLIENT_REPOS_TAB_H
#define TV_CLIENT_REPOS_TAB_H

#include "api-error.h"
#include "main-window-collaborators.h"
#include "server-repo.h"
#include "tab-view.h"

#include <memory>
#include <vector>

class QLabel;
class RepoFilterProxyModel;
class RepoRowSources;
class RepoTreeModel;
class RepoTreeView;
class SearchBar;

class ReposTab : public TabView
{
    Q_OBJECT

public:
    enum Page { LoadingPage = 0, FailedPage = 1, LogoutPage = 2, TreePage = 3 };

    // The collaborators must outlive the tab.
    explicit ReposTab(const MainWindowCollaborators &collaborators, QWidget *parent = nullptr);
    ~ReposTab() override;

    void startRefresh() override;
    void stopRefresh() override;

    int currentPage() const;
    RepoTreeView *treeView() const { return m_view; }
    RepoTreeModel *model() const { return m_model; }
    RepoFilterProxyModel *proxy() const { return m_proxy; }
    SearchBar *searchBar() const { return m_searchBar; }
    QLabel *failedText() const { return m_failedText; }

public slots:
    void refresh() override;
    void refreshRepos(const std::vector<ServerRepo> &repos);
    void refreshReposFailed(const ApiError &error);
    void onFilterTextChanged(const QString &text);

private:
    MainWindowCollaborators m_c;
    std::unique_ptr<RepoRowSources> m_ownRows;
    RepoTreeView *m_view;
    RepoTreeModel *m_model;
    RepoFilterProxyModel *m_proxy;
    SearchBar *m_searchBar;
    QLabel *m_failedText;
    bool m_firstListLogged = false;
};

#endif
