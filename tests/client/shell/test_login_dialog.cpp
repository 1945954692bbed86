// The sign-in dialog's password road against the test server: the form's
// checks, the stored account and the remembered addresses, two-factor
// sign-in with a remembered device, the failure texts, the preconfigured
// server box and the "Re-login" form.
#include "brand.h"
#include "login-dialog.h"
#include "registry-element.h"
#include "sign-in-fakes.h"
#include "test-server.h"
#include "two-factor-dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

namespace {

// Looks up a named child of type T and aborts the whole run with qFatal instead of returning null,
// so every caller can dereference the result without a check, and a renamed widget stops the tests
// with its name in the message.
template<typename T>
T *child(QWidget *dialog, const char *name)
{
    T *widget = dialog->findChild<T *>(QLatin1String(name));
    if (!widget)
        qFatal("no child %s", name);
    return widget;
}

// Fills the four fields a sign-in reads. The computer name defaults to "desk" so that rows which
// do not test it still pass the blank-name check. The server goes in through setEditText because
// the address box is an editable combo box.
void fillForm(LoginDialog &dialog, const QString &server, const QString &user,
              const QString &password, const QString &computer = QStringLiteral("desk"))
{
    child<QComboBox>(&dialog, "mServerAddr")->setEditText(server);
    child<QLineEdit>(&dialog, "mUsername")->setText(user);
    child<QLineEdit>(&dialog, "mPassword")->setText(password);
    child<QLineEdit>(&dialog, "mComputerName")->setText(computer);
}

// A real mouse click rather than a direct signal, so the button's enabled state counts: a disabled
// submit button ignores it.
void clickLogin(LoginDialog &dialog)
{
    QTest::mouseClick(child<QPushButton>(&dialog, "mSubmitBtn"), Qt::LeftButton);
}

// The six controls a sign-in disables, all enabled, and no status text.
bool formReady(LoginDialog &dialog)
{
    // All six must be enabled; any one disabled means a sign-in is still running.
    for (const char *name :
         {"mServerAddr", "mUsername", "mPassword", "mSubmitBtn", "mComputerName", "mSSOBtn"}) {
        if (!child<QWidget>(&dialog, name)->isEnabled())
            return false;
    }
    // The other half of "ready": while a request runs the status reads "Logging in...", so any
    // text means the dialog has not yet settled.
    return child<QLabel>(&dialog, "mStatusText")->text().isEmpty();
}

// The addresses the dialog remembers, read from the default QSettings under the same key that
// serverBox writes as "UsedServerAddresses/main"; the list is empty when nothing is stored.
QStringList usedAddresses()
{
    QSettings settings;
    settings.beginGroup(QStringLiteral("UsedServerAddresses"));
    return settings.value(QStringLiteral("main")).toStringList();
}

void setPreconfigured(const QString &name, const QString &value)
{
    RegistryElement(RegistryRoot::CurrentUser, "SOFTWARE\\" + getBrand(), name, value).add();
}

} // namespace

// One test server is started for the whole run; the sign-in environment is installed once, then
// opened before and closed after each test.
class LoginDialogTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void inputChecks_data();
    void inputChecks();
    void signInStoresAccountAndAddress();
    void twoFactorRemembersDevice();
    void twoFactorCancelReenablesForm();
    void failures_data();
    void failures();
    void cancelWhileLoggingInStoresNothing_data();
    void cancelWhileLoggingInStoresNothing();
    void serverBox_data();
    void serverBox();
    void relogin();
    void signInUrl_data();
    void signInUrl();

private:
    // The test server's base URL as text, the way a user would type it into the address box.
    QString serverText() const { return m_server.url().toString(); }
    // Runs the dialog's sign-in and waits until it ended or the form is
    // ready again.
    void waitForOutcome(LoginDialog &dialog);

    // Between tests, cleanup clears only this server's faults and request log, so each test adds
    // the user it signs in with.
    tvtest::TestServer m_server;
    // Holds the settings and account store the dialog is built on, and the recorders for the boxes
    // and dialogs it shows.
    SignInEnvironment m_env;
};

