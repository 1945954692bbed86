/*
 * Answers the web-API area's prompts with the client's message boxes and sign-in dialogs.
 * AppletSignInSettings gives the sign-in dialog its remembered values, reading and writing each
 * one through the SettingsManager it was given.
 */
#include "applet-prompts.h"

#include "lumivar-applet.h"
#include "message-boxes.h"
#include "settings-manager.h"
#include "sign-in-prompts.h"

void AppletPrompts::showWarningBox(const QString &text)
{
    ::showWarningBox(text);
}

bool AppletPrompts::runReloginDialog(const Account &account)
{
    return execReloginDialog(account);
}

void AppletPrompts::runSignInDialog()
{
    execSignInDialog();
}

bool AppletPrompts::askToTrustCertificate(const QString &question, const QString &details)
{
    // The null parent lets the question fall back to the default parent of message-boxes.h.
    return askYesOrNoWithDetails(question, details, nullptr, false);
}

UserPrompts::CertificateChange
AppletPrompts::confirmChangedCertificate(const QUrl &url, const QSslCertificate &current,
                                         const QSslCertificate &previous)
{
    // lumivarApplet() may return null, and then the dialog opens without a parent.
    LumivarApplet *applet = lumivarApplet();
    return execCertificateChangeDialog(url, current, previous,
                                       applet ? applet->mainWindow() : nullptr);
}

// Every method below goes straight to m_settings, so it must stay valid for each call.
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
