/*
 * A stand-in daemon configuration for tests of what the client writes into
 * the daemon's configuration: an InProcessDaemon (in-process-daemon.h)
 * serving the configuration, rate-limit and automatic-sync functions over
 * one table of values that records every write.
 *
 *     tvtest::InProcessDaemon m_daemon;
 *     tvtest::serveConfigFunctions(m_daemon);    // initTestCase, then start
 *     tvtest::resetConfig();                     // init
 *     tvtest::storeConfig({{"notify_sync", "off"}});
 *     ... the code under test writes ...
 *     QCOMPARE(tvtest::takeConfigWrites(), QStringList{"notify_sync=on"});
 *
 * Writes read "key=value", "download limit N", "upload limit N", "enable
 * auto sync" and "disable auto sync". A refused key (setRefusedConfigKeys;
 * "download_limit", "upload_limit" and "auto_sync" stand for those calls)
 * fails its reads and writes as the daemon fails them. The functions run on
 * the server's threads; one lock guards the table.
 */
#ifndef TV_CLIENT_TEST_CONFIG_DAEMON_H
#define TV_CLIENT_TEST_CONFIG_DAEMON_H

#include "in-process-daemon.h"

#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <map>
#include <mutex>
#include <utility>

namespace tvtest {

namespace config_daemon {

struct Table
{
    std::mutex mutex;
    std::map<QString, QString> values;
    QStringList refused;
    QStringList writes;
};

inline Table &table()
{
    static Table t;
    return t;
}

// Under the table's lock.
inline bool refuse(const char *key, GError **error)
{
    if (!table().refused.contains(QString::fromUtf8(key)))
        return false;
    g_set_error(error, g_quark_from_static_string("test"), 1, "refused");
    return true;
}

inline char *getConfig(const char *key, GError **error)
{
    std::lock_guard<std::mutex> lock(table().mutex);
    if (refuse(key, error))
        return nullptr;
    const auto found = table().values.find(QString::fromUtf8(key));
    return found == table().values.end() ? nullptr : g_strdup(found->second.toUtf8());
}

inline int getConfigInt(const char *key, GError **error)
{
    std::lock_guard<std::mutex> lock(table().mutex);
    const auto found = table().values.find(QString::fromUtf8(key));
    if (refuse(key, error) || found == table().values.end()) {
        g_set_error(error, g_quark_from_static_string("test"), 1, "Config not exists");
        return -1;
    }
    return found->second.toInt();
}

inline int write(const char *key, const QString &value, GError **error)
{
    std::lock_guard<std::mutex> lock(table().mutex);
    if (refuse(key, error))
        return -1;
    table().values[QString::fromUtf8(key)] = value;
    table().writes << QStringLiteral("%1=%2").arg(QString::fromUtf8(key), value);
    return 0;
}

inline int call(const QString &name, const char *refusedAs, GError **error)
{
    std::lock_guard<std::mutex> lock(table().mutex);
    if (refuse(refusedAs, error))
        return -1;
    table().writes << name;
    return 0;
}

} // namespace config_daemon

// Registers the functions on `daemon` (before it starts).
inline void serveConfigFunctions(InProcessDaemon &daemon)
{
    using namespace DaemonRpc;
    namespace c = config_daemon;
    daemon.serve(lumivar_get_config, c::getConfig);
    daemon.serve(lumivar_get_config_int, c::getConfigInt);
    daemon.serve(
            lumivar_set_config, +[](const char *key, const char *value, GError **error) {
                return c::write(key, QString::fromUtf8(value), error);
            });
    daemon.serve(
            lumivar_set_config_int, +[](const char *key, int value, GError **error) {
                return c::write(key, QString::number(value), error);
            });
    daemon.serve(
            lumivar_set_download_rate_limit, +[](int limit, GError **error) {
                return c::call(QStringLiteral("download limit %1").arg(limit), "download_limit",
                               error);
            });
    daemon.serve(
            lumivar_set_upload_rate_limit, +[](int limit, GError **error) {
                return c::call(QStringLiteral("upload limit %1").arg(limit), "upload_limit", error);
            });
    daemon.serve(
            lumivar_enable_auto_sync,
            +[](GError **error) { return c::call("enable auto sync", "auto_sync", error); });
    daemon.serve(
            lumivar_disable_auto_sync,
            +[](GError **error) { return c::call("disable auto sync", "auto_sync", error); });
}

// No values, nothing refused, no writes.
inline void resetConfig()
{
    std::lock_guard<std::mutex> lock(config_daemon::table().mutex);
    config_daemon::table().values.clear();
    config_daemon::table().refused.clear();
    config_daemon::table().writes.clear();
}

// Stores values as the daemon had them (not recorded as writes).
inline void storeConfig(const QVariantMap &values)
{
    std::lock_guard<std::mutex> lock(config_daemon::table().mutex);
    for (auto it = values.begin(); it != values.end(); ++it)
        config_daemon::table().values[it.key()] = it.value().toString();
}

inline void setRefusedConfigKeys(const QStringList &keys)
{
    std::lock_guard<std::mutex> lock(config_daemon::table().mutex);
    config_daemon::table().refused = keys;
}

// The writes since the last call, oldest first.
inline QStringList takeConfigWrites()
{
    std::lock_guard<std::mutex> lock(config_daemon::table().mutex);
    return std::exchange(config_daemon::table().writes, {});
}

} // namespace tvtest

#endif
