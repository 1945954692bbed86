/*
 * The sign-in and certificate dialogs as the application's UserPrompts
 * (api/user-prompts.h) answers with them. The application controller's
 * implementation of UserPrompts calls these:
 *
 *     bool runReloginDialog(const Account &a) override
 *     {
 *         return execReloginDialog(a, m_settings, m_accounts);
 *     }
 *     void runSignInDialog() override { execSignInDialog(m_settings, m_accounts); }
 *     CertificateChange confirmChangedCertificate(const QUrl &url, const QSslCertificate &cur,
 *                                                 const QSslCertificate &prev) override
 *     {
 *         return execCertificateChangeDialog(url, cur, prev, mainWindow());
 *     }
 *
 * Each runs its dialog modally. GUI thread only; never from inside a
 * network reply's signal.
 */
#ifndef TV_CLIENT_SIGN_IN_PROMPTS_H
#define TV_CLIENT_SIGN_IN_PROMPTS_H

#include "account.h"
#include "user-prompts.h"

class AccountManager;
class QWidget;
class SignInSettings;

// LoginDialog in "Re-login" form for `account`, without parent; true when
// the user signed in (the account is then stored in `accounts` and current).
bool execReloginDialog(const Account &account, SignInSettings *settings, AccountManager *accounts);

// LoginDialog for a new account of `accounts`, without parent.
void execSignInDialog(SignInSettings *settings, AccountManager *accounts);

// SslConfirmDialog over `parent`: "No" or a closed window is RejectChange,
// "Yes" AcceptChangeOnce, "Yes" with "Remember my choice"
// AcceptChangeAndRemember.
UserPrompts::CertificateChange execCertificateChangeDialog(const QUrl &url,
                                                           const QSslCertificate &current,
                                                           const QSslCertificate &previous,
                                                           QWidget *parent);

#endif