void LoginDialogTest::initTestCase()
{
    m_env.install();
    // If the server cannot start, initTestCase fails and no test of the class runs.
    QVERIFY(m_server.start());
}

void LoginDialogTest::cleanupTestCase()
{
    m_env.uninstall();
}

void LoginDialogTest::init()
{
    // Each test gets a freshly opened environment; a failure to open fails that test before it
    // builds a dialog.
    QVERIFY(m_env.open());
}

void LoginDialogTest::cleanup()
{
    // Faults are cleared so that a fault added for one data row cannot hit the next. The log is
    // cleared so request counts such as size() == 3 start from zero.
    m_env.close();
    m_server.clearFaults();
    m_server.clearLog();
}

void LoginDialogTest::waitForOutcome(LoginDialog &dialog)
{
    // Polls for up to 20 s. Accepted means the sign-in succeeded; formReady without acceptance
    // means it ended otherwise (a failure or a cancelled code prompt). Callers tell the two apart
    // through result().
    QTRY_VERIFY_WITH_TIMEOUT(dialog.result() == QDialog::Accepted || formReady(dialog), 20000);
}

void LoginDialogTest::inputChecks_data()
{
    // Each row leaves one field empty or invalid; warning is the text the single expected box must
    // carry.
    QTest::addColumn<QString>("server");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("computer");
    QTest::addColumn<QString>("warning");

    // clang-format off
    QTest::newRow("no server")      << "" << "ann" << "pw" << "desk" << "Please enter the server address";
    // The space inside the host makes the address invalid, and the warning quotes the address
    // exactly as typed.
    QTest::newRow("invalid server") << "http://exa mple.org" << "ann" << "pw" << "desk"
                                    << "http://exa mple.org is not a valid server address";
    QTest::newRow("no user")        << "https://a.example.org" << "" << "pw" << "desk" << "Please enter the username";
    QTest::newRow("no password")    << "https://a.example.org" << "ann" << "" << "desk" << "Please enter the password";
    // Whitespace alone counts as blank. A name that merely contains blanks, such as " desk 7 " in
    // signInStoresAccountAndAddress, is accepted and sent unchanged.
    QTest::newRow("blank computer") << "https://a.example.org" << "ann" << "pw" << "  \t" << "Please enter the computer name";
    // clang-format on
}

void LoginDialogTest::inputChecks()
{
    QFETCH(QString, server);
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(QString, computer);
    QFETCH(QString, warning);

    LoginDialog dialog(&m_env.settings, m_env.store.get());
    fillForm(dialog, server, user, password, computer);
    clickLogin(dialog);

    // Exactly one box is shown: a warning with the row's text, parented to the dialog itself.
    QCOMPARE(m_env.shown(), QStringList{"warning: " + warning});
    QCOMPARE(m_env.dialogs.boxParents, QList<QWidget *>{&dialog});
    QVERIFY(formReady(dialog));
    // A failed check leaves the dialog unaccepted, remembers no address and keeps the
    // environment's stored computer name "test-desk".
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
    QVERIFY(usedAddresses().isEmpty());
    QCOMPARE(m_env.settings.storedComputerName, QStringLiteral("test-desk"));
    // Waits 100 ms so that a request sent despite the failed check would have time to reach the
    // server log before the log is checked for emptiness.
    QTest::qWait(100);
    QCOMPARE(m_server.log().size(), 0);
}

