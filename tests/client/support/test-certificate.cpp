/*
 * Makes a throwaway key and self-signed certificate by running the openssl command-line tool, then
 * loads its PEM output back as a QSslCertificate. Both paths are filled in before openssl runs, so
 * a caller gets them even when the certificate comes back null.
 */
#include "test-certificate.h"

#include <QDir>
#include <QFile>
#include <QProcess>

namespace tvtest {

TestCertificate makeCertificate(const QString &dir, const QString &name, const QString &commonName,
                                const QString &altNames)
{
    TestCertificate made;
    made.certPath = QDir(dir).filePath(name + QStringLiteral(".pem"));
    made.keyPath = QDir(dir).filePath(name + QStringLiteral(".key"));
    // req -x509 makes the certificate itself rather than a signing request; -nodes leaves the key
    // unencrypted so a server can load it without a passphrase, and -days 1 keeps it short-lived.
    QStringList arguments = {QStringLiteral("req"),
                             QStringLiteral("-x509"),
                             QStringLiteral("-newkey"),
                             QStringLiteral("ec"),
                             QStringLiteral("-pkeyopt"),
                             QStringLiteral("ec_paramgen_curve:prime256v1"),
                             QStringLiteral("-nodes"),
                             QStringLiteral("-days"),
                             QStringLiteral("1"),
                             QStringLiteral("-subj"),
                             QStringLiteral("/CN=") + commonName,
                             QStringLiteral("-keyout"),
                             made.keyPath,
                             QStringLiteral("-out"),
                             made.certPath};
    if (!altNames.isEmpty())
        arguments << QStringLiteral("-addext") << QStringLiteral("subjectAltName=") + altNames;
    QProcess openssl;
    // openssl's error text goes to this test's stderr, where a failure can be read.
    openssl.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    openssl.start(QStringLiteral("openssl"), arguments);
    if (!openssl.waitForFinished(30000) || openssl.exitStatus() != QProcess::NormalExit
        || openssl.exitCode() != 0) {
        qWarning("openssl could not make the certificate %s", qUtf8Printable(made.certPath));
        return made;
    }
    QFile file(made.certPath);
    // A certificate file that cannot be opened leaves the certificate null without a warning.
    if (file.open(QIODevice::ReadOnly))
        made.certificate = QSslCertificate(file.readAll(), QSsl::Pem);
    return made;
}

} // namespace tvtest
