// The account settings dialog: the address checks, an unchanged address,
// and a moved server that takes the daemon's libraries along (also when
// the daemon refuses or does not answer), the dialog usable meanwhile.
#include "account-settings-dialog.h"
#include "sign-in-fakes.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <memory>

namespace {

const QUrl kOldServer("https://old.example.org/sub/");

} // namespace

// Runs the dialog against the in-memory store, the fake daemon and the dialog recorder, which all
// write to one event list.
class AccountSettingsDialogTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void form();
    void submit_data();
    void submit();
    void usableWhileTheDaemonIsAsked();

private:
    // The boxes shown and the daemon's server moves, in order.
    QStringList seen() const;

    // Installed once per test case and reopened around each test, so every test starts without
    // settings, accounts or events.
    SignInEnvironment m_env;
    // Read back from the store in init, so it holds what the store keeps, the contact e-mail
    // included.
    Account m_account;
};

void AccountSettingsDialogTest::initTestCase()
{
    // From here on, every modal dialog is answered by the recorder instead of waiting for a user.
    m_env.install();
}

void AccountSettingsDialogTest::cleanupTestCase()
{
    m_env.uninstall();
}

void AccountSettingsDialogTest::init()
{
    // Fails the test when the store did not start.
    QVERIFY(m_env.open());
    m_account = Account(kOldServer, "ann@example.test", "token-1");
    AccountInfo info;
    info.email = "ann@example.test";
    info.contactEmail = "ann@home.test";
    m_env.store->saveAccount(m_account);
    m_env.store->updateAccountInfo(m_account, info);
    // Only the account returned by the store carries the info saved on the line before.
    m_account = m_env.store->currentAccount();
    // Saving the account already logged events and daemon calls; clearing them leaves each row
    // with only its own.
    m_env.events.clear();
    m_env.daemon.reset();
}

void AccountSettingsDialogTest::cleanup()
{
    // Closes the store each test opened; the recorder stays installed until cleanupTestCase.
    m_env.close();
}

QStringList AccountSettingsDialogTest::seen() const
{
    QStringList result;
    for (const QString &event : m_env.events) {
        // Unlike shownToUser, one kind of daemon call is kept: the server moves, so rows can check
        // their place among the boxes.
        if (!event.startsWith("daemon: ") || event.startsWith("daemon: updateReposServerHost"))
            result.append(event);
    }
    return result;
}

void AccountSettingsDialogTest::form()
{
    AccountSettingsDialog dialog(m_account, m_env.store.get(), &m_env.daemon);
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Account Settings"));
    // The address field starts with the full server URL, path included.
    QCOMPARE(dialog.findChild<QLineEdit *>("mServerAddr")->text(), kOldServer.toString());
    auto *email = dialog.findChild<QLineEdit *>("mUsername");
    // The field shows the contact e-mail from the account info, not the login e-mail, and cannot
    // be edited.
    QCOMPARE(email->text(), QStringLiteral("ann@home.test"));
    QVERIFY(!email->isEnabled());
}

