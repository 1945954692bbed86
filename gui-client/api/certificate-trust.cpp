/*
 * Decides about TLS errors for a server address by comparing the presented certificate with the
 * one CertsManager stores for that address and with the error kinds accepted for it.
 * checkSslErrors is the quick, read-only check; askAboutSslErrors repeats it and, only when it
 * answers Ask, questions the user through UserPrompts and writes the answer back to the store. The
 * m_asking flag allows only one open question at a time.
 */
#include "certificate-trust.h"

#include "certificate-descriptions.h"
#include "certs-manager.h"
#include "log-safe-url.h"
#include "user-prompts.h"

#include <QObject>
#include <QSet>

#include <algorithm>

namespace {

// Duplicate error kinds collapse into one set member, so the comparison is by kind only.
QSet<QSslError::SslError> kindsOf(const QList<QSslError> &errors)
{
    QSet<QSslError::SslError> kinds;
    for (const QSslError &error : errors)
        kinds.insert(error.error());
    return kinds;
}

void logSslError(const QList<QSslError> &errors, const QSslCipher &cipher,
                 const QSslCertificate &certificate)
{
    qWarning("\n= SslError =\n%s", qUtf8Printable(describeSslErrors(errors)));
    qWarning("%s", qUtf8Printable(describeSslCipher(cipher)));
    qWarning("%s", qUtf8Printable(describeCertificate(certificate)));
}

SslVerdict ignoring(const QList<QSslError> &errors)
{
    return {SslVerdict::Ignore, errors};
}

} // namespace

CertificateTrust::CertificateTrust(CertsManager *store, UserPrompts *prompts)
    : m_store(store), m_prompts(prompts)
{ }

bool CertificateTrust::isTrustError(const QSslError &error)
{
    switch (error.error()) {
    case QSslError::UnableToGetIssuerCertificate:
    case QSslError::UnableToGetLocalIssuerCertificate:
    case QSslError::UnableToVerifyFirstCertificate:
    case QSslError::SelfSignedCertificate:
    case QSslError::SelfSignedCertificateInChain:
    case QSslError::CertificateUntrusted:
        return true;
    default:
        return false;
    }
}

SslVerdict CertificateTrust::checkSslErrors(const QUrl &url, const QList<QSslError> &errors)
{
    // Every error of one handshake carries the same presented certificate; an empty list yields a
    // null certificate.
    const QSslCertificate presented
            = errors.isEmpty() ? QSslCertificate() : errors.first().certificate();
    if (presented.isNull()) {
        qWarning("the certificate for %s is null", qUtf8Printable(logSafeUrl(url)));
        return {};
    }
    // The exception covers this certificate with the errors the user saw:
    // a new kind (it expired since) or another certificate asks again.
    if (m_store->getCertificate(url) == presented
        && m_store->acceptedErrors(url).contains(kindsOf(errors)))
        return ignoring(errors);
    return {SslVerdict::Ask, {}};
}

SslVerdict CertificateTrust::askAboutSslErrors(const QUrl &url, const QList<QSslError> &errors,
                                               const QSslCipher &cipher)
{
    // While a question is open, every other call answers Later and is decided again afterwards.
    if (m_asking)
        return {SslVerdict::Later, {}};
    // Decided again: an answer given meanwhile may cover this request.
    const SslVerdict checked = checkSslErrors(url, errors);
    if (checked.action != SslVerdict::Ask)
        return checked;

    // Ask is returned only with a non-null certificate, so the list is not empty here.
    const QSslCertificate presented = errors.first().certificate();
    const QSslCertificate stored = m_store->getCertificate(url);
    m_asking = true;
    // Clears m_asking on every return path below.
    struct Done
    {
        bool *asking;
        ~Done() { *asking = false; }
    } done{&m_asking};

    logSslError(errors, cipher, presented);
    // Nothing stored, or the same certificate with a new kind of error, gets the plain trust
    // question; a different stored certificate gets the change dialog.
    if (stored.isNull() || stored == presented) {
        const QString question = QObject::tr("<b>Warning:</b> The ssl certificate of this server "
                                             "is not trusted, proceed anyway?");
        const QString details = describeSslErrors(errors) + describeCertificate(presented);
        if (!m_prompts->askToTrustCertificate(question, details))
            return {};
        QSet<QSslError::SslError> accepted = kindsOf(errors);
        // For the same certificate the earlier accepted kinds are kept, so one answer never
        // narrows an older one.
        if (stored == presented)
            accepted += m_store->acceptedErrors(url);
        m_store->saveCertificate(url, presented, accepted);
        return ignoring(errors);
    }

    qWarning("%s", qUtf8Printable(describeCertificate(stored)));
    const UserPrompts::CertificateChange answer
            = m_prompts->confirmChangedCertificate(url, presented, stored);
    if (answer == UserPrompts::RejectChange)
        return {SslVerdict::Cancel, {}};
    // The dialog shows only that the certificate changed: that is all the
    // user accepted.
    QList<QSslError> shown;
    std::copy_if(errors.cbegin(), errors.cend(), std::back_inserter(shown), &isTrustError);
    // A plain accept stores nothing, so the next connection asks again.
    if (answer == UserPrompts::AcceptChangeAndRemember)
        m_store->saveCertificate(url, presented, kindsOf(shown));
    if (shown.size() < errors.size())
        qWarning("TLS errors for %s not shown to the user still fail the request",
                 qUtf8Printable(logSafeUrl(url)));
    // Only the trust errors are ignored; any other error still fails the request.
    return ignoring(shown);
}
