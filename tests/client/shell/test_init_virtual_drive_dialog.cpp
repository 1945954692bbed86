// The default-library dialog against the test server and the daemon's
// tables in the process, through the client's daemon service: a library
// already synced goes straight to the done stage (the daemon asked, not
// the read model's list from before it took the library), the failures of
// each step with their texts (404 as the old-server message), and an accepted
// download followed until it is done, fails or is canceled (and then no
// longer asked about), also from the background; once done, the folder is
// the daemon's own answer, not the read model's list from before the
// download ended, and "Open" opens it. A daemon that does not
// answer fails the download within the time limit without holding the
// event loop, and destroying the dialog ends only the watch.
#include "latency-probe.h"

#include "init-virtual-drive-dialog.h"
#include "sync-error-texts.h"
#include "table-daemon-service.h"
#include "test-server.h"

#include <QDesktopServices>
#include <QLabel>
#include <QPushButton>
#include <QScopeGuard>
#include <QTest>

#include <memory>

namespace {

const char kDoneText[]
        = "The default library has been downloaded.\nYou can click the \"Open\" button to view it.";
const char kOldServerText[]
        = "Failed to create default library:\n\nThe server version must be 2.1 or higher to "
          "support this.";

// The daemon's download tasks: library, state, error id.
void setDefaultLibraryTasks(tvtest::DaemonTables &tables,
                            const std::vector<std::tuple<QString, QString, int>> &tasks)
{
    tables.set([&tasks](tvtest::DaemonTables::State &s) {
        s.cloneTasks.clear();
        for (const auto &[repoId, state, error] : tasks) {
            tvtest::TableCloneTask task;
            task.repoId = repoId;
            task.repoName = "My Library";
            task.state = state;
            task.error = error;
            s.cloneTasks.push_back(task);
        }
    });
}

// Catches the folders handed to the desktop.
class FolderCatcher : public QObject
{
    Q_OBJECT

public slots:
    void open(const QUrl &url) { urls.append(url); }

public:
    QList<QUrl> urls;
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
    void alreadySyncedAsksTheDaemon();
    void failures_data();
    void failures();
    void downloadFollowed_data();
    void downloadFollowed();
    void doneReadsTheFolderFromTheDaemon();
    void hungDaemonHoldsNothing();
    void destroyingEndsOnlyTheWatch();

private:
    // A new user on the server and the dialog for it, shown.
    void openDialog();
    int cloneQueries() const { return m_daemon->tables.calls("lumivar_get_clone_tasks"); }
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
    // Made anew for each test, with short time limits.
    std::unique_ptr<tvtest::TableDaemonService> m_daemon;
    QString m_email;
    int m_users = 0;
    std::unique_ptr<InitVirtualDriveDialog> m_dialog;
};

void InitVirtualDriveDialogTest::initTestCase()
{
    QVERIFY(m_server.start());
}

void InitVirtualDriveDialogTest::init()
{
    m_daemon.reset();
    m_daemon = std::make_unique<tvtest::TableDaemonService>(500, 1000);
    QVERIFY(m_daemon->connected());
}

void InitVirtualDriveDialogTest::cleanup()
{
    m_dialog.reset();
    m_daemon.reset();
    m_server.clearFaults();
}

void InitVirtualDriveDialogTest::openDialog()
{
    m_email = QStringLiteral("user%1@x.test").arg(++m_users);
    const QString token = m_server.addUser(m_email)["api_token"].toString();
    m_server.clearLog();
    m_dialog = std::make_unique<InitVirtualDriveDialog>(Account(m_server.url(), m_email, token),
                                                        m_daemon->service(),
                                                        QStringLiteral("/home/u/Tindervale"));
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
    m_daemon->tables.addLibrary({repoId, "My Library", "/home/u/Tindervale/My Library"});
    m_server.clearLog();

    clickYes();
    QTRY_COMPARE(statusText(), QString(kDoneText));
    QCOMPARE(visibleButtons(), QStringList({"Open", "Finish"}));
    QCOMPARE(m_server.requests("download-info").size(), 0);
    QCOMPARE(m_server.requests("^/api2/default-repo/$").size(), 1);
    QVERIFY(m_daemon->downloads().empty());
    button("mFinishBtn")->click();
    QCOMPARE(m_dialog->result(), int(QDialog::Accepted));
}

void InitVirtualDriveDialogTest::alreadySyncedAsksTheDaemon()
{
    // The read model's list, read before the daemon took the library,
    // stays current for the whole test: the dialog must not take it for
    // one the daemon does not sync.
    QObject view;
    DaemonService *service = m_daemon->service();
    service->followLibraries(
            &view, [] { return QStringList(); }, 60000);
    QTRY_VERIFY(service->librariesRead());
    openDialog();
    const QString repoId = m_server.addRepo({{"owner", m_email},
                                             {"name", "My Library"},
                                             {"tree", QJsonObject()}})["repo_id"]
                                   .toString();
    m_server.control("PUT", "/_test/users/" + m_email, QJsonObject{{"default_repo", repoId}});
    const QString folder = "/home/u/Tindervale/My Library";
    m_daemon->tables.addLibrary({repoId, "My Library", folder});
    m_server.clearLog();

    clickYes();
    QTRY_COMPARE(statusText(), QString(kDoneText));
    QVERIFY(!service->localRepo(repoId).isValid());
    QCOMPARE(m_server.requests("download-info").size(), 0);
    QVERIFY(m_daemon->settle());
    QVERIFY(m_daemon->downloads().empty());

    FolderCatcher desktop;
    QDesktopServices::setUrlHandler("file", &desktop, "open");
    auto unset = qScopeGuard([] { QDesktopServices::unsetUrlHandler("file"); });
    button("mOpenBtn")->click();
    QCOMPARE(desktop.urls, QList<QUrl>{QUrl::fromLocalFile(folder)});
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
    if (!daemonError.isEmpty())
        m_daemon->tables.fail("lumivar_download", daemonError);
    clickYes();
    QTRY_COMPARE(statusText(), text);
    QCOMPARE(visibleButtons(), QStringList{"Finish"});
    QVERIFY(m_daemon->settle());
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
    QTRY_COMPARE(m_daemon->downloads().size(), size_t(1));
    const QString repoId = defaultRepoOnServer();
    QVERIFY(!repoId.isEmpty());
    const tvtest::TableDaemonService::Download download = m_daemon->downloads()[0];
    QVERIFY(!download.clone);
    QCOMPARE(download.repoId, repoId);
    QCOMPARE(download.folder, QString("/home/u/Tindervale"));
    QVERIFY(download.password.isEmpty());
    QVERIFY(download.token);
    QCOMPARE(m_server.requests("^/api2/default-repo/$").size(), 2);
    QTRY_COMPARE(statusText(), "Downloading default library...");
    QCOMPARE(visibleButtons(), QStringList{"Run in Background"});

    // No task of the library, then another library's, then a running one:
    // the dialog waits.
    QTRY_VERIFY(cloneQueries() >= 1);
    for (const auto &tasks : std::vector<std::vector<std::tuple<QString, QString, int>>>{
                 {}, {{"other", "done", 0}}, {{"other", "done", 0}, {repoId, "check server", 0}}}) {
        setDefaultLibraryTasks(m_daemon->tables, tasks);
        QVERIFY(m_daemon->refresh());
        QCOMPARE(statusText(), "Downloading default library...");
    }

    // In the background until the download ends.
    button("mRunInBackgroundBtn")->click();
    QVERIFY(!m_dialog->isVisible());
    if (finalState == "done")
        m_daemon->tables.addLibrary({repoId, "My Library", "/home/u/Tindervale/My Library"});
    setDefaultLibraryTasks(m_daemon->tables, {{repoId, finalState, error}});
    QVERIFY(m_daemon->refresh());
    QTRY_VERIFY(m_dialog->isVisible());
    QCOMPARE(statusText(), text);
    QCOMPARE(visibleButtons(), buttons);

    // The watch has ended: no more questions to the daemon, for longer
    // than the interval of its looks.
    if (finalState == "canceled") {
        QVERIFY(m_daemon->settle());
        const int queries = cloneQueries();
        QTest::qWait(InitVirtualDriveDialog::kWatchIntervalMs + 300);
        QCOMPARE(cloneQueries(), queries);
    }
}

void InitVirtualDriveDialogTest::doneReadsTheFolderFromTheDaemon()
{
    // A view follows the libraries, slowly: the read model's list, taken
    // before the download ends, stays current for the whole test, as a
    // list a moment old does when a download ends.
    QObject view;
    DaemonService *service = m_daemon->service();
    service->followLibraries(
            &view, [] { return QStringList(); }, 60000);
    QTRY_VERIFY(service->librariesRead());
    openDialog();
    clickYes();
    QTRY_COMPARE(statusText(), "Downloading default library...");
    // The list the download's answer asked for again is in.
    QVERIFY(m_daemon->settle() && m_daemon->settle());
    const QString repoId = defaultRepoOnServer();
    QVERIFY(!repoId.isEmpty());

    // The download ends; only the tasks are read again.
    const QString folder = "/home/u/Tindervale/My Library";
    m_daemon->tables.addLibrary({repoId, "My Library", folder});
    setDefaultLibraryTasks(m_daemon->tables, {{repoId, "done", 0}});
    service->refreshNow(DaemonService::Feed::CloneTasks);
    QTRY_COMPARE(statusText(), QString(kDoneText));
    QVERIFY(m_daemon->settle());
    QVERIFY(!service->localRepo(repoId).isValid());

    FolderCatcher desktop;
    QDesktopServices::setUrlHandler("file", &desktop, "open");
    auto unset = qScopeGuard([] { QDesktopServices::unsetUrlHandler("file"); });
    button("mOpenBtn")->click();
    QCOMPARE(desktop.urls, QList<QUrl>{QUrl::fromLocalFile(folder)});
    QCOMPARE(m_dialog->result(), int(QDialog::Accepted));
}

void InitVirtualDriveDialogTest::hungDaemonHoldsNothing()
{
    // The daemon hangs on the library question: taken as not synced once
    // the time limit has passed, and the download, asked while the hung
    // question is still out, fails as with a daemon that is not running.
    openDialog();
    m_daemon->tables.hold("lumivar_get_repo");
    tvtest::LatencyProbe probe;
    probe.start();
    clickYes();
    QTRY_COMPARE_WITH_TIMEOUT(statusText(),
                              QString("Failed to download default library:\n the sync daemon is "
                                      "not running"),
                              5000);
    QVERIFY2(probe.worst() < 200, qPrintable(QString::number(probe.worst())));
    QCOMPARE(visibleButtons(), QStringList{"Finish"});
    QCOMPARE(m_server.requests("download-info").size(), 1);

    // Its late answer changes nothing, and the failed download never
    // reaches the daemon.
    m_daemon->tables.release();
    QVERIFY(m_daemon->settle());
    QVERIFY(statusText().endsWith("the sync daemon is not running"));
    QVERIFY(m_daemon->downloads().empty());
    QCOMPARE(cloneQueries(), 0);
}

void InitVirtualDriveDialogTest::destroyingEndsOnlyTheWatch()
{
    openDialog();
    clickYes();
    QTRY_COMPARE(statusText(), "Downloading default library...");
    QVERIFY(m_daemon->refresh());
    const int queries = cloneQueries();
    QVERIFY(queries >= 1);

    // Destroying the dialog (as the modal caller does) ends the watch, not
    // the daemon's download.
    m_dialog.reset();
    QTest::qWait(InitVirtualDriveDialog::kWatchIntervalMs + 300);
    QCOMPARE(cloneQueries(), queries);
    QCOMPARE(m_daemon->tables.calls("lumivar_cancel_clone_task"), 0);
    QCOMPARE(m_daemon->tables.get().cloneTasks.size(), size_t(1));
}

QTEST_MAIN(InitVirtualDriveDialogTest)
#include "test_init_virtual_drive_dialog.moc"
