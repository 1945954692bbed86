/*
 * Shows the current account's starred items on a stack whose pages are the spinner, a failure
 * page, an empty page, a signed-out page and the list. refresh picks the request kind by server
 * version and keeps at most one request in m_request, together with the account it was sent for.
 * Both answer slots pass through acceptAnswer, which clears that state and calls refresh again
 * when the account changed meanwhile. The timer started by startRefresh calls refresh on each
 * tick, and releaseRequest detaches and schedules deletion of an outstanding request.
 */
#include "starred-files-tab.h"

#include "account-manager.h"
#include "loading-view.h"
#include "logout-view.h"
#include "request-lifetime.h"
#include "starred-file-item-delegate.h"
#include "starred-files-list-model.h"
#include "starred-files-list-view.h"

#include <QLabel>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

StarredFilesTab::StarredFilesTab(AccountManager *accounts, RepoService *repos, QWidget *parent)
    : TabView(parent),
      m_accounts(accounts),
      m_listView(new StarredFilesListView(accounts, repos)),
      m_model(new StarredFilesListModel(this)),
      m_timer(new QTimer(this))
{
    setFocusPolicy(Qt::NoFocus);
    m_listView->setModel(m_model);
    m_listView->setItemDelegate(new StarredFileItemDelegate(m_listView));

    auto *loading = new LoadingView;
    loading->setTabStyle();

    QWidget *failurePage = makeFailurePage(tr("Failed to get starred files information"),
                                           tr("Please %1"), &m_failureLabel);

    auto *emptyPage = new QWidget;
    emptyPage->setObjectName(QStringLiteral("EmptyPlaceHolder"));
    auto *emptyLayout = new QVBoxLayout(emptyPage);
    auto *emptyText = new QLabel(tr("You have no starred files yet."));
    emptyText->setObjectName(QStringLiteral("emptyText"));
    emptyText->setAlignment(Qt::AlignCenter);
    emptyLayout->addWidget(emptyText);

    auto *logout = new LogoutView(m_accounts);
    logout->setTabStyle();

    // Inserted in the order of the Page values, so each value is its widget's index as long as the
    // stack starts empty; every setCurrentIndex below relies on that.
    mStack->insertWidget(LoadingPage, loading);
    mStack->insertWidget(FailedPage, failurePage);
    mStack->insertWidget(EmptyPage, emptyPage);
    mStack->insertWidget(LogoutPage, logout);
    mStack->insertWidget(FilesPage, m_listView);

    connect(m_timer, &QTimer::timeout, this, &StarredFilesTab::refresh);
    // The first refresh runs at once; the timer only starts with startRefresh.
    refresh();
}

int StarredFilesTab::currentPage() const
{
    return mStack->currentIndex();
}

void StarredFilesTab::startRefresh()
{
    m_timer->start(kRefreshIntervalMs);
}

void StarredFilesTab::stopRefresh()
{
    m_timer->stop();
}

void StarredFilesTab::releaseRequest()
{
    if (!m_request)
        return;
    // Released, not deleted: this may run inside the request's own signal.
    disconnect(m_request, nullptr, this, nullptr);
    // The disconnect above comes first, so nothing the request emits before its deferred deletion
    // reaches this tab.
    m_request->deleteLater();
    m_request.clear();
}

void StarredFilesTab::refresh()
{
    const Account account = m_accounts->currentAccount();
    if (!account.isValid()) {
        releaseRequest();
        m_inProgress = false;
        mStack->setCurrentIndex(LogoutPage);
        return;
    }
    // One refresh at a time, but never one for an account no longer
    // current.
    if (m_inProgress && m_requestAccount == account)
        return;
    // Here either no request is out or the one out is for another account; dropping it means its
    // answer never arrives.
    releaseRequest();
    m_inProgress = true;
    mStack->setCurrentIndex(LoadingPage);

    StarredItemsRequest *request;
    // Servers from 7.0.0 get the V2 request; both are StarredItemsRequest, so the same two slots
    // serve either.
    if (account.isAtLeastVersion(7, 0, 0))
        request = new GetStarredFilesRequestV2(account);
    else
        request = new GetStarredFilesRequest(account);
    keepWhileRunning(request, this);
    connect(request, &StarredItemsRequest::success, this, &StarredFilesTab::refreshStarredFiles);
    connect(request, &LumivarApiRequest::failed, this, &StarredFilesTab::refreshStarredFilesFailed);
    m_request = request;
    m_requestAccount = account;
    request->send();
}

bool StarredFilesTab::acceptAnswer()
{
    m_inProgress = false;
    m_request.clear();
    // For example, if the user switches from account A to B while A's request is out and no
    // refresh followed, A's answer is dropped here.
    if (m_requestAccount == m_accounts->currentAccount())
        return true;
    qDebug("dropping starred files of an account that is no longer current");
    // m_inProgress was cleared above, so this call is not skipped by the one-at-a-time check.
    refresh();
    return false;
}

void StarredFilesTab::refreshStarredFiles(const std::vector<StarredItem> &files)
{
    if (!acceptAnswer())
        return;
    m_model->setFiles(files);
    // An empty answer shows the "no starred files" page instead of an empty list.
    mStack->setCurrentIndex(files.empty() ? EmptyPage : FilesPage);
}

void StarredFilesTab::refreshStarredFilesFailed(const ApiError &)
{
    qDebug("failed to refresh starred files");
    if (!acceptAnswer())
        return;
    // A page set since the refresh began, such as the signed-out page, is left as it is.
    if (mStack->currentIndex() == LoadingPage)
        mStack->setCurrentIndex(FailedPage);
}
