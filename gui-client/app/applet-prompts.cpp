/*
 * Adapts the client's dialogs and settings store to two interfaces, UserPrompts and
 * SignInSettings. Each AppletPrompts method forwards to a free function from message-boxes.h or
 * sign-in-prompts.h, passing in the sign-in settings and account store it was given. Each
 * AppletSignInSettings method forwards to the matching getter or setter of the settings manager.
 * Neither class keeps state beyond the pointers and the callback it was built with.
 */
#include "applet-prompts.h"

#include "message-boxes.h"
#include "settings-manager.h"
#include "sign-in-prompts.h"

AppletPrompts::AppletPrompts(SignInSettings *settings, AccountManager *accounts,
                             std::function<QWidget *()> mainWindow)
    : m_settings(settings), m_accounts(accounts), m_mainWindow(std::move(mainWindow))
{ }

void AppletPrompts::showWarningBox(const QString &text)
{
    ::showWarningBox(text);
}

bool AppletPrompts::runReloginDialog(const Account &account)
{
    return execReloginDialog(account, m_settings, m_accounts);
}

void AppletPrompts::runSignInDialog()
{
    execSignInDialog(m_settings, m_accounts);
}

bool AppletPrompts::askToTrustCertificate(const QString &question, const QString &details)
{
    // The question is the certificate check's own formatted text.
    return askYesOrNoWithDetails(question, details, nullptr, false, Qt::RichText);
}

UserPrompts::CertificateChange
AppletPrompts::confirmChangedCertificate(const QUrl &url, const QSslCertificate &current,
                                         const QSslCertificate &previous)
{
    // The window is fetched through the stored callback at each call, not at construction. A main
    // window created after this object still becomes the dialog's parent.
    return execCertificateChangeDialog(url, current, previous, m_mainWindow());
}

AppletSignInSettings::AppletSignInSettings(SettingsManager *settings) : m_settings(settings) { }

QString AppletSignInSettings::computerName()
{
    return m_settings->getComputerName();
}

void AppletSignInSettings::setComputerName(const QString &name)
{
    m_settings->setComputerName(name);
}

QString AppletSignInSettings::lastShibUrl()
{
    return m_settings->getLastShibUrl();
}

void AppletSignInSettings::setLastShibUrl(const QString &address)
{
    m_settings->setLastShibUrl(address);
}
