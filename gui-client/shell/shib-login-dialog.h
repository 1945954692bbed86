/*
 * ShibLoginDialog: web single sign-on in an embedded web view, for servers
 * that do not offer sign-on through the user's own browser.
 *
 * The view opens the server's sign-on page (web-sign-on.h) with the device
 * fields; the user goes through the identity provider's pages inside it;
 * when the server has signed the user in, it sets the sign-on cookie. The
 * dialog turns the first good cookie of the server's own host into an
 * account (single sign-on, automatic login), stores it as the current
 * account of the store handed in (AccountManager::saveAccount) and closes
 * with Accepted. Cookies
 * of other hosts, and values without a user name or token, are ignored
 * (a warning in the log) and the dialog keeps waiting.
 *
 *     ShibLoginDialog dialog(serverUrl, computerName, &accounts, parent);
 *     if (dialog.exec() == QDialog::Accepted)
 *         ... accounts.currentAccount() is the new account ...
 *
 * Rejected when the user closes the window. The view has a profile of its
 * own in memory only: no cookie or cache is shared with other views or kept
 * between runs. Certificate errors of the pages are the web engine's to
 * refuse. The view comes from the web view module of `moduleDir` (by
 * default the program's folder; web-view-plugin.h); when that cannot be
 * loaded, the dialog says why in place of the view. GUI thread only.
 */
#ifndef TV_CLIENT_SHIB_LOGIN_DIALOG_H
#define TV_CLIENT_SHIB_LOGIN_DIALOG_H

#include <QDialog>
#include <QNetworkCookie>
#include <QUrl>

class AccountManager;
class QLabel;
class QLineEdit;

class ShibLoginDialog : public QDialog
{
    Q_OBJECT

public:
    // `accounts` must outlive the dialog; without one (null) a signed-on
    // account is not kept (a warning in the log).
    ShibLoginDialog(const QUrl &serverUrl, const QString &computerName, AccountManager *accounts,
                    QWidget *parent = nullptr, const QString &moduleDir = QString());

    // Why there is no web view (empty when there is one).
    QString loadError() const { return m_loadError; }

private slots:
    // Takes the account of a sign-on cookie of `url`'s host, once.
    void onNewCookieCreated(const QUrl &url, const QNetworkCookie &cookie);
    void onWebEngineCookieAdded(const QNetworkCookie &cookie);
    void updateAddressBar(const QUrl &url);

private:
    QUrl m_url;
    AccountManager *m_accounts;
    QLineEdit *m_addressBar;
    QWidget *m_webView = nullptr;
    QLabel *m_errorLabel = nullptr;
    QString m_loadError;
    bool m_signedIn = false;
};

#endif
