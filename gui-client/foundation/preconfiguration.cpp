#include "preconfiguration.h"

#include "paths.h"
#include "registry-element.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStringList>

namespace {

const char kIniGroup[] = "preconfigure";

// The text after "=" on the line of `key` in the group, as written (only
// the blanks around it and one pair of enclosing quotes removed); a null
// text when the line is not there.
QString rawIniValue(const QString &file, const QString &key)
{
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly))
        return QString();
    const QStringList lines = QString::fromUtf8(in.readAll()).split(QLatin1Char('\n'));
    bool inGroup = false;
    for (const QString &raw : lines) {
        const QString line = raw.trimmed();
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            inGroup = line.mid(1, line.size() - 2).trimmed() == QLatin1String(kIniGroup);
            continue;
        }
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (!inGroup || eq < 0 || line.left(eq).trimmed() != key)
            continue;
        QString value = line.mid(eq + 1).trimmed();
        if (value.size() >= 2 && value.startsWith(QLatin1Char('"'))
            && value.endsWith(QLatin1Char('"')))
            value = value.mid(1, value.size() - 2);
        return value;
    }
    return QString();
}

} // namespace

QVariant readPreconfiguredValue(const QString &name, const QVariant &defaultValue)
{
    const QVariant registryValue = RegistryElement::getPreconfigureValue(name);
    if (!registryValue.isNull())
        return registryValue;

    return readPreconfiguredIniValue(QDir::home().filePath(QStringLiteral("tindervale.ini")), name,
                                     defaultValue);
}

QVariant readPreconfiguredIniValue(const QString &file, const QString &name,
                                   const QVariant &defaultValue)
{
    if (!QFileInfo::exists(file))
        return defaultValue;
    QSettings settings(file, QSettings::IniFormat);
    settings.beginGroup(QLatin1String(kIniGroup));
    const QVariant value = settings.value(name, defaultValue);
    // QSettings reads an unquoted value with a comma as a list of texts; a
    // preconfigured value is one text ("/srv/a,b" is a folder).
    if (value.typeId() == QMetaType::QStringList) {
        const QString whole = rawIniValue(file, name);
        return whole.isNull() ? QVariant(value.toStringList().join(QLatin1Char(','))) : whole;
    }
    return value;
}

QString readPreconfiguredString(const QString &name, const QString &defaultValue)
{
    const QVariant value = readPreconfiguredValue(name, defaultValue);
    if (value.isNull() || value.typeId() != QMetaType::QString)
        return QString();
    return expandVars(value.toString());
}
