// The settings dialog against a settings manager over the daemon service
// and a stand-in daemon that records every configuration write: the proxy checks (their texts, and
// nothing saved when one fails), a valid proxy saved once and remembered
// per type, OK without changes, edits that reach the manager, the language
// change and its restart question, and closing without saving.
#include "config-daemon.h"
#include "service-connection.h"

#include "modal-runner.h"
#include "settings-dialog.h"
#include "settings-manager.h"
#include "settings-proxy.h"
#include "translation-helper.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScopeGuard>
#include <QSettings>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

// The proxy fields as the user fills them in.
struct ProxyFields
{
    // Holds an index into mProxyMethodComboBox that fillProxy sets directly. The tests rely on the
    // SettingsProxy values matching the combo's order, as the currentIndex checks against
    // SettingsProxy::SocksProxy show. The data rows fill these fields by position: type, host,
    // port, requirePassword, username, password.
    int type = SettingsProxy::NoProxy;
    QString host;
    int port = 0;
    bool requirePassword = false;
    QString username;
    QString password;
};

} // namespace

// QTest::addColumn and QFETCH need the type registered with the meta-type system before
// ProxyFields can be a data column.
Q_DECLARE_METATYPE(ProxyFields)

class SettingsDialogTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void loadsEveryShow();
    void deleteThresholdStartsAtStoredValue_data();
    void deleteThresholdStartsAtStoredValue();
    void invalidProxySavesNothing_data();
    void invalidProxySavesNothing();
    void validProxySavedOnce();
    void refusedProxyIsReported();
    void proxyWithoutAddressPasses_data();
    void proxyWithoutAddressPasses();
    void rememberedAddressFillsEmptyFields();
    void okWithoutChangesWritesNothingToDaemon();
    void editsReachTheManager();
    void languageChangeAsksToRestart_data();
    void languageChangeAsksToRestart();
    void closingSavesNothing();

private:
    // A dialog on the manager, shown (which loads it).
    std::unique_ptr<SettingsDialog> shownDialog();
    // Looks a control up by its objectName. A missing name stops the whole run with qFatal,
    // because QVERIFY cannot be used in a function that returns a pointer. A renamed control in
    // the dialog's form therefore shows up as a fatal message here.
    template<typename T>
    T *control(const char *name)
    {
        T *found = m_dialog->findChild<T *>(QLatin1String(name));
        if (!found)
            qFatal("no control %s", name);
        return found;
    }
    void fillProxy(const ProxyFields &fields);
    // The dialog checks the proxy fields on OK. It only saves and closes when they pass, as
    // invalidProxySavesNothing checks.
    void clickOk() { control<QPushButton>("mOkBtn")->click(); }
    // Loads the manager and waits until it is done.
    void load();
    // The configuration writes sent so far, once the daemon answered them.
    QStringList writes();

    // initTestCase points XDG_CONFIG_HOME here, so QSettings files written by the dialog land in a
    // directory that is removed with the test object.
    QTemporaryDir m_config;
    tvtest::InProcessDaemon m_daemon;
    // One connection is shared by every SettingsManager that init creates, so the daemon's stored
    // configuration outlives each test unless init resets it.
    std::unique_ptr<DaemonService> m_service;
    std::unique_ptr<SettingsManager> m_settings;
    // Built on a raw pointer to m_settings, which is why cleanup destroys the dialog before the
    // manager.
    std::unique_ptr<SettingsDialog> m_dialog;
    // Every box the dialog showed, "warning: TEXT" or "question: TEXT".
    QStringList m_boxes;
    // How questions are answered.
    bool m_answerYes = true;
};

