/*
 * Looks up a preconfigured setting: first through RegistryElement, then in the "preconfigure"
 * group of an INI file in the home folder, and finally falls back to the given default.
 */
#include "preconfiguration.h"

#include "paths.h"
#include "registry-element.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>

QVariant readPreconfiguredValue(const QString &name, const QVariant &defaultValue)
{
    const QVariant registryValue = RegistryElement::getPreconfigureValue(name);
    if (!registryValue.isNull())
        return registryValue;

    const QString file = QDir::home().filePath(QStringLiteral("tindervale.ini"));
    if (!QFileInfo::exists(file))
        return defaultValue;
    QSettings settings(file, QSettings::IniFormat);
    settings.beginGroup(QStringLiteral("preconfigure"));
    return settings.value(name, defaultValue);
}

QString readPreconfiguredString(const QString &name, const QString &defaultValue)
{
    const QVariant value = readPreconfiguredValue(name, defaultValue);
    // A value of any type other than string gives an empty string rather than a conversion; a
    // string has its variables expanded by expandVars.
    if (value.isNull() || value.typeId() != QMetaType::QString)
        return QString();
    return expandVars(value.toString());
}
