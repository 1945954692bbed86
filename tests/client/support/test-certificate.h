/*
 * Self-signed certificates made at test time with the openssl command, for
 * a TLS test server on loopback and for tests of certificate handling:
 *
 *     const tvtest::TestCertificate cert
 *             = tvtest::makeCertificate(dir.path(), "server", "127.0.0.1", "IP:127.0.0.1");
 *     QVERIFY(!cert.certificate.isNull());
 *     server.start({cert.certPath, cert.keyPath, 0});
 */
#ifndef TV_CLIENT_TEST_CERTIFICATE_H
#define TV_CLIENT_TEST_CERTIFICATE_H

#include <QSslCertificate>
#include <QString>

namespace tvtest {

struct TestCertificate
{
    QString certPath;
    QString keyPath;
    QSslCertificate certificate;
};

// A new EC key and a self-signed certificate for it, valid one day, written
// to `dir` as NAME.pem and NAME.key; subject "CN=commonName" and, unless
// empty, the subjectAltName `altNames` ("IP:127.0.0.1,DNS:localhost"). A
// null certificate, after a test warning, when openssl fails.
TestCertificate makeCertificate(const QString &dir, const QString &name, const QString &commonName,
                                const QString &altNames = QString());

} // namespace tvtest

#endif
