/*
 * UserPrompts: the dialogs that the web-API area opens through the shell
 * (which this area cannot see): the applet's warning box, the sign-in
 * dialog, for a new account or to sign an account in again, and the two
 * questions about a server certificate that TLS verification refused.
 *
 * The shell implements it; the application controller hands it to those
 * that ask (the certificate trust) and answers the account store's and the
 * repository service's signals with it (account-questions.h):
 *
 *     CertificateTrust trust(&certs, &appletPrompts);
 *     answerAccountQuestions(accounts, &appletPrompts);
 *
 * The base class shows nothing: the warning is only logged and no sign-in
 * happens. Tests hand in a fake that records what was asked. GUI thread only; every call is modal
 * and runs a nested event loop until the user closes the dialog.
 */
#ifndef TV_CLIENT_USER_PROMPTS_H
#define TV_CLIENT_USER_PROMPTS_H

#include "account.h"

#include <QSslCertificate>
#include <QString>
#include <QUrl>

class UserPrompts
{
public:
    virtual ~UserPrompts() = default;

    // A modal warning box (the brand as title, one "OK" button) over the
    // main window; the text is also logged as a warning. Default: only the
    // log line.
    virtual void showWarningBox(const QString &text);

    // The sign-in dialog set up to sign `account` in again ("Re-login", its
    // server fixed, its user name filled in). True only when the user
    // signed in: the dialog has then saved the account with its new token
    // (AccountManager::saveAccount, which makes it current) and its account
    // information. Default: false.
    virtual bool runReloginDialog(const Account &account);

    // The sign-in dialog for a new account (no account is left). Default:
    // nothing.
    virtual void runSignInDialog();

    // A server's certificate is not trusted and none was accepted for it:
    // the applet's question box with details (the brand as title,
    // `question`, rich text, as its text, `details` as its detailed text,
    // "Yes" and "No" with No the default, over the main window). True for
    // Yes.
    // Default: false. Never called from inside a network reply's signal.
    virtual bool askToTrustCertificate(const QString &question, const QString &details);

    enum CertificateChange {
        RejectChange,
        AcceptChangeOnce, // go on this time only
        AcceptChangeAndRemember, // go on, and trust the new certificate from now on
    };
    // The server at `url` presents `current` although `previous` was
    // accepted for it: SslConfirmDialog(url, current, previous, main window)
    // run modally; Yes with "Remember my choice" ticked is
    // AcceptChangeAndRemember. Default: RejectChange. Never called from
    // inside a network reply's signal.
    virtual CertificateChange confirmChangedCertificate(const QUrl &url,
                                                        const QSslCertificate &current,
                                                        const QSslCertificate &previous);
};

#endif
