/*
 * Loads the installation's device id from the data folder, or adopts or generates one and saves
 * it. readOldConfigId supplies a 40-character id from an older configuration file when present.
 * generateDeviceId makes a random one otherwise. Any failure to read or write sets a translated
 * fatal text and returns empty.
 */
#include "device-id.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QSaveFile>
#include <QSettings>

namespace {

const char kIdFile[] = "id";
const char kOldConfigFile[] = "tovik.conf";
// 40 is the hex length of 20 bytes, the size generateDeviceId produces.
const int kIdLength = 40;

QString text(const char *source)
{
    return QCoreApplication::translate("LumivarApplet", source);
}

// The id of an older configuration, or an empty text.
QString readOldConfigId(const QString &configDir)
{
    const QString path = QDir(configDir).filePath(QLatin1String(kOldConfigFile));
    if (!QFile::exists(path))
        return QString();
    QSettings conf(path, QSettings::IniFormat);
    QString id = conf.value(QStringLiteral("ID")).toString();
    // The key is looked for at the top level first and only then in the group "General".
    if (id.isEmpty())
        id = conf.value(QStringLiteral("General/ID")).toString();
    // An id of another length would be refused by the next start: a new
    // one serves better than a client that no longer starts.
    if (!id.isEmpty() && id.size() != kIdLength) {
        qWarning("ignoring the id of %s: it is not %d characters long", kOldConfigFile, kIdLength);
        return QString();
    }
    return id;
}

} // namespace

QString generateDeviceId()
{
    // 5 words of 4 bytes give 20 bytes; toHex writes two lower-case characters per byte, so 40
    // characters.
    quint32 words[5];
    QRandomGenerator::system()->fillRange(words);
    const QByteArray bytes(reinterpret_cast<const char *>(words), sizeof(words));
    return QString::fromLatin1(bytes.toHex());
}

QString loadDeviceId(const QString &dataDir, const QString &configDir, QString *fatalError)
{
    const QString path = QDir(dataDir).filePath(QLatin1String(kIdFile));
    QFile file(path);
    if (file.exists()) {
        if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
            *fatalError = text("failed to access %1").arg(path);
            return QString();
        }
        const QString content = QString::fromUtf8(file.readAll());
        // An empty file gets its own message, apart from a first line of the wrong length.
        if (content.isEmpty()) {
            *fatalError = text("incorrect client id");
            return QString();
        }
        // Only the first line counts, trimmed: "<40 chars>\n" and "<40 chars>  \nrest" both give
        // the 40 characters.
        const QString id = content.section(QLatin1Char('\n'), 0, 0).trimmed();
        if (id.size() != kIdLength) {
            *fatalError = text("failed to read %1").arg(path);
            return QString();
        }
        qWarning("read id from id file");
        return id;
    }

    qWarning("id file not found, creating it");
    QString id = readOldConfigId(configDir);
    if (!id.isEmpty()) {
        qWarning("use existing tovik id %s", qUtf8Printable(id));
    } else {
        id = generateDeviceId();
        qWarning("generated new device id %s", qUtf8Printable(id));
    }

    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed
    // write leaves no partial id file.
    QSaveFile out(path);
    // A short write counts as failure; the id is written without a line end.
    if (!out.open(QIODevice::WriteOnly) || out.write(id.toUtf8()) != id.toUtf8().size()
        || !out.commit()) {
        *fatalError = text("failed to save client id");
        return QString();
    }
    return id;
}
