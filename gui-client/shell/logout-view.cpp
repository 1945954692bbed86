/*
 * Shows one centred rich-text link standing in for a view's content while signed out, and keeps
 * that link in step with the account store. The constructor builds the label, subscribes to the
 * store's accountsChanged and sets the first text at once. Each change rewires the link: with
 * accounts it signs the first listed account in again, without any it asks the store to add one.
 */
#include "logout-view.h"

#include "account-manager.h"

#include <QLabel>
#include <QVBoxLayout>

namespace {
const char kLinkTemplate[] = "<a style=\"color:#777\" href=\"#\">%1</a>";
} // namespace

LogoutView::LogoutView(AccountManager *accounts, QWidget *parent)
    : QWidget(parent), m_accounts(accounts)
{
    // The object name lets style sheets and lookups find this page.
    setObjectName(QStringLiteral("LogoutView"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_label = new QLabel(this);
    m_label->setTextFormat(Qt::RichText);
    m_label->setAlignment(Qt::AlignCenter);
    layout->addWidget(m_label);

    // Without a store the view still gets a text, but it never changes afterwards.
    if (m_accounts)
        connect(m_accounts, &AccountManager::accountsChanged, this, &LogoutView::onAccountChanged);
    onAccountChanged();
}

void LogoutView::setTabStyle()
{
    setStyleSheet(QStringLiteral(
            "border: 0; margin: 0;border-top: 1px solid #DCDCDE;background-color: #F5F5F7;"));
}

QString LogoutView::text() const
{
    return m_label->text();
}

void LogoutView::onAccountChanged()
{
    // Every earlier link handler is dropped first, so that however often the list changed, a click
    // runs exactly one action.
    disconnect(m_label, &QLabel::linkActivated, nullptr, nullptr);
    AccountManager *accounts = m_accounts;
    const QString link = QString::fromLatin1(kLinkTemplate);
    if (accounts && accounts->hasAccount()) {
        connect(m_label, &QLabel::linkActivated, this, &LogoutView::reloginCurrentAccount);
        m_label->setText(tr("You are logout. Please ") + link.arg(tr("login")));
    } else {
        // With no store, the "Add an account" link is shown with nothing connected to it.
        if (accounts)
            connect(m_label, &QLabel::linkActivated, accounts, &AccountManager::requireAddAccount);
        m_label->setText(link.arg(tr("Add an account")));
    }
}

// Runs on a link click. It checks the store again because the list may have emptied since the text
// was set.
void LogoutView::reloginCurrentAccount()
{
    AccountManager *accounts = m_accounts;
    if (!accounts || !accounts->hasAccount())
        return;
    // A copy: the dialog's sign-in changes the list.
    const Account account = accounts->accounts().front();
    accounts->reloginAccount(account);
}
