/*
 * SettingsManager: the one keeper of the user's preferences.
 *
 * Preferences live in three places, and the manager hides which:
 * - the daemon's configuration, for what the daemon applies (automatic
 *   sync, notifications, rate limits, the unsync guards, certificate
 *   checks, the delete confirmation, the proxy): read by loadSettings,
 *   cached here, written by the setters through the daemon service;
 * - the application's settings store (QSettings of the organisation and
 *   application names start-up sets), for what only the client uses:
 *   read on every call, nothing cached but the library sort order;
 * - the registry, for starting with the session (the desktop's autostart
 *   entry, desktop-integration.h) and the file-manager extension's switch
 *   ("ShellExtDisabled" in the brand's key, which the extension reads).
 *
 * The application root builds one over the daemon service, the network
 * policy and the account store (whose current account's server the system
 * proxy is looked up for), before the daemon runs; the controller loads it
 * once the daemon answers:
 *
 *     SettingsManager settings(&daemonService, &networkManager, &accounts);
 *     settings.writeSystemProxyInfo(account.serverUrl, dataDir + "/system-proxy.txt");
 *     ... the daemon starts, the service connects ...
 *     settings.loadSettings([this] { ...the rest of the start... });
 *     connect(&settings, &SettingsManager::autoSyncChanged, ...);  // tray state
 *
 * Until loaded the getters answer the defaults: automatic sync and
 * notifications on, threshold 500, everything else off or 0, no proxy, the
 * extension enabled, libraries sorted by modification time.
 *
 * Nothing here waits for the daemon. loadSettings sends its reads in their
 * order and finishes, `loaded` included, once the last one is answered; a
 * read without an answer (a daemon that is stopped, or not there) leaves
 * the value as it was. Daemon-backed setters send nothing when the value is
 * unchanged (or already on its way), and otherwise keep the new value only
 * once the daemon took it: a failed write leaves the old value, so the
 * settings dialog shows what the daemon holds. Until then the getter
 * answers the old value. Settings-store and registry writes are not
 * checked.
 *
 * Proxy: the choice lives in the daemon's keys "use_proxy",
 * "use_system_proxy", "proxy_type", "proxy_addr", "proxy_port",
 * "proxy_username" and "proxy_password". A daemon that never stored
 * "use_proxy" (a first start) gets the system proxy, and the choice is
 * recorded there. The client's own requests get the choice through the
 * network manager (without one, null in tests, only as the application
 * proxy); for the system proxy Qt asks the system per request,
 * and a 5000 ms poll writes every change of the system's proxy into the
 * daemon's keys (the daemon reads "system-proxy.txt" only at its start).
 *
 * Without a daemon service (null; tests of the store) every daemon read
 * and write fails at once, and loadSettings finishes within the call.
 *
 * GUI thread only; the poll's look-ups run on the global thread pool and
 * come back through a queued signal.
 */
#ifndef TV_CLIENT_SETTINGS_MANAGER_H
#define TV_CLIENT_SETTINGS_MANAGER_H

#include "settings-proxy.h"

#include <QHash>
#include <QNetworkProxy>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <QVariant>

#include <functional>

class AccountManager;
class DaemonService;
class NetworkManager;
struct DaemonAnswer;

class SettingsManager : public QObject
{
    Q_OBJECT

public:
    // The defaults above; no call, no store access. The poll timer is made
    // but not started. `daemon` and `network` (each may be null, see
    // above) and `accounts` (null: the poll looks nothing up) must outlive
    // the manager.
    explicit SettingsManager(DaemonService *daemon = nullptr, NetworkManager *network = nullptr,
                             AccountManager *accounts = nullptr, QObject *parent = nullptr);

    // Reads every preference from the daemon (in this order: notifications,
    // the download and upload limits, the four flags, the threshold, the
    // proxy), applies the proxy, then reads the registry and the store, and
    // then calls `loaded`. A daemon value that cannot be read leaves the
    // cached one; a string key the daemon never stored reads as empty
    // (flags off, notifications on). Once the daemon answers, before the
    // other services start.
    void loadSettings(std::function<void()> loaded = {});

