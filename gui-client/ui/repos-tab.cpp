/*
 * Builds the Libraries tab: a stack of loading, failed, signed-out and tree pages, with a
 * RepoTreeView showing a RepoFilterProxyModel that filters and sorts a RepoTreeModel. The
 * constructor wires the model's category and row-status signals to the view and the repository
 * service's success and failure signals to this tab, then starts the first load. refresh shows
 * either the loading page while the service reloads, or the signed-out page. Each list that
 * arrives fills the model, reapplies the search text and shows the tree.
 */
#include "repos-tab.h"

#include "account-manager.h"
#include "loading-view.h"
#include "logout-view.h"
#include "repo-filter-proxy-model.h"
#include "repo-item-delegate.h"
#include "repo-row-sources.h"
#include "repo-service.h"
#include "repo-tree-model.h"
#include "repo-tree-view.h"
#include "search-bar.h"

#include <QLabel>
#include <QStackedWidget>
#include <QVBoxLayout>

ReposTab::ReposTab(const MainWindowCollaborators &collaborators, QWidget *parent)
    : TabView(parent), m_c(collaborators)
{
    // Without row sources from the collaborators, the tab makes its own and owns them;
    // m_c.repoRows is set before the view and the delegate are built from m_c, so both get the
    // same non-null pointer.
    if (!m_c.repoRows) {
        m_ownRows = std::make_unique<RepoRowSources>();
        m_c.repoRows = m_ownRows.get();
    }
    m_view = new RepoTreeView(m_c, this);
    m_model = new RepoTreeModel(m_c.daemon, m_c.accounts, this);
    m_model->setTreeView(m_view);
    m_proxy = new RepoFilterProxyModel(m_c.settings, this);
    m_proxy->setSourceModel(m_model);
    m_proxy->setDynamicSortFilter(true);
    m_view->setModel(m_proxy);
    m_view->setItemDelegate(new RepoItemDelegate(m_view, m_c.repoRows));
    connect(m_model, &RepoTreeModel::categoriesRecreated, m_view,
            &RepoTreeView::restoreExpandedCategries);
    connect(m_model, &RepoTreeModel::repoStatusChanged, m_view, &RepoTreeView::onRepoStatusChanged);

    auto *loading = new LoadingView;
    loading->setTabStyle();
    auto *failed = new QWidget;
    auto *failedLayout = new QVBoxLayout(failed);
    m_failedText = new QLabel;
    m_failedText->setObjectName(QStringLiteral("loadingFailedText"));
    m_failedText->setAlignment(Qt::AlignCenter);
    // The retry link points at "#"; activating it calls refresh (linkActivated below), and
    // TextBrowserInteraction makes the link clickable and reachable by keyboard.
    m_failedText->setText(tr("Failed to get libraries information<br/>Please %1")
                                  .arg(QStringLiteral("<a style=\"color:#777\" href=\"#\">%1</a>")
                                               .arg(tr("retry"))));
    m_failedText->setTextInteractionFlags(Qt::TextBrowserInteraction);
    m_failedText->setAccessibleName(tr("Failed to get libraries information"));
    connect(m_failedText, &QLabel::linkActivated, this, &ReposTab::refresh);
    failedLayout->addWidget(m_failedText);
    auto *logout = new LogoutView(m_c.accounts);
    logout->setTabStyle();

    m_searchBar = new SearchBar;
    m_searchBar->setPlaceholderText(tr("Search libraries"));
    connect(m_searchBar, &QLineEdit::textChanged, this, &ReposTab::onFilterTextChanged);

    auto *box = static_cast<QVBoxLayout *>(layout());
    box->setSpacing(0);
    box->insertWidget(0, m_searchBar);
    // The pages are inserted in the order of the Page values 0 to 3, so each value is its page's
    // index for setCurrentIndex and currentPage.
    mStack->insertWidget(LoadingPage, loading);
    mStack->insertWidget(FailedPage, failed);
    mStack->insertWidget(LogoutPage, logout);
    mStack->insertWidget(TreePage, m_view);

    connect(m_c.repos, &RepoService::refreshSuccess, this, &ReposTab::refreshRepos);
    connect(m_c.repos, &RepoService::refreshFailed, this, &ReposTab::refreshReposFailed);
    refresh();
}

ReposTab::~ReposTab() = default;

int ReposTab::currentPage() const
{
    return mStack->currentIndex();
}

void ReposTab::refresh()
{
    AccountManager *accounts = m_c.accounts;
    if (accounts->hasAccount() && accounts->accounts().front().isValid()) {
        // If the bar held text, clear emits textChanged, so onFilterTextChanged runs with empty
        // text before the new list comes.
        m_searchBar->clear();
        m_searchBar->hide();
        mStack->setCurrentIndex(LoadingPage);
        m_c.repos->refresh(true);
        return;
    }
    // Nothing to search while signed out.
    m_searchBar->hide();
    mStack->setCurrentIndex(LogoutPage);
}

void ReposTab::startRefresh()
{
    m_c.repos->start();
}

void ReposTab::stopRefresh()
{
    m_c.repos->stop();
}

void ReposTab::refreshRepos(const std::vector<ServerRepo> &repos)
{
    // The new rows take whatever text the bar holds: empty after a forced reload, the user's own
    // search after a periodic list.
    m_model->setRepos(repos);
    onFilterTextChanged(m_searchBar->text());
    m_searchBar->show();
    mStack->setCurrentIndex(TreePage);
    // The first list seen in a shown window marks the end of the start-up
    // (scripts/bench times it from the log).
    if (!m_firstListLogged && window()->isVisible()) {
        m_firstListLogged = true;
        qInfo("library list shown in the main window: %d libraries", int(repos.size()));
    }
}

void ReposTab::refreshReposFailed(const ApiError &)
{
    qDebug("failed to refresh repos");
    // Only the loading page gives way to the failed page; a tree already shown, or the signed-out
    // page, stays.
    if (mStack->currentIndex() == LoadingPage)
        mStack->setCurrentIndex(FailedPage);
}

void ReposTab::onFilterTextChanged(const QString &text)
{
    m_model->onFilterTextChanged(text);
    // The model gets the raw text and the proxy the trimmed one, so "  docs " filters like "docs".
    m_proxy->setFilterText(text.trimmed());
    m_proxy->sort(0, Qt::AscendingOrder);
    // Empty text restores the remembered folding; any other text, even spaces alone, expands every
    // category so that each match shows.
    if (text.isEmpty())
        m_view->restoreExpandedCategries();
    else
        m_view->expandAll();
}
