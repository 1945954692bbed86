// The Libraries tab and the create-library dialog against the test server
// and the built daemon: a library made of a local folder, plain and
// encrypted, reaches the server with the folder's file; the row commands
// reach the daemon, and its refusals are shown; a resync whose first
// password the daemon refuses goes back into the same folder on the retry;
// leaving a share synced here tells the server, reloads the list and
// unsyncs the library.
#include "applet-main-window-dialogs.h"
#include "create-repo-dialog.h"
#include "download-repo-dialog.h"
#include "lumivar-rpc-client.h"
#include "main-window-fakes.h"
#include "modal-runner.h"
#include "repo-clone-options.h"
#include "repo-tree-model.h"
#include "repo-tree-view.h"
#include "repos-tab.h"
#include "server-clone-options.h"
#include "service-connection.h"
#include "test-daemon.h"
#include "test-server.h"

#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QInputDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

namespace {

// Returns at most the last 3000 bytes of the built daemon's log, used as the failure message. It
// returns an empty array when the log cannot be opened.
QByteArray treeDaemonLog(const tvtest::TestDaemon &daemon)
{
    QFile log(QDir(daemon.configDir()).filePath("logs/tindervale.log"));
    return log.open(QIODevice::ReadOnly) ? log.readAll().right(3000) : QByteArray();
}

} // namespace

class RepoTreeE2ETest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void createdLibrarySyncs_data();
    void createdLibrarySyncs();
    void commandsReachTheDaemon();
    void resyncRetriedAfterRefusedPassword();
    void leavingASyncedShareUnsyncsIt();

private:
    // Answers the interval dialog with m_interval and every box with "Yes"
    // (or its one button), recording the box texts.
    void initRunner();
    // Finds a library's id through the test server's control list, taking the first entry whose
    // name matches. It returns an empty string when none does, and the tests check for that.
    QString serverRepoId(const QString &name)
    {
        for (const QJsonValue &repo : m_server.control("GET", "/_test/repos").toArray()) {
            if (repo["name"].toString() == name)
                return repo["repo_id"].toString();
        }
        return QString();
    }

    tvtest::TestServer m_server;
    tvtest::TestDaemon m_daemon;
    MainWindowEnvironment m_env;
    // Direct RPC connection to the daemon, used to check what the UI did and to clone outside the
    // UI.
    LumivarRpcClient m_rpc;
    // The client's service over the built daemon.
    std::unique_ptr<DaemonService> m_service;
    QTemporaryDir m_folders;
    Account m_account;
    // Texts of the message boxes the modal runner answered, in the order they were shown.
    QStringList m_boxes;
    // Value the runner types into the sync-interval input dialog.
    int m_interval = 0;
};

// The environment is opened first, then the server, then the daemon; the RPC client and the
// service need the daemon already running. The account is saved in the store so tabs and dialogs
// can find it.
void RepoTreeE2ETest::initTestCase()
{
    m_env.install();
    QVERIFY(m_env.open(false));
    QVERIFY(m_server.start());
    QVERIFY(m_daemon.start());
    QVERIFY(m_rpc.tryConnectDaemon());
    m_service = tvtest::connectedService();
    QVERIFY(m_service);
    const QString email = "owner@x.test";
    const QString token = m_server.addUser(email)["api_token"].toString();
    m_account = Account(m_server.url("/"), email, token);
    m_account.serverInfo.parseVersionString("11.0.5");
    m_env.store->saveAccount(m_account);

    // Until its managers run the daemon drops clones without a word: wait
    // until it takes one.
    const QJsonObject probe = m_server.addRepo({{"owner", email}, {"name", "Probe"}});
    const RepoCloneOptions options = tvtest::serverCloneOptions(
            m_server, probe, "Probe", email, QDir(m_folders.path()).filePath("Probe"));
    QVERIFY2(QTest::qWaitFor([&] { return tvtest::cloneTaken(m_rpc, options); }, 60000),
             treeDaemonLog(m_daemon).constData());

    initRunner();
}

