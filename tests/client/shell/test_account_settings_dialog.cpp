// The account settings dialog: the address checks, an unchanged address,
// and a moved server that takes the daemon's libraries along (also when
// the daemon refuses).
#include "account-settings-dialog.h"
#include "sign-in-fakes.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTest>

namespace {

const QUrl kOldServer("https://old.example.org/sub/");

} // namespace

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

private:
    // The boxes shown and the daemon's server moves, in order.
    QStringList seen() const;

    SignInEnvironment m_env;
    Account m_account;
};

void AccountSettingsDialogTest::initTestCase()
{
    m_env.install();
}

void AccountSettingsDialogTest::cleanupTestCase()
{
    m_env.uninstall();
}

void AccountSettingsDialogTest::init()
{
    QVERIFY(m_env.open());
    m_account = Account(kOldServer, "ann@example.test", "token-1");
    AccountInfo info;
    info.email = "ann@example.test";
    info.contactEmail = "ann@home.test";
    m_env.store->saveAccount(m_account);
    m_env.store->updateAccountInfo(m_account, info);
    m_account = m_env.store->currentAccount();
    m_env.events.clear();
    m_env.daemon.updateHostFails = false;
    m_env.daemon.updateHostError.clear();
}

void AccountSettingsDialogTest::cleanup()
{
    m_env.close();
}

QStringList AccountSettingsDialogTest::seen() const
{
    QStringList result;
    for (const QString &event : m_env.events) {
        if (!event.startsWith("daemon: ") || event.startsWith("daemon: updateReposServerHost"))
            result.append(event);
    }
    return result;
}

void AccountSettingsDialogTest::form()
{
    AccountSettingsDialog dialog(m_account, m_env.store.get(), &m_env.daemon);
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Account Settings"));
    QCOMPARE(dialog.findChild<QLineEdit *>("mServerAddr")->text(), kOldServer.toString());
    auto *email = dialog.findChild<QLineEdit *>("mUsername");
    QCOMPARE(email->text(), QStringLiteral("ann@home.test"));
    QVERIFY(!email->isEnabled());
}

void AccountSettingsDialogTest::submit_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("daemon"); // 0 succeeds, 1 fails with a text, 2 fails without
    QTest::addColumn<QStringList>("seen");
    QTest::addColumn<QString>("serverAfter");
    QTest::addColumn<bool>("accepted");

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
    QTest::newRow("unchanged, blanks") << "  " + old + "\t" << 0 << QStringList{done} << old << true;
    QTest::newRow("empty")            << "  " << 0 << QStringList{"warning: Please enter the server address"} << old << false;
    QTest::newRow("other scheme")     << "ftp://new.example.org" << 0 << invalid("ftp://new.example.org") << old << false;
    QTest::newRow("no scheme")        << "new.example.org" << 0 << invalid("new.example.org") << old << false;
    QTest::newRow("scheme in capitals") << "HTTPS://new.example.org" << 0 << invalid("HTTPS://new.example.org") << old << false;
    QTest::newRow("not a URL")        << "https://new example.org" << 0 << invalid("https://new example.org") << old << false;
    QTest::newRow("moved")            << moved << 0 << QStringList{move, done} << moved << true;
    QTest::newRow("daemon refuses")   << moved << 1
                                      << QStringList{move, "warning: Failed to save the changes: no such server"}
                                      << moved << false;
    QTest::newRow("daemon silent")    << moved << 2
                                      << QStringList{move, "warning: Failed to save the changes: Unknown error"}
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

    m_env.daemon.updateHostFails = daemon != 0;
    m_env.daemon.updateHostError = daemon == 1 ? "no such server" : QString();
    AccountSettingsDialog dialog(m_account, m_env.store.get(), &m_env.daemon);
    dialog.findChild<QLineEdit *>("mServerAddr")->setText(typed);
    QTest::mouseClick(dialog.findChild<QPushButton *>("mOkBtn"), Qt::LeftButton);

    QCOMPARE(this->seen(), seen);
    QCOMPARE(dialog.result(), int(accepted ? QDialog::Accepted : QDialog::Rejected));
    QCOMPARE(m_env.store->accounts().size(), size_t(1));
    const Account after = m_env.store->currentAccount();
    QCOMPARE(after.serverUrl, QUrl(serverAfter));
    QCOMPARE(after.username, m_account.username);
    QCOMPARE(after.token, m_account.token);
    for (QWidget *parent : m_env.dialogs.boxParents)
        QCOMPARE(parent, &dialog);
    m_env.dialogs.boxParents.clear();
}

QTEST_MAIN(AccountSettingsDialogTest)
#include "test_account_settings_dialog.moc"
