/*
 * The device parameters that every sign-in sends, so that the server knows
 * which device signs in: the password sign-in puts them into its form, the
 * two single-sign-on roads into the query of the address they open, each
 * name carrying the prefix "shib_".
 *
 *     const auto params = getLoginParams(computerName, QString());
 *     params["device_name"];    // computerName, or this machine's host name
 *
 * Exactly five entries, with P the prefix:
 *
 *     P + "platform"          "windows" (the server knows the client's
 *                             family under this name)
 *     P + "device_id"         the installation's device id (ApplicationContext)
 *     P + "device_name"       the computer name, or the host name when empty
 *     P + "client_version"    kClientVersion
 *     P + "platform_version"  always empty
 *
 * A hash has no order: callers add the pairs in the order it yields them.
 */
#ifndef TV_CLIENT_LOGIN_PARAMS_H
#define TV_CLIENT_LOGIN_PARAMS_H

#include <QHash>
#include <QString>

QHash<QString, QString> getLoginParams(const QString &computerName, const QString &prefix);

#endif
