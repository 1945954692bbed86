// The default-library dialog against the test server and a stand-in daemon
// in the process: a library already synced goes straight to the done
// stage, the failures of each step with their texts (404 as the old-server
// message), and an accepted download followed until it is done, fails or
// is canceled (and then no longer polled), also from the background. A
// daemon that does not answer fails the download within the time limit
// without holding the event loop; a fake daemon handed in drives the
// dialog alone.
#include "in-process-daemon.h"
#include "latency-probe.h"

#include "default-library-daemon.h"
#include "init-virtual-drive-dialog.h"
#include "sync-error-texts.h"
#include "test-server.h"

#include <lumivar-rpc-objects.h>

#include <QLabel>
#include <QPushButton>
#include <QScopeGuard>
#include <QTest>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

const char kDoneText[]
        = "The default library has been downloaded.\nYou can click the \"Open\" button to view it.";
const char kOldServerText[]
        = "Failed to create default library:\n\nThe server version must be 2.1 or higher to "
          "support this.";

// What the stand-in daemon knows and was asked; the test sets and reads
// it, the server's threads answer from it.
struct DaemonState
{
    std::mutex mutex;
    // True: the daemon does not answer the library question until it is
    // set false (or for ten seconds).
    bool hung = false;
    std::condition_variable unhung;
    // The library the daemon syncs, and its folder.
    std::string syncedRepo;
    std::string syncedWorktree;
    // Each download asked for: "repo id|folder|password|token given".
    QStringList downloads;
    std::string downloadError; // non-empty: the daemon refuses
    // The clone tasks: library, state, error id.
    std::vector<std::tuple<std::string, std::string, int>> clones;
    int cloneQueries = 0;
} g_daemon;

GObject *initDialogGetRepo(const char *repoId, GError **)
{
    std::unique_lock<std::mutex> lock(g_daemon.mutex);
    g_daemon.unhung.wait_for(lock, std::chrono::seconds(10), [] { return !g_daemon.hung; });
    if (g_daemon.syncedRepo.empty() || g_daemon.syncedRepo != repoId)
        return nullptr;
    LumivarRepo *repo = lumivar_repo_new();
    lumivar_repo_set_id(repo, repoId);
    lumivar_repo_set_name(repo, "My Library");
    lumivar_repo_set_worktree(repo, g_daemon.syncedWorktree.c_str());
    return G_OBJECT(repo);
}

char *download(const char *repoId, int, const char *, const char *folder, const char *token,
               const char *password, const char *, const char *, const char *, int, const char *,
               GError **error)
{
    std::lock_guard<std::mutex> lock(g_daemon.mutex);
    g_daemon.downloads.append(
            QStringLiteral("%1|%2|%3|%4")
                    .arg(repoId, folder, password, token && *token ? "token" : "no token"));
    if (!g_daemon.downloadError.empty()) {
        g_set_error(error, g_quark_from_static_string("test"), 1, "%s",
                    g_daemon.downloadError.c_str());
        return nullptr;
    }
    return g_strdup(repoId);
}

GList *getCloneTasks(GError **)
{
    std::lock_guard<std::mutex> lock(g_daemon.mutex);
    ++g_daemon.cloneQueries;
    GList *list = nullptr;
    for (const auto &[repoId, state, error] : g_daemon.clones) {
        LumivarCloneTask *task = lumivar_clone_task_new();
        lumivar_clone_task_set_repo_id(task, repoId.c_str());
        lumivar_clone_task_set_state(task, state.c_str());
        lumivar_clone_task_set_error(task, error);
        list = g_list_append(list, task);
    }
    return list;
}

void setClones(std::vector<std::tuple<std::string, std::string, int>> clones)
{
    std::lock_guard<std::mutex> lock(g_daemon.mutex);
    g_daemon.clones = std::move(clones);
}

int cloneQueries()
{
    std::lock_guard<std::mutex> lock(g_daemon.mutex);
    return g_daemon.cloneQueries;
}

QStringList downloads()
{
    std::lock_guard<std::mutex> lock(g_daemon.mutex);
    return g_daemon.downloads;
}

void setHung(bool hung)
{
    {
        std::lock_guard<std::mutex> lock(g_daemon.mutex);
        g_daemon.hung = hung;
    }
    g_daemon.unhung.notify_all();
}