void SettingsDialogTest::initTestCase()
{
    // Set before anything touches QSettings, so every stored value in this run goes under the
    // temporary directory.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_config.path()));
    // The config functions are registered before the daemon starts, so they are served from the
    // first request on.
    tvtest::serveConfigFunctions(m_daemon);
    QVERIFY(m_daemon.start());
    // QTest::ignoreMessage must come before the call that prints the message. Otherwise the
    // expected connection warning would be reported as unexpected output.
    QTest::ignoreMessage(QtWarningMsg, "[Rpc Client] connected to daemon");
    m_service = tvtest::connectedService();
    QVERIFY(m_service);

    // Every dialog run modally is routed here instead of blocking in exec(). A dialog that is not
    // a message box is rejected at once. A message box is recorded in m_boxes and answered by
    // clicking the button whose text matches the answer.
    setModalRunner([this](QDialog *dialog) {
        auto *box = qobject_cast<QMessageBox *>(dialog);
        if (!box) {
            dialog->reject();
            return dialog->result();
        }
        const bool question = box->icon() == QMessageBox::Question;
        m_boxes.append((question ? "question: " : "warning: ") + box->text());
        // Warnings are answered with "OK". Questions get "Yes" or "No" from m_answerYes; for
        // example, with m_answerYes false a restart question is recorded as "question: ..." and
        // "No" is clicked. If no button's text matches, nothing is clicked and the box's result is
        // returned as it stands.
        const QString answer = !question ? "OK" : m_answerYes ? "Yes" : "No";
        for (QAbstractButton *button : box->buttons()) {
            if (button->text() == answer)
                button->click();
        }
        // Returning the box's result lets the caller see the answer as exec() would have given it.
        return box->result();
    });
}

void SettingsDialogTest::cleanupTestCase()
{
    // Restores normal modal execution and drops the daemon connection before the test object is
    // destroyed.
    setModalRunner(nullptr);
    m_service.reset();
}

void SettingsDialogTest::load()
{
    bool done = false;
    // loadSettings reports completion through the callback. QTRY_VERIFY keeps the event loop
    // running, up to its default timeout, until the callback has set the flag.
    m_settings->loadSettings([&done] { done = true; });
    QTRY_VERIFY(done);
}

QStringList SettingsDialogTest::writes()
{
    // QVERIFY returns from the function it is in, which only works in a void function. The lambda
    // lets writes() still return a list; a failed check is recorded for the test all the same.
    [&] {
        QVERIFY(tvtest::answeredSoFar(*m_service));
    }();
    // Each call hands over the writes recorded so far and empties the record. Calls whose result
    // is dropped, as in init, are used to discard writes from loading.
    return tvtest::takeConfigWrites();
}

void SettingsDialogTest::init()
{
    // Starts each test with no stored client settings, which invalidProxySavesNothing and
    // closingSavesNothing check through childGroups().
    QSettings().clear();
    QFile::remove(QDir::home().filePath(QStringLiteral(".config/tindervale/registry.ini")));
    // Only use_proxy is stored after the reset. With a proxy choice already on record, OK with no
    // proxy sends nothing, as the "none" row of proxyWithoutAddressPasses expects.
    tvtest::resetConfig();
    // A daemon whose proxy choice was recorded before: no proxy.
    tvtest::storeConfig({{"use_proxy", "false"}});
    m_settings = std::make_unique<SettingsManager>(m_service.get());
    // Loading may write to the daemon; the following writes() call discards those writes, so each
    // test sees only what the dialog sends.
    load();
    writes();
    m_boxes.clear();
    m_answerYes = true;
}

void SettingsDialogTest::cleanup()
{
    // The dialog goes first because it holds a pointer to the manager.
    m_dialog.reset();
    m_settings.reset();
}

std::unique_ptr<SettingsDialog> SettingsDialogTest::shownDialog()
{
    // Not shown yet, so the controls still hold their own defaults; show() is what loads values
    // from the manager.
    auto dialog = std::make_unique<SettingsDialog>(m_settings.get());
    dialog->show();
    return dialog;
}

void SettingsDialogTest::fillProxy(const ProxyFields &fields)
{
    // The type is set first because switching type can fill an empty host and port from remembered
    // values. The fields set afterwards then overwrite any such fill.
    control<QComboBox>("mProxyMethodComboBox")->setCurrentIndex(fields.type);
    control<QLineEdit>("mProxyHost")->setText(fields.host);
    control<QSpinBox>("mProxyPort")->setValue(fields.port);
    control<QCheckBox>("mProxyRequirePassword")->setChecked(fields.requirePassword);
    control<QLineEdit>("mProxyUsername")->setText(fields.username);
    control<QLineEdit>("mProxyPassword")->setText(fields.password);
}

