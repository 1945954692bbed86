/*
 * LoginDialog: the modal dialog through which the user signs in to a
 * server, to add an account or to sign an account in again whose token the
 * server no longer takes.
 *
 * Three roads end the same way: the account is stored and made current
 * (AccountManager::saveAccount) with its account information, and the
 * dialog closes with Accepted.
 *
 *  - Password: the form is checked, the sign-in request carries the device
 *    fields; a two-factor challenge ("X-LUMIVAR-OTP: required") opens
 *    TwoFactorDialog and the sign-in is sent again with the token; the
 *    server's device token ("X-LUMIVAR-T2FA") is kept with the account and
 *    sent at the next sign-in of the same user on the same host.
 *  - Web single sign-on ("Single Sign On", on a server without sign-on
 *    through the local browser): ShibLoginDialog.
 *  - Sign-on through the local browser: the server's sign-on link is opened
 *    in the user's browser (only an https link), and the link's status is
 *    asked every few seconds, one request at a time, until the user has
 *    signed on there, the server says it failed, or the time limit passed.
 *
 * Made on the caller's stack for one use, over the account store it saves
 * to; the caller then reads the current account from that store:
 *
 *     LoginDialog dialog(&signInSettings, &accounts); // "Add an account"
 *     dialog.setupForRelogin(account);                // or "Re-login" for `account`
 *     if (dialog.exec() == QDialog::Accepted)
 *         ... accounts.currentAccount() ...
 *
 * Messages are the client's message boxes (message-boxes.h) over the
 * dialog; the two-factor and web sign-on dialogs run through runModal
 * (modal-runner.h), so tests answer them. The computer name and the last
 * single-sign-on address come from the SignInSettings handed in. The
 * remembered server addresses are kept in the settings store, group
 * "UsedServerAddresses", key "main", most recent first, each once. The
 * requests belong to the dialog: closing it drops those still running. The
 * link's token is never logged.
 */
#ifndef TV_CLIENT_LOGIN_DIALOG_H
#define TV_CLIENT_LOGIN_DIALOG_H

#include "account.h"
#include "api-error.h"

#include <QDialog>
#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>
#include <QUrl>

#include <memory>

class AccountManager;
class ClientSSOStatusRequest;
class LoginRequest;
class SignInSettings;
struct ClientSSOStatus;

namespace Ui {
class LoginDialog;
}

class LoginDialog : public QDialog
{
    Q_OBJECT

public:
    // Both must outlive the dialog. Without an account store (null) a
    // sign-in ends with "Failed to login".
    LoginDialog(SignInSettings *settings, AccountManager *accounts, QWidget *parent = nullptr);
    ~LoginDialog() override;

    // Turns the dialog into "Re-login" for `account`: its server fixed, its
    // e-mail filled in, the focus on the password.
    void setupForRelogin(const Account &account);

    // The address a sign-in goes to for the server URL the user typed:
    // unchanged when it starts with "https://" or "http://", else with
    // "https://" put in front.
    static QUrl signInUrl(const QUrl &serverUrl);

    // How often the status of a browser sign-on link is asked (3000 ms) and
    // how long in all before it is given up (600000 ms).
    void setSignOnPolling(int intervalMs, int timeLimitMs);

    // Ends a browser sign-on's status poll with the dialog; a cancelled
    // dialog also drops a sign-in in progress, which then stores nothing.
    void done(int result) override;

private slots:
    void doLogin();
    void loginSuccess(const QString &token, const QString &t2faToken);
    void loginFailed(const ApiError &error);
    void onFetchAccountInfoSuccess(const Account &signedIn, const AccountInfo &info);
    void onFetchAccountInfoFailed(const ApiError &error);

    void loginWithShib();
    void serverInfoSuccess(const ServerInfo &info);
    void serverInfoFailed(const ApiError &error);
    void clientSSOLinkSuccess(const QString &link);
    void clientSSOLinkFailed(const ApiError &error);
    void checkClientSSOStatus();
    void clientSSOStatusSuccess(const ClientSSOStatus &status);
    void clientSSOStatusFailed(const ApiError &error);

private:
    // Checks the form and keeps its values; false after a warning.
    bool validateInputs();
    void setFormEnabled(bool enabled);
    // Puts the address at the front of the remembered addresses.
    void recordServerAddress(const QString &address);
    void fillServerBox();
    void fetchAccountInfo(const Account &account);
    // Asks the user for the single-sign-on server; false when cancelled.
    bool promptSignOnAddress(QUrl *url);
    // Ends the status poll; a status request still running is dropped.
    void stopSignOnPolling();
    std::unique_ptr<Ui::LoginDialog> m_ui;
    SignInSettings *m_settings;
    AccountManager *m_accounts;

    QUrl m_serverUrl;
    QUrl m_shibUrl;
    QString m_username;
    QString m_password;
    QString m_computerName;
    QString m_ssoToken;
    bool m_rememberDevice = false;
    QString m_twoFactorToken;

    // The latest password sign-in, whose reply the two-factor test reads.
    QPointer<LoginRequest> m_loginRequest;
    // Set when the dialog was cancelled: answers still on their way to a
    // sign-in begun before store nothing and show nothing.
    bool m_abandoned = false;

    QTimer m_ssoStatusTimer;
    QElapsedTimer m_ssoStarted;
    int m_ssoTimeLimitMs = 600000;
    // The status request in flight; the next tick waits for it.
    QPointer<ClientSSOStatusRequest> m_ssoStatusRequest;
    // Raised whenever the poll ends or starts again, so that an answer to
    // an earlier poll is dropped.
    int m_ssoPollGeneration = 0;
    bool m_ssoDone = false;
};

#endif