void RepoTreeE2ETest::initRunner()
{
    // Each modal dialog is handed to this callback instead of running its own loop, and the
    // callback returns the dialog's result. Input dialogs get `m_interval`. Message boxes are
    // recorded, then answered with "Yes" if they have it, otherwise with their first button.
    setModalRunner([this](QDialog *dialog) {
        if (auto *input = qobject_cast<QInputDialog *>(dialog)) {
            input->setIntValue(m_interval);
            input->accept();
            return dialog->result();
        }
        auto *box = qobject_cast<QMessageBox *>(dialog);
        m_boxes << box->text();
        // Starts from the first button. The loop replaces it with any button labelled "Yes".
        QAbstractButton *button = box->buttons().constFirst();
        for (QAbstractButton *candidate : box->buttons()) {
            if (candidate->text() == "Yes")
                button = candidate;
        }
        button->click();
        return dialog->result();
    });
}

// Torn down in the reverse order of setup: the runner and the service go before the daemon they
// talk to is stopped.
void RepoTreeE2ETest::cleanupTestCase()
{
    setModalRunner(nullptr);
    m_service.reset();
    m_daemon.stop();
    m_env.close();
    m_env.uninstall();
}

void RepoTreeE2ETest::createdLibrarySyncs_data()
{
    QTest::addColumn<QString>("password");
    // A null password marks the plain row. `createdLibrarySyncs` uses `isNull`, so a null string
    // and an empty one would not behave the same.
    QTest::newRow("plain") << QString();
    QTest::newRow("encrypted here") << QStringLiteral("secret pw");
}

void RepoTreeE2ETest::createdLibrarySyncs()
{
    QFETCH(QString, password);
    // The two names are fixed because later slots look the libraries up by name.
    // `commandsReachTheDaemon` uses "Plain notes" and `resyncRetriedAfterRefusedPassword` uses
    // "Secret notes", so these rows must run first.
    const QString name = password.isNull() ? "Plain notes" : "Secret notes";
    const QString folder = QDir(m_folders.path()).filePath(name);
    QVERIFY(QDir().mkpath(folder));
    QFile file(QDir(folder).filePath("hello.txt"));
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write("hello") == 5);
    file.close();

    // The dialog's controls are found by object name. Clicking OK starts the whole creation, which
    // is then awaited for up to 30 seconds.
    CreateRepoDialog dialog(m_account, folder, nullptr, m_service.get());
    dialog.findChild<QCheckBox *>("mEncrypteCheckBox")->setChecked(!password.isNull());
    dialog.findChild<QLineEdit *>("mPassword")->setText(password);
    dialog.findChild<QLineEdit *>("mPasswordAgain")->setText(password);
    m_boxes.clear();
    dialog.findChild<QPushButton *>("mOkBtn")->click();
    QVERIFY(QTest::qWaitFor([&] { return dialog.result() == QDialog::Accepted; }, 30000));
    // Any message box during creation counts as a failure, and the box texts are shown.
    QVERIFY2(m_boxes.isEmpty(), qPrintable(m_boxes.join('\n')));

    const QString repoId = serverRepoId(name);
    QVERIFY(!repoId.isEmpty());
    // An encrypted library's tree can only be read with its password, passed as a percent-encoded
    // query parameter.
    QString path = "/_test/repos/" + repoId + "/tree";
    if (!password.isNull())
        path += "?password=" + QUrl::toPercentEncoding(password);
    // Polls for up to two minutes until the server's tree lists the file with the expected encoded
    // content, showing the daemon log tail on timeout.
    QVERIFY2(QTest::qWaitFor(
                     [&] {
                         const QJsonObject files
                                 = m_server.control("GET", path).toObject()["files"].toObject();
                         return files["hello.txt"].toString() == "aGVsbG8=";
                     },
                     120000),
             treeDaemonLog(m_daemon).constData());
    LocalRepo local;
    QCOMPARE(m_rpc.getLocalRepo(repoId, &local), 0);
    // Both sides are made absolute so that differences in how the paths are written do not matter.
    QCOMPARE(QDir(local.worktree).absolutePath(), QDir(folder).absolutePath());
    QCOMPARE(local.encrypted, !password.isNull());
}

