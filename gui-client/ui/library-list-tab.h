/*
 * LibraryListTab: the Libraries tab until its search bar, menus and pages
 * come: the current account's server libraries in the library tree
 * (RepoTreeModel through RepoFilterProxyModel, painted by
 * RepoItemDelegate, every category expanded), or the signed-out page
 * (LogoutView).
 *
 * While the tab is shown it keeps the repository service's periodic
 * refresh of the server list running (start/stop); refresh() asks for the
 * list now. The tree asks the daemon through the RepoTreeDaemon handed in
 * and its rows read the RepoRowSources (null: the do-nothing defaults).
 * GUI thread.
 */
#ifndef TV_CLIENT_LIBRARY_LIST_TAB_H
#define TV_CLIENT_LIBRARY_LIST_TAB_H

#include "server-repo.h"
#include "tab-view.h"

#include <memory>
#include <vector>

class AccountManager;
class QTreeView;
class RepoFilterProxyModel;
class RepoRowSources;
class RepoService;
class RepoTreeDaemon;
class RepoTreeModel;
class SettingsManager;

class LibraryListTab : public TabView
{
    Q_OBJECT

public:
    // Each must outlive the tab; `settings` gives the sort order.
    LibraryListTab(AccountManager *accounts, RepoService *repos, SettingsManager *settings,
                   RepoTreeDaemon *daemon = nullptr, RepoRowSources *rows = nullptr,
                   QWidget *parent = nullptr);
    ~LibraryListTab() override;

    void refresh() override;
    void startRefresh() override;
    void stopRefresh() override;

    QTreeView *tree() const { return m_tree; }
    RepoTreeModel *model() const { return m_model; }

private slots:
    void onReposRefreshed(const std::vector<ServerRepo> &repos);

private:
    enum Page { ListPage = 0, LogoutPage = 1 };

    AccountManager *m_accounts;
    RepoService *m_repos;
    // The defaults, when none were handed in.
    std::unique_ptr<RepoRowSources> m_ownRows;
    QTreeView *m_tree;
    RepoTreeModel *m_model;
    RepoFilterProxyModel *m_proxy;
};

#endif
