#include "main-window.h"

#include "account-manager.h"
#include "repo-service.h"

#include <QLabel>
#include <QListWidget>
#include <QVBoxLayout>

MainWindow::MainWindow(QWidget *parent)
    : AppletMainWindow(parent), m_account(new QLabel), m_repos(new QListWidget)
{
    auto *central = new QWidget;
    auto *layout = new QVBoxLayout(central);
    layout->addWidget(m_account);
    layout->addWidget(m_repos);
    setCentralWidget(central);
    resize(420, 520);

    RepoService *service = RepoService::instance();
    connect(service, &RepoService::refreshSuccess, this, &MainWindow::onReposRefreshed);
    service->start();
    if (AccountManager *accounts = accountManager())
        connect(accounts, &AccountManager::accountsChanged, this, &MainWindow::onAccountsChanged);
    onAccountsChanged();
}

void MainWindow::onAccountsChanged()
{
    AccountManager *accounts = accountManager();
    const Account account = accounts ? accounts->currentAccount() : Account();
    m_repos->clear();
    if (!account.isValid()) {
        m_account->setText(tr("Not signed in"));
        return;
    }
    m_account->setText(tr("%1 on %2").arg(account.username, account.serverUrl.toString()));
    RepoService::instance()->refresh(true);
}

void MainWindow::onReposRefreshed(const std::vector<ServerRepo> &repos)
{
    const std::vector<DaemonRepo> &local = RepoService::instance()->localRepos();
    m_repos->clear();
    for (const ServerRepo &repo : repos) {
        QString line = repo.name;
        for (const DaemonRepo &synced : local)
            if (synced.id == repo.id)
                line = tr("%1 (synced in %2)").arg(repo.name, synced.worktree);
        m_repos->addItem(line);
    }
}
