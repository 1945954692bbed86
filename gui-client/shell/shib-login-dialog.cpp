#include "shib-login-dialog.h"

#include "account-manager.h"
#include "web-sign-on.h"

#include <QLineEdit>
#include <QVBoxLayout>
#include <QWebEngineCookieStore>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>

ShibLoginDialog::ShibLoginDialog(const QUrl &serverUrl, const QString &computerName,
                                 QWidget *parent)
    : QDialog(parent), m_url(serverUrl)
{
    setWindowTitle(tr("Single Sign On"));
    setWindowIcon(QIcon(QStringLiteral(":/images/lumivar.png")));
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);

    auto *layout = new QVBoxLayout(this);
    m_addressBar = new QLineEdit(this);
    m_addressBar->setReadOnly(true);
    m_addressBar->setText(m_url.toDisplayString());
    layout->addWidget(m_addressBar);
    m_webView = new QWebEngineView(this);
    layout->addWidget(m_webView);

    // No storage name: an off-the-record profile, nothing kept on disk.
    m_profile = new QWebEngineProfile();
    m_page = new QWebEnginePage(m_profile);
    m_webView->setPage(m_page);
    connect(m_profile->cookieStore(), &QWebEngineCookieStore::cookieAdded, this,
            &ShibLoginDialog::onWebEngineCookieAdded);
    connect(m_webView, &QWebEngineView::urlChanged, this, &ShibLoginDialog::updateAddressBar);

    resize(800, 600);
    m_webView->load(webSignOnUrl(m_url, computerName));
}

ShibLoginDialog::~ShibLoginDialog()
{
    // The page must go before the profile it lives on.
    m_page->deleteLater();
    m_profile->deleteLater();
}

void ShibLoginDialog::updateAddressBar(const QUrl &url)
{
    m_addressBar->setText(url.toDisplayString());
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
    if (m_signedIn)
        return;
    if (url.host() != m_url.host() || cookie.name() != "vornix_auth")
        return;
    const Account account = accountFromSignOnCookie(m_url, QString::fromUtf8(cookie.value()));
    if (!account.isValid()) {
        qWarning("wrong account information from server");
        return;
    }
    AccountManager *accounts = accountManager();
    if (!accounts) {
        qWarning("no account store to keep the signed-on account");
        return;
    }
    m_signedIn = true;
    accounts->saveAccount(account);
    accept();
}
