/*
 * AppletPrompts: the client's UserPrompts (api/user-prompts.h), the dialogs
 * the web-API area opens through the shell: the warning box, the sign-in
 * dialog for a new account or a re-login, and the questions about a
 * server certificate. The application controller owns and registers one.
 *
 * Boxes and dialogs without a parent go over the controller's main window
 * (message-boxes.h). GUI thread only; every call is modal.
 */
#ifndef TV_CLIENT_APPLET_PROMPTS_H
#define TV_CLIENT_APPLET_PROMPTS_H

#include "user-prompts.h"

class AppletPrompts : public UserPrompts
{
public:
    void showWarningBox(const QString &text) override;
    bool runReloginDialog(const Account &account) override;
    void runSignInDialog() override;
    bool askToTrustCertificate(const QString &question, const QString &details) override;
    CertificateChange confirmChangedCertificate(const QUrl &url, const QSslCertificate &current,
                                                const QSslCertificate &previous) override;
};

#endif
