/*
 * Builds a dialog with a read-only address bar above either a web view from a loaded plugin or,
 * when the plugin cannot be loaded, a label giving the reason. The view reports each cookie it
 * receives and each page it navigates to through two callbacks into this dialog. A cookie named
 * "vornix_auth" that isSignOnCookie accepts for the server address goes to onNewCookieCreated.
 * That method turns the cookie's value into an account, saves it and accepts the dialog.
 * m_signedIn makes this happen for the first good cookie only.
 */
#include "shib-login-dialog.h"

#include "account-manager.h"
#include "web-sign-on.h"

#include "web-view-plugin.h"

#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

ShibLoginDialog::ShibLoginDialog(const QUrl &serverUrl, const QString &computerName,
                                 AccountManager *accounts, QWidget *parent,
                                 const QString &moduleDir)
    : QDialog(parent), m_url(serverUrl), m_accounts(accounts)
{
    setWindowTitle(tr("Single Sign On"));
    setWindowIcon(QIcon(QStringLiteral(":/images/lumivar.png")));
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);

    auto *layout = new QVBoxLayout(this);
    m_addressBar = new QLineEdit(this);
    m_addressBar->setReadOnly(true);
    // The bar starts at the server address; updateAddressBar replaces it each time the view
    // reports a new page.
    m_addressBar->setText(m_url.toDisplayString());
    m_addressBar->setAccessibleName(tr("Page address"));
    layout->addWidget(m_addressBar);

    // An empty moduleDir falls back to the program's own folder.
    const QString dir = moduleDir.isEmpty() ? QCoreApplication::applicationDirPath() : moduleDir;
    // On failure the loader's reason is left in m_loadError, which the label below and loadError()
    // both show.
    if (WebViewPlugin *plugin = loadWebViewPlugin(dir, &m_loadError)) {
        // The two lambdas capture this, so cookies and navigations from the view land in this
        // dialog's slots.
        m_webView = plugin->createView(
                webSignOnUrl(m_url, computerName),
                [this](const QNetworkCookie &cookie) { onWebEngineCookieAdded(cookie); },
                [this](const QUrl &url) { updateAddressBar(url); }, this);
        m_webView->setAccessibleName(tr("Sign-on page"));
        layout->addWidget(m_webView);
    } else {
        qWarning("single sign on has no web view: %s", qUtf8Printable(m_loadError));
        m_errorLabel = new QLabel(
                tr("Single sign on cannot be shown in this window. %1\n"
                   "Reinstall the client, or ask the server's operator to enable sign-on "
                   "through your web browser.")
                        .arg(m_loadError),
                this);
        m_errorLabel->setWordWrap(true);
        m_errorLabel->setAlignment(Qt::AlignCenter);
        m_errorLabel->setTextInteractionFlags(Qt::TextSelectableByMouse
                                              | Qt::TextSelectableByKeyboard);
        m_errorLabel->setAccessibleName(tr("Single sign on error"));
        // Stretch factor 1 lets the label take the space under the address bar that the view would
        // have filled.
        layout->addWidget(m_errorLabel, 1);
    }

    resize(800, 600);
}

void ShibLoginDialog::updateAddressBar(const QUrl &url)
{
    m_addressBar->setText(url.toDisplayString());
    // Moving the cursor to 0 keeps the start of a long address, its scheme and host, in view
    // rather than its end.
    m_addressBar->setCursorPosition(0);
}

void ShibLoginDialog::onWebEngineCookieAdded(const QNetworkCookie &cookie)
{
    if (cookie.name() != "vornix_auth")
        return;
    // The account is the server's word only when its own host set the
    // cookie; an identity provider or another site could set one too.
    if (!isSignOnCookie(cookie, m_url)) {
        qWarning("ignored a sign-on cookie that the server's host did not set");
        return;
    }
    onNewCookieCreated(m_url, cookie);
}

void ShibLoginDialog::onNewCookieCreated(const QUrl &url, const QNetworkCookie &cookie)
{
    // After the first accepted cookie, further cookies, which can still arrive before the dialog
    // closes, are ignored.
    if (m_signedIn)
        return;
    // The host and name are checked again because this slot may be invoked directly, with any url.
    if (url.host() != m_url.host() || cookie.name() != "vornix_auth")
        return;
    // The account is built against m_url, the server the dialog was opened for, not the url
    // argument.
    const Account account = accountFromSignOnCookie(m_url, QString::fromUtf8(cookie.value()));
    if (!account.isValid()) {
        qWarning("wrong account information from server");
        return;
    }
    AccountManager *accounts = m_accounts;
    if (!accounts) {
        qWarning("no account store to keep the signed-on account");
        return;
    }
    // The flag is set before saving and accepting, so no later cookie can save a second account.
    m_signedIn = true;
    accounts->saveAccount(account);
    accept();
}
