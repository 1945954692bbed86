// Texts of TLS errors, ciphers and certificates, and fingerprints checked
// against the openssl command's own.
#include "certificate-descriptions.h"
#include "test-certificate.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

// Checks the texts built for TLS errors, ciphers and certificates, and that fingerprints match the
// ones the openssl command prints for the same certificate file.
class CertificateDescriptionsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void errors();
    void cipher();
    void certificate();
    void fingerprint_data();
    void fingerprint();

private:
    // Holds the certificate files for the whole run; they go when the test object is destroyed.
    QTemporaryDir m_dir;
    tvtest::TestCertificate m_cert;
};

void CertificateDescriptionsTest::initTestCase()
{
    // Built once for all test functions, with the host name "describe.test" that certificate()
    // looks for in the text.
    m_cert = tvtest::makeCertificate(m_dir.path(), "c", "describe.test");
    QVERIFY(!m_cert.certificate.isNull());
}

void CertificateDescriptionsTest::errors()
{
    const QSslError selfSigned(QSslError::SelfSignedCertificate, m_cert.certificate);
    const QSslError mismatch(QSslError::HostNameMismatch, m_cert.certificate);
    // Each error's own string is followed by a newline, the last one included, so two errors give
    // two lines ending in "\n".
    QCOMPARE(describeSslErrors({selfSigned, mismatch}),
             selfSigned.errorString() + "\n" + mismatch.errorString() + "\n");
    QCOMPARE(describeSslErrors({}), QString());
}

void CertificateDescriptionsTest::cipher()
{
    // A null cipher still yields every label, with empty values and zero bit counts: one leading
    // newline plus seven lines makes eight newlines.
    QCOMPARE(describeSslCipher(QSslCipher()), QString("\n"
                                                      "Authentication:  \n"
                                                      "Encryption:      \n"
                                                      "Key Exchange:    \n"
                                                      "Cipher Name:     \n"
                                                      "Protocol:        \n"
                                                      "Supported Bits:  0\n"
                                                      "Used Bits:       0\n"));

    const QSslCipher real("ECDHE-ECDSA-AES128-GCM-SHA256");
    QVERIFY(!real.isNull());
    const QString text = describeSslCipher(real);
    QVERIFY2(text.contains("\nCipher Name:     ECDHE-ECDSA-AES128-GCM-SHA256\n"), qPrintable(text));
    QVERIFY2(text.contains("\nUsed Bits:       128\n"), qPrintable(text));
    // A real cipher gives the same eight newlines, so no field value runs over more than one line.
    QCOMPARE(text.count('\n'), 8);
}

void CertificateDescriptionsTest::certificate()
{
    // A null certificate is written as a single "-" between newlines.
    QCOMPARE(describeCertificate(QSslCertificate()), QString("\n-\n"));
    const QString text = describeCertificate(m_cert.certificate);
    // Layout: a newline, the certificate's own text, then a blank line; the PEM text closes it.
    QVERIFY(text.startsWith("\n" + m_cert.certificate.toText() + "\n\n"));
    QVERIFY(text.endsWith(QString::fromLatin1(m_cert.certificate.toPem())));
    QVERIFY(text.contains("describe.test"));
}

void CertificateDescriptionsTest::fingerprint_data()
{
    QTest::addColumn<int>("algorithm");
    QTest::addColumn<QString>("opensslDigest");
    QTest::addColumn<int>("length");
    // Expected lengths are bytes as two hex digits joined by colons: MD5 has 16 bytes, 32 + 15 =
    // 47; SHA-1 has 20 bytes, 40 + 19 = 59.
    QTest::newRow("md5") << int(QCryptographicHash::Md5) << "-md5" << 47;
    QTest::newRow("sha1") << int(QCryptographicHash::Sha1) << "-sha1" << 59;
}

void CertificateDescriptionsTest::fingerprint()
{
    QFETCH(int, algorithm);
    QFETCH(QString, opensslDigest);
    QFETCH(int, length);
    const QString ours
            = certificateFingerprint(m_cert.certificate, QCryptographicHash::Algorithm(algorithm));
    QCOMPARE(ours.size(), length);

    QProcess openssl;
    openssl.start("openssl",
                  {"x509", "-noout", "-fingerprint", opensslDigest, "-in", m_cert.certPath});
    // Fails if openssl cannot be started or does not finish within the default wait.
    QVERIFY(openssl.waitForFinished());
    // "MD5 Fingerprint=9A:0B:...\n"
    const QString theirs = QString::fromLatin1(openssl.readAllStandardOutput()).trimmed();
    // Only the text after the first '=' is compared, so the digest name openssl prints before it
    // does not matter.
    QCOMPARE(theirs.section('=', 1), ours);

    // A null certificate has no fingerprint: the result is an empty string, not an error text.
    QCOMPARE(certificateFingerprint(QSslCertificate(), QCryptographicHash::Md5), QString());
}

QTEST_GUILESS_MAIN(CertificateDescriptionsTest)
#include "test_certificate_descriptions.moc"
