/*
 * Implements the non-proxy half of SettingsManager: reading the daemon-backed preferences once,
 * caching them, and writing changes back through the daemon service. loadSettings sends all its
 * daemon reads in a fixed order and hands `finish` to loadProxySettings, so the registry and store
 * reads and `loaded` run only after the last daemon answer. Setters for daemon values go through
 * writeDaemonValue, which tracks writes still on their way in m_sending, keyed by the member's
 * address with a serial, so repeated or overlapping writes resolve to the newest value. Store-only
 * preferences open a fresh QSettings per call and cache nothing.
 */
#include "settings-manager.h"

#include "brand.h"
#include "daemon-service.h"
#include "desktop-helpers.h"
#include "desktop-integration.h"
#include "registry-element.h"

#include <platform/shell-notify.h>

#include <QHostInfo>
#include <QSettings>

#include <climits>

namespace {

// Daemon keys.
const char kNotifySync[] = "notify_sync";
const char kDownloadLimit[] = "download_limit";
const char kUploadLimit[] = "upload_limit";
const char kAllowInvalidWorktree[] = "allow_invalid_worktree";
const char kSyncExtraTempFile[] = "sync_extra_temp_file";
const char kAllowRepoNotFoundOnServer[] = "allow_repo_not_found_on_server";
const char kDisableVerifyCertificate[] = "disable_verify_certificate";
const char kDeleteConfirmThreshold[] = "delete_confirm_threshold";
const char kClientName[] = "client_name";

// Settings-store groups and keys.
const char kBehaviorGroup[] = "Behavior";
const char kSettingsGroup[] = "Settings";
const char kHideMainWindowWhenStarted[] = "hideMainWindowWhenStarted";
const char kHideDockIcon[] = "hideDockIcon";
const char kComputerName[] = "computerName";
const char kLastShibUrl[] = "lastShiburl";
const char kRepoSortOrders[] = "repo_sort_orders";

// Registry.
const char kShellExtDisabled[] = "ShellExtDisabled";

// The daemon counts bytes per second, the client KB/s.
constexpr int kRateShift = 10;

// Each call opens its own QSettings, so the answer reflects the store as it is now; group and key
// join as "Behavior/hideDockIcon".
QVariant readStore(const char *group, const char *key, const QVariant &defaultValue)
{
    QSettings settings;
    settings.beginGroup(QLatin1String(group));
    return settings.value(QLatin1String(key), defaultValue);
}

// The temporary QSettings writes its change back when it is destroyed at the end of the call.
void writeStore(const char *group, const char *key, const QVariant &value)
{
    QSettings settings;
    settings.beginGroup(QLatin1String(group));
    settings.setValue(QLatin1String(key), value);
}

// Matches the load's test at the flag reads, which takes only the exact text "true" as on.
QString flagText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// The one element used both to test and to set or clear the extension's switch, with the data "1".
RegistryElement shellExtDisabledValue()
{
    return RegistryElement(RegistryRoot::CurrentUser, getBrandRegistryKeyPath(),
                           QLatin1String(kShellExtDisabled), QStringLiteral("1"));
}

} // namespace

// A brand "Foo" gives "SOFTWARE\Foo" under the current user's root.
QString getBrandRegistryKeyPath()
{
    return QStringLiteral("SOFTWARE\\%1").arg(getBrand());
}

// The timer has the manager as parent, so it is deleted with it; only applyProxySettings starts
// it.
SettingsManager::SettingsManager(DaemonService *daemon, NetworkManager *network,
                                 AccountManager *accounts, QObject *parent)
    : QObject(parent),
      m_daemon(daemon),
      m_network(network),
      m_accounts(accounts),
      m_checkSystemProxyTimer(new QTimer(this))
{
    // The poll's answer crosses from a pool thread.
    qRegisterMetaType<QNetworkProxy>();
    connect(m_checkSystemProxyTimer, &QTimer::timeout, this, &SettingsManager::checkSystemProxy);
}

// Without a daemon, `done` is still answered within the call, with a default DaemonAnswer instead
// of the daemon's.
void SettingsManager::writeConfig(const QString &key, const QString &value, Done done)
{
    if (m_daemon)
        m_daemon->setConfig(key, value, this, std::move(done));
    else if (done)
        done(DaemonAnswer());
}

void SettingsManager::writeConfigInt(const QString &key, int value, Done done)
{
    if (m_daemon)
        m_daemon->setConfigInt(key, value, this, std::move(done));
    else if (done)
        done(DaemonAnswer());
}