void LoginDialogTest::signInStoresAccountAndAddress()
{
    // addUser returns the user's record, including the api_token that the stored account must
    // carry afterwards.
    const QJsonObject user = m_server.addUser(
            "ann@example.test", {{"login", "ann"}, {"password", "pw"}, {"name", "Ann"}});
    // Three sign-ins: the plain-http address as typed, another address of
    // the same server, the first address again.
    const QString first = serverText();
    // The same server reached through "localhost" and its port: a different address string, and
    // therefore a second account and a second remembered address.
    const QString second = QStringLiteral("http://localhost:%1").arg(m_server.port());
    for (const QString &address : {first, second, first}) {
        LoginDialog dialog(&m_env.settings, m_env.store.get());
        fillForm(dialog, address, "ann", "pw", " desk 7 ");
        // Only the second sign-in turns automatic login off, which is checked later on
        // accounts[1].
        if (address == second)
            child<QCheckBox>(&dialog, "mAutomaticLogin")->setChecked(false);
        clickLogin(dialog);
        // Checked straight after the click, before waiting: the status text and the disabled
        // submit button show that the sign-in is running.
        QCOMPARE(child<QLabel>(&dialog, "mStatusText")->text(), QStringLiteral("Logging in..."));
        QVERIFY(!child<QWidget>(&dialog, "mSubmitBtn")->isEnabled());
        waitForOutcome(dialog);
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
    }
    QCOMPARE(m_env.shown(), QStringList());
    // The third sign-in to the first address adds no duplicate, so the list holds the two distinct
    // addresses.
    QCOMPARE(usedAddresses(), (QStringList{first, second}));

    // Stored under the server's e-mail, not the login name typed.
    const std::vector<Account> &accounts = m_env.store->accounts();
    // Two accounts for three sign-ins: the repeat to the first address did not add a third.
    QCOMPARE(accounts.size(), size_t(2));
    // The current account is the one from the last sign-in, which went to the first address.
    const Account current = m_env.store->currentAccount();
    QCOMPARE(current.serverUrl, QUrl(first));
    QCOMPARE(current.username, QStringLiteral("ann@example.test"));
    QCOMPARE(current.token, user["api_token"].toString());
    QVERIFY(!current.isShibboleth);
    QVERIFY(current.isAutomaticLogin);
    // Empty because this user has no one-time code, so no device token was ever issued.
    QVERIFY(current.t2faToken.isEmpty());
    QCOMPARE(current.accountInfo.name, QStringLiteral("Ann"));
    QCOMPARE(accounts[1].serverUrl, QUrl(second));
    QVERIFY(!accounts[1].isAutomaticLogin);

    // The computer name went out with its blanks and was kept.
    const QJsonArray logins = m_server.requests("^/api2/auth-token/$");
    QCOMPARE(logins.size(), 3);
    // Each logged request keeps its submitted form fields under "form".
    const QJsonObject form = logins[0].toObject()["form"].toObject();
    QCOMPARE(form["username"].toString(), QStringLiteral("ann"));
    QCOMPARE(form["device_name"].toString(), QStringLiteral(" desk 7 "));
    QCOMPARE(form["platform"].toString(), QStringLiteral("windows"));
    QCOMPARE(m_env.settings.storedComputerName, QStringLiteral(" desk 7 "));
    // Each sign-in's own, and the account store's refresh of the account it
    // made current.
    QCOMPARE(m_server.requests("^/api2/account/info/$").size(), 6);
}