// Records the dialog's questions; the test answers them by emitting.
class FakeLibraryDaemon : public DefaultLibraryDaemon
{
public:
    void findLocalRepo(const QString &repoId) override { asked.append("find " + repoId); }
    void downloadRepo(const RepoCloneOptions &options) override
    {
        asked.append("download " + options.repoId + " to " + options.folder);
    }
    void watchDownload(const QString &repoId) override { asked.append("watch " + repoId); }
    void stopWatching() override { asked.append("stop"); }

    QStringList asked;
};

} // namespace

class InitVirtualDriveDialogTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void skipSendsNothing();
    void alreadySynced();
    void failures_data();
    void failures();
    void downloadFollowed_data();
    void downloadFollowed();
    void hungDaemonHoldsNothing();
    void fakeDaemonHandedIn();

private:
    // A new user on the server and the dialog for it, shown, asking
    // `daemon` (the stand-in daemon through the RPC one without it).
    void openDialog(DefaultLibraryDaemon *daemon = nullptr);
    void clickYes() { button("mYesBtn")->click(); }
    QPushButton *button(const char *name) const
    {
        return m_dialog->findChild<QPushButton *>(QLatin1String(name));
    }
    QString statusText() const { return m_dialog->findChild<QLabel *>("mStatusText")->text(); }
    // The buttons a user sees, in their order.
    QStringList visibleButtons() const;
    // The user's default library on the server; empty while it has none.
    QString defaultRepoOnServer();

    tvtest::TestServer m_server;
    tvtest::InProcessDaemon m_daemon;
    QString m_email;
    int m_users = 0;
    std::unique_ptr<RpcDefaultLibraryDaemon> m_rpcDaemon;
    std::unique_ptr<InitVirtualDriveDialog> m_dialog;
};

void InitVirtualDriveDialogTest::initTestCase()
{
    QVERIFY(m_server.start());
    m_daemon.serve(DaemonRpc::lumivar_get_repo, initDialogGetRepo);
    // Synced libraries have no running sync.
    m_daemon.serve(
            DaemonRpc::lumivar_get_repo_sync_task,
            +[](const char *, GError **) -> GObject * { return nullptr; });
    m_daemon.serve(DaemonRpc::lumivar_download, download);
    m_daemon.serve(DaemonRpc::lumivar_get_clone_tasks, getCloneTasks);
    QVERIFY(m_daemon.start());
}

void InitVirtualDriveDialogTest::init()
{
    std::lock_guard<std::mutex> lock(g_daemon.mutex);
    g_daemon.syncedRepo.clear();
    g_daemon.downloads.clear();
    g_daemon.downloadError.clear();
    g_daemon.clones.clear();
    g_daemon.cloneQueries = 0;
}

void InitVirtualDriveDialogTest::cleanup()
{
    setHung(false);
    m_dialog.reset();
    m_rpcDaemon.reset();
    m_server.clearFaults();
}

void InitVirtualDriveDialogTest::openDialog(DefaultLibraryDaemon *daemon)
{
    m_email = QStringLiteral("user%1@x.test").arg(++m_users);
    const QString token = m_server.addUser(m_email)["api_token"].toString();
    m_server.clearLog();
    if (!daemon) {
        m_rpcDaemon = std::make_unique<RpcDefaultLibraryDaemon>(500);
        m_rpcDaemon->setWatchInterval(20);
        daemon = m_rpcDaemon.get();
    }
    m_dialog = std::make_unique<InitVirtualDriveDialog>(
            Account(m_server.url(), m_email, token), daemon, QStringLiteral("/home/u/Tindervale"));
    m_dialog->show();
}

QStringList InitVirtualDriveDialogTest::visibleButtons() const
{
    QStringList names;
    for (const char *name :
         {"mYesBtn", "mNoBtn", "mRunInBackgroundBtn", "mOpenBtn", "mFinishBtn"}) {
        if (button(name)->isVisible())
            names.append(button(name)->text());
    }
    return names;
}

QString InitVirtualDriveDialogTest::defaultRepoOnServer()
{
    return m_server.control("GET", "/_test/users/" + m_email).toObject()["default_repo"].toString();
}

