#include "library-list-tab.h"

#include "account-manager.h"
#include "logout-view.h"
#include "repo-service.h"

#include <QListWidget>
#include <QStackedWidget>

LibraryListTab::LibraryListTab(AccountManager *accounts, RepoService *repos, QWidget *parent)
    : TabView(parent), m_accounts(accounts), m_repos(repos), m_list(new QListWidget)
{
    m_list->setAccessibleName(tr("Libraries"));
    m_list->setFrameShape(QFrame::NoFrame);
    mStack->insertWidget(ListPage, m_list);
    auto *logout = new LogoutView;
    logout->setTabStyle();
    mStack->insertWidget(LogoutPage, logout);
    connect(m_repos, &RepoService::refreshSuccess, this, &LibraryListTab::onReposRefreshed);
}

void LibraryListTab::refresh()
{
    if (!m_accounts->currentAccount().isValid()) {
        m_list->clear();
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
    const std::vector<DaemonRepo> &local = m_repos->localRepos();
    m_list->clear();
    for (const ServerRepo &repo : repos) {
        QString line = repo.name;
        for (const DaemonRepo &synced : local) {
            if (synced.id == repo.id)
                line = tr("%1 (synced in %2)").arg(repo.name, synced.worktree);
        }
        m_list->addItem(new QListWidgetItem(repo.getIcon(), line));
    }
}
