/*
 * The default UserPrompts behaviour when no dialog can be shown: the warning goes only to the log,
 * and each question gets the refusing answer, false or RejectChange.
 */
#include "user-prompts.h"

void UserPrompts::showWarningBox(const QString &text)
{
    qWarning("%s", qUtf8Printable(text));
}

bool UserPrompts::runReloginDialog(const Account &)
{
    return false;
}

void UserPrompts::runSignInDialog() { }

bool UserPrompts::askToTrustCertificate(const QString &, const QString &)
{
    return false;
}

UserPrompts::CertificateChange UserPrompts::confirmChangedCertificate(const QUrl &,
                                                                      const QSslCertificate &,
                                                                      const QSslCertificate &)
{
    return RejectChange;
}