void InitVirtualDriveDialogTest::skipSendsNothing()
{
    openDialog();
    QCOMPARE(visibleButtons(), QStringList({"Yes", "Skip"}));
    QVERIFY(statusText().endsWith("Do you like to download your default library?"));
    button("mNoBtn")->click();
    QCOMPARE(m_dialog->result(), int(QDialog::Rejected));
    QVERIFY(!m_dialog->isVisible());
    QTest::qWait(50);
    QCOMPARE(m_server.log().size(), 0);
}

void InitVirtualDriveDialogTest::alreadySynced()
{
    openDialog();
    const QString repoId = m_server.addRepo({{"owner", m_email},
                                             {"name", "My Library"},
                                             {"tree", QJsonObject()}})["repo_id"]
                                   .toString();
    m_server.control("PUT", "/_test/users/" + m_email, QJsonObject{{"default_repo", repoId}});
    {
        std::lock_guard<std::mutex> lock(g_daemon.mutex);
        g_daemon.syncedRepo = repoId.toStdString();
        g_daemon.syncedWorktree = "/home/u/Tindervale/My Library";
    }
    m_server.clearLog();

    clickYes();
    QTRY_COMPARE(statusText(), QString(kDoneText));
    QCOMPARE(visibleButtons(), QStringList({"Open", "Finish"}));
    QCOMPARE(m_server.requests("download-info").size(), 0);
    QCOMPARE(m_server.requests("^/api2/default-repo/$").size(), 1);
    QCOMPARE(downloads(), QStringList());
    button("mFinishBtn")->click();
    QCOMPARE(m_dialog->result(), int(QDialog::Accepted));
}

void InitVirtualDriveDialogTest::failures_data()
{
    QTest::addColumn<QString>("faultPath");
    QTest::addColumn<QString>("faultMethod");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("daemonError");
    QTest::addColumn<QString>("text");

    const QString defaultRepo = "^/api2/default-repo/$";
    const QString info = "/download-info/$";
    // clang-format off
    QTest::newRow("query 404") << defaultRepo << "GET" << 404 << "" << kOldServerText;
    QTest::newRow("create 404") << defaultRepo << "POST" << 404 << "" << kOldServerText;
    QTest::newRow("query fails") << defaultRepo << "GET" << 500 << ""
                                 << "Failed to get default library:\nServer Error";
    QTest::newRow("create fails") << defaultRepo << "POST" << 403 << ""
                                  << "Failed to create default library:\nPermission denied";
    QTest::newRow("download information 404") << info << "GET" << 404 << ""
                                               << "Failed to download default library:\nServer Error";
    QTest::newRow("daemon refuses") << "" << "" << 0 << "Invalid path"
                                    << "Failed to download default library:\n Invalid path";
    // clang-format on
}

void InitVirtualDriveDialogTest::failures()
{
    QFETCH(QString, faultPath);
    QFETCH(QString, faultMethod);
    QFETCH(int, status);
    QFETCH(QString, daemonError);
    QFETCH(QString, text);

    openDialog();
    if (!faultPath.isEmpty())
        m_server.addFault({{"path", faultPath}, {"method", faultMethod}, {"status", status}});
    {
        std::lock_guard<std::mutex> lock(g_daemon.mutex);
        g_daemon.downloadError = daemonError.toStdString();
    }
    clickYes();
    QTRY_COMPARE(statusText(), text);
    QCOMPARE(visibleButtons(), QStringList{"Finish"});
    QTest::qWait(60);
    QCOMPARE(cloneQueries(), 0);
    button("mFinishBtn")->click();
    QCOMPARE(m_dialog->result(), int(QDialog::Rejected));
}

void InitVirtualDriveDialogTest::downloadFollowed_data()
{
    QTest::addColumn<QString>("finalState");
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("buttons");

    // clang-format off
    QTest::newRow("done") << "done" << 0 << kDoneText << QStringList({"Open", "Finish"});
    QTest::newRow("error") << "error" << 3
        << "Error when downloading the default library: " + syncErrorText(3)
        << QStringList{"Finish"};
    QTest::newRow("canceled") << "canceled" << 0
        << "The download of the default library was canceled." << QStringList{"Finish"};
    // clang-format on
}