void SettingsDialogTest::loadsEveryShow()
{
    tvtest::storeConfig({{"notify_sync", "off"},
                         {"download_limit", 20480},
                         {"delete_confirm_threshold", 30},
                         {"use_proxy", "true"},
                         {"use_system_proxy", "false"},
                         {"proxy_type", "socks"},
                         {"proxy_addr", "s.lan"},
                         {"proxy_port", 1080},
                         {"proxy_username", "ann"},
                         {"proxy_password", "pw"}});
    load();
    m_dialog = shownDialog();

    QVERIFY(!control<QCheckBox>("mNotifyCheckBox")->isChecked());
    // download_limit is stored as 20480 and shown as 20, a factor of 1024; editsReachTheManager
    // checks the same factor the other way, 100 becoming 102400.
    QCOMPARE(control<QSpinBox>("mDownloadSpinBox")->value(), 20);
    QCOMPARE(control<QSpinBox>("mDeleteConfirmSpinBox")->value(), 30);
    // Never stored, so this is the manager's default for the shell extension.
    QVERIFY(control<QCheckBox>("mShellExtCheckBox")->isChecked());
    QVERIFY(control<QCheckBox>("mHideDockIconCheckBox")->isHidden());
    QCOMPARE(control<QComboBox>("mProxyMethodComboBox")->currentIndex(),
             int(SettingsProxy::SocksProxy));
    QCOMPARE(control<QLineEdit>("mProxyHost")->text(), "s.lan");
    QCOMPARE(control<QSpinBox>("mProxyPort")->value(), 1080);
    // With a stored username and password the "require password" box is checked and the password
    // field is enabled.
    QVERIFY(control<QCheckBox>("mProxyRequirePassword")->isChecked());
    QVERIFY(control<QLineEdit>("mProxyPassword")->isEnabled());
    // Index 0 of the language list, which languageChangeAsksToRestart resets the preference to.
    QCOMPARE(control<QComboBox>("mLanguageComboBox")->currentText(), "-- System --");

    // Edits that were cancelled are gone at the next show; the tab stays.
    control<QCheckBox>("mNotifyCheckBox")->setChecked(true);
    control<QLineEdit>("mProxyHost")->setText("other.lan");
    // Set before cancelling, so the next show can be checked for keeping the tab while the field
    // edits are discarded.
    m_dialog->setCurrentTab(SettingsDialog::NetworkTab);
    control<QPushButton>("mCancelBtn")->click();
    QVERIFY(!m_dialog->isVisible());
    m_dialog->show();
    QVERIFY(!control<QCheckBox>("mNotifyCheckBox")->isChecked());
    QCOMPARE(control<QLineEdit>("mProxyHost")->text(), "s.lan");
    QCOMPARE(control<QTabWidget>("mTabWidget")->currentIndex(), int(SettingsDialog::NetworkTab));
    // Cancelling and reshowing sends nothing to the daemon.
    QCOMPARE(writes(), QStringList());
}

// The box's own start and every stored value above the old 99 limit: the
// box must hold them, and OK must not write a clipped value back.
void SettingsDialogTest::deleteThresholdStartsAtStoredValue_data()
{
    // Rows with 0 leave the threshold unstored, so the manager's default is what the box shows.
    QTest::addColumn<int>("stored"); // 0: never stored
    QTest::addColumn<int>("shown");
    QTest::newRow("default") << 0 << 500;
    QTest::newRow("above 99") << 2500 << 2500;
    QTest::newRow("largest") << 100000 << 100000;
}

void SettingsDialogTest::deleteThresholdStartsAtStoredValue()
{
    QFETCH(int, stored);
    QFETCH(int, shown);
    if (stored != 0) {
        tvtest::storeConfig({{"delete_confirm_threshold", stored}});
        load();
        writes();
    }
    // Built without show(), so the first check sees the spin box's own start of 500 before any
    // load.
    m_dialog = std::make_unique<SettingsDialog>(m_settings.get());
    QCOMPARE(control<QSpinBox>("mDeleteConfirmSpinBox")->value(), 500);
    m_dialog->show();
    QCOMPARE(control<QSpinBox>("mDeleteConfirmSpinBox")->value(), shown);
    clickOk();
    // OK hands the shown value to the manager unchanged; for the default row the manager then
    // reports 500.
    QCOMPARE(m_settings->deleteConfirmThreshold(), shown);
}

