/*
 * The sign-in side of the application root:
 *
 *   AppletPrompts          the client's UserPrompts (api/user-prompts.h):
 *                          the warning box, the sign-in dialog for a new
 *                          account or a re-login, and the questions about a
 *                          server certificate (sign-in-prompts.h);
 *   AppletSignInSettings   the sign-in dialogs' SignInSettings over the
 *                          client's settings manager (the computer
 *                          name, which also goes to the daemon, and the
 *                          last single-sign-on address).
 *
 * ClientServices owns one of each and hands them to those that ask. Boxes
 * and dialogs without a parent go over the main window. GUI thread only;
 * every prompt is modal.
 */
#ifndef TV_CLIENT_APPLET_PROMPTS_H
#define TV_CLIENT_APPLET_PROMPTS_H

#include "sign-in-settings.h"
#include "user-prompts.h"

#include <functional>

class AccountManager;
class QWidget;
class SettingsManager;

class AppletPrompts : public UserPrompts
{
public:
    // `settings` and `accounts` (the store the sign-in dialogs save to)
    // must outlive this object; `mainWindow` gives the window that
    // parentless dialogs go over (may give null).
    AppletPrompts(SignInSettings *settings, AccountManager *accounts,
                  std::function<QWidget *()> mainWindow);

    void showWarningBox(const QString &text) override;
    bool runReloginDialog(const Account &account) override;
    void runSignInDialog() override;
    bool askToTrustCertificate(const QString &question, const QString &details) override;
    CertificateChange confirmChangedCertificate(const QUrl &url, const QSslCertificate &current,
                                                const QSslCertificate &previous) override;

private:
    SignInSettings *m_settings;
    AccountManager *m_accounts;
    std::function<QWidget *()> m_mainWindow;
};

class AppletSignInSettings : public SignInSettings
{
public:
    // `settings` must outlive this object.
    explicit AppletSignInSettings(SettingsManager *settings);

    QString computerName() override;
    void setComputerName(const QString &name) override;
    QString lastShibUrl() override;
    void setLastShibUrl(const QString &address) override;

private:
    SettingsManager *m_settings;
};

#endif
