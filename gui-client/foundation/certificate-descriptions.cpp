/*
 * Turns TLS values into plain text for logs and dialogs. Each function builds its string only from
 * the accessors of the Qt object it is given. No state is shared, so they can be called in any
 * order and from any thread.
 */
#include "certificate-descriptions.h"

QString describeSslErrors(const QList<QSslError> &errors)
{
    QString text;
    for (const QSslError &error : errors)
        text += error.errorString() + QLatin1Char('\n');
    return text;
}

QString describeSslCipher(const QSslCipher &cipher)
{
    const auto line = [](const char *label, const QString &value) {
        // All labels here are at most 15 characters, so padding to 17 leaves at least two spaces
        // before each value.
        return QString::fromLatin1(label).leftJustified(17) + value + QLatin1Char('\n');
    };
    return QLatin1String("\n") + line("Authentication:", cipher.authenticationMethod())
           + line("Encryption:", cipher.encryptionMethod())
           + line("Key Exchange:", cipher.keyExchangeMethod()) + line("Cipher Name:", cipher.name())
           + line("Protocol:", cipher.protocolString())
           + line("Supported Bits:", QString::number(cipher.supportedBits()))
           + line("Used Bits:", QString::number(cipher.usedBits()));
}

QString describeCertificate(const QSslCertificate &certificate)
{
    if (certificate.isNull())
        return QStringLiteral("\n-\n");
    return QLatin1String("\n") + certificate.toText() + QLatin1String("\n\n")
           + QString::fromLatin1(certificate.toPem());
}

QString certificateFingerprint(const QSslCertificate &certificate,
                               QCryptographicHash::Algorithm algorithm)
{
    if (certificate.isNull())
        return QString();
    const QString hex = QString::fromLatin1(certificate.digest(algorithm).toHex());
    // An empty digest gives an empty hex text, which is returned as it is.
    if (hex.size() < 2)
        return hex.toUpper();
    QString grouped = hex.left(2);
    for (qsizetype i = 2; i < hex.size(); ++i) {
        // A colon goes before every even index after 0: hex "a1b2c3" becomes "a1:b2:c3", then
        // "A1:B2:C3" after upper-casing.
        if (i % 2 == 0)
            grouped += QLatin1Char(':');
        grouped += hex.at(i);
    }
    return grouped.toUpper();
}
