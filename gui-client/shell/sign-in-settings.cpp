/*
 * Implements the base SignInSettings. It keeps the computer name and the last single-sign-on
 * address in the application's QSettings store under the "Settings" group, and each read or write
 * opens the store afresh. The keys and helpers match those of sign-in-host.cpp, so both classes
 * read the same stored values.
 */
#include "sign-in-settings.h"

#include <QHostInfo>
#include <QSettings>

namespace {

const char kSettingsGroup[] = "Settings";
const char kComputerNameKey[] = "computerName";
const char kLastShibUrlKey[] = "lastShiburl";

QVariant readSetting(const char *key, const QVariant &defaultValue)
{
    QSettings settings;
    settings.beginGroup(kSettingsGroup);
    return settings.value(key, defaultValue);
}

void writeSetting(const char *key, const QVariant &value)
{
    QSettings settings;
    settings.beginGroup(kSettingsGroup);
    settings.setValue(key, value);
}

} // namespace

QString SignInSettings::computerName()
{
    // The local host name is returned only as a fallback and is never written back.
    return readSetting(kComputerNameKey, QHostInfo::localHostName()).toString();
}

void SignInSettings::setComputerName(const QString &name)
{
    writeSetting(kComputerNameKey, name);
}

QString SignInSettings::lastShibUrl()
{
    return readSetting(kLastShibUrlKey, QString()).toString();
}

void SignInSettings::setLastShibUrl(const QString &address)
{
    writeSetting(kLastShibUrlKey, address);
}
