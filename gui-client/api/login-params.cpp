#include "login-params.h"

#include "application-context.h"
#include "client-version.h"

#include <QHostInfo>

QHash<QString, QString> getLoginParams(const QString &computerName, const QString &prefix)
{
    // The applet reads the id once; when that failed it has reported the
    // fatal error already and the id is empty.
    const QString deviceId = applicationContext()->uniqueClientId();
    const QString deviceName = computerName.isEmpty() ? QHostInfo::localHostName() : computerName;

    QHash<QString, QString> params;
    params.insert(prefix + "platform", QStringLiteral("windows"));
    params.insert(prefix + "device_id", deviceId);
    params.insert(prefix + "device_name", deviceName);
    params.insert(prefix + "client_version", QString::fromLatin1(kClientVersion));
    params.insert(prefix + "platform_version", QString());
    return params;
}