void SettingsDialogTest::invalidProxySavesNothing_data()
{
    QTest::addColumn<ProxyFields>("fields");
    QTest::addColumn<QString>("warning");

    const int http = SettingsProxy::HttpProxy, socks = SettingsProxy::SocksProxy;
    // clang-format off
    QTest::newRow("http, no host") << ProxyFields{http, "", 3128}
                                   << "The proxy host address can't be empty";
    // A host of only spaces counts as empty, so the host is trimmed before the check.
    QTest::newRow("http, blank host") << ProxyFields{http, "   ", 3128}
                                      << "The proxy host address can't be empty";
    QTest::newRow("socks, port 0") << ProxyFields{socks, "s.lan", 0}
                                   << "The proxy port is incorrect";
    // A username of one space fails the same way as an empty one while a password is required.
    QTest::newRow("password required, no user") << ProxyFields{http, "p.lan", 3128, true, " ", "pw"}
                                                << "Proxy username can't be empty";
    QTest::newRow("password required, blank password")
        << ProxyFields{socks, "s.lan", 1080, true, "ann", "  "} << "Proxy password can't be empty";
    // clang-format on
}

void SettingsDialogTest::invalidProxySavesNothing()
{
    QFETCH(ProxyFields, fields);
    QFETCH(QString, warning);

    m_dialog = shownDialog();
    // An edit on another tab, which must not be saved either.
    control<QCheckBox>("mNotifyCheckBox")->setChecked(false);
    // This edit is on another tab; a failed proxy check must keep it from being saved as well.
    control<QCheckBox>("mHideMainWinCheckBox")->setChecked(true);
    fillProxy(fields);
    clickOk();

    // Exactly one box: the first failing check stops OK, and the dialog stays open for correction.
    QCOMPARE(m_boxes, QStringList{"warning: " + warning});
    QVERIFY(m_dialog->isVisible());
    QCOMPARE(writes(), QStringList());
    QVERIFY(!m_settings->hideMainWindowWhenStarted());
    QCOMPARE(m_settings->proxySettings().type, SettingsProxy::NoProxy);
    // No group in QSettings means that not even the remembered proxy address was stored.
    QVERIFY(QSettings().childGroups().isEmpty());
}

// A proxy the daemon does not take is reported, and the previous one stays
// the client's and the daemon's.
void SettingsDialogTest::refusedProxyIsReported()
{
    // Makes the daemon refuse the proxy_addr write. The scope guard restores it even when a check
    // fails early and the function returns.
    tvtest::setRefusedConfigKeys({"proxy_addr"});
    const auto restore = qScopeGuard([] { tvtest::setRefusedConfigKeys({}); });
    m_dialog = shownDialog();
    fillProxy({SettingsProxy::HttpProxy, "p.lan", 3128, false, "", ""});
    // Registered before the click because the warning is printed while OK's save is answered.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("did not take the new proxy settings"));
    clickOk();
    // The dialog closes before the daemon's refusal arrives; the box comes afterwards, hence the
    // waiting comparison below.
    QVERIFY(!m_dialog->isVisible());

    // Once the daemon answered.
    QTRY_COMPARE(m_boxes.size(), 1);
    QVERIFY2(m_boxes.first().startsWith("warning: The proxy settings could not be saved"),
             qPrintable(m_boxes.first()));
    QCOMPARE(m_settings->proxySettings().type, SettingsProxy::NoProxy);
    // The last write sent is the proxy choice init stored, use_proxy=false, which puts the daemon
    // back on the previous proxy.
    QCOMPARE(writes().last(), QString("use_proxy=false"));
}

void SettingsDialogTest::validProxySavedOnce()
{
    m_dialog = shownDialog();
    // User and password are ignored while no password is required.
    fillProxy({SettingsProxy::HttpProxy, "  p.lan ", 3128, false, "ann", "pw"});
    // The host typed as "  p.lan " is saved as "p.lan". The username and password are sent empty
    // because no password is required.
    clickOk();

    QCOMPARE(m_boxes, QStringList());
    QVERIFY(!m_dialog->isVisible());
    const QStringList proxyWrites{
            "use_proxy=true",  "use_system_proxy=false", "proxy_type=http", "proxy_addr=p.lan",
            "proxy_port=3128", "proxy_username=",        "proxy_password="};
    // All seven proxy keys are written together in this order, including the empty username and
    // password.
    QCOMPARE(writes(), proxyWrites);
    const SettingsProxy saved = m_settings->proxySettings();
    QCOMPARE(saved.type, SettingsProxy::HttpProxy);
    QCOMPARE(saved.host, "p.lan");
    QCOMPARE(saved.port, 3128);
    QVERIFY(saved.username.isEmpty() && saved.password.isEmpty());
    // The address is also remembered in QSettings under a key per proxy type;
    // rememberedAddressFillsEmptyFields reads these keys.
    QCOMPARE(QSettings().value("SettingsDialog/http_proxy_host").toString(), "p.lan");
    QCOMPARE(QSettings().value("SettingsDialog/http_proxy_port").toInt(), 3128);

    // The same proxy again is no change.
    m_dialog->show();
    // Unchanged values produce no daemon writes on a second OK.
    clickOk();
    QCOMPARE(writes(), QStringList());

    // A required password: user and password are saved trimmed.
    m_dialog->show();
    fillProxy({SettingsProxy::HttpProxy, "p.lan", 3128, true, " ann ", " pw "});
    clickOk();
    QStringList withUser = proxyWrites;
    // Indexes 5 and 6 of proxyWrites are the username and password entries; the values " ann " and
    // " pw " arrive trimmed.
    withUser.replace(5, "proxy_username=ann");
    withUser.replace(6, "proxy_password=pw");
    QCOMPARE(writes(), withUser);
}