void RepoTreeE2ETest::commandsReachTheDaemon()
{
    const QString repoId = serverRepoId("Plain notes");
    QVERIFY(!repoId.isEmpty());
    MainWindowCollaborators c = m_env.collaborators();
    // The fake daemon of the collaborators is replaced by the service over the built daemon.
    c.daemon = m_service.get();
    ReposTab tab(c);
    ServerRepo repo;
    repo.id = repoId;
    repo.name = "Plain notes";
    repo.type = "repo";
    repo.permission = "rw";
    repo.owner = m_account.username;
    // The list is fed straight through the signal. With one library there is exactly one row under
    // My Libraries, and that row is the one selected.
    emit m_env.repos.refreshSuccess({repo});
    RepoTreeView *view = tab.treeView();
    RepoItem *item = nullptr;
    tab.model()->forEachRepoItem([&](RepoItem *row) {
        if (row->parent() == tab.model()->myLibrariesCategory())
            item = row;
    });
    QVERIFY(item);
    view->setCurrentIndex(tab.model()->viewIndex(item->index()));
    // Unsync only becomes enabled once the daemon's state for the row has arrived.
    QVERIFY(QTest::qWaitFor([&] { return view->unsyncAction()->isEnabled(); }, 10000));

    // The interval, automatic sync and a sync now reach the daemon.
    m_interval = 120;
    view->syncIntervalAction()->trigger();
    QString value;
    QVERIFY(QTest::qWaitFor(
            [&] {
                return m_rpc.getRepoProperty(repoId, "sync-interval", &value) == 0
                       && value == "120";
            },
            10000));
    view->toggleAutoSyncAction()->trigger();
    QVERIFY(QTest::qWaitFor(
            [&] { return view->toggleAutoSyncAction()->text() == "Enable auto sync"; }, 10000));
    QCOMPARE(m_rpc.getRepoProperty(repoId, "auto-sync", &value), 0);
    QCOMPARE(value, QStringLiteral("false"));
    view->syncNowAction()->trigger();
    QVERIFY(QTest::qWaitFor([&] { return item->syncNowClicked(); }, 10000));

    // Unsync: the daemon forgets the library, the folder stays.
    const LocalRepo before = view->unsyncAction()->data().value<LocalRepo>();
    view->unsyncAction()->trigger();
    QVERIFY(QTest::qWaitFor([&] { return !m_rpc.hasLocalRepo(repoId); }, 10000));
    QVERIFY(QFile::exists(QDir(before.worktree).filePath("hello.txt")));
    QVERIFY(m_boxes.filter("Failed").isEmpty());

    // The daemon refuses what it no longer has: each refusal is shown.
    QVERIFY(QTest::qWaitFor([&] { return !view->unsyncAction()->isEnabled(); }, 10000));
    m_boxes.clear();
    // Each action gets the old repo and is enabled by hand. The daemon no longer has the library,
    // so each one must show a refusal.
    for (QAction *action : {view->unsyncAction(), view->toggleAutoSyncAction()}) {
        action->setData(QVariant::fromValue(before));
        action->setEnabled(true);
        action->trigger();
    }
    view->cancelDownloadAction()->setEnabled(true);
    view->cancelDownloadAction()->trigger();
    // Three "Failed" boxes are expected. `filter` keeps their order, which follows the order of
    // the triggers above.
    QVERIFY(QTest::qWaitFor([&] { return m_boxes.filter("Failed").size() == 3; }, 10000));
    m_boxes = m_boxes.filter("Failed");
    QCOMPARE(m_boxes[0], QStringLiteral("Failed to unsync library \"Plain notes\""));
    QVERIFY2(m_boxes[1].startsWith("Failed to change automatic sync of the library"),
             qPrintable(m_boxes[1]));
    QVERIFY2(m_boxes[2].startsWith("Failed to cancel this task:"), qPrintable(m_boxes[2]));
}

