/*
 * Texts that describe TLS values: the errors of a failed handshake, the
 * cipher in use, a certificate and its fingerprint.
 *
 * The web-API exchange logs them when a server's certificate is not
 * trusted; the trust question shows the errors and the certificate in its
 * details, and the certificate-change dialog shows fingerprints:
 *
 *     qWarning("%s", qUtf8Printable(describeSslCipher(reply->sslConfiguration().sessionCipher())));
 *     const QString md5 = certificateFingerprint(certificate, QCryptographicHash::Md5);
 *
 * Pure functions; any thread.
 */
#ifndef TV_CLIENT_CERTIFICATE_DESCRIPTIONS_H
#define TV_CLIENT_CERTIFICATE_DESCRIPTIONS_H

#include <QCryptographicHash>
#include <QList>
#include <QSslCertificate>
#include <QSslCipher>
#include <QSslError>
#include <QString>

// Each error's text followed by "\n", in list order; "" for no errors.
QString describeSslErrors(const QList<QSslError> &errors);

// "\n" and seven lines "Label:  value\n" (labels padded to 17 characters):
// authentication, encryption, key exchange, name, protocol, supported and
// used bits. A null cipher gives empty texts and zeros.
QString describeSslCipher(const QSslCipher &cipher);

// "\n", the certificate's readable dump, "\n\n" and its PEM text; "\n-\n" for
// a null certificate.
QString describeCertificate(const QSslCertificate &certificate);

// The digest of the certificate's DER form as upper-case hex pairs joined by
// ":" (an MD5 fingerprint is 47 characters); "" for a null certificate.
QString certificateFingerprint(const QSslCertificate &certificate,
                               QCryptographicHash::Algorithm algorithm);

#endif
