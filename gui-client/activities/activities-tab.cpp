/*
 * ActivitiesTab shows the current account's activities on a stack of four pages: loading, failure,
 * signed-out and events. refresh picks the loading or signed-out page by the first account's
 * validity and asks the events service for the list. The service's success and failure signals
 * then switch to the events page or the failure page. Each result is added to the model, and when
 * more exist a placeholder row holds a load-more button that asks the service for the next batch.
 * Clicking an event opens a details dialog built with the same collaborators.
 */
#include "activities-tab.h"

#include "account-manager.h"
#include "avatar-service.h"
#include "brand.h"
#include "event-details-dialog.h"
#include "events-list-model.h"
#include "events-list-view.h"
#include "events-service.h"
#include "load-more-button.h"
#include "loading-view.h"
#include "logout-view.h"

#include <QLabel>
#include <QStackedWidget>
#include <QVBoxLayout>

// The list view gets the avatar service, which may be null. The model is parented to the tab.
ActivitiesTab::ActivitiesTab(const ActivitiesCollaborators &collaborators, QWidget *parent)
    : TabView(parent),
      m_collaborators(collaborators),
      m_listView(new EventsListView(collaborators.avatars)),
      m_listModel(new EventsListModel(this)),
      m_failureLabel(new QLabel)
{
    setFocusPolicy(Qt::NoFocus);

    auto *eventsPage = new QWidget;
    eventsPage->setObjectName(QStringLiteral("EventsContainerView"));
    auto *eventsLayout = new QVBoxLayout(eventsPage);
    eventsLayout->setContentsMargins(0, 0, 0, 0);
    eventsLayout->setSpacing(0);
    eventsLayout->addWidget(m_listView);
    m_listView->setModel(m_listModel);

    auto *loading = new LoadingView;
    loading->setTabStyle();

    auto *failurePage = new QWidget(this);
    auto *failureLayout = new QVBoxLayout(failurePage);
    m_failureLabel->setObjectName(QStringLiteral("loadingFailedText"));
    m_failureLabel->setAlignment(Qt::AlignCenter);
    m_failureLabel->setWordWrap(true);
    m_failureLabel->setTextInteractionFlags(Qt::LinksAccessibleByMouse
                                            | Qt::LinksAccessibleByKeyboard);
    failureLayout->addWidget(m_failureLabel);
    // The retry link's href is ignored; activating it just calls refresh.
    connect(m_failureLabel, &QLabel::linkActivated, this, &ActivitiesTab::refresh);

    auto *logout = new LogoutView(m_collaborators.accounts);
    logout->setTabStyle();

    // Each page is inserted at its enum value, and every later setCurrentIndex call uses those
    // values as indices.
    mStack->insertWidget(LoadingPage, loading);
    mStack->insertWidget(FailedPage, failurePage);
    mStack->insertWidget(LogoutPage, logout);
    mStack->insertWidget(EventsPage, eventsPage);
    mStack->setCurrentIndex(LoadingPage);

    connect(collaborators.events, &EventsService::refreshSuccess, this,
            &ActivitiesTab::refreshEvents);
    connect(collaborators.events, &EventsService::refreshFailed, this,
            &ActivitiesTab::refreshFailed);
    // Without an avatar service no update signal is connected, and rows keep their default
    // pictures.
    if (collaborators.avatars)
        connect(collaborators.avatars, &AvatarService::avatarUpdated, m_listModel,
                &EventsListModel::onAvatarUpdated);
    connect(m_listView, &EventsListView::detailsRequested, this, &ActivitiesTab::showDetails);
    // The service's signals are connected above first, so a result emitted during this first
    // refresh reaches the tab.
    refresh();
}

int ActivitiesTab::currentPage() const
{
    return mStack->currentIndex();
}

LoadMoreButton *ActivitiesTab::loadMoreButton() const
{
    return m_loadMoreButton;
}

void ActivitiesTab::refresh()
{
    AccountManager *accounts = m_collaborators.accounts;
    // hasAccount is tested first because front() on an empty list would be undefined. Only the
    // first account is considered.
    if (accounts->hasAccount() && accounts->accounts().front().isValid()) {
        mStack->setCurrentIndex(LoadingPage);
        m_collaborators.events->refresh(true);
    } else {
        mStack->setCurrentIndex(LogoutPage);
    }
}

void ActivitiesTab::refreshEvents(const std::vector<LumvEvent> &events, bool isLoadingMore,
                                  bool hasMore)
{
    // The old placeholder row goes, and its button with it.
    const QModelIndex placeholder = m_listModel->loadMoreIndex();
    if (placeholder.isValid())
        m_listModel->removeRow(placeholder.row());
    mStack->setCurrentIndex(EventsPage);
    // addEvents returns the index of the first added row, which is scrolled into view. When
    // hasMore is set, it also leaves a new placeholder row that loadMoreIndex finds below.
    const QModelIndex first = m_listModel->addEvents(events, isLoadingMore, hasMore);
    if (first.isValid())
        m_listView->scrollTo(first, QAbstractItemView::EnsureVisible);
    if (hasMore) {
        auto *button = new LoadMoreButton;
        connect(button, &LoadMoreButton::clicked, this, &ActivitiesTab::loadMoreEvents);
        m_loadMoreButton = button;
        // The view takes the button over.
        m_listView->setIndexWidget(m_listModel->loadMoreIndex(), button);
    }
}

void ActivitiesTab::loadMoreEvents()
{
    m_collaborators.events->loadMore();
}

void ActivitiesTab::refreshFailed(const ApiError &error)
{
    QString text;
    // A 404 from the server is shown as an edition limit, with no retry link. Any other error
    // offers the retry link, which calls refresh.
    if (error.type() == ApiError::Http && error.httpErrorCode() == 404) {
        text = tr("File Activities are only supported in %1 Server Professional Edition.")
                       .arg(getBrand());
    } else {
        const QString link
                = QStringLiteral("<a style=\"color:#777\" href=\"#\">%1</a>").arg(tr("retry"));
        text = tr("Failed to get actvities information. Please %1").arg(link);
    }
    m_failureLabel->setText(text);
    mStack->setCurrentIndex(FailedPage);
}

void ActivitiesTab::showDetails(const LumvEvent &event)
{
    auto *dialog = new EventDetailsDialog(event, m_collaborators, window());
    // The dialog deletes itself on close. The tab keeps no pointer to it and only hands it out
    // through detailsDialogOpened.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
    emit detailsDialogOpened(dialog);
}

void ActivitiesTab::showEvent(QShowEvent *event)
{
    TabView::showEvent(event);
    // Only the events page's list viewport is repainted when the tab is shown again.
    if (mStack->currentIndex() == EventsPage)
        m_listView->viewport()->update();
}
