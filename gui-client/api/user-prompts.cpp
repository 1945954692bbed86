#include "user-prompts.h"

#include "registered-interface.h"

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

namespace {
RegisteredInterface<UserPrompts> g_prompts;
} // namespace

UserPrompts *userPrompts()
{
    return g_prompts.get();
}

void setUserPrompts(UserPrompts *prompts)
{
    g_prompts.set(prompts);
}