void SettingsDialogTest::proxyWithoutAddressPasses_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QStringList>("written");
    // No writes for "none", because init already stored use_proxy=false. "system" sends only the
    // two switches and no address.
    QTest::newRow("none") << int(SettingsProxy::NoProxy) << QStringList();
    QTest::newRow("system") << int(SettingsProxy::SystemProxy)
                            << QStringList{"use_proxy=true", "use_system_proxy=true"};
}

void SettingsDialogTest::proxyWithoutAddressPasses()
{
    QFETCH(int, type);
    QFETCH(QStringList, written);

    m_dialog = shownDialog();
    // Whatever the hidden fields hold.
    fillProxy({SettingsProxy::HttpProxy, "", 0, true, "", ""});
    // The fields were filled with values that would fail the checks. Hiding them with this type
    // must also keep them from being checked, so OK passes.
    control<QComboBox>("mProxyMethodComboBox")->setCurrentIndex(type);
    QVERIFY(control<QLineEdit>("mProxyHost")->isHidden());
    QVERIFY(control<QCheckBox>("mProxyRequirePassword")->isHidden());
    clickOk();

    QCOMPARE(m_boxes, QStringList());
    QVERIFY(!m_dialog->isVisible());
    QCOMPARE(writes(), written);
    QCOMPARE(int(m_settings->proxySettings().type), type);
}

void SettingsDialogTest::rememberedAddressFillsEmptyFields()
{
    // One remembered address per proxy type, stored the way validProxySavedOnce shows the dialog
    // saving them.
    QSettings store;
    store.setValue("SettingsDialog/http_proxy_host", "h.lan");
    store.setValue("SettingsDialog/http_proxy_port", 8080);
    store.setValue("SettingsDialog/socks_proxy_host", "s.lan");
    store.setValue("SettingsDialog/socks_proxy_port", 1080);
    m_dialog = shownDialog();
    auto *type = control<QComboBox>("mProxyMethodComboBox");
    auto *host = control<QLineEdit>("mProxyHost");
    auto *port = control<QSpinBox>("mProxyPort");

    // Switching to HTTP from "no proxy" fills both the empty host and the empty port from the HTTP
    // entries.
    type->setCurrentIndex(SettingsProxy::HttpProxy);
    QCOMPARE(host->text(), "h.lan");
    QCOMPARE(port->value(), 8080);
    // Filled fields stay when the type changes.
    type->setCurrentIndex(SettingsProxy::SocksProxy);
    QCOMPARE(host->text(), "h.lan");
    QCOMPARE(port->value(), 8080);
    // Only the empty one is filled.
    host->clear();
    // QComboBox reports no change when the index stays the same, so passing through NoProxy makes
    // the return to SOCKS a real type change.
    type->setCurrentIndex(SettingsProxy::NoProxy);
    type->setCurrentIndex(SettingsProxy::SocksProxy);
    QCOMPARE(host->text(), "s.lan");
    // Only the cleared host is refilled with the SOCKS entry. The port keeps 8080 because it was
    // not empty.
    QCOMPARE(port->value(), 8080);
}

