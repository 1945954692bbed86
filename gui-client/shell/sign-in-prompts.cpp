/*
 * Each function builds its dialog on the stack, runs it through runModal, and turns the result
 * into the answer its caller expects. The dialog is destroyed when the function returns.
 */
#include "sign-in-prompts.h"

#include "login-dialog.h"
#include "modal-runner.h"
#include "ssl-confirm-dialog.h"

bool execReloginDialog(const Account &account, SignInSettings *settings, AccountManager *accounts)
{
    LoginDialog dialog(settings, accounts);
    // Switches the dialog to its re-login form before it runs.
    dialog.setupForRelogin(account);
    return runModal(&dialog) == QDialog::Accepted;
}

void execSignInDialog(SignInSettings *settings, AccountManager *accounts)
{
    LoginDialog dialog(settings, accounts);
    runModal(&dialog);
}

UserPrompts::CertificateChange execCertificateChangeDialog(const QUrl &url,
                                                           const QSslCertificate &current,
                                                           const QSslCertificate &previous,
                                                           QWidget *parent)
{
    SslConfirmDialog dialog(url, current, previous, parent);
    // Any result other than Accepted, including a closed window, counts as a refusal.
    if (runModal(&dialog) != QDialog::Accepted)
        return UserPrompts::RejectChange;
    return dialog.rememberChoice() ? UserPrompts::AcceptChangeAndRemember
                                   : UserPrompts::AcceptChangeOnce;
}