    // Cached values.
    bool autoSync() const { return m_autoSync; }
    bool notify() const { return m_notify; }
    bool autoStart() const { return m_autoStart; }
    bool allowInvalidWorktree() const { return m_allowInvalidWorktree; }
    bool allowRepoNotFoundOnServer() const { return m_allowRepoNotFoundOnServer; }
    bool syncExtraTempFile() const { return m_syncExtraTempFile; }
    // Rate limits in KB/s (the daemon keeps bytes per second); 0 is none.
    int maxDownloadRatio() const { return m_maxDownloadRatio; }
    int maxUploadRatio() const { return m_maxUploadRatio; }
    bool httpSyncCertVerifyDisabled() const { return m_httpSyncCertVerifyDisabled; }
    bool shellExtensionEnabled() const { return m_shellExtEnabled; }
    int deleteConfirmThreshold() const { return m_deleteConfirmThreshold; }
    // 0: by modification time, 1: by name.
    int repoSortOrder() const { return m_repoSortOrder; }

    // Automatic sync of every library. Always asks the daemon (also for the
    // current value); once it succeeded keeps the value and emits
    // autoSyncChanged.
    void setAutoSync(bool autoSync);
    // The daemon keys "notify_sync" ("on"/"off"), "allow_invalid_worktree",
    // "sync_extra_temp_file", "allow_repo_not_found_on_server" and
    // "disable_verify_certificate" ("true"/"false").
    void setNotify(bool notify);
    void setAllowInvalidWorktree(bool allow);
    void setSyncExtraTempFile(bool sync);
    void setAllowRepoNotFoundOnServer(bool allow);
    void setHttpSyncCertVerifyDisabled(bool disabled);
    // KB/s; the daemon gets bytes per second.
    void setMaxDownloadRatio(int kbPerSecond);
    void setMaxUploadRatio(int kbPerSecond);
    // "delete_confirm_threshold": the daemon asks before deleting more
    // files than this.
    void setDeleteConfirmThreshold(int threshold);
    // Starting with the session; the value stays when switching fails.
    void setAutoStart(bool autoStart);
    // "ShellExtDisabled" = "1" in the brand's key (created when missing)
    // to disable; removing that value alone to enable. A change is
    // announced to the file managers (a change of everything), so the
    // emblems they show go or come back at once.
    void setShellExtensionEnabled(bool enabled);
    // The store's top-level key "repo_sort_orders", written and cached
    // always.
    void setRepoSortOrder(int order);

    // Settings store, read on every call: "Behavior/hideMainWindowWhenStarted",
    // "Behavior/hideDockIcon" (false by default), "Settings/computerName"
    // (the host name by default) and "Settings/lastShiburl" ("").
    bool hideMainWindowWhenStarted() const;
    void setHideMainWindowWhenStarted(bool hide);
    bool hideDockIcon() const;
    // Also hides the dock icon where the desktop has one.
    void setHideDockIcon(bool hide);
    QString getComputerName() const;
    // Also hands the name to the daemon ("client_name"), unchecked.
    void setComputerName(const QString &computerName);
    QString getLastShibUrl() const;
    void setLastShibUrl(const QString &url);

    // Proxy: the current choice, and the same as a Qt proxy (not for the
    // system proxy).
    SettingsProxy proxySettings() const { return m_proxy; }
    void getProxy(QNetworkProxy *proxy) const;
    // A choice equal to the current one (SettingsProxy's ==) does nothing
    // (and `taken` is not called); otherwise it is written to the daemon,
    // then kept and applied, and `taken` gets true. When the daemon does
    // not take it, the previous choice is written back and stays, applied
    // as before, and `taken` gets false: client and daemon never use
    // different proxies unknown to the user.
    void setProxy(const SettingsProxy &proxy, std::function<void(bool taken)> taken = {});