void LoginDialogTest::twoFactorRemembersDevice()
{
    // A user with an "otp" value must send a code, so the dialog opens the two-factor prompt.
    m_server.addUser("otp@example.test", {{"password", "pw"}, {"otp", "123456"}});

    LoginDialog dialog(&m_env.settings, m_env.store.get());
    fillForm(dialog, serverText(), "otp@example.test", "pw");
    // Counts how many times the two-factor prompt appears; it must be 2 here and stay 2 for the
    // later sign-in.
    int shown = 0;
    // First a wrong code, then the right one, both with "remember".
    for (const QString code : {"000000", "123456"}) {
        // The code is captured by value because the answer runs later, when the prompt appears,
        // after this loop has already finished.
        m_env.dialogs.answerNext<TwoFactorDialog>([&shown, code](TwoFactorDialog *twoFactor) {
            ++shown;
            twoFactor->findChild<QLineEdit *>("mLineEdit")->setText(code);
            twoFactor->findChild<QCheckBox *>("mRememberDevice")->setChecked(true);
            twoFactor->findChild<QPushButton *>("mSubmit")->click();
        });
    }
    clickLogin(dialog);
    waitForOutcome(dialog);
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(shown, 2);

    const QJsonArray logins = m_server.requests("^/api2/auth-token/$");
    // Three token requests: the first without a code, the second with the wrong code, the third
    // with the right one.
    QCOMPARE(logins.size(), 3);
    // Reads the named header of the i-th logged token request, or an empty string when that header
    // is absent.
    const auto header = [&logins](int i, const char *name) {
        return logins[i].toObject()["headers"].toObject()[QLatin1String(name)].toString();
    };
    // The first request carries neither a code nor the trust flag; the dialog learns that a code
    // is needed only from the server's answer.
    QVERIFY(header(0, "X-LUMIVAR-OTP").isEmpty());
    QVERIFY(header(0, "X-LUMIVAR-2FA-TRUST-DEVICE").isEmpty());
    QCOMPARE(header(1, "X-LUMIVAR-OTP"), QStringLiteral("000000"));
    // The trust flag "1" goes out with both codes because "remember" was checked both times.
    QCOMPARE(header(1, "X-LUMIVAR-2FA-TRUST-DEVICE"), QStringLiteral("1"));
    QCOMPARE(header(2, "X-LUMIVAR-OTP"), QStringLiteral("123456"));
    QCOMPARE(header(2, "X-LUMIVAR-2FA-TRUST-DEVICE"), QStringLiteral("1"));

    // Reads the user's state through the test server's control endpoint. Only one trust token
    // exists, even though two requests asked for one, because the wrong code earned none.
    const QJsonArray trusted = m_server.control("GET", "/_test/users/otp@example.test")
                                       .toObject()["trust_tokens"]
                                       .toArray();
    QCOMPARE(trusted.size(), 1);
    const QString deviceToken = trusted[0].toString();
    // The store keeps that same token as the account's t2faToken.
    QCOMPARE(m_env.store->currentAccount().t2faToken, deviceToken);

    // The next sign-in of this user on this host sends the device token and
    // is not asked for a code.
    m_server.clearLog();
    LoginDialog next(&m_env.settings, m_env.store.get());
    fillForm(next, serverText(), "otp@example.test", "pw");
    clickLogin(next);
    waitForOutcome(next);
    QCOMPARE(next.result(), int(QDialog::Accepted));
    // The count is still 2: the device token spared this sign-in the prompt.
    QCOMPARE(shown, 2);
    const QJsonArray again = m_server.requests("^/api2/auth-token/$");
    QCOMPARE(again.size(), 1);
    // The stored device token travels in a header of its own on the single request.
    QCOMPARE(again[0].toObject()["headers"].toObject()["X-LUMIVAR-T2FA"].toString(), deviceToken);
    QVERIFY(m_env.shown().isEmpty());
}

void LoginDialogTest::twoFactorCancelReenablesForm()
{
    m_server.addUser("otp2@example.test", {{"password", "pw"}, {"otp", "123456"}});
    LoginDialog dialog(&m_env.settings, m_env.store.get());
    fillForm(dialog, serverText(), "otp2@example.test", "pw");
    bool shown = false;
    // Only one answer is queued, and it clicks cancel.
    m_env.dialogs.answerNext<TwoFactorDialog>([&shown](TwoFactorDialog *twoFactor) {
        shown = true;
        twoFactor->findChild<QPushButton *>("mCancelBtn")->click();
    });
    clickLogin(dialog);
    // First waits until the prompt has appeared, then until the form is usable again.
    QTRY_VERIFY_WITH_TIMEOUT(shown, 20000);
    QTRY_VERIFY(formReady(dialog));
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
    QVERIFY(m_env.shown().isEmpty());
    QVERIFY(!m_env.store->hasAccount());
    // Only the first token request went out; cancelling the prompt sends no further request.
    QCOMPARE(m_server.requests("^/api2/auth-token/$").size(), 1);
}