void RepoTreeE2ETest::resyncRetriedAfterRefusedPassword()
{
    const QString repoId = serverRepoId("Secret notes");
    QVERIFY(!repoId.isEmpty());
    LocalRepo old;
    // The old worktree is kept so the retried download can be checked to land in the same folder.
    QCOMPARE(m_rpc.getLocalRepo(repoId, &old), 0);

    DownloadRepoCollaborators with;
    with.daemon = m_service.get();
    with.baseFolder = m_folders.path();
    AppletMainWindowDialogs dialogs(nullptr);
    dialogs.setDownloads(&with);
    MainWindowCollaborators c = m_env.collaborators();
    c.daemon = m_service.get();
    c.dialogs = &dialogs;
    // The tab asks the test server for the list, as the program does: the
    // resync looks the library up in it.
    m_env.repos.setAccountStore(m_env.store.get());
    auto forgetStore = qScopeGuard([this] { m_env.repos.setAccountStore(nullptr); });
    ReposTab tab(c);
    RepoItem *item = nullptr;
    QVERIFY(QTest::qWaitFor(
            [&] {
                tab.model()->forEachRepoItem([&](RepoItem *row) {
                    if (row->parent() == tab.model()->myLibrariesCategory()
                        && row->repo().id == repoId)
                        item = row;
                });
                return item != nullptr;
            },
            10000));
    RepoTreeView *view = tab.treeView();
    view->setCurrentIndex(tab.model()->viewIndex(item->index()));
    QVERIFY(QTest::qWaitFor([&] { return view->resyncAction()->isEnabled(); }, 10000));

    // The user types a wrong password first: the daemon refuses the
    // download, the dialog stays; the right one then goes through.
    int oks = 0;
    // Temporary runner for this test. Message boxes are recorded and answered "Yes" or "OK". The
    // download dialog is tried first with the wrong password, then the right one. Any other dialog
    // is rejected.
    setModalRunner([&](QDialog *dialog) {
        if (auto *box = qobject_cast<QMessageBox *>(dialog)) {
            m_boxes << box->text();
            for (QAbstractButton *button : box->buttons()) {
                if (button->text() == "Yes" || button->text() == "OK") {
                    button->click();
                    break;
                }
            }
            return dialog->result();
        }
        auto *download = qobject_cast<DownloadRepoDialog *>(dialog);
        if (!download)
            return int(QDialog::Rejected);
        for (const QString &password : {QStringLiteral("wrong pw"), QStringLiteral("secret pw")}) {
            // Waits up to 10 seconds for OK to be enabled before each try, and gives up if it
            // never is.
            if (!QTest::qWaitFor([&] { return download->okButton()->isEnabled(); }, 10000))
                break;
            download->passwordEdit()->setText(password);
            ++oks;
            // The box count before the click lets the wait below tell a refusal (a new box) apart
            // from acceptance.
            const int before = m_boxes.size();
            download->okButton()->click();
            const bool answered = QTest::qWaitFor(
                    [&] {
                        return download->result() == QDialog::Accepted || m_boxes.size() > before;
                    },
                    30000);
            // Stops on acceptance or on silence. Only a refusal moves on to the next password.
            if (!answered || download->result() == QDialog::Accepted)
                break;
        }
        return download->result();
    });
    m_boxes.clear();
    // The checks right after this rely on the whole dialog exchange having run inside `trigger()`.
    // The standard runner is then put back for the later slots.
    view->resyncAction()->trigger();
    setModalRunner(nullptr);
    initRunner();

    QCOMPARE(oks, 2);
    // The resync shows no unsync question, and exactly one "Failed to add download task" box, for
    // the wrong password.
    QVERIFY2(m_boxes.filter("unsync").isEmpty(), qPrintable(m_boxes.join('\n')));
    QCOMPARE(m_boxes.filter("Failed to add download task").size(), 1);
    // Back in the same folder, with the right password.
    LocalRepo local;
    QVERIFY2(QTest::qWaitFor([&] { return m_rpc.getLocalRepo(repoId, &local) == 0; }, 30000),
             treeDaemonLog(m_daemon).constData());
    QCOMPARE(QDir(local.worktree).absolutePath(), QDir(old.worktree).absolutePath());
    QVERIFY(local.encrypted);
}

