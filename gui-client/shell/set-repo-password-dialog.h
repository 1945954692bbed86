/*
 * SetRepoPasswordDialog: asks for the password of an encrypted library and
 * has the server check it (SetRepoPasswordRequest for the account whose
 * library it is) before the client opens the library's content on the
 * server.
 *
 *     SetRepoPasswordDialog dialog(account, repo, parent);
 *     if (dialog.exec() == QDialog::Accepted)
 *         use(dialog.password());     // the password the server accepted
 *
 * Accepted only once the server accepted the password; a refused one shows
 * "Incorrect password" (HTTP 400) or "Unknown error" in the dialog, which
 * stays open for another try. Rejected when the user cancels or closes the
 * window, also while the server is asked: its late answer is then dropped.
 * The password is trimmed at both ends before it is sent; a blank one is
 * refused with a warning box and nothing is sent. GUI thread
 * only.
 */
#ifndef TV_CLIENT_SET_REPO_PASSWORD_DIALOG_H
#define TV_CLIENT_SET_REPO_PASSWORD_DIALOG_H

#include "account.h"
#include "api-error.h"
#include "server-repo.h"

#include <QDialog>
#include <QPointer>

#include <memory>

class SetRepoPasswordRequest;

namespace Ui {
class SetRepoPasswordDialog;
}

class SetRepoPasswordDialog : public QDialog
{
    Q_OBJECT

public:
    // `account`: the account whose library `repo` is.
    SetRepoPasswordDialog(const Account &account, const ServerRepo &repo,
                          QWidget *parent = nullptr);
    ~SetRepoPasswordDialog() override;

    const QString &password() const { return m_password; }

    // Drops a request still running when the dialog ends without success.
    void done(int result) override;

private slots:
    void onOkBtnClicked();
    void requestFailed(const ApiError &error);

private:
    void setControlsEnabled(bool enabled);

    std::unique_ptr<Ui::SetRepoPasswordDialog> m_ui;
    ServerRepo m_repo;
    Account m_account;
    QString m_password;
    QPointer<SetRepoPasswordRequest> m_request;
};

#endif