void AccountSettingsDialogTest::submit_data()
{
    QTest::addColumn<QString>("typed");
    // 0 succeeds, 1 fails with a text, 2 fails without, 3 does not answer
    QTest::addColumn<int>("daemon");
    QTest::addColumn<QStringList>("seen");
    QTest::addColumn<QString>("serverAfter");
    QTest::addColumn<bool>("accepted");

    // An unchanged address still ends with this box and an accepted dialog, without asking the
    // daemon.
    const QString done = "information: Successfully updated current account information";
    const QString old = kOldServer.toString();
    const auto invalid = [](const QString &text) {
        return QStringList{"warning: " + text + " is not a valid server address"};
    };
    const QString move = "daemon: updateReposServerHost https://old.example.org/ "
                         "https://new.example.org:8443/";
    const QString moved = "https://new.example.org:8443/sub/";

    // clang-format off
    QTest::newRow("unchanged")        << old << 0 << QStringList{done} << old << true;
    // Leading and trailing white space is dropped before the check, so this row counts as
    // unchanged.
    QTest::newRow("unchanged, blanks") << "  " + old + "\t" << 0 << QStringList{done} << old << true;
    QTest::newRow("empty")            << "  " << 0 << QStringList{"warning: Please enter the server address"} << old << false;
    QTest::newRow("other scheme")     << "ftp://new.example.org" << 0 << invalid("ftp://new.example.org") << old << false;
    QTest::newRow("no scheme")        << "new.example.org" << 0 << invalid("new.example.org") << old << false;
    // Only a lowercase scheme is accepted; the same address in capitals is refused.
    QTest::newRow("scheme in capitals") << "HTTPS://new.example.org" << 0 << invalid("HTTPS://new.example.org") << old << false;
    QTest::newRow("not a URL")        << "https://new example.org" << 0 << invalid("https://new example.org") << old << false;
    QTest::newRow("moved")            << moved << 0 << QStringList{move, done} << moved << true;
    // The store already holds the new address (serverAfter) though the dialog stays open, and the
    // daemon's own error text is shown.
    QTest::newRow("daemon refuses")   << moved << 1
                                      << QStringList{move, "warning: Failed to save the changes: no such server"}
                                      << moved << false;
    // A failure with an empty error text is reported as "Unknown error".
    QTest::newRow("daemon silent")    << moved << 2
                                      << QStringList{move, "warning: Failed to save the changes: Unknown error"}
                                      << moved << false;
    // A call that gets no answer is reported as the daemon not running.
    QTest::newRow("no daemon")        << moved << 3
                                      << QStringList{move, "warning: Failed to save the changes: the sync daemon is not running"}
                                      << moved << false;
    // clang-format on
}

void AccountSettingsDialogTest::submit()
{
    QFETCH(QString, typed);
    QFETCH(int, daemon);
    QFETCH(QStringList, seen);
    QFETCH(QString, serverAfter);
    QFETCH(bool, accepted);

    // Column values 1 and 2 both fail; only 1 sets an error text.
    m_env.daemon.updateHostFails = daemon == 1 || daemon == 2;
    m_env.daemon.updateHostError = daemon == 1 ? "no such server" : QString();
    if (daemon == 3)
        m_env.daemon.unanswered = {"updateReposServerHost"};
    AccountSettingsDialog dialog(m_account, m_env.store.get(), &m_env.daemon);
    dialog.findChild<QLineEdit *>("mServerAddr")->setText(typed);
    QTest::mouseClick(dialog.findChild<QPushButton *>("mOkBtn"), Qt::LeftButton);

    // The daemon answers after the click returns, so the events are polled until they match.
    QTRY_COMPARE(this->seen(), seen);
    QVERIFY(!dialog.isBusy());
    // Whatever the outcome, the dialog ends not busy with OK enabled again.
    QVERIFY(dialog.findChild<QPushButton *>("mOkBtn")->isEnabled());
    QCOMPARE(dialog.result(), int(accepted ? QDialog::Accepted : QDialog::Rejected));
    // Moving the server changes the one stored account and adds none.
    QCOMPARE(m_env.store->accounts().size(), size_t(1));
    const Account after = m_env.store->currentAccount();
    QCOMPARE(after.serverUrl, QUrl(serverAfter));
    QCOMPARE(after.username, m_account.username);
    QCOMPARE(after.token, m_account.token);
    // Each box the dialog showed must have the dialog as its parent.
    for (QWidget *parent : m_env.dialogs.boxParents)
        QCOMPARE(parent, &dialog);
    m_env.dialogs.boxParents.clear();
}

