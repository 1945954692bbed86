#include "applet-prompts.h"

#include "message-boxes.h"

void AppletPrompts::showWarningBox(const QString &text)
{
    ::showWarningBox(text);
}

bool AppletPrompts::runReloginDialog(const Account &account)
{
    qWarning("no sign-in dialog yet to sign %s in again", qUtf8Printable(account.username));
    return false;
}

void AppletPrompts::runSignInDialog()
{
    qWarning("no sign-in dialog yet");
}

bool AppletPrompts::askToTrustCertificate(const QString &question, const QString &details)
{
    return askYesOrNoWithDetails(question, details, nullptr, false);
}

UserPrompts::CertificateChange AppletPrompts::confirmChangedCertificate(const QUrl &,
                                                                        const QSslCertificate &,
                                                                        const QSslCertificate &)
{
    return RejectChange;
}