void InitVirtualDriveDialogTest::downloadFollowed()
{
    QFETCH(QString, finalState);
    QFETCH(int, error);
    QFETCH(QString, text);
    QFETCH(QStringList, buttons);

    openDialog();
    clickYes();
    // No default library yet: the server makes one, the daemon takes it.
    QTRY_COMPARE(downloads().size(), 1);
    const QString repoId = defaultRepoOnServer();
    QVERIFY(!repoId.isEmpty());
    QCOMPARE(downloads(), QStringList{repoId + "|/home/u/Tindervale||token"});
    QCOMPARE(m_server.requests("^/api2/default-repo/$").size(), 2);
    QCOMPARE(statusText(), "Downloading default library...");
    QCOMPARE(visibleButtons(), QStringList{"Run in Background"});

    // No task of the library yet, then another library's, then a running
    // one: the dialog waits.
    const std::string id = repoId.toStdString();
    QTRY_VERIFY(cloneQueries() >= 2);
    setClones({{"other", "done", 0}});
    QTest::qWait(60);
    setClones({{"other", "done", 0}, {id, "check server", 0}});
    QTest::qWait(60);
    QCOMPARE(statusText(), "Downloading default library...");

    // In the background until the download ends.
    button("mRunInBackgroundBtn")->click();
    QVERIFY(!m_dialog->isVisible());
    if (finalState == "done") {
        std::lock_guard<std::mutex> lock(g_daemon.mutex);
        g_daemon.syncedRepo = id;
        g_daemon.syncedWorktree = "/home/u/Tindervale/My Library";
    }
    setClones({{id, finalState.toStdString(), error}});
    QTRY_VERIFY(m_dialog->isVisible());
    QCOMPARE(statusText(), text);
    QCOMPARE(visibleButtons(), buttons);

    // The watch has ended: no more questions to the daemon.
    const int queries = cloneQueries();
    QTest::qWait(150);
    QCOMPARE(cloneQueries(), queries);
}

void InitVirtualDriveDialogTest::hungDaemonHoldsNothing()
{
    // The daemon hangs on the library question: taken as not synced once
    // the time limit has passed, and the download, queued behind the hung
    // question, fails as with a daemon that is not running.
    openDialog();
    setHung(true);
    tvtest::LatencyProbe probe;
    probe.start();
    clickYes();
    QTRY_COMPARE_WITH_TIMEOUT(statusText(),
                              QString("Failed to download default library:\n The sync daemon is "
                                      "not running"),
                              5000);
    QVERIFY2(probe.worst() < 200, qPrintable(QString::number(probe.worst())));
    QCOMPARE(visibleButtons(), QStringList{"Finish"});
    QCOMPARE(m_server.requests("download-info").size(), 1);

    // Its late answer changes nothing, and the failed download never
    // reaches the daemon.
    setHung(false);
    QTest::qWait(100);
    QVERIFY(statusText().endsWith("The sync daemon is not running"));
    QCOMPARE(downloads(), QStringList());
    QCOMPARE(cloneQueries(), 0);
}

void InitVirtualDriveDialogTest::fakeDaemonHandedIn()
{
    FakeLibraryDaemon daemon;
    const auto closeFirst = qScopeGuard([this] { m_dialog.reset(); });
    openDialog(&daemon);
    clickYes();
    QTRY_COMPARE(daemon.asked.size(), 1);
    const QString repoId = defaultRepoOnServer();
    QCOMPARE(daemon.asked, QStringList{"find " + repoId});

    emit daemon.localRepoFound(false, QString());
    QTRY_COMPARE(daemon.asked.size(), 2);
    QCOMPARE(daemon.asked.last(), "download " + repoId + " to /home/u/Tindervale");
    emit daemon.downloadStarted();
    QCOMPARE(daemon.asked.last(), "watch " + repoId);
    QCOMPARE(statusText(), "Downloading default library...");
    QCOMPARE(visibleButtons(), QStringList{"Run in Background"});

    button("mRunInBackgroundBtn")->click();
    emit daemon.downloadFinished("/home/u/Tindervale/My Library");
    QVERIFY(m_dialog->isVisible());
    QCOMPARE(statusText(), QString(kDoneText));
    QCOMPARE(visibleButtons(), QStringList({"Open", "Finish"}));

    // Closing the dialog ends the watch, not the daemon's download.
    m_dialog.reset();
    QCOMPARE(daemon.asked.last(), "stop");
}

QTEST_MAIN(InitVirtualDriveDialogTest)
#include "test_init_virtual_drive_dialog.moc"
