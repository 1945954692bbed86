/*
 * Supplies the default certificate questions, which always answer "no", and the global pointer
 * that a registered replacement overrides.
 */
#include "certificate-questions.h"

namespace {

CertificateQuestions g_default;
CertificateQuestions *g_questions = nullptr;

} // namespace

bool CertificateQuestions::askToTrustCertificate(const QString &, const QString &)
{
    return false;
}

CertificateQuestions::ChangeAnswer
CertificateQuestions::confirmChangedCertificate(const QUrl &, const QSslCertificate &,
                                                const QSslCertificate &)
{
    return Rejected;
}

CertificateQuestions *certificateQuestions()
{
    // A null registration falls back to the default object.
    return g_questions ? g_questions : &g_default;
}

void setCertificateQuestions(CertificateQuestions *questions)
{
    g_questions = questions;
}
