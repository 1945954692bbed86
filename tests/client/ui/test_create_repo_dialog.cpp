// The create-library dialog against the test server, with a stand-in
// daemon: the checks and their texts, the request for servers before and
// after client-side encryption, the daemon's refusals, a retried hand-over
// that never makes a second library, and an account switch meanwhile.
#include "account-fakes.h"
#include "create-repo-dialog.h"
#include "modal-runner.h"
#include "repo-tree-fakes.h"
#include "tab-view.h"
#include "test-server.h"

#include <QCheckBox>
#include <QDir>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

namespace {

// A tab page that counts its refreshes.
class CountingTab : public TabView
{
public:
    // Counts each refresh so a test can check that a successful creation refreshes the tab exactly
    // once; starting and stopping do nothing.
    void refresh() override { ++refreshes; }
    void startRefresh() override { }
    void stopRefresh() override { }
    int refreshes = 0;
};

} // namespace

// The test server starts once for the whole run, while the store, daemon object, temporary folder,
// server log and faults are reset before each test.
class CreateRepoDialogTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void checksInOrder_data();
    void checksInOrder();
    void plainLibraryIsCreatedAndHandedOver();
    void encryptionByServerVersion_data();
    void encryptionByServerVersion();
    void encryptionVersionOneIsRefused();
    void serverRefusalIsShown();
    void failedHandOverRetriesOnlyTheHandOver();
    void usesItsOwnAccountAfterASwitch();

private:
    // Registers the email as a user on the test server, builds an account from that user's API
    // token, and parses the given version string into the account's server info.
    Account makeAccount(const QString &email, const QString &version = "11.0.5")
    {
        const QString token = m_server.addUser(email)["api_token"].toString();
        Account account(m_server.url("/"), email, token);
        account.serverInfo.parseVersionString(version);
        return account;
    }
    // Each dialog gets the per-test temporary folder as its default folder, the counting tab to
    // refresh, and the current daemon object's service.
    std::unique_ptr<CreateRepoDialog> makeDialog(const Account &account)
    {
        return std::make_unique<CreateRepoDialog>(account, m_dir->path(), &m_tab,
                                                  m_daemon->service());
    }
    template<typename W>
    static W *child(QDialog &dialog, const char *name)
    {
        return dialog.findChild<W *>(name);
    }
    // A null password means unencrypted: the checkbox is checked only when a password is given,
    // including an empty one; a null "again" copies the password, so fill(d, "Secret", "pw") fills
    // both fields with "pw".
    static void fill(QDialog &dialog, const QString &name, const QString &password = QString(),
                     const QString &again = QString())
    {
        child<QLineEdit>(dialog, "mName")->setText(name);
        child<QCheckBox>(dialog, "mEncrypteCheckBox")->setChecked(!password.isNull());
        child<QLineEdit>(dialog, "mPassword")->setText(password);
        child<QLineEdit>(dialog, "mPasswordAgain")->setText(again.isNull() ? password : again);
    }
    // Presses OK and waits until the dialog is editable again or closed.
    void pressOk(CreateRepoDialog &dialog)
    {
        // The QPointer guards the wait: if the dialog deletes the button, isEnabled would read
        // through a dangling pointer.
        QPointer<QPushButton> ok = child<QPushButton>(dialog, "mOkBtn");
        ok->click();
        // The wait ends either on a refusal, when OK is enabled again, or on success, when the
        // result becomes 1 (Accepted); 15 s bounds the network round trip.
        QVERIFY(QTest::qWaitFor([&] { return ok->isEnabled() || dialog.result() == 1; }, 15000));
    }
    // Returns the server's logged requests whose path matches the library-creation endpoint.
    QJsonArray createRequests() { return m_server.requests("^/api2/repos/$"); }

    tvtest::TestServer m_server;
    StoreEnvironment m_env;
    CountingTab m_tab;
    // Made anew for each test.
    std::unique_ptr<FakeRepoTreeDaemon> m_daemon;
    std::unique_ptr<QTemporaryDir> m_dir;
    QStringList m_boxes;
    // Counts the users made so far, so each data row registers a fresh email on the server, which
    // keeps its users for the whole run.
    int m_users = 0;
};

void CreateRepoDialogTest::initTestCase()
{
    m_env.install();
    QVERIFY(m_server.start());
}

void CreateRepoDialogTest::cleanupTestCase()
{
    m_env.closeStore();
    m_env.uninstall();
}