void RepoTreeE2ETest::leavingASyncedShareUnsyncsIt()
{
    // Bob shares "Bob's plans" with the user, who syncs it here.
    const QString bob = "bob@x.test";
    m_server.addUser(bob);
    const QJsonObject shared = m_server.addRepo({{"owner", bob}, {"name", "Bob's plans"}});
    const QString repoId = shared["repo_id"].toString();
    int status = 0;
    m_server.control("POST", "/_test/repos/" + repoId + "/shares",
                     QJsonObject{{"email", m_account.username}, {"permission", "rw"}}, &status);
    QCOMPARE(status, 200);
    const RepoCloneOptions options
            = tvtest::serverCloneOptions(m_server, shared, "Bob's plans", m_account.username,
                                         QDir(m_folders.path()).filePath("Bob's plans"));
    QString error;
    QVERIFY2(m_rpc.cloneRepo(options, &error) == 0, qPrintable(error));
    QVERIFY2(QTest::qWaitFor([&] { return m_rpc.hasLocalRepo(repoId); }, 60000),
             treeDaemonLog(m_daemon).constData());

    MainWindowCollaborators c = m_env.collaborators();
    c.daemon = m_service.get();
    m_env.repos.setAccountStore(m_env.store.get());
    auto forgetStore = qScopeGuard([this] { m_env.repos.setAccountStore(nullptr); });
    ReposTab tab(c);
    // Scans the rows again on every call, since reloading the list replaces them. It returns null
    // once the library is gone from Shared with me.
    auto sharedRow = [&] {
        RepoItem *found = nullptr;
        tab.model()->forEachRepoItem([&](RepoItem *row) {
            if (row->parent() == tab.model()->sharedWithMeCategory() && row->repo().id == repoId)
                found = row;
        });
        return found;
    };
    QVERIFY(QTest::qWaitFor([&] { return sharedRow() != nullptr; }, 10000));
    RepoTreeView *view = tab.treeView();
    view->setCurrentIndex(tab.model()->viewIndex(sharedRow()->index()));
    QCOMPARE(view->selectedRepo().id, repoId);

    // The log is cleared so `requests()` below sees only the traffic caused by leaving.
    m_server.clearLog();
    m_boxes.clear();
    // The runner answers the confirmation inside the trigger, so `m_boxes` is already filled when
    // the next line runs.
    view->leaveShareAction()->trigger();
    // Asked first ("No" is the default; the test answers "Yes").
    QVERIFY(!m_boxes.isEmpty());
    QCOMPARE(m_boxes[0],
             QStringLiteral("Are you sure you want to leave the share \"Bob's plans\"?"));
    QVERIFY(QTest::qWaitFor([&] { return !m_rpc.hasLocalRepo(repoId); }, 10000));
    // The pattern matches only this library's path: exactly one DELETE, answered with 200.
    const QJsonArray left = m_server.requests("^/api2/beshared-repos/" + repoId + "/$");
    QCOMPARE(left.size(), 1);
    QCOMPARE(left[0].toObject()["method"].toString(), QStringLiteral("DELETE"));
    QCOMPARE(left[0].toObject()["status"].toInt(), 200);
    // The list is asked for again, and no longer holds the library.
    QVERIFY(QTest::qWaitFor([&] { return sharedRow() == nullptr; }, 10000));
    QVERIFY(!m_server.requests("^/api2/repos/$").isEmpty());
    // Only the confirmation was shown, with no failure box.
    QCOMPARE(m_boxes.size(), 1);
    // The folder stays on the disk.
    QVERIFY(QDir(options.folder).exists());
}

QTEST_MAIN(RepoTreeE2ETest)
#include "test_repo_tree_e2e.moc"
