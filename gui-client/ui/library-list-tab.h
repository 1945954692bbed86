/*
 * LibraryListTab: the Libraries tab until the library tree comes: the
 * current account's server libraries as a plain list (a library synced
 * here shows its local folder), or the signed-out page (LogoutView).
 *
 * While the tab is shown it keeps the repository service's periodic
 * refresh of the server list running (start/stop); refresh() asks for the
 * list now. Both collaborators must outlive the tab. GUI thread.
 */
#ifndef TV_CLIENT_LIBRARY_LIST_TAB_H
#define TV_CLIENT_LIBRARY_LIST_TAB_H

#include "server-repo.h"
#include "tab-view.h"

#include <vector>

class AccountManager;
class QListWidget;
class RepoService;

class LibraryListTab : public TabView
{
    Q_OBJECT

public:
    LibraryListTab(AccountManager *accounts, RepoService *repos, QWidget *parent = nullptr);

    void refresh() override;
    void startRefresh() override;
    void stopRefresh() override;

    QListWidget *list() const { return m_list; }

private slots:
    void onReposRefreshed(const std::vector<ServerRepo> &repos);

private:
    enum Page { ListPage = 0, LogoutPage = 1 };

    AccountManager *m_accounts;
    RepoService *m_repos;
    QListWidget *m_list;
};

#endif
