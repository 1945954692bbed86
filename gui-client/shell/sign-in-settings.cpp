#include "sign-in-settings.h"

#include "registered-interface.h"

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

RegisteredInterface<SignInSettings> g_settings;

} // namespace

QString SignInSettings::computerName()
{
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

SignInSettings *signInSettings()
{
    return g_settings.get();
}

void setSignInSettings(SignInSettings *settings)
{
    g_settings.set(settings);
}
