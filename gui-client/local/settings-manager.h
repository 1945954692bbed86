/*
 * SettingsManager: the one keeper of the user's preferences.
 *
 * Preferences live in three places, and the manager hides which:
 * - the daemon's configuration, for what the daemon applies (automatic
 *   sync, notifications, rate limits, the unsync guards, certificate
 *   checks, the delete confirmation, the proxy): read once by loadSettings,
 *   cached here, written by the setters through the RPC client;
 * - the application's settings store (QSettings of the organisation and
 *   application names start-up sets), for what only the client uses:
 *   read on every call, nothing cached but the library sort order;
 * - the registry, for starting with the session (the desktop's autostart
 *   entry, desktop-integration.h) and the file-manager extension's switch
 *   ("ShellExtDisabled" in the brand's key, which the extension reads).
 *
 * The application controller owns one, created before the daemon runs:
 *
 *     SettingsManager settings;
 *     settings.writeSystemProxyInfo(account.serverUrl, dataDir + "/system-proxy.txt");
 *     ... start the daemon, connect the RPC client ...
 *     settings.setRpcClient(rpcClient);      // again whenever it is replaced
 *     settings.loadSettings();               // fills the cache, applies the proxy
 *     connect(&settings, &SettingsManager::autoSyncChanged, ...);  // tray state
 *
 * Until loadSettings the getters answer the defaults: automatic sync and
 * notifications on, threshold 500, everything else off or 0, no proxy, the
 * extension enabled, libraries sorted by modification time.
 *
 * Daemon-backed setters send nothing when the value is unchanged, and
 * otherwise keep the new value only once the daemon took it: a failed
 * write leaves the old value (the RPC client logs it), so the settings
 * dialog shows what the daemon holds. Settings-store and registry writes
 * are not checked.
 *
 * Proxy: the choice lives in the daemon's keys "use_proxy",
 * "use_system_proxy", "proxy_type", "proxy_addr", "proxy_port",
 * "proxy_username" and "proxy_password". A daemon that never stored
 * "use_proxy" (a first start) gets the system proxy, and the choice is
 * recorded there. The client's own requests get the choice through the
 * network manager; for the system proxy Qt asks the system per request,
 * and a 5000 ms poll writes every change of the system's proxy into the
 * daemon's keys (the daemon reads "system-proxy.txt" only at its start).
 *
 * GUI thread only; the poll's look-ups run on the global thread pool and
 * come back through a queued signal.
 */
#ifndef TV_CLIENT_SETTINGS_MANAGER_H
#define TV_CLIENT_SETTINGS_MANAGER_H

#include "settings-proxy.h"

#include <QNetworkProxy>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <atomic>
#include <memory>

class DaemonCallThread;
class LumivarRpcClient;

class SettingsManager : public QObject
{
    Q_OBJECT

public:
    // The defaults above; no RPC, no store access. The poll timer is made
    // but not started.
    explicit SettingsManager(QObject *parent = nullptr);

    // The client every daemon read and write goes through (not owned;
    // forgotten when it is deleted). Without one every daemon call fails.
    void setRpcClient(LumivarRpcClient *client);

    // Reads every preference from the daemon, the registry and the store,
    // then applies the proxy. A daemon value that cannot be read leaves the
    // cached one; a string key the daemon never stored reads as empty
    // (flags off, notifications on). Once the daemon answers, before the
    // other services start.
    void loadSettings();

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
    // current value); on success keeps the value and emits autoSyncChanged.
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
    // to disable; removing that value alone to enable.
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
    // A choice equal to the current one (SettingsProxy's ==) does nothing;
    // otherwise it is written to the daemon, then kept and applied: 0. When
    // the daemon does not take it, the previous choice is written back and
    // stays, applied as before, and the answer is -1: client and daemon
    // never use different proxies unknown to the user.
    int setProxy(const SettingsProxy &proxy);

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
    // the daemon's proxy keys ("proxy_type" = "none" for none). Written on
    // a thread of the manager's own (pollWritesPending until done), as the
    // poll comes any time, also while the daemon does not answer; a choice
    // the user makes before they are written drops them.
    void onSystemProxyPolled(const QNetworkProxy &proxy);

public:
    bool pollWritesPending() const;

signals:
    // Emitted when setAutoSync succeeded (also with an unchanged value).
    // The tray follows it: state DaemonUp when on, AutoSyncDisabled when
    // off, with an empty tooltip; the library views repaint.
    void autoSyncChanged(bool autoSync);

private:
    // Daemon calls: -1 without a client.
    int getConfig(const QString &key, QString *value);
    int getConfigInt(const QString &key, int *value);
    int setConfig(const QString &key, const QString &value);
    int setConfigInt(const QString &key, int value);
    // A flag key written as "true"/"false" when it differs from `*member`,
    // which takes the value once the daemon did.
    void setDaemonFlag(const char *key, bool value, bool *member);
    void setRateLimit(bool download, int kbPerSecond);

    void loadProxySettings();
    // 0, or -1 when a write failed.
    int writeProxySettingsToDaemon(const SettingsProxy &proxy);
    int writeProxyDetailsToDaemon(const SettingsProxy &proxy);
    void applyProxySettings();

    QPointer<LumivarRpcClient> m_rpcClient;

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
    DaemonCallThread *m_pollWrites;
    // Counts the user's proxy choices, read by the poll's writes.
    std::shared_ptr<std::atomic<int>> m_proxyChoice;
};

// The brand's registry key under HKEY_CURRENT_USER: "SOFTWARE\<brand>".
QString getBrandRegistryKeyPath();

#endif
