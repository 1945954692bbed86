/*
 * CreateRepoDialog: makes a new library of a local folder. The user
 * confirms the folder, names the library and may encrypt it with a
 * password; the dialog creates the library on the server for its account
 * and hands it to the daemon, which syncs the folder itself into it.
 *
 *     auto *dialog = new CreateRepoDialog(account, folder, reposTab, daemonService, panel);
 *     dialog->setAttribute(Qt::WA_DeleteOnClose);
 *     dialog->show();                       // not modal
 *
 * On servers from 4.4.0 an encrypted library is encrypted here: the daemon
 * makes the key material with the encryption settings of the dialog's own
 * account (whatever account is current meanwhile), and the server gets no
 * password. Once the server made the library, a failed hand-over to the
 * daemon leaves the library there: OK then tries the hand-over again (into
 * the folder shown, checked again) and never creates a second library.
 * After the hand-over the Libraries tab is refreshed and the dialog closes
 * as accepted. Cancel or closing drops a request still out. GUI thread.
 */
#ifndef TV_CLIENT_CREATE_REPO_DIALOG_H
#define TV_CLIENT_CREATE_REPO_DIALOG_H

#include "account.h"
#include "api-error.h"
#include "repo-download-info.h"

#include <QDialog>
#include <QPointer>

namespace Ui {
class CreateRepoDialog;
}

class CreateRepoRequest;
class DaemonService;
class TabView;

class CreateRepoDialog : public QDialog
{
    Q_OBJECT

public:
    // `reposTab` (may be null) is refreshed after success; `daemon` must
    // outlive the dialog.
    CreateRepoDialog(const Account &account, const QString &path, TabView *reposTab,
                     DaemonService *daemon, QWidget *parent = nullptr);
    ~CreateRepoDialog() override;

    // "The path \"...\" conflicts with ..." for the daemon's two path
    // refusals; any other text as it is.
    static QString translateErrorMsg(const QString &error, const QString &path);

    // True once the server made the library (a retry only hands it over).
    bool libraryCreated() const { return m_created; }

public slots:
    void createAction();
    void chooseDirAction();
    void createSuccess(const RepoDownloadInfo &info);
    void createFailed(const ApiError &error);

private:
    // The checks that need no daemon; false after their warning.
    bool validateLocalInputs();
    // The daemon's check of the folder, then `next`.
    void checkPathThen(const QString &path, std::function<void()> next);
    void startCreate();
    void sendCreateRequest();
    void cloneCreated();
    void setAllInputsEnabled(bool enabled);

    Ui::CreateRepoDialog *m_ui;
    QString m_path;
    QString m_name;
    QString m_password;
    QPointer<CreateRepoRequest> m_request;
    Account m_account;
    QPointer<TabView> m_reposTab;
    DaemonService *m_daemon;
    // The library the server made, kept for a retried hand-over.
    bool m_created = false;
    RepoDownloadInfo m_info;
    // A step (check, key, request, hand-over) is out.
    bool m_busy = false;
};

#endif