void SettingsDialogTest::okWithoutChangesWritesNothingToDaemon()
{
    tvtest::storeConfig({{"notify_sync", "off"},
                         {"upload_limit", 10240},
                         {"allow_invalid_worktree", "true"},
                         {"delete_confirm_threshold", 77},
                         {"use_proxy", "true"},
                         {"use_system_proxy", "false"},
                         {"proxy_type", "http"},
                         {"proxy_addr", "p.lan"},
                         {"proxy_port", 3128}});
    load();
    // Drops the writes caused by loading the new values, so only OK's writes are compared.
    writes();

    m_dialog = shownDialog();
    QSignalSpy restartSpy(m_dialog.get(), &SettingsDialog::restartRequested);
    clickOk();

    QVERIFY(!m_dialog->isVisible());
    QCOMPARE(writes(), QStringList());
    QCOMPARE(m_boxes, QStringList());
    QCOMPARE(restartSpy.size(), 0);
    // What lives outside the daemon is written as it stands.
    QSettings store;
    // Settings kept in QSettings are stored on OK even without edits, unlike the daemon's, which
    // are only sent when changed.
    QCOMPARE(store.value("Behavior/hideMainWindowWhenStarted"), QVariant(false));
    QCOMPARE(store.value("SettingsDialog/http_proxy_host").toString(), "p.lan");
}

void SettingsDialogTest::editsReachTheManager()
{
    m_dialog = shownDialog();
    control<QCheckBox>("mNotifyCheckBox")->setChecked(false);
    control<QSpinBox>("mDownloadSpinBox")->setValue(100);
    control<QCheckBox>("mAllowRepoNotFoundCheckBox")->setChecked(true);
    control<QSpinBox>("mDeleteConfirmSpinBox")->setValue(9);
    control<QCheckBox>("mShellExtCheckBox")->setChecked(false);
    control<QCheckBox>("mHideMainWinCheckBox")->setChecked(true);
    clickOk();

    // Only the changed daemon settings are sent, in this order. The download box's 100 goes out as
    // 102400, that is 100 times 1024.
    QCOMPARE(writes(),
             QStringList({"notify_sync=off", "download limit 102400",
                          "allow_repo_not_found_on_server=true", "delete_confirm_threshold=9"}));
    // The shell extension and the hide-main-window option never go to the daemon; the manager
    // holds them.
    QVERIFY(!m_settings->shellExtensionEnabled());
    QVERIFY(m_settings->hideMainWindowWhenStarted());
}

void SettingsDialogTest::languageChangeAsksToRestart_data()
{
    QTest::addColumn<bool>("yes");
    QTest::newRow("restart now") << true;
    QTest::newRow("later") << false;
}

void SettingsDialogTest::languageChangeAsksToRestart()
{
    QFETCH(bool, yes);
    m_answerYes = yes;
    m_dialog = shownDialog();
    QSignalSpy restart(m_dialog.get(), &SettingsDialog::restartRequested);
    auto *languages = control<QComboBox>("mLanguageComboBox");
    // The list holds every language the translation helper knows, with the system entry first.
    QCOMPARE(languages->count(), TranslationHelper::kLanguageCount);
    QCOMPARE(languages->itemText(0), "-- System --");
    const int german = languages->findText("German - Germany");
    // Greater than 0 makes sure the choice is a real language and not the system entry.
    QVERIFY(german > 0);

    languages->setCurrentIndex(german);
    clickOk();

    QCOMPARE(m_boxes, QStringList{"question: You have changed languange. Restart to apply it?"});
    // The restart signal is emitted only when the question is answered Yes. The new preference is
    // kept either way.
    QCOMPARE(restart.size(), yes ? 1 : 0);
    QCOMPARE(TranslationHelper::instance()->preferredLanguage(), german);
    QCOMPARE(writes(), QStringList());
    // Puts the preference back to the system entry so the next row and later tests start from it.
    TranslationHelper::instance()->setPreferredLanguage(0);
}

void SettingsDialogTest::closingSavesNothing()
{
    m_dialog = shownDialog();
    control<QCheckBox>("mNotifyCheckBox")->setChecked(false);
    control<QCheckBox>("mHideMainWinCheckBox")->setChecked(true);
    QVERIFY(!m_dialog->close());
    QVERIFY(!m_dialog->isVisible());
    QCOMPARE(writes(), QStringList());
    // Closing stores nothing in QSettings, and the manager keeps its default notify setting.
    QVERIFY(QSettings().childGroups().isEmpty());
    QVERIFY(m_settings->notify());
}

QTEST_MAIN(SettingsDialogTest)
#include "test_settings_dialog.moc"