void SettingsManager::loadSettings(std::function<void()> loaded)
{
    // The part outside the daemon, once its values are in.
    auto finish = [this, loaded = std::move(loaded)] {
        applyProxySettings();
        // isAutoStartEnabled answers a number; anything non-zero counts as on.
        m_autoStart = isAutoStartEnabled() != 0;
        // Top-level key, outside the Behavior and Settings groups used by readStore.
        m_repoSortOrder = QSettings().value(QLatin1String(kRepoSortOrders), 0).toInt();
        // The extension counts as enabled unless the "ShellExtDisabled" value is present.
        m_shellExtEnabled = !shellExtDisabledValue().exists();
        // Automatic sync is never read back: the client's value (on until
        // the user switches it) stands.
        if (loaded)
            loaded();
    };
    if (!m_daemon) {
        finish();
        return;
    }
    // Sent one after another and answered in this order, so the proxy's
    // reads (and `finish`) come after all of these.
    m_daemon->getConfig(QLatin1String(kNotifySync), this, [this](const DaemonReply<QString> &r) {
        // Anything but "off", including the empty text of a key never stored, reads as on.
        if (r.succeeded())
            m_notify = r.value != QLatin1String("off");
    });
    for (const bool download : {true, false}) {
        m_daemon->getConfigInt(QLatin1String(download ? kDownloadLimit : kUploadLimit), this,
                               [this, download](const DaemonReply<int> &r) {
                                   // Bytes to KB/s by a shift of 10: 1048576 B/s gives 1024, and
                                   // 1500 B/s gives 1, the remainder being dropped.
                                   if (r.succeeded())
                                       (download ? m_maxDownloadRatio : m_maxUploadRatio)
                                               = r.value >> kRateShift;
                               });
    }
    // A table, so that one loop sends the four flag reads in this order.
    const struct
    {
        const char *key;
        bool *member;
    } flags[] = {
            {kAllowInvalidWorktree, &m_allowInvalidWorktree},
            {kSyncExtraTempFile, &m_syncExtraTempFile},
            {kAllowRepoNotFoundOnServer, &m_allowRepoNotFoundOnServer},
            {kDisableVerifyCertificate, &m_httpSyncCertVerifyDisabled},
    };
    for (const auto &flag : flags) {
        // The pointer is copied out because `flags` is gone when the answers arrive; the lambda
        // must not refer to the table.
        bool *member = flag.member;
        m_daemon->getConfig(QLatin1String(flag.key), this, [member](const DaemonReply<QString> &r) {
            if (r.succeeded())
                *member = r.value == QLatin1String("true");
        });
    }
    m_daemon->getConfigInt(QLatin1String(kDeleteConfirmThreshold), this,
                           [this](const DaemonReply<int> &r) {
                               if (r.succeeded())
                                   m_deleteConfirmThreshold = r.value;
                           });
    // Sent last, so its answers, and with them `finish`, come after every read above.
    loadProxySettings(finish);
}

template<typename T>
void SettingsManager::writeDaemonValue(T *member, T value, const std::function<void(Done)> &send)
{
    // The member's address identifies the setting in m_sending.
    const void *key = member;
    const auto sending = m_sending.constFind(key);
    // Compares with the value in flight if there is one. Example: m_notify true, setNotify(false)
    // sends serial 1; another setNotify(false) sends nothing; setNotify(true) compares with false,
    // not the still-true member, and sends serial 2.
    const T newest
            = sending != m_sending.constEnd() ? sending->second.template value<T>() : *member;
    // Returning here, before the insert, leaves nothing tracked when there is no daemon.
    if (value == newest || !m_daemon)
        return;
    const quint64 serial = ++m_writeSerial;
    m_sending.insert(key, {serial, QVariant::fromValue(value)});
    send([this, member, value, key, serial](const DaemonAnswer &answer) {
        // An older write's answer while a newer one is out leaves the
        // newer one's entry.
        const auto out = m_sending.constFind(key);
        // In the example, serial 1's answer leaves serial 2's entry; serial 2's answer removes it.
        if (out != m_sending.constEnd() && out->first == serial)
            m_sending.remove(key);
        // A failed write leaves the old value, but its entry is gone, so the same value can be
        // sent again.
        if (answer.succeeded())
            *member = value;
    });
}

void SettingsManager::setAutoSync(bool autoSync)
{
    if (!m_daemon)
        return;
    // No comparison with m_autoSync: every call reaches the daemon, and success emits even for an
    // unchanged value.
    m_daemon->setAutoSync(autoSync, this, [this, autoSync](const DaemonAnswer &answer) {
        if (!answer.succeeded())
            return;
        m_autoSync = autoSync;
        emit autoSyncChanged(autoSync);
    });
}

void SettingsManager::setNotify(bool notify)
{
    writeDaemonValue<bool>(&m_notify, notify, [this, notify](Done done) {
        writeConfig(QLatin1String(kNotifySync),
                    notify ? QStringLiteral("on") : QStringLiteral("off"), std::move(done));
    });
}

void SettingsManager::setDaemonFlag(const char *key, bool value, bool *member)
{
    writeDaemonValue<bool>(member, value, [this, key, value](Done done) {
        writeConfig(QLatin1String(key), flagText(value), std::move(done));
    });
}

void SettingsManager::setAllowInvalidWorktree(bool allow)
{
    setDaemonFlag(kAllowInvalidWorktree, allow, &m_allowInvalidWorktree);
}