// While the daemon has the move, the dialog waits with its window alive:
// address and OK disabled, Cancel closes it and its late answer shows
// nothing; a failure gives the inputs back, and OK then asks again.
void AccountSettingsDialogTest::usableWhileTheDaemonIsAsked()
{
    const QString moved = "https://new.example.org:8443/sub/";
    const QString move = "daemon: updateReposServerHost https://old.example.org/ "
                         "https://new.example.org:8443/";
    // The daemon keeps the answer to this call until release, so the dialog stays busy.
    m_env.daemon.hold("updateReposServerHost");
    auto dialog
            = std::make_unique<AccountSettingsDialog>(m_account, m_env.store.get(), &m_env.daemon);
    auto *address = dialog->findChild<QLineEdit *>("mServerAddr");
    auto *ok = dialog->findChild<QPushButton *>("mOkBtn");
    auto *cancel = dialog->findChild<QPushButton *>("mCancelBtn");
    dialog->show();
    address->setText(moved);
    QTest::mouseClick(ok, Qt::LeftButton);

    QCOMPARE(this->seen(), QStringList{move});
    QVERIFY(dialog->isBusy());
    QVERIFY(!address->isEnabled());
    QVERIFY(!ok->isEnabled());
    QVERIFY(cancel->isEnabled());
    QCOMPARE(dialog->cursor().shape(), Qt::WaitCursor);
    // The store takes the new address before the daemon answers, and Cancel does not put the old
    // one back.
    QCOMPARE(m_env.store->currentAccount().serverUrl, QUrl(moved)); // not undone
    // A second OK while busy asks nothing more.
    QTest::mouseClick(ok, Qt::LeftButton);
    // Still one held answer: the second click sent no new call.
    QCOMPARE(m_env.daemon.heldAnswers(), 1);

    QTest::mouseClick(cancel, Qt::LeftButton);
    QVERIFY(!dialog->isVisible());
    QCOMPARE(dialog->result(), int(QDialog::Rejected));
    QVERIFY(!dialog->isBusy());
    // The late answer arrives after the dialog has been rejected; the seen list below proves it
    // opens no box.
    m_env.daemon.release();
    QTRY_VERIFY(m_env.daemon.idle());
    QCOMPARE(this->seen(), QStringList{move});
    QCOMPARE(dialog->result(), int(QDialog::Rejected));

    // Held again, then not answered in time: the inputs come back, and OK
    // asks the daemon again from the old server.
    m_env.events.clear();
    m_env.daemon.hold("updateReposServerHost");
    dialog = std::make_unique<AccountSettingsDialog>(m_account, m_env.store.get(), &m_env.daemon);
    address = dialog->findChild<QLineEdit *>("mServerAddr");
    ok = dialog->findChild<QPushButton *>("mOkBtn");
    dialog->show();
    address->setText(moved);
    QTest::mouseClick(ok, Qt::LeftButton);
    QVERIFY(dialog->isBusy());
    // Released without answering, which the dialog reports as the daemon not running.
    m_env.daemon.release(false);
    QTRY_VERIFY(!dialog->isBusy());
    QCOMPARE(this->seen(),
             QStringList({move,
                          "warning: Failed to save the changes: the sync daemon is not running"}));
    QVERIFY(dialog->isVisible());
    QVERIFY(address->isEnabled());
    QVERIFY(ok->isEnabled());
    QCOMPARE(dialog->cursor().shape(), Qt::ArrowCursor);
    QTest::mouseClick(ok, Qt::LeftButton);
    QTRY_COMPARE(dialog->result(), int(QDialog::Accepted));
    // The second move again starts from the old host, though the store already holds the new
    // address.
    QCOMPARE(this->seen(), QStringList({move,
                                        "warning: Failed to save the changes: the sync "
                                        "daemon is not running",
                                        move,
                                        "information: Successfully updated current account "
                                        "information"}));
    m_env.dialogs.boxParents.clear();
}

QTEST_MAIN(AccountSettingsDialogTest)
#include "test_account_settings_dialog.moc"