void LoginDialogTest::failures_data()
{
    // fault is a rule for the test server (empty means none), and refused points the dialog at a
    // closed port instead of the server.
    QTest::addColumn<QString>("password");
    QTest::addColumn<QJsonObject>("fault");
    QTest::addColumn<bool>("refused");
    QTest::addColumn<QString>("warning");

    const QJsonObject none;
    // Builds a fault that answers the token request with the given HTTP status.
    const auto status = [](int code) {
        return QJsonObject{{"path", "^/api2/auth-token/$"}, {"status", code}};
    };
    // clang-format off
    QTest::newRow("400 wrong password") << "wrong" << none << false
                                        << "Failed to login: Incorrect email or password";
    // Each status has its own text; a 403, further down, reads only "Failed to login" with no
    // detail.
    QTest::newRow("429")                << "pw" << status(429) << false
                                        << "Failed to login: Logging in too frequently, please wait a minute";
    QTest::newRow("500")                << "pw" << status(500) << false
                                        << "Failed to login: Internal Server Error";
    // A 200 answer whose body is not JSON is reported the same way as a 500.
    QTest::newRow("not JSON")           << "pw"
                                        << QJsonObject{{"path", "^/api2/auth-token/$"}, {"status", 200}, {"body", "nope"}}
                                        << false << "Failed to login: Internal Server Error";
    QTest::newRow("403")                << "pw" << status(403) << false << "Failed to login";
    // The token request succeeds but the account-info request fails, and the sign-in as a whole
    // still fails and stores nothing.
    QTest::newRow("account info 500")   << "pw"
                                        << QJsonObject{{"path", "^/api2/account/info/$"}, {"status", 500}}
                                        << false << "Failed to login: Internal Server Error";
    QTest::newRow("refused")            << "pw" << none << true
                                        << "Network Error:\n Connection refused";
    // clang-format on
}

void LoginDialogTest::failures()
{
    QFETCH(QString, password);
    QFETCH(QJsonObject, fault);
    QFETCH(bool, refused);
    QFETCH(QString, warning);

    // Without a fault, the row with the password "wrong" gets the server's own 400 answer.
    m_server.addUser("bob@example.test", {{"password", "pw"}});
    if (!fault.isEmpty())
        m_server.addFault(fault);
    // Refused rows use the loopback address with tvtest::closedPort() instead of the test server.
    const QString server = refused ? QStringLiteral("http://127.0.0.1:%1").arg(tvtest::closedPort())
                                   : serverText();

    LoginDialog dialog(&m_env.settings, m_env.store.get());
    fillForm(dialog, server, "bob@example.test", password);
    clickLogin(dialog);
    // Waits until some box has been shown, then requires exactly the one expected warning.
    QTRY_VERIFY_WITH_TIMEOUT(!m_env.shown().isEmpty(), 20000);
    QCOMPARE(m_env.shown(), QStringList{"warning: " + warning});
    QVERIFY(formReady(dialog));
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
    QVERIFY(!m_env.store->hasAccount());
}

void LoginDialogTest::cancelWhileLoggingInStoresNothing_data()
{
    // slowPath is the request whose answer the server delays.
    QTest::addColumn<QString>("slowPath");
    QTest::newRow("while the token comes") << "^/api2/auth-token/$";
    QTest::newRow("while the account info comes") << "^/api2/account/info/$";
}