void CreateRepoDialogTest::init()
{
    QVERIFY(m_env.openStore());
    // reset destroys the previous daemon object before the new one is made, so two never exist at
    // once.
    m_daemon.reset();
    m_daemon = std::make_unique<FakeRepoTreeDaemon>();
    QVERIFY(m_daemon->connected());
    m_dir = std::make_unique<QTemporaryDir>();
    m_tab.refreshes = 0;
    m_boxes.clear();
    m_server.clearLog();
    m_server.clearFaults();
    // Each box is recorded and answered at once by its default button, or its first button when it
    // has no default, so no box blocks a test.
    setModalRunner([this](QDialog *dialog) {
        auto *box = qobject_cast<QMessageBox *>(dialog);
        m_boxes << box->text();
        box->defaultButton() ? box->defaultButton()->click() : box->buttons().constFirst()->click();
        return dialog->result();
    });
}

void CreateRepoDialogTest::cleanup()
{
    setModalRunner(nullptr);
    m_env.closeStore();
    m_daemon.reset();
}

void CreateRepoDialogTest::checksInOrder_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("again");
    QTest::addColumn<QString>("refusal");
    QTest::addColumn<QString>("box");

    // A null string means no encryption, while an empty string means encryption was chosen with an
    // empty password; fill tells the two apart.
    const QString nul; // not encrypted
    // clang-format off
    QTest::newRow("no folder")         << ""        << "Lib" << nul  << nul  << "" << "Please choose the directory to sync";
    QTest::newRow("missing folder")    << "gone"    << "Lib" << nul  << nul  << "" << "The folder %1 does not exist";
    QTest::newRow("blank name")        << "."       << "   " << nul  << nul  << "" << "Please enter the name";
    QTest::newRow("no password")       << "."       << "Lib" << ""   << "x"  << "" << "Please enter the password";
    QTest::newRow("passwords differ")  << "."       << "Lib" << "ab" << "abc"<< "" << "Passwords don't match";
    // The refusal column is the daemon's answer to "check"; the two known texts become worded
    // messages with the path, and any other text is shown as it comes.
    QTest::newRow("system path")       << "."       << "Lib" << nul  << nul  << "Worktree conflicts system path"
                                       << "The path \"%1\" conflicts with system path";
    QTest::newRow("existing library")  << "."       << "Lib" << nul  << nul  << "Worktree conflicts existing repo"
                                       << "The path \"%1\" conflicts with an existing library";
    QTest::newRow("other refusal")     << "."       << "Lib" << nul  << nul  << "Disk not mounted"
                                       << "Disk not mounted";
    // clang-format on
}

void CreateRepoDialogTest::checksInOrder()
{
    QFETCH(QString, folder);
    QFETCH(QString, name);
    QFETCH(QString, password);
    QFETCH(QString, again);
    QFETCH(QString, refusal);
    QFETCH(QString, box);

    // An empty folder gives a null path, "." gives the temporary folder itself, and any other name
    // gives a path inside it that is never created.
    const QString path = folder.isEmpty() ? QString()
                         : folder == "."  ? m_dir->path()
                                          : QDir(m_dir->path()).filePath(folder);
    if (!refusal.isEmpty())
        m_daemon->refuse("check", refusal);
    auto dialog = makeDialog(makeAccount(QStringLiteral("c%1@x.test").arg(++m_users)));
    child<QLineEdit>(*dialog, "mDirectory")->setText(path);
    fill(*dialog, name, password, again);
    pressOk(*dialog);
    // The expected text gets the tested path put into its %1, so the message must name the exact
    // folder.
    QCOMPARE(m_boxes, QStringList{box.contains("%1") ? box.arg(path) : box});
    // Every refusal stops before the server and the daemon, so no library is created and no
    // download is started.
    QCOMPARE(createRequests().size(), 0);
    QVERIFY(m_daemon->downloads().empty());
}

