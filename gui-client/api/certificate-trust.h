/*
 * CertificateTrust: the decision about a server certificate that TLS
 * verification refused, for the web-API exchange (as its
 * CertificateTrustHook) and for anyone else who meets TLS errors.
 *
 * A certificate the user accepted is trusted for its server address only
 * (the key of CertsManager) and only for the kinds of error the user saw
 * when accepting it (a browser's exception: address, certificate, errors).
 *
 *   - stored and equal, every error of a kind accepted with it: go on
 *     without a question;
 *   - nothing stored (or stored and equal, with a new kind of error, such
 *     as expiry since): ask "proceed anyway?" with every error in the
 *     details; Yes stores the certificate with those kinds (added to the
 *     ones accepted before for the same certificate) and ignores exactly
 *     those errors; No fails the request;
 *   - another certificate stored: the certificate-change dialog; accepted
 *     ignores the trust errors (anything else still fails), remembered also
 *     replaces the stored certificate, with the trust errors accepted;
 *     rejected cancels the request.
 *
 * Questions go through the UserPrompts handed in, one at a time: a second one
 * waits (Later) and is decided again once the first is answered, so that
 * one answer serves every request to that server.
 *
 *     CertificateTrust trust(&certsManager, &prompts);    // the applet's
 *     hooks.trust = &trust;                        // the exchange hooks
 *
 * File transfers ask checkSslErrors inside their reply's signal, on the
 * transfer thread, and ignore the errors it returns with Ignore: the check
 * only reads the store, which allows that. Everything else: GUI thread.
 */
#ifndef TV_CLIENT_CERTIFICATE_TRUST_H
#define TV_CLIENT_CERTIFICATE_TRUST_H

#include "exchange-hooks.h"

class CertsManager;
class UserPrompts;

class CertificateTrust : public CertificateTrustHook
{
public:
    // `store` must outlive this object.
    // Both must outlive the object.
    CertificateTrust(CertsManager *store, UserPrompts *prompts);

    // Ignore when the stored certificate answers every error, Ask when a
    // question could, Fail when the errors carry no certificate.
    SslVerdict checkSslErrors(const QUrl &url, const QList<QSslError> &errors) override;
    // Asks the user (see above); Later while another question is open.
    SslVerdict askAboutSslErrors(const QUrl &url, const QList<QSslError> &errors,
                                 const QSslCipher &cipher) override;

    // Whether `error` says only that no trusted authority vouches for the
    // certificate, which a certificate accepted by the user answers.
    static bool isTrustError(const QSslError &error);

private:
    CertsManager *m_store;
    UserPrompts *m_prompts;
    bool m_asking = false;
};

#endif
