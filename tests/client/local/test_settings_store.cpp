// What the settings manager keeps outside the daemon: the settings store,
// the file-manager extension's registry switch, starting with the session,
// and removing every setting at uninstall. No daemon runs: daemon reads
// fail and leave their values alone.
#include "brand.h"
#include "desktop-integration.h"
#include "registry-element.h"
#include "settings-manager.h"

#include <platform/desktop-entry.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostInfo>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QString kRunKey = QStringLiteral("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run");

QVariant userValue(const QString &key, const QString &name)
{
    return RegistryElement::getValue(RegistryRoot::CurrentUser, key, name);
}

void addUserValue(const QString &key, const QString &name, const QString &value)
{
    QCOMPARE(RegistryElement(RegistryRoot::CurrentUser, key, name, value).add(), 0);
}

} // namespace

class TestSettingsStore : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void storeValues();
    void shellExtensionSwitch();
    void removeAllSettingsKeepsAutoStart();
    void autoStartSwitchFollowsTheEntry();

private:
    // The user's configuration (settings store, registry file, autostart
    // entry) lives here, new for every run.
    QTemporaryDir m_config;
};

void TestSettingsStore::initTestCase()
{
    QVERIFY(m_config.isValid());
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_config.path()));
    QCoreApplication::setOrganizationName(getBrand());
    QCoreApplication::setApplicationName(QStringLiteral("%1 Client").arg(getBrand()));
}

void TestSettingsStore::init()
{
    SettingsManager::removeAllSettings();
    if (isAutoStartEnabled())
        setAutoStart(false);
}

void TestSettingsStore::storeValues()
{
    SettingsManager settings;
    QCOMPARE(settings.getComputerName(), QHostInfo::localHostName());
    QCOMPARE(settings.hideMainWindowWhenStarted(), false);
    QCOMPARE(settings.getLastShibUrl(), QString());

    settings.setComputerName(QStringLiteral("desk 7"));
    settings.setHideMainWindowWhenStarted(true);
    settings.setHideDockIcon(true);
    settings.setLastShibUrl(QStringLiteral("https://sso.example.org"));
    settings.setRepoSortOrder(1);

    // Read back by a manager of its own: nothing comes from a cache.
    SettingsManager other;
    QCOMPARE(other.repoSortOrder(), 0);
    other.loadSettings();
    QCOMPARE(other.repoSortOrder(), 1);
    QCOMPARE(other.getComputerName(), QStringLiteral("desk 7"));
    QCOMPARE(other.hideMainWindowWhenStarted(), true);
    QCOMPARE(other.hideDockIcon(), true);
    QCOMPARE(other.getLastShibUrl(), QStringLiteral("https://sso.example.org"));
    // Stored where the other parts of the client look for them.
    QSettings store;
    QCOMPARE(store.value("Settings/computerName").toString(), QStringLiteral("desk 7"));
    QCOMPARE(store.value("Behavior/hideMainWindowWhenStarted").toBool(), true);
    QCOMPARE(store.value("repo_sort_orders").toInt(), 1);
}

void TestSettingsStore::shellExtensionSwitch()
{
    const QString brandKey = getBrandRegistryKeyPath();
    QCOMPARE(brandKey, QStringLiteral("SOFTWARE\\Tindervale"));
    addUserValue(kRunKey, QStringLiteral("Other"), QStringLiteral("/usr/bin/other"));

    // No brand key yet: disabling makes it, with an empty default value.
    SettingsManager settings;
    settings.setShellExtensionEnabled(false);
    QCOMPARE(settings.shellExtensionEnabled(), false);
    QCOMPARE(userValue(brandKey, QStringLiteral("ShellExtDisabled")), QVariant("1"));
    QCOMPARE(userValue(brandKey, QString()), QVariant(QString()));
    SettingsManager loaded;
    loaded.loadSettings();
    QCOMPARE(loaded.shellExtensionEnabled(), false);

    // Enabling removes that value alone: the key, its default value, its
    // other values and keys, and other keys stay.
    addUserValue(brandKey, QStringLiteral("PreconfigureServerAddr"),
                 QStringLiteral("https://files.example.org"));
    addUserValue(brandKey + QStringLiteral("\\Sub"), QStringLiteral("x"), QStringLiteral("y"));
    settings.setShellExtensionEnabled(true);
    QCOMPARE(settings.shellExtensionEnabled(), true);
    QVERIFY(userValue(brandKey, QStringLiteral("ShellExtDisabled")).isNull());
    QCOMPARE(userValue(brandKey, QString()), QVariant(QString()));
    QCOMPARE(userValue(brandKey, QStringLiteral("PreconfigureServerAddr")),
             QVariant("https://files.example.org"));
    QCOMPARE(userValue(brandKey + QStringLiteral("\\Sub"), QStringLiteral("x")), QVariant("y"));
    QCOMPARE(userValue(kRunKey, QStringLiteral("Other")), QVariant("/usr/bin/other"));
    loaded.loadSettings();
    QCOMPARE(loaded.shellExtensionEnabled(), true);
}