void CreateRepoDialogTest::plainLibraryIsCreatedAndHandedOver()
{
    const Account account = makeAccount("plain@x.test");
    const QString folder = QDir(m_dir->path()).filePath("Holiday photos");
    QVERIFY(QDir().mkpath(folder));
    auto dialog = std::make_unique<CreateRepoDialog>(account, folder, &m_tab, m_daemon->service());
    // The dropped folder names the library.
    QCOMPARE(child<QLineEdit>(*dialog, "mName")->text(), QStringLiteral("Holiday photos"));
    QVERIFY(!child<QLineEdit>(*dialog, "mPassword")->isEnabled());
    // The name is trimmed before sending, so "  Holidays  " becomes "Holidays", which is used as
    // both the name and the description.
    child<QLineEdit>(*dialog, "mName")->setText("  Holidays  ");
    pressOk(*dialog);
    QVERIFY(m_boxes.isEmpty());

    const QJsonObject form = createRequests().at(0).toObject()["form"].toObject();
    QCOMPARE(form["name"].toString(), QStringLiteral("Holidays"));
    QCOMPARE(form["desc"].toString(), QStringLiteral("Holidays"));
    QVERIFY(!form.contains("passwd"));
    // The folder check is the first command sent to the daemon, before the download it hands over.
    QCOMPARE(m_daemon->commands().first(), "check " + folder);
    QCOMPARE(int(m_daemon->downloads().size()), 1);
    const FakeRepoTreeDaemon::Download clone = m_daemon->downloads().front();
    QVERIFY(clone.clone);
    QCOMPARE(clone.folder, folder);
    QVERIFY(clone.password.isEmpty());
    QCOMPARE(clone.repoName, QStringLiteral("Holidays"));
    QVERIFY(clone.token);
    QCOMPARE(dialog->result(), int(QDialog::Accepted));
    // Success accepts the dialog and refreshes the tab it was given exactly once.
    QCOMPARE(m_tab.refreshes, 1);
}

void CreateRepoDialogTest::encryptionByServerVersion_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<int>("encVersion");
    QTest::addColumn<QStringList>("fields");
    QTest::addColumn<QString>("keyCall");

    // Fields sent when the client makes the key material itself, instead of sending the password.
    const QStringList clientSide{"desc", "enc_version", "magic", "name", "random_key", "repo_id"};
    // clang-format off
    QTest::newRow("4.3: the server encrypts") << "4.3.9" << 3 << QStringList{"desc", "name", "passwd"} << "";
    QTest::newRow("4.4, version 2")           << "4.4.0" << 2 << clientSide << "keys v2 36 ";
    QTest::newRow("4.4, version 3 with salt") << "11.0.5" << 3 << (clientSide + QStringList{"salt"})
                                              << "keys v3 36 ";
    // clang-format on
}

void CreateRepoDialogTest::encryptionByServerVersion()
{
    QFETCH(QString, version);
    QFETCH(int, encVersion);
    QFETCH(QStringList, fields);
    QFETCH(QString, keyCall);

    Account account = makeAccount(QStringLiteral("e%1@x.test").arg(++m_users), version);
    // The encryption version comes from the account's server info; the version string alone does
    // not set it.
    account.serverInfo.encryptedLibraryVersion = encVersion;
    // The server refuses, so that only the form is looked at.
    m_server.addFault({{"path", "^/api2/repos/$"}, {"method", "POST"}, {"status", 500}});
    auto dialog = makeDialog(account);
    // The password "  pw  " and the repeat "pw" count as matching, and any passwd sent is "pw", so
    // the password is trimmed both before the match check and before sending.
    fill(*dialog, "Secret", "  pw  ", "pw");
    pressOk(*dialog);

    QJsonObject form = createRequests().at(0).toObject()["form"].toObject();
    QStringList keys = form.keys();
    keys.sort();
    QStringList wanted = fields;
    wanted.sort();
    QCOMPARE(keys, wanted);
    if (form.contains("passwd"))
        QCOMPARE(form["passwd"].toString(), QStringLiteral("pw"));
    else
        QCOMPARE(form["enc_version"].toString(), QString::number(encVersion));
    QCOMPARE(m_daemon->commands().filter("keys"),
             keyCall.isEmpty() ? QStringList() : QStringList{keyCall});
    // Even with the form correct, the server's refusal produces exactly one box with the creation
    // lead-in.
    QCOMPARE(m_boxes.size(), 1);
    QVERIFY(m_boxes[0].startsWith("Failed to create library on the server:\n"));
}

void CreateRepoDialogTest::encryptionVersionOneIsRefused()
{
    Account account = makeAccount("v1@x.test", "4.4.0");
    // Encryption version 1 is refused in the dialog itself, before any server request.
    account.serverInfo.encryptedLibraryVersion = 1;
    auto dialog = makeDialog(account);
    fill(*dialog, "Secret", "pw");
    pressOk(*dialog);
    QCOMPARE(m_boxes, QStringList{"Creating a library with encryption version less than 2 is "
                                  "not supported"});
    QCOMPARE(createRequests().size(), 0);

    // A daemon that makes no key material: its own text, no request.
    account.serverInfo.encryptedLibraryVersion = 2;
    m_boxes.clear();
    // With the key command refused, the dialog shows its own text rather than the daemon's, and
    // makes no server request.
    m_daemon->refuse("keys");
    auto second = makeDialog(account);
    fill(*second, "Secret", "pw");
    pressOk(*second);
    QCOMPARE(m_boxes, QStringList{"Failed to generate encryption key for this library"});
    QCOMPARE(createRequests().size(), 0);
}

