/*
 * Shows the details of one activity's commit on a three-page stack: a spinner, the changed-path
 * list, or a failure text with a retry link. The constructor builds the pages and sends the first
 * request at once. sendRequest asks the events service for the details. A success fills the list
 * model and shows the list. A failure either asks for the library password, then sends again, or
 * shows the failure page, whose link sends again through onRetry.
 */
#include "event-details-dialog.h"

#include "event-details-model.h"
#include "event-details-view.h"
#include "events-service.h"
#include "loading-view.h"
#include "modal-runner.h"
#include "repo-service.h"
#include "set-repo-password-dialog.h"

#include <QLabel>
#include <QStackedLayout>
#include <QVBoxLayout>

EventDetailsDialog::EventDetailsDialog(const LumvEvent &event,
                                       const ActivitiesCollaborators &collaborators,
                                       QWidget *parent)
    : QDialog(parent),
      m_event(event),
      m_collaborators(collaborators),
      m_stack(new QStackedLayout),
      m_loadingView(new LoadingView),
      m_listView(new EventDetailsListView(event)),
      m_listModel(new EventDetailsListModel(event, this)),
      m_failureLabel(new QLabel)
{
    setWindowTitle(tr("Modification Details"));
    setWindowIcon(QIcon(QStringLiteral(":/images/lumivar.png")));
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);

    m_listView->setModel(m_listModel);
    auto *failurePage = new QWidget;
    auto *failureLayout = new QVBoxLayout(failurePage);
    m_failureLabel->setObjectName(QStringLiteral("detailsFailedText"));
    // The failure's text is escaped into it, beside the retry link.
    m_failureLabel->setTextFormat(Qt::RichText);
    m_failureLabel->setAlignment(Qt::AlignCenter);
    m_failureLabel->setWordWrap(true);
    m_failureLabel->setTextInteractionFlags(Qt::LinksAccessibleByMouse
                                            | Qt::LinksAccessibleByKeyboard);
    failureLayout->addWidget(m_failureLabel);
    connect(m_failureLabel, &QLabel::linkActivated, this, &EventDetailsDialog::onRetry);

    m_stack->setContentsMargins(0, 0, 0, 0);
    // The pages are inserted in the order of their Page values, so setCurrentIndex(Page) and
    // currentPage() agree with the enum.
    m_stack->insertWidget(LoadingPage, m_loadingView);
    m_stack->insertWidget(ListPage, m_listView);
    m_stack->insertWidget(FailedPage, failurePage);
    m_stack->setCurrentIndex(LoadingPage);
    setLayout(m_stack);

    // Without a repository service the view's open signals reach nothing, and the entries cannot
    // be opened.
    if (m_collaborators.repos) {
        RepoService *repos = m_collaborators.repos;
        connect(m_listView, &EventDetailsListView::openFileRequested, repos,
                [repos](const QString &repoId, const QString &path) {
                    // The lambda adapts the two-argument signal to openLocalFile, passing null as
                    // its third argument.
                    repos->openLocalFile(repoId, path, nullptr);
                });
        connect(m_listView, &EventDetailsListView::openFolderRequested, repos,
                &RepoService::openFolder);
    }
    sendRequest();
}

int EventDetailsDialog::currentPage() const
{
    return m_stack->currentIndex();
}

void EventDetailsDialog::sendRequest()
{
    // Each send replaces the earlier request, if any; deleteLater frees it from the event loop.
    if (m_request)
        m_request->deleteLater();
    m_request = m_collaborators.events->requestCommitDetails(m_event, this);
    // A null request is taken to mean no signed-in account, and the failure page shows at once.
    if (!m_request) {
        showFailure(tr("You are not signed in."));
        return;
    }
    connect(m_request, &GetCommitDetailsRequest::success, this, &EventDetailsDialog::updateContent);
    connect(m_request, &LumivarApiRequest::failed, this,
            &EventDetailsDialog::getCommitDetailsFailed);
    m_request->send();
}

void EventDetailsDialog::updateContent(const CommitDetails &details)
{
    m_stack->setCurrentIndex(ListPage);
    m_listModel->setCommitDetails(details);
}

void EventDetailsDialog::getCommitDetailsFailed(const ApiError &error)
{
    // With no repository service, or a library the service does not know, `repo` keeps an empty
    // id, so the password route below is skipped.
    const ServerRepo repo
            = m_collaborators.repos ? m_collaborators.repos->getRepo(m_event.repoId) : ServerRepo();
    // For example, an encrypted library answering HTTP 400 asks for the password, while a 404 or a
    // network error shows the failure text.
    if (!repo.id.isEmpty() && repo.encrypted && error.type() == ApiError::Http
        && error.httpErrorCode() == 400) {
        // Asked from the event loop: the question must not run inside the
        // failed request's signal.
        QMetaObject::invokeMethod(
                this, [this, repo] { askPassword(repo); }, Qt::QueuedConnection);
        return;
    }
    showFailure(tr("Failed to get the modification details: %1").arg(error.toString()));
}

void EventDetailsDialog::askPassword(const ServerRepo &repo)
{
    SetRepoPasswordDialog password(m_collaborators.events->currentAccount(), repo, this);
    // Accepted sends the request again, which ends on the list or on another failure. Any other
    // result rejects this dialog.
    if (runModal(&password) == QDialog::Accepted)
        sendRequest();
    else
        reject();
}

void EventDetailsDialog::showFailure(const QString &text)
{
    // The escaped text keeps markup in a server message literal. The link's "#" target is ignored,
    // because any activation calls onRetry.
    m_failureLabel->setText(text.toHtmlEscaped()
                            + QStringLiteral("<br><a style=\"color:#777\" href=\"#\">")
                            + tr("retry") + QStringLiteral("</a>"));
    m_stack->setCurrentIndex(FailedPage);
}

void EventDetailsDialog::onRetry()
{
    // The list page stays once shown: a retry after it only refreshes it.
    if (m_stack->currentIndex() == FailedPage)
        m_stack->setCurrentIndex(LoadingPage);
    sendRequest();
}
