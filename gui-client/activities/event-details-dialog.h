/*
 * EventDetailsDialog: "Modification Details" of one activity: what its
 * commit added, deleted, modified and renamed, fetched from the server
 * through the events service. A spinner shows until the answer; a failure
 * shows its text with a retry link. An encrypted library whose password
 * the server does not hold yet (HTTP 400) is unlocked on the way with the
 * library password dialog; cancelling that closes this dialog.
 *
 *     auto *dialog = new EventDetailsDialog(event, collaborators, mainWindow);
 *     dialog->setAttribute(Qt::WA_DeleteOnClose);
 *     dialog->show();
 *
 * Opening an entry goes through the repository service (RepoService::
 * openLocalFile and openFolder): the synced copy, or the server's file.
 * Non-modal; each double click on an activity makes a dialog of its own.
 * GUI thread.
 */
#ifndef TV_CLIENT_EVENT_DETAILS_DIALOG_H
#define TV_CLIENT_EVENT_DETAILS_DIALOG_H

#include "activities-collaborators.h"
#include "activity-requests.h"
#include "api-error.h"
#include "server-repo.h"

#include <QDialog>
#include <QPointer>

class EventDetailsListModel;
class EventDetailsListView;
class LoadingView;
class QLabel;
class QStackedLayout;

class EventDetailsDialog : public QDialog
{
    Q_OBJECT

public:
    // The pages of the dialog's stack.
    enum Page { LoadingPage = 0, ListPage = 1, FailedPage = 2 };

    EventDetailsDialog(const LumvEvent &event, const ActivitiesCollaborators &collaborators,
                       QWidget *parent = nullptr);

    int currentPage() const;
    EventDetailsListView *listView() const { return m_listView; }
    EventDetailsListModel *listModel() const { return m_listModel; }
    QLabel *failureLabel() const { return m_failureLabel; }

public slots:
    void updateContent(const CommitDetails &details);
    void getCommitDetailsFailed(const ApiError &error);

private slots:
    void onRetry();

private:
    void sendRequest();
    // Unlocks the encrypted library, then asks again; cancelled: closes.
    void askPassword(const ServerRepo &repo);
    void showFailure(const QString &text);

    LumvEvent m_event;
    ActivitiesCollaborators m_collaborators;
    QPointer<GetCommitDetailsRequest> m_request;
    QStackedLayout *m_stack;
    LoadingView *m_loadingView;
    EventDetailsListView *m_listView;
    EventDetailsListModel *m_listModel;
    QLabel *m_failureLabel;
};

#endif