void CreateRepoDialogTest::serverRefusalIsShown()
{
    m_server.addFault({{"path", "^/api2/repos/$"}, {"method", "POST"}, {"status", 500}});
    auto dialog = makeDialog(makeAccount("refused@x.test"));
    fill(*dialog, "Lib");
    pressOk(*dialog);
    QCOMPARE(m_boxes.size(), 1);
    QVERIFY(m_boxes[0].startsWith("Failed to create library on the server:\n"));
    // After a server refusal the status text is cleared and the fields are editable again, so the
    // user can try once more.
    QCOMPARE(child<QLabel>(*dialog, "mStatusText")->text(), QString());
    QVERIFY(child<QLineEdit>(*dialog, "mName")->isEnabled());
    QVERIFY(m_daemon->downloads().empty());
}

void CreateRepoDialogTest::failedHandOverRetriesOnlyTheHandOver()
{
    auto dialog = makeDialog(makeAccount("retry@x.test"));
    fill(*dialog, "Lib");
    // The library is created on the server, but the daemon refuses the download, so only the
    // second step fails.
    m_daemon->refuse("clone", "Worktree conflicts existing repo");
    pressOk(*dialog);
    QCOMPARE(m_boxes, QStringList{"Failed to add download task:\n The path \"" + m_dir->path()
                                  + "\" conflicts with an existing library"});
    // The status stays "Creating..." and libraryCreated reports true, so the next OK must skip
    // creating the library again.
    QCOMPARE(child<QLabel>(*dialog, "mStatusText")->text(), QStringLiteral("Creating..."));
    QVERIFY(dialog->libraryCreated());
    // The library's name is settled now; the folder may change.
    QVERIFY(!child<QLineEdit>(*dialog, "mName")->isEnabled());
    QVERIFY(child<QLineEdit>(*dialog, "mDirectory")->isEnabled());

    // Once the daemon accepts everything, pressing OK again must only repeat the download step.
    m_daemon->acceptAll();
    pressOk(*dialog);
    QCOMPARE(dialog->result(), int(QDialog::Accepted));
    // Still one creation request; the two download attempts share one repo id.
    QCOMPARE(createRequests().size(), 1);
    const auto clones = m_daemon->downloads();
    QCOMPARE(int(clones.size()), 2);
    QCOMPARE(clones[1].repoId, clones[0].repoId);
    int libraries = 0;
    for (const QJsonValue &repo : m_server.control("GET", "/_test/repos").toArray())
        libraries += repo["repo_id"] == clones[0].repoId || repo["name"] == "Lib";
    QCOMPARE(libraries, 1);
}

void CreateRepoDialogTest::usesItsOwnAccountAfterASwitch()
{
    Account first = makeAccount("first@x.test", "11.0.5");
    first.serverInfo.encryptedLibraryVersion = 3;
    m_env.store->saveAccount(first);
    auto dialog = makeDialog(first);
    Account second = makeAccount("second@x.test", "4.3.0");
    // Saving the second account makes it current while the dialog built for the first is still
    // open.
    m_env.store->saveAccount(second);
    QCOMPARE(m_env.store->currentAccount().username, QStringLiteral("second@x.test"));

    m_server.addFault({{"path", "^/api2/repos/$"}, {"method", "POST"}, {"status", 500}});
    fill(*dialog, "Mine", "pw");
    pressOk(*dialog);
    // The first account's encryption settings and token.
    QCOMPARE(m_daemon->commands().filter("keys"), QStringList{"keys v3 36 "});
    const QJsonObject request = createRequests().at(0).toObject();
    QCOMPARE(request["form"].toObject()["enc_version"].toString(), QStringLiteral("3"));
    // The request is sent with the first account's token, so the library would belong to the
    // account the dialog was opened for.
    QVERIFY(request["headers"].toObject()["Authorization"].toString() == "Token " + first.token);
}

// QTEST_MAIN supplies main(); the moc include builds the meta-object code for the Q_OBJECT test
// class declared here.
QTEST_MAIN(CreateRepoDialogTest)
#include "test_create_repo_dialog.moc"