void TestSettingsStore::removeAllSettingsKeepsAutoStart()
{
    SettingsManager settings;
    settings.setAutoStart(true);
    QCOMPARE(settings.autoStart(), true);
    QCOMPARE(isAutoStartEnabled(), 1);
    settings.setShellExtensionEnabled(false);
    settings.setComputerName(QStringLiteral("desk"));
    settings.setRepoSortOrder(1);

    SettingsManager::removeAllSettings();

    QVERIFY(QSettings().allKeys().isEmpty());
    QVERIFY(!platform::reg_key_exists(RegistryRoot::CurrentUser,
                                      getBrandRegistryKeyPath().toStdString()));
    // Starting with the session is untouched: the Run value and the
    // autostart entry.
    QCOMPARE(isAutoStartEnabled(), 1);
    QVERIFY(!userValue(kRunKey, getBrand()).isNull());
    SettingsManager loaded;
    loaded.loadSettings();
    QCOMPARE(loaded.autoStart(), true);
    QCOMPARE(loaded.shellExtensionEnabled(), true);
    QCOMPARE(loaded.repoSortOrder(), 0);

    // Only the switch itself turns it off.
    settings.setAutoStart(false);
    QCOMPARE(settings.autoStart(), false);
    QCOMPARE(isAutoStartEnabled(), 0);
}

// The switch is read from the autostart entry and read again after every
// change, so the two never disagree: not when the desktop switched the
// entry off behind the client's back, not when the entry cannot be
// written, not when it could be written but the Run value could not.
void TestSettingsStore::autoStartSwitchFollowsTheEntry()
{
    const QString entry = QString::fromStdString(platform::autostart_entry_path("tindervale"));
    SettingsManager settings;
    settings.setAutoStart(true);
    QCOMPARE(settings.autoStart(), true);

    // The desktop's own way of switching it off.
    QFile hidden(entry);
    QVERIFY(hidden.open(QIODevice::WriteOnly));
    hidden.write("[Desktop Entry]\nType=Application\nHidden=true\n");
    hidden.close();
    settings.loadSettings();
    QCOMPARE(settings.autoStart(), false);
    // On again from the client: the entry is written whole.
    settings.setAutoStart(true);
    QCOMPARE(settings.autoStart(), true);
    QCOMPARE(isAutoStartEnabled(), 1);
    settings.setAutoStart(false);
    QCOMPARE(settings.autoStart(), false);
    QVERIFY(!QFile::exists(entry));

    // The entry's folder cannot be made: off, and so is the switch.
    const QString folder = QFileInfo(entry).absolutePath();
    QVERIFY(QDir(folder).removeRecursively());
    QFile blocker(folder);
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    QTest::ignoreMessage(QtWarningMsg, "Failed to create auto start value\n");
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(".*"));
    settings.setAutoStart(true);
    QCOMPARE(settings.autoStart(), false);
    QCOMPARE(isAutoStartEnabled(), 0);
    QVERIFY(QFile::remove(folder));

    // The Run value cannot be written (its file is a folder): the entry is
    // there, so the switch says on.
    const QString registry = m_config.filePath("tindervale/registry.ini");
    QFile::remove(registry);
    QVERIFY(QDir().mkpath(registry));
    QTest::ignoreMessage(QtWarningMsg, "Failed to create auto start value\n");
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(".*"));
    settings.setAutoStart(true);
    QCOMPARE(isAutoStartEnabled(), 1);
    QCOMPARE(settings.autoStart(), true);
    QVERIFY(QDir(registry).removeRecursively());
}

QTEST_GUILESS_MAIN(TestSettingsStore)
#include "test_settings_store.moc"