void SettingsManager::setSyncExtraTempFile(bool sync)
{
    setDaemonFlag(kSyncExtraTempFile, sync, &m_syncExtraTempFile);
}

void SettingsManager::setAllowRepoNotFoundOnServer(bool allow)
{
    setDaemonFlag(kAllowRepoNotFoundOnServer, allow, &m_allowRepoNotFoundOnServer);
}

void SettingsManager::setHttpSyncCertVerifyDisabled(bool disabled)
{
    setDaemonFlag(kDisableVerifyCertificate, disabled, &m_httpSyncCertVerifyDisabled);
}

void SettingsManager::setRateLimit(bool download, int kbPerSecond)
{
    int *member = download ? &m_maxDownloadRatio : &m_maxUploadRatio;
    // A limit beyond the daemon's int range is as good as the largest one.
    const int bytes = int(qBound(qint64(0), qint64(kbPerSecond) << kRateShift, qint64(INT_MAX)));
    // The cached value and the comparison use KB/s, not the clamped bytes.
    writeDaemonValue<int>(member, kbPerSecond, [this, download, bytes](Done done) {
        if (download)
            m_daemon->setDownloadRateLimit(bytes, this, std::move(done));
        else
            m_daemon->setUploadRateLimit(bytes, this, std::move(done));
    });
}

void SettingsManager::setMaxDownloadRatio(int kbPerSecond)
{
    setRateLimit(true, kbPerSecond);
}

void SettingsManager::setMaxUploadRatio(int kbPerSecond)
{
    setRateLimit(false, kbPerSecond);
}

void SettingsManager::setDeleteConfirmThreshold(int threshold)
{
    writeDaemonValue<int>(&m_deleteConfirmThreshold, threshold, [this, threshold](Done done) {
        writeConfigInt(QLatin1String(kDeleteConfirmThreshold), threshold, std::move(done));
    });
}

void SettingsManager::setAutoStart(bool autoStart)
{
    // Compared with the cached value; calling ::setAutoStart again is skipped only when the cache
    // already agrees.
    if (autoStart == m_autoStart)
        return;
    ::setAutoStart(autoStart);
    // Whatever the switch did, the entry on disk is the truth.
    m_autoStart = isAutoStartEnabled() != 0;
}

void SettingsManager::setShellExtensionEnabled(bool enabled)
{
    // Taken before the member is overwritten, so that file managers are notified only on a real
    // change.
    const bool changed = enabled != m_shellExtEnabled;
    m_shellExtEnabled = enabled;
    if (enabled) {
        shellExtDisabledValue().remove();
    } else {
        // The key's empty default value first, so that the key exists even
        // where nothing else made it.
        RegistryElement(RegistryRoot::CurrentUser, getBrandRegistryKeyPath(), QString(), QString())
                .add();
        shellExtDisabledValue().add();
    }
    // The extension reads the switch at its next question; without this
    // the emblems shown already would stay until something else changed.
    if (changed)
        platform::shell_notify_assoc_changed();
}

void SettingsManager::setRepoSortOrder(int order)
{
    // Written and cached on every call, even with an unchanged order.
    QSettings().setValue(QLatin1String(kRepoSortOrders), order);
    m_repoSortOrder = order;
}

bool SettingsManager::hideMainWindowWhenStarted() const
{
    return readStore(kBehaviorGroup, kHideMainWindowWhenStarted, false).toBool();
}

void SettingsManager::setHideMainWindowWhenStarted(bool hide)
{
    writeStore(kBehaviorGroup, kHideMainWindowWhenStarted, hide);
}

bool SettingsManager::hideDockIcon() const
{
    return readStore(kBehaviorGroup, kHideDockIcon, false).toBool();
}

void SettingsManager::setHideDockIcon(bool hide)
{
    writeStore(kBehaviorGroup, kHideDockIcon, hide);
    // Applies the change to the running application as well as storing it for the next start.
    setDockIconHidden(hide);
}

QString SettingsManager::getComputerName() const
{
    // The host name is only the fallback read; it is not written to the store.
    return readStore(kSettingsGroup, kComputerName, QHostInfo::localHostName()).toString();
}

void SettingsManager::setComputerName(const QString &computerName)
{
    writeStore(kSettingsGroup, kComputerName, computerName);
    // Written to the store first, then to the daemon with no `done`, so a refusal goes unnoticed.
    writeConfig(QLatin1String(kClientName), computerName);
}

QString SettingsManager::getLastShibUrl() const
{
    return readStore(kSettingsGroup, kLastShibUrl, QString()).toString();
}

void SettingsManager::setLastShibUrl(const QString &url)
{
    writeStore(kSettingsGroup, kLastShibUrl, url);
}

void SettingsManager::removeAllSettings()
{
    // Clears every key of the application's settings store, whatever its group.
    QSettings().clear();
    // The Run value and the autostart entry lie outside the brand's key:
    // starting with the session stays as the user left it.
    RegistryElement::removeRegKey(RegistryRoot::CurrentUser, QStringLiteral("SOFTWARE"),
                                  getBrand());
}
