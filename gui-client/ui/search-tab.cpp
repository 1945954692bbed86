/*
 * Runs the search tab as a debounced state machine over a stack of five pages. The bar's
 * textChanged only records an edit time in m_lastEditTime. The repeating timer calls doRealSearch,
 * which sends a FileSearchRequest once the text has rested long enough. One request is tracked at
 * a time in m_request, together with the account, keyword and page it was made for. Answers go
 * through acceptAnswer before they fill the model, and a page left pending by stopRefresh is
 * resent either on the next tick or through the load-more row.
 */
#include "search-tab.h"

#include "account-manager.h"
#include "load-more-button.h"
#include "loading-view.h"
#include "logout-view.h"
#include "repo-service.h"
#include "request-lifetime.h"
#include "search-bar.h"
#include "search-result-item-delegate.h"
#include "search-result-list-model.h"
#include "search-result-list-view.h"

#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// Side length in pixels of the picture drawn centred on the idle page.
const int kBackgroundSize = 72;

} // namespace

SearchTab::SearchTab(AccountManager *accounts, RepoService *repos, QWidget *parent)
    : TabView(parent),
      m_accounts(accounts),
      m_repos(repos),
      m_idlePage(new QWidget),
      m_searchBar(new SearchBar),
      m_listView(new SearchResultListView(repos)),
      m_model(new SearchResultListModel(this)),
      m_timer(new QTimer(this))
{
    setFocusPolicy(Qt::NoFocus);
    m_clock.start();

    m_searchBar->setPlaceholderText(tr("Search files"));
    static_cast<QVBoxLayout *>(layout())->insertWidget(0, m_searchBar);

    m_listView->setModel(m_model);
    // setItemDelegate does not delete the delegate it replaces, so the view's default delegate is
    // deleted here by hand.
    QAbstractItemDelegate *previous = m_listView->itemDelegate();
    m_listView->setItemDelegate(new SearchResultItemDelegate(m_listView));
    delete previous;

    auto *loading = new LoadingView;
    loading->setTabStyle();

    QWidget *failurePage
            = makeFailurePage(tr("Failed to search"), tr("Please %1"), &m_failureLabel);

    auto *logout = new LogoutView(m_accounts);
    logout->setTabStyle();

    m_idlePage->setAccessibleName(tr("Search"));
    // The pages are inserted in the order of their Page values, so switching by enum value and
    // currentPage() refer to the same widgets.
    mStack->insertWidget(IdlePage, m_idlePage);
    mStack->insertWidget(LoadingPage, loading);
    mStack->insertWidget(FailedPage, failurePage);
    mStack->insertWidget(LogoutPage, logout);
    mStack->insertWidget(ResultsPage, m_listView);
    mStack->setCurrentIndex(IdlePage);

    connect(m_searchBar, &QLineEdit::textChanged, this, &SearchTab::doSearch);
    connect(m_listView, &SearchResultListView::openRequested, this, &SearchTab::onDoubleClicked);
    connect(m_timer, &QTimer::timeout, this, [this] { doRealSearch(); });
    // The timer repeats every 300 ms. Each tick only sends a search if an edit is waiting and has
    // rested long enough.
    m_timer->start(kTypingPauseMs);
    m_idlePage->installEventFilter(this);
}

SearchTab::~SearchTab()
{
    m_timer->stop();
    releaseRequest();
}

int SearchTab::currentPage() const
{
    return mStack->currentIndex();
}

LoadMoreButton *SearchTab::loadMoreButton() const
{
    return m_loadMoreButton;
}

void SearchTab::startRefresh()
{
    m_timer->start(kTypingPauseMs);
}

void SearchTab::stopRefresh()
{
    m_timer->stop();
    if (!m_request)
        return;
    releaseRequest();
    // doRealSearch had already advanced m_page for the dropped further page. Stepping it back
    // means the next click asks for the same page again, for example 2 becomes 1 and the click
    // raises it to 2.
    if (m_requestLoadsMore) {
        // The row offers the same page again.
        --m_page;
        placeLoadMoreButton();
    } else {
        // The spinner stays until the tab is shown again, whose first tick
        // sends the search again.
        m_lastEditTime = qMax<qint64>(1, m_clock.elapsed() - kTypingPauseMs);
    }
}

void SearchTab::reset()
{
    m_timer->stop();
    releaseRequest();
    m_lastEditTime = 0;
    m_searchBar->setText(QString());
    mStack->setCurrentIndex(IdlePage);
}

void SearchTab::releaseRequest()
{
    if (!m_request)
        return;
    // Released, not deleted: this may run inside the request's own signal.
    disconnect(m_request, nullptr, this, nullptr);
    // The request is deleted later, and m_request is cleared, so a later releaseRequest or a
    // QPointer check sees no request out.
    m_request->deleteLater();
    m_request.clear();
}

void SearchTab::doSearch(const QString &keyword)
{
    // The stored time is the clock's value plus 1, so 0 can keep meaning "nothing waits" even for
    // an edit made at clock time 0. Shorter text shows the idle page but leaves any earlier
    // waiting edit in place; doRealSearch then finds the text too short and clears it.
    if (keyword.size() >= kMinimumKeywordLength)
        m_lastEditTime = m_clock.elapsed() + 1;
    else
        mStack->setCurrentIndex(IdlePage);
}

