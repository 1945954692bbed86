#include "settings-manager.h"

#include "brand.h"
#include "daemon-call-thread.h"
#include "desktop-helpers.h"
#include "desktop-integration.h"
#include "lumivar-rpc-client.h"
#include "registry-element.h"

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

QVariant readStore(const char *group, const char *key, const QVariant &defaultValue)
{
    QSettings settings;
    settings.beginGroup(QLatin1String(group));
    return settings.value(QLatin1String(key), defaultValue);
}

void writeStore(const char *group, const char *key, const QVariant &value)
{
    QSettings settings;
    settings.beginGroup(QLatin1String(group));
    settings.setValue(QLatin1String(key), value);
}

QString flagText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

RegistryElement shellExtDisabledValue()
{
    return RegistryElement(RegistryRoot::CurrentUser, getBrandRegistryKeyPath(),
                           QLatin1String(kShellExtDisabled), QStringLiteral("1"));
}

} // namespace

QString getBrandRegistryKeyPath()
{
    return QStringLiteral("SOFTWARE\\%1").arg(getBrand());
}

SettingsManager::SettingsManager(QObject *parent)
    : QObject(parent),
      m_checkSystemProxyTimer(new QTimer(this)),
      m_pollWrites(new DaemonCallThread(this)),
      m_proxyChoice(std::make_shared<std::atomic<int>>(0))
{
    // The poll's answer crosses from a pool thread.
    qRegisterMetaType<QNetworkProxy>();
    connect(m_checkSystemProxyTimer, &QTimer::timeout, this, &SettingsManager::checkSystemProxy);
}

void SettingsManager::setRpcClient(LumivarRpcClient *client)
{
    m_rpcClient = client;
}

int SettingsManager::getConfig(const QString &key, QString *value)
{
    return m_rpcClient ? m_rpcClient->getConfig(key, value) : -1;
}

int SettingsManager::getConfigInt(const QString &key, int *value)
{
    return m_rpcClient ? m_rpcClient->getConfigInt(key, value) : -1;
}

int SettingsManager::setConfig(const QString &key, const QString &value)
{
    return m_rpcClient ? m_rpcClient->setConfig(key, value) : -1;
}

int SettingsManager::setConfigInt(const QString &key, int value)
{
    return m_rpcClient ? m_rpcClient->setConfigInt(key, value) : -1;
}

void SettingsManager::loadSettings()
{
    QString text;
    int number = 0;
    if (getConfig(QLatin1String(kNotifySync), &text) == 0)
        m_notify = text != QLatin1String("off");
    if (getConfigInt(QLatin1String(kDownloadLimit), &number) == 0)
        m_maxDownloadRatio = number >> kRateShift;
    if (getConfigInt(QLatin1String(kUploadLimit), &number) == 0)
        m_maxUploadRatio = number >> kRateShift;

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
        if (getConfig(QLatin1String(flag.key), &text) == 0)
            *flag.member = text == QLatin1String("true");
    }
    if (getConfigInt(QLatin1String(kDeleteConfirmThreshold), &number) == 0)
        m_deleteConfirmThreshold = number;

    loadProxySettings();
    applyProxySettings();

    m_autoStart = isAutoStartEnabled() != 0;
    m_repoSortOrder = QSettings().value(QLatin1String(kRepoSortOrders), 0).toInt();
    m_shellExtEnabled = !shellExtDisabledValue().exists();
    // Automatic sync is never read back: the client's value (on until the
    // user switches it) stands.
}

void SettingsManager::setAutoSync(bool autoSync)
{
    if (!m_rpcClient || m_rpcClient->setAutoSync(autoSync) < 0)
        return;
    m_autoSync = autoSync;
    emit autoSyncChanged(autoSync);
}

void SettingsManager::setNotify(bool notify)
{
    if (notify == m_notify)
        return;
    if (setConfig(QLatin1String(kNotifySync), notify ? QStringLiteral("on") : QStringLiteral("off"))
        == 0)
        m_notify = notify;
}

void SettingsManager::setDaemonFlag(const char *key, bool value, bool *member)
{
    if (value == *member)
        return;
    if (setConfig(QLatin1String(key), flagText(value)) == 0)
        *member = value;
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
    if (kbPerSecond == *member || !m_rpcClient)
        return;
    // A limit beyond the daemon's int range is as good as the largest one.
    const int bytes = int(qBound(qint64(0), qint64(kbPerSecond) << kRateShift, qint64(INT_MAX)));
    const int ret = download ? m_rpcClient->setDownloadRateLimit(bytes)
                             : m_rpcClient->setUploadRateLimit(bytes);
    if (ret == 0)
        *member = kbPerSecond;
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
    if (threshold == m_deleteConfirmThreshold)
        return;
    if (setConfigInt(QLatin1String(kDeleteConfirmThreshold), threshold) == 0)
        m_deleteConfirmThreshold = threshold;
}

void SettingsManager::setAutoStart(bool autoStart)
{
    if (autoStart == m_autoStart)
        return;
    ::setAutoStart(autoStart);
    // Whatever the switch did, the entry on disk is the truth.
    m_autoStart = isAutoStartEnabled() != 0;
}

void SettingsManager::setShellExtensionEnabled(bool enabled)
{
    m_shellExtEnabled = enabled;
    if (enabled) {
        shellExtDisabledValue().remove();
        return;
    }
    // The key's empty default value first, so that the key exists even
    // where nothing else made it.
    RegistryElement(RegistryRoot::CurrentUser, getBrandRegistryKeyPath(), QString(), QString())
            .add();
    shellExtDisabledValue().add();
}

void SettingsManager::setRepoSortOrder(int order)
{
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
    setDockIconHidden(hide);
}

QString SettingsManager::getComputerName() const
{
    return readStore(kSettingsGroup, kComputerName, QHostInfo::localHostName()).toString();
}

void SettingsManager::setComputerName(const QString &computerName)
{
    writeStore(kSettingsGroup, kComputerName, computerName);
    setConfig(QLatin1String(kClientName), computerName);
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
    QSettings().clear();
    // The Run value and the autostart entry lie outside the brand's key:
    // starting with the session stays as the user left it.
    RegistryElement::removeRegKey(RegistryRoot::CurrentUser, QStringLiteral("SOFTWARE"),
                                  getBrand());
}