// The server answers after the user gave up: no account, no box, and the
// dialog stays cancelled.
void LoginDialogTest::cancelWhileLoggingInStoresNothing()
{
    QFETCH(QString, slowPath);
    m_server.addUser("dan@example.test", {{"password", "pw"}});
    // Delays the server's answer on that path, so that the cancel below lands while that request
    // is still pending.
    m_server.addFault({{"path", slowPath}, {"delay", 1.0}});

    LoginDialog dialog(&m_env.settings, m_env.store.get());
    fillForm(dialog, serverText(), "dan@example.test", "pw");
    clickLogin(dialog);
    QCOMPARE(child<QLabel>(&dialog, "mStatusText")->text(), QStringLiteral("Logging in..."));
    // Waits until the server has logged the slow request, so the cancel comes after the request
    // was sent rather than before.
    QTRY_VERIFY_WITH_TIMEOUT(!m_server.requests(slowPath).isEmpty(), 10000);
    auto *cancel = child<QPushButton>(&dialog, "mCancelBtn");
    // Cancel stays enabled during a sign-in, unlike the six controls that formReady checks.
    QVERIFY(cancel->isEnabled());
    QTest::mouseClick(cancel, Qt::LeftButton);
    // The dialog is rejected at once, without waiting for the server.
    QCOMPARE(dialog.result(), int(QDialog::Rejected));

    // Gives the late answer time to arrive; even after it arrives there is no account, no box, and
    // the dialog is still rejected.
    QTest::qWait(2500);
    QVERIFY(!m_env.store->hasAccount());
    QCOMPARE(m_env.shown(), QStringList());
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
}

void LoginDialogTest::serverBox_data()
{
    // only and address become the registry values PreconfigureServerAddrOnly and
    // PreconfigureServerAddr; items are the box's expected entries in order.
    QTest::addColumn<QString>("only");
    QTest::addColumn<QString>("address");
    QTest::addColumn<QStringList>("items");
    QTest::addColumn<bool>("editable");

    // The same history that serverBox writes into the settings.
    const QStringList history{"https://b.example.org", "https://a.example.org"};
    // clang-format off
    QTest::newRow("history")                 << "" << "" << history << true;
    // A preconfigured address that is not in the history is added after the history entries.
    QTest::newRow("preconfigured offered")   << "" << "https://pre.example.org"
                                             << (history + QStringList{"https://pre.example.org"}) << true;
    // A preconfigured address already in the history is not listed twice.
    QTest::newRow("preconfigured in history") << "" << "https://a.example.org" << history << true;
    // "only" together with an address reduces the box to that one address and makes it read-only.
    QTest::newRow("preconfigured only")      << "1" << "https://pre.example.org"
                                             << QStringList{"https://pre.example.org"} << false;
    // "only" without an address changes nothing: the box shows the history and stays editable.
    QTest::newRow("only without address")    << "1" << "" << history << true;
    // clang-format on
}

void LoginDialogTest::serverBox()
{
    QFETCH(QString, only);
    QFETCH(QString, address);
    QFETCH(QStringList, items);
    QFETCH(bool, editable);

    // Seeds the history under the key that usedAddresses reads.
    QSettings settings;
    settings.setValue("UsedServerAddresses/main",
                      QStringList{"https://b.example.org", "https://a.example.org"});
    // Registry values are written only for non-empty row values.
    if (!only.isEmpty())
        setPreconfigured("PreconfigureServerAddrOnly", only);
    if (!address.isEmpty())
        setPreconfigured("PreconfigureServerAddr", address);

    LoginDialog dialog(&m_env.settings, m_env.store.get());
    auto *box = child<QComboBox>(&dialog, "mServerAddr");
    QStringList shown;
    for (int i = 0; i < box->count(); ++i)
        shown.append(box->itemText(i));
    QCOMPARE(shown, items);
    QCOMPARE(box->isEditable(), editable);
    // An editable box starts with the build's default address (none here).
    QCOMPARE(box->currentText(), editable ? QString() : address);
    // A fresh dialog shows the stored computer name "test-desk", has automatic login checked and
    // carries the title "Add an account".
    QCOMPARE(child<QLineEdit>(&dialog, "mComputerName")->text(), QStringLiteral("test-desk"));
    QVERIFY(child<QCheckBox>(&dialog, "mAutomaticLogin")->isChecked());
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Add an account"));

    // The fixed "https://" stands before the box only while its text names
    // no scheme of its own, so no address reads "https:// https://...".
    auto *prefix = child<QLabel>(&dialog, "label");
    QCOMPARE(prefix->isVisibleTo(&dialog), !box->currentText().startsWith("https://"));
    if (editable) {
        box->setEditText("files.example.org");
        QVERIFY(prefix->isVisibleTo(&dialog));
        box->setEditText("http://10.0.0.2:8000");
        QVERIFY(!prefix->isVisibleTo(&dialog));
        box->setEditText("c.example.org");
        box->setCurrentIndex(0);
        QVERIFY(!prefix->isVisibleTo(&dialog));
    }
}