    // Writes "system-proxy.txt" at `path` with the system's proxy for
    // `serverUrl` (an empty URL when there is no account), whatever the
    // user's choice. At start-up, before the daemon is started.
    void writeSystemProxyInfo(const QUrl &serverUrl, const QString &path);

    // Erases the settings store and the brand's registry key (with the
    // extension's switch); starting with the session and the daemon's
    // configuration stay. For the removal of the user's data at uninstall.
    static void removeAllSettings();

public slots:
    // The poll's tick: with the system proxy chosen and a signed-in current
    // account, looks the system proxy up for its server on the pool.
    void checkSystemProxy();
    // A poll's answer: a proxy that differs from the last one seen goes to
    // the daemon's proxy keys ("proxy_type" = "none" for none), through the
    // service like every write, so that a choice the user makes later is
    // written after them (pollWritesPending until they are answered). While
    // a choice of the user's is on its way the poll writes nothing.
    void onSystemProxyPolled(const QNetworkProxy &proxy);

public:
    bool pollWritesPending() const { return m_pollWritesOut > 0; }

signals:
    // Emitted when setAutoSync succeeded (also with an unchanged value).
    // The tray follows it: state DaemonUp when on, AutoSyncDisabled when
    // off, with an empty tooltip; the library views repaint.
    void autoSyncChanged(bool autoSync);

private:
    using Done = std::function<void(const DaemonAnswer &)>;
    // Sends a write of `member`'s new value (`send` makes the call with the
    // manager as context), unless the value is the member's or already on
    // its way; the member takes it once the daemon answered with success.
    template<typename T>
    void writeDaemonValue(T *member, T value, const std::function<void(Done)> &send);
    // A flag key written as "true"/"false".
    void setDaemonFlag(const char *key, bool value, bool *member);
    void setRateLimit(bool download, int kbPerSecond);
    // Daemon writes whose answers are not looked at.
    void writeConfig(const QString &key, const QString &value, Done done = {});
    void writeConfigInt(const QString &key, int value, Done done = {});

    // Calls `done` once the proxy choice was read (whatever came of it).
    void loadProxySettings(const std::function<void()> &done);
    void loadProxyDetails(const std::function<void()> &done);
    // `done` (when given) gets true when every write succeeded.
    void writeProxySettingsToDaemon(const SettingsProxy &proxy,
                                    std::function<void(bool)> done = {});
    void writeProxyDetailsToDaemon(const SettingsProxy &proxy, std::function<void(bool)> done = {});
    void applyProxySettings();

    DaemonService *m_daemon;
    NetworkManager *m_network;
    AccountManager *m_accounts;
    // Writes on their way, by member: the newest one's serial and value.
    QHash<const void *, std::pair<quint64, QVariant>> m_sending;
    quint64 m_writeSerial = 0;

    bool m_autoSync = true;
    bool m_notify = true;
    bool m_autoStart = false;
    bool m_allowInvalidWorktree = false;
    bool m_allowRepoNotFoundOnServer = false;
    bool m_syncExtraTempFile = false;
    int m_maxDownloadRatio = 0;
    int m_maxUploadRatio = 0;
    bool m_httpSyncCertVerifyDisabled = false;
    bool m_shellExtEnabled = true;
    int m_deleteConfirmThreshold = 500;
    int m_repoSortOrder = 0;
    SettingsProxy m_proxy;
    // The last system proxy a poll reported; default-constructed, so the
    // first poll result is always written.
    QNetworkProxy m_lastSystemProxy;
    QTimer *m_checkSystemProxyTimer;
    // The user's proxy choices so far, and how many are on their way.
    int m_proxyChoice = 0;
    int m_proxyChoicesOut = 0;
    int m_pollWritesOut = 0;
};

// The brand's registry key under HKEY_CURRENT_USER: "SOFTWARE\<brand>".
QString getBrandRegistryKeyPath();

#endif
