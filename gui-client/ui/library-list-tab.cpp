/*
 * Stacks two pages: the library tree and the signed-out view. The tree shows RepoService's list
 * through RepoTreeModel and a sorting filter proxy. refresh() picks the page from the current
 * account and, when signed in, asks the service for the list. The service's refreshSuccess then
 * reloads the model, sorts it and expands it. startRefresh and stopRefresh only pass through to
 * the service.
 */
#include "library-list-tab.h"

#include "account-manager.h"
#include "logout-view.h"
#include "repo-filter-proxy-model.h"
#include "repo-item-delegate.h"
#include "repo-row-sources.h"
#include "repo-service.h"
#include "repo-tree-daemon.h"
#include "repo-tree-model.h"

#include <QStackedWidget>
#include <QTreeView>

LibraryListTab::LibraryListTab(AccountManager *accounts, RepoService *repos,
                               SettingsManager *settings, RepoTreeDaemon *daemon,
                               RepoRowSources *rows, QWidget *parent)
    : TabView(parent), m_accounts(accounts), m_repos(repos), m_tree(new QTreeView)
{
    // Without one, the tab makes its own daemon adapter as its child.
    if (!daemon)
        daemon = new RepoTreeDaemon(this);
    // The default row sources live in m_ownRows; the delegate only gets the pointer.
    if (!rows) {
        m_ownRows = std::make_unique<RepoRowSources>();
        rows = m_ownRows.get();
    }
    m_model = new RepoTreeModel(daemon, accounts, this);
    m_model->setTreeView(m_tree);
    m_proxy = new RepoFilterProxyModel(settings, this);
    m_proxy->setSourceModel(m_model);
    // With dynamic sorting, the proxy re-sorts and re-filters as the model's rows change.
    m_proxy->setDynamicSortFilter(true);
    m_tree->setModel(m_proxy);
    m_tree->setItemDelegate(new RepoItemDelegate(m_tree, rows));
    m_tree->setAccessibleName(tr("Libraries"));
    m_tree->setFrameShape(QFrame::NoFrame);
    m_tree->setHeaderHidden(true);
    // A flat list: no root decoration or indentation. Mouse tracking gives the delegate hover
    // moves with no button pressed.
    m_tree->setRootIsDecorated(false);
    m_tree->setIndentation(0);
    m_tree->setMouseTracking(true);

    // The Page values are the stack indexes, so the list must go in at 0 and the logout view at 1.
    mStack->insertWidget(ListPage, m_tree);
    auto *logout = new LogoutView;
    logout->setTabStyle();
    mStack->insertWidget(LogoutPage, logout);
    connect(m_repos, &RepoService::refreshSuccess, this, &LibraryListTab::onReposRefreshed);
}

LibraryListTab::~LibraryListTab() = default;

void LibraryListTab::refresh()
{
    if (!m_accounts->currentAccount().isValid()) {
        // The model is emptied so that the last account's libraries do not linger behind the
        // logout page.
        m_model->setRepos({});
        mStack->setCurrentIndex(LogoutPage);
        return;
    }
    mStack->setCurrentIndex(ListPage);
    m_repos->refresh(true);
}

void LibraryListTab::startRefresh()
{
    m_repos->start();
}

void LibraryListTab::stopRefresh()
{
    m_repos->stop();
}

void LibraryListTab::onReposRefreshed(const std::vector<ServerRepo> &repos)
{
    m_model->setRepos(repos);
    // Each new list is sorted by column 0, and every category is expanded again.
    m_proxy->sort(0, Qt::AscendingOrder);
    m_tree->expandAll();
}
