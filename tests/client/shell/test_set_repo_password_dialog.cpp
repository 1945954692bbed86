// The library-password dialog against the test server: a blank password is
// refused unsent, a wrong one shows "Incorrect password" and can be
// corrected, the password is trimmed, other failures read "Unknown error",
// and a dialog closed while the server is asked stays rejected.
#include "set-repo-password-dialog.h"
#include "sign-in-fakes.h"
#include "test-server.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

namespace {

// Same id as the library added to the test server, so the dialog's requests go to that library,
// whose password is "right pw".
const char kRepoId[] = "7b2e1d8f-6c5e-4d4c-8b3a-2f1e0d9c8b7a";

QLabel *errorLabel(SetRepoPasswordDialog &dialog)
{
    // The label where the dialog shows a failed check.
    return dialog.findChild<QLabel *>("mErrorText");
}

// Fills the field and clicks OK, as a user would; the click starts the check.
void submit(SetRepoPasswordDialog &dialog, const QString &password)
{
    dialog.findChild<QLineEdit *>("mPassword")->setText(password);
    QTest::mouseClick(dialog.findChild<QPushButton *>("mOkBtn"), Qt::LeftButton);
}

bool controlsEnabled(SetRepoPasswordDialog &dialog)
{
    // True only if OK, Cancel and the field are all enabled; wrongThenRightPassword checks they
    // are disabled while a check is out.
    return dialog.findChild<QWidget *>("mOkBtn")->isEnabled()
           && dialog.findChild<QWidget *>("mCancelBtn")->isEnabled()
           && dialog.findChild<QWidget *>("mPassword")->isEnabled();
}

} // namespace

class SetRepoPasswordDialogTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void blankPasswordIsNotSent();
    void wrongThenRightPassword();
    void otherFailures_data();
    void otherFailures();
    void closedWhileAskingStaysRejected();

private:
    // Server log entries for one library's API path, that is the password checks actually sent.
    QJsonArray passwordRequests() { return m_server.requests("^/api2/repos/[^/]+/$"); }

    tvtest::TestServer m_server;
    SignInEnvironment m_env;
    ServerRepo m_repo;
};

void SetRepoPasswordDialogTest::initTestCase()
{
    m_env.install();
    QVERIFY(m_server.start());
    m_server.addUser("ann@example.test", {{"api_token", "ann-token"}});
    m_server.addRepo({{"owner", "ann@example.test"},
                      {"name", "Secret"},
                      {"repo_id", kRepoId},
                      {"password", "right pw"},
                      {"enc_version", 2}});
    m_repo.id = kRepoId;
    // Differs from the server's name and holds markup characters; the hint shows this local name,
    // escaped.
    m_repo.name = "Secret <&> plans";
}

void SetRepoPasswordDialogTest::cleanupTestCase()
{
    m_env.uninstall();
}

void SetRepoPasswordDialogTest::init()
{
    QVERIFY(m_env.open());
    m_env.store->saveAccount(Account(m_server.url(), "ann@example.test", "ann-token"));
    m_env.events.clear();
    // Clears the shown messages and the server log, so each test counts only its own messages and
    // requests.
    m_server.clearLog();
}

void SetRepoPasswordDialogTest::cleanup()
{
    m_env.close();
    // Faults added by a test are removed so they cannot affect the next one.
    m_server.clearFaults();
}

void SetRepoPasswordDialogTest::blankPasswordIsNotSent()
{
    SetRepoPasswordDialog dialog(m_env.store->currentAccount(), m_repo);
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Please provide the library password"));
    QCOMPARE(dialog.findChild<QLabel *>("mHint")->text(),
             QStringLiteral("Provide the password for library <b>Secret &lt;&amp;&gt; plans</b>"));
    submit(dialog, "   ");
    QCOMPARE(m_env.shown(), QStringList{"warning: Please enter the password"});
    QCOMPARE(m_env.dialogs.boxParents.last(), &dialog);
    QVERIFY(controlsEnabled(dialog));
    // Gives any request time to reach the server before the log is checked for zero requests.
    QTest::qWait(100);
    QCOMPARE(passwordRequests().size(), 0);
}

void SetRepoPasswordDialogTest::wrongThenRightPassword()
{
    SetRepoPasswordDialog dialog(m_env.store->currentAccount(), m_repo);
    dialog.show();
    submit(dialog, "wrong");
    QVERIFY(!controlsEnabled(dialog));
    QTRY_COMPARE_WITH_TIMEOUT(errorLabel(dialog)->text(), QStringLiteral("Incorrect password"),
                              20000);
    QVERIFY(controlsEnabled(dialog));
    // A wrong password leaves the dialog open and its result Rejected.
    QCOMPARE(dialog.result(), int(QDialog::Rejected));

    // The error goes at the new submit; blanks around the password go too.
    submit(dialog, "  right pw \t");
    QVERIFY(errorLabel(dialog)->text().isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(dialog.result(), int(QDialog::Accepted), 20000);
    QCOMPARE(dialog.password(), QStringLiteral("right pw"));
    const QJsonArray sent = passwordRequests();
    // One request for the wrong password and one for the right one; the second holds the trimmed
    // text and the account's token.
    QCOMPARE(sent.size(), 2);
    QCOMPARE(sent[1].toObject()["form"].toObject()["password"].toString(),
             QStringLiteral("right pw"));
    QCOMPARE(sent[1].toObject()["headers"].toObject()["Authorization"].toString(),
             QStringLiteral("Token ann-token"));
    QVERIFY(m_env.shown().isEmpty());
}

void SetRepoPasswordDialogTest::otherFailures_data()
{
    QTest::addColumn<QJsonObject>("fault");
    QTest::newRow("403") << QJsonObject{{"path", "^/api2/repos/[^/]+/$"}, {"status", 403}};
    QTest::newRow("500") << QJsonObject{{"path", "^/api2/repos/[^/]+/$"}, {"status", 500}};
    // An empty object stands for no server fault: the account is pointed at a closed port instead.
    QTest::newRow("connection refused") << QJsonObject();
}

void SetRepoPasswordDialogTest::otherFailures()
{
    QFETCH(QJsonObject, fault);
    if (fault.isEmpty()) {
        const QUrl nowhere(QStringLiteral("http://127.0.0.1:%1").arg(tvtest::closedPort()));
        // The account is saved again with an address where nothing listens, so the request gets no
        // connection.
        m_env.store->saveAccount(Account(nowhere, "ann@example.test", "ann-token"));
    } else {
        m_server.addFault(fault);
    }
    SetRepoPasswordDialog dialog(m_env.store->currentAccount(), m_repo);
    submit(dialog, "right pw");
    QTRY_COMPARE_WITH_TIMEOUT(errorLabel(dialog)->text(), QStringLiteral("Unknown error"), 20000);
    QVERIFY(controlsEnabled(dialog));
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
}

void SetRepoPasswordDialogTest::closedWhileAskingStaysRejected()
{
    // The reply is held back half a second, so it arrives after the dialog is closed.
    m_server.addFault({{"path", "^/api2/repos/[^/]+/$"}, {"delay", 0.5}});
    SetRepoPasswordDialog dialog(m_env.store->currentAccount(), m_repo);
    dialog.show();
    submit(dialog, "right pw");
    dialog.close();
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
    // Waits past the delay so the correct password's reply arrives, then checks that it does not
    // turn the result into Accepted.
    QTest::qWait(1000);
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
    QVERIFY(!dialog.isVisible());
}

QTEST_MAIN(SetRepoPasswordDialogTest)
#include "test_set_repo_password_dialog.moc"