void SearchTab::doRealSearch(bool loadMore)
{
    if (!loadMore) {
        if (m_lastEditTime == 0)
            return;
        // This waits while the text has rested 300 ms or less. For example, an edit at 1000 ms
        // stores 1001. A tick at 1200 gives 1201 - 1001 = 200 and returns. A tick at 1302 gives
        // 301 and sends.
        if (m_clock.elapsed() + 1 - m_lastEditTime <= kTypingPauseMs)
            return;
    }
    // The text counts as it is now, not as it was when the pause began:
    // text cut back below the minimum meanwhile is not searched for.
    const QString keyword = loadMore ? m_shownKeyword : m_searchBar->text();
    if (keyword.size() < kMinimumKeywordLength) {
        if (!loadMore)
            m_lastEditTime = 0;
        return;
    }
    const Account account = m_accounts->currentAccount();
    if (!account.isValid())
        return;
    // A newer search replaces the older one, whose answer can then no longer arrive here.
    releaseRequest();
    if (loadMore) {
        ++m_page;
    } else {
        m_page = 1;
        mStack->setCurrentIndex(LoadingPage);
    }
    auto *request = keepWhileRunning(
            new FileSearchRequest(account, keyword, m_page, kHitsPerPage, QString(), m_repos),
            this);
    connect(request, &FileSearchRequest::success, this, &SearchTab::onSearchSuccess);
    connect(request, &LumivarApiRequest::failed, this, &SearchTab::onSearchFailed);
    m_request = request;
    m_requestLoadsMore = loadMore;
    m_requestAccount = account;
    m_requestKeyword = keyword;
    request->send();
    // The waiting edit is used up here. Only a new edit, or stopRefresh or refresh, sets it again.
    if (!loadMore)
        m_lastEditTime = 0;
}

void SearchTab::loadMoreSearchResults()
{
    doRealSearch(true);
}

void SearchTab::refresh()
{
    if (!m_accounts->currentAccount().isValid()) {
        mStack->setCurrentIndex(LogoutPage);
        return;
    }
    if (m_searchBar->text().isEmpty())
        return;
    // An edit time long past: the search goes out now.
    m_lastEditTime = qMax<qint64>(1, m_clock.elapsed() - kTypingPauseMs);
    doRealSearch();
}

bool SearchTab::acceptAnswer()
{
    if (m_requestAccount == m_accounts->currentAccount())
        return true;
    qDebug("dropping search results of an account that is no longer current");
    releaseRequest();
    // refresh either shows the signed-out page or resends the bar's text for the account that is
    // now current. If nothing was sent and the spinner still shows, the idle page replaces it.
    refresh();
    if (!m_request && currentPage() == LoadingPage)
        mStack->setCurrentIndex(IdlePage);
    return false;
}

void SearchTab::onSearchSuccess(const std::vector<FileSearchResult> &results, bool isLoadingMore,
                                bool hasMore)
{
    if (!acceptAnswer())
        return;
    // The pointer is only cleared, not released, so a later releaseRequest leaves this finished
    // request alone.
    m_request.clear();
    m_shownKeyword = m_requestKeyword;
    mStack->setCurrentIndex(ResultsPage);
    // When the model names a row to reveal, for example the first new hit of a further page, the
    // list scrolls just enough to bring it into view.
    const QModelIndex first = m_model->updateSearchResults(results, isLoadingMore, hasMore);
    if (first.isValid())
        m_listView->scrollTo(first, QAbstractItemView::EnsureVisible);
    if (hasMore)
        placeLoadMoreButton();
}

void SearchTab::placeLoadMoreButton()
{
    auto *button = new LoadMoreButton;
    connect(button, &LoadMoreButton::clicked, this, &SearchTab::loadMoreSearchResults);
    m_loadMoreButton = button;
    // The view takes the button over (and deletes one it replaces); the
    // next update of the rows removes it.
    m_listView->setIndexWidget(m_model->loadMoreIndex(), button);
}

void SearchTab::onSearchFailed(const ApiError &)
{
    if (!acceptAnswer())
        return;
    m_request.clear();
    mStack->setCurrentIndex(FailedPage);
}

void SearchTab::onDoubleClicked(const QModelIndex &index)
{
    const FileSearchResult hit = m_model->searchResultFromIndex(index);
    if (hit.name.isEmpty() || hit.fullpath.isEmpty())
        return;
    if (hit.fullpath.endsWith(QLatin1Char('/'))) {
        // The file browser takes folders beginning with "/".
        m_repos->openFolder(hit.repoId, hit.fullpath.chopped(1));
        return;
    }
    // The repository service puts the "/" in front itself.
    QString path = hit.fullpath;
    // Every leading slash is removed, so "/a/b.txt" and "//a/b.txt" both become "a/b.txt".
    while (path.startsWith(QLatin1Char('/')))
        path.remove(0, 1);
    m_repos->openLocalFile(hit.repoId, path, this);
}

bool SearchTab::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_idlePage && event->type() == QEvent::Paint) {
        // Centred in the whole page, also when only a part is repainted.
        const QRect rect = m_idlePage->rect();
        QPainter painter(m_idlePage);
        const QPixmap picture = QIcon(QStringLiteral(":/images/main-panel/search-background.png"))
                                        .pixmap(kBackgroundSize, kBackgroundSize);
        painter.drawPixmap(QPoint(rect.width() / 2 - kBackgroundSize / 2,
                                  rect.height() / 2 - kBackgroundSize / 2),
                           picture);
        // Returning true stops the idle page from painting itself over the picture.
        return true;
    }
    return TabView::eventFilter(watched, event);
}