void LoginDialogTest::relogin()
{
    // The contact e-mail differs from the sign-in e-mail, so the test can tell which one the form
    // shows.
    m_server.addUser("cy@example.test", {{"password", "pw"}, {"contact_email", "cy@home.test"}});
    Account account(m_server.url("/"), "cy@example.test", QString(), 0, false, false);
    account.accountInfo.email = "cy@example.test";
    account.accountInfo.contactEmail = "cy@home.test";

    LoginDialog dialog(&m_env.settings, m_env.store.get());
    // Switches the dialog to the re-login form for the given account; the checks below cover each
    // field it changes.
    dialog.setupForRelogin(account);
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Re-login"));
    QCOMPARE(child<QLabel>(&dialog, "mTitle")->text(), QStringLiteral("Re-login"));
    auto *box = child<QComboBox>(&dialog, "mServerAddr");
    QCOMPARE(box->count(), 1);
    QCOMPARE(box->currentText(), m_server.url("/").toString());
    QVERIFY(!box->isEditable());
    QVERIFY(!child<QLabel>(&dialog, "label")->isVisibleTo(&dialog));
    // The username field is filled with the contact e-mail rather than the account's sign-in
    // e-mail.
    QCOMPARE(child<QLineEdit>(&dialog, "mUsername")->text(), QStringLiteral("cy@home.test"));
    // Focus goes to the password field, since every other field is already filled.
    QCOMPARE(dialog.focusWidget(), child<QWidget>(&dialog, "mPassword"));
    QVERIFY(!child<QCheckBox>(&dialog, "mAutomaticLogin")->isChecked());

    // The contact e-mail is no login name: the user types the e-mail.
    child<QLineEdit>(&dialog, "mUsername")->setText("cy@example.test");
    child<QLineEdit>(&dialog, "mPassword")->setText("pw");
    clickLogin(dialog);
    waitForOutcome(dialog);
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    const Account current = m_env.store->currentAccount();
    QCOMPARE(current.serverUrl, m_server.url("/"));
    QVERIFY(current.isValid());
    // Automatic login stays off, as the re-login form left it unchecked.
    QVERIFY(!current.isAutomaticLogin);
    // The display e-mail is the contact e-mail taken from the account info.
    QCOMPARE(current.displayEmail(), QStringLiteral("cy@home.test"));
}

void LoginDialogTest::signInUrl_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("url");
    // clang-format off
    QTest::newRow("bare host")       << "files.example.org"      << "https://files.example.org";
    QTest::newRow("host and port")   << "files.example.org:8000" << "https://files.example.org:8000";
    QTest::newRow("https")           << "https://files.example.org/sub" << "https://files.example.org/sub";
    // A plain-http address is kept as http, not upgraded.
    QTest::newRow("plain http kept") << "http://192.168.1.24:8000" << "http://192.168.1.24:8000";
    // clang-format on
}

void LoginDialogTest::signInUrl()
{
    QFETCH(QString, typed);
    QFETCH(QString, url);
    // The typed text is parsed in strict mode, then signInUrl adds the scheme where one is
    // missing.
    QCOMPARE(LoginDialog::signInUrl(QUrl(typed, QUrl::StrictMode)), QUrl(url));
}

QTEST_MAIN(LoginDialogTest)
#include "test_login_dialog.moc"
