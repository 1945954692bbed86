// The repository service against the test server, with fakes for the
// daemon, the dialogs, the file browser and the shell: one refresh at a
// time, libraries the account lost unsynced (and no other account's), the
// failures (a list that is not an array, 401, retries that do not pile
// up), a daemon that answers late or not at all, synced sub-folder
// libraries, the remote wipe, opening files by path and cleaning the file
// cache.
#include "account-fakes.h"
#include "account-manager.h"
#include "accounts-db.h"
#include "repo-service-fakes.h"
#include "repo-service.h"
#include "repo-setup-requests.h"
#include "request-outcome.h"
#include "test-server.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <sqlite3.h>

#include <functional>

namespace {

bool waitUntil(const std::function<bool()> &condition, int timeoutMs = 15000)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition() && timer.elapsed() < timeoutMs)
        QTest::qWait(10);
    return condition();
}

void writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        qFatal("cannot write %s", qPrintable(path));
}

QStringList rows(const QString &path, const char *sql)
{
    sqlite3 *db = nullptr;
    sqlite3_open(path.toUtf8().constData(), &db);
    sqlite3_stmt *stmt = nullptr;
    sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr);
    QStringList result;
    while (stmt && sqlite3_step(stmt) == SQLITE_ROW)
        result.append(
                QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(stmt, 0))));
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return result;
}

void execQueryOn(const QString &path, const QByteArray &sql)
{
    sqlite3 *db = nullptr;
    sqlite3_open(path.toUtf8().constData(), &db);
    char *error = nullptr;
    if (sqlite3_exec(db, sql.constData(), nullptr, nullptr, &error) != SQLITE_OK)
        qFatal("test statement failed: %s", error);
    sqlite3_close(db);
}

QStringList ids(const std::vector<ServerRepo> &repos)
{
    QStringList result;
    for (const ServerRepo &repo : repos)
        result.append(repo.id);
    return result;
}

} // namespace

class RepoServiceTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void oneRefreshAtATime();
    void unsyncsOnlyTheLibrariesTheAccountLost();
    void failedListsNeverUnsyncAndRetriesDoNotPileUp();
    void refreshGoesOnWithoutTheDaemon();
    void unauthorizedSignsInAgainWithoutRetry();
    void reloginAfterUnauthorizedListsAgain();
    void syncedSubfolderLibraries();
    void remoteWipe();
    void wipeDeletesOnlyWhatTheDaemonLetGo();
    void failedWipeReportKeepsTheAccountForTheNextTry();
    void openByPath_data();
    void openByPath();
    void removeUnmodifiedCachedFiles();

private:
    // The daemon syncs `id` from `server` as `email` into `worktree`.
    void addLocal(const QString &id, const QString &email, const QString &worktree = QString(),
                  const QUrl &server = QUrl());
    // Refreshes and waits for refreshSuccess and the daemon's part.
    bool refreshAndWait();
    // Records a sub-folder library of `parent` for ann.
    void recordSubfolder(const QString &id, const QString &parent);
    int listRequests() { return m_server.requests("^/api2/repos/$").size(); }
    QStringList eventsStartingWith(const QString &prefix) const;
    QString sub(const QString &name) const { return m_dir->filePath(name); }

    tvtest::TestServer m_server;
    Account m_ann, m_bob;
    QString m_docs, m_photos, m_bobs;

    QStringList m_events;
    FakeDaemonLibraries m_daemon{&m_events};
    FakePrompts m_prompts{&m_events};
    FakeContext m_context;
    FakeCloudBrowser m_browser{&m_events};
    FakeShell m_shell;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<AccountManager> m_manager;
    std::unique_ptr<RepoService> m_service;
};

void RepoServiceTest::initTestCase()
{
    QVERIFY(m_server.start());
    setApplicationContext(&m_context);
}

void RepoServiceTest::init()
{
    // Fresh users and libraries per test: a wipe replaces a user's token.
    const QString tag = QString::number(QDateTime::currentMSecsSinceEpoch());
    const QString ann = "ann" + tag + "@example.test";
    const QString bob = "bob" + tag + "@example.test";
    m_ann = Account(m_server.url("/"), ann, m_server.addUser(ann)["api_token"].toString());
    m_bob = Account(m_server.url("/"), bob, m_server.addUser(bob)["api_token"].toString());
    const QJsonObject tree{{"files", QJsonObject{{"d/a.txt", "YQ=="}}}, {"dirs", QJsonArray{"d"}}};
    m_docs = m_server.addRepo({{"owner", ann}, {"name", "Docs"}, {"tree", tree}})["repo_id"]
                     .toString();
    m_photos = m_server.addRepo({{"owner", ann}, {"name", "Photos"}})["repo_id"].toString();
    m_bobs = m_server.addRepo({{"owner", bob}, {"name", "Bobs"}})["repo_id"].toString();

    m_dir = std::make_unique<QTemporaryDir>();
    m_context.dir = m_dir->filePath("data");
    QDir().mkpath(m_context.dir);
    m_daemon.reset();
    m_browser.cached.clear();
    m_shell.clear();
    m_prompts.relogin = nullptr;
    m_events.clear();

    m_manager = std::make_unique<AccountManager>(&m_daemon);
    answerAccountQuestions(m_manager.get(), &m_prompts);
    QCOMPARE(m_manager->start(), 0);
    m_manager->saveAccount(m_bob);
    m_manager->saveAccount(m_ann);

    m_service = std::make_unique<RepoService>(m_manager.get(), &m_daemon, m_shell.remover());
    m_browser.follow(m_service.get());
    m_service->setClientFolders({m_dir->filePath("config"), m_context.dir});
    connect(m_service.get(), &RepoService::warning, this,
            [this](const QString &text) { m_prompts.showWarningBox(text); });
    m_service->setRetryDelay(400);
    m_service->start();
    QVERIFY(waitUntil([this] { return m_daemon.idle(); }));
    m_server.clearLog();
    m_events.clear();
    m_daemon.calls.clear();
}

void RepoServiceTest::cleanup()
{
    m_service.reset();
    m_manager.reset();
    m_server.clearFaults();
}

void RepoServiceTest::addLocal(const QString &id, const QString &email, const QString &worktree,
                               const QUrl &server)
{
    m_daemon.addRepo(id,
                     {{"server-url", (server.isEmpty() ? m_server.url("/") : server).toString()},
                      {"email", email}});
    m_daemon.repos.back().worktree = worktree;
}

bool RepoServiceTest::refreshAndWait()
{
    QSignalSpy done(m_service.get(), &RepoService::refreshSuccess);
    m_service->refresh(true);
    return done.wait(15000) && waitUntil([this] { return m_daemon.idle(); });
}

void RepoServiceTest::recordSubfolder(const QString &id, const QString &parent)
{
    execQueryOn(
            accountsDbPath(m_context.dir),
            QString("INSERT INTO SyncedSubfolder VALUES ('%1', '%2', '%3', '%4', '/x')")
                    .arg(id, parent, QString::fromUtf8(m_ann.serverUrl.toEncoded()), m_ann.username)
                    .toUtf8());
}

QStringList RepoServiceTest::eventsStartingWith(const QString &prefix) const
{
    QStringList found;
    for (const QString &event : m_events) {
        if (event.startsWith(prefix))
            found.append(event);
    }
    return found;
}

void RepoServiceTest::oneRefreshAtATime()
{
    QSignalSpy succeeded(m_service.get(), &RepoService::refreshSuccess);
    m_server.addFault({{"path", "^/api2/repos/$"}, {"delay", 0.5}, {"count", -1}});

    m_service->refresh();
    m_service->refresh();
    QVERIFY(succeeded.wait(15000));
    QTest::qWait(100);
    QCOMPARE(listRequests(), 1);
    QCOMPARE(ids(succeeded.first().first().value<std::vector<ServerRepo>>()),
             QStringList({m_docs, m_photos}));
    QCOMPARE(m_service->getRepo(m_photos).name, QString("Photos"));
    QVERIFY(!m_service->getRepo(m_bobs).isValid());

    // A forced refresh sends another request; the one it replaced never
    // reports.
    succeeded.clear();
    m_service->refresh();
    m_service->refresh(true);
    QVERIFY(succeeded.wait(15000));
    QTest::qWait(800);
    QCOMPARE(listRequests(), 3);
    QCOMPARE(succeeded.size(), 1);

    // Without a signed-in current account nothing is sent.
    m_manager->clearAccountToken(m_ann);
    m_service->refresh(true);
    QTest::qWait(100);
    QCOMPARE(listRequests(), 3);
}

void RepoServiceTest::unsyncsOnlyTheLibrariesTheAccountLost()
{
    QUrl otherPort = m_server.url("/");
    otherPort.setPort(otherPort.port() + 1);
    addLocal(m_docs, m_ann.username); // still listed
    addLocal("lost", m_ann.username); // ann lost it
    addLocal(m_bobs, m_bob.username); // bob's, same server
    addLocal("lost-no-email", QString()); // nobody's known
    addLocal("lost-other-port", m_ann.username, QString(), otherPort);

    QVERIFY(refreshAndWait());
    QCOMPARE(eventsStartingWith("daemon: removeRepo "), QStringList{"daemon: removeRepo lost"});

    // The library list may be empty: then every one of ann's goes, bob's
    // stays.
    m_events.clear();
    m_server.addFault({{"path", "^/api2/repos/$"}, {"status", 200}, {"body", QJsonArray()}});
    QVERIFY(refreshAndWait());
    QCOMPARE(eventsStartingWith("daemon: removeRepo "),
             QStringList({"daemon: removeRepo " + m_docs}));

    // Without the sub-folder table nothing is unsynced.
    m_events.clear();
    addLocal("lost-again", m_ann.username);
    m_service = std::make_unique<RepoService>(m_manager.get(), &m_daemon);
    QVERIFY(refreshAndWait());
    QCOMPARE(eventsStartingWith("daemon: removeRepo "), QStringList());
}

void RepoServiceTest::failedListsNeverUnsyncAndRetriesDoNotPileUp()
{
    addLocal("lost", m_ann.username);
    QSignalSpy failed(m_service.get(), &RepoService::refreshFailed);
    QSignalSpy succeeded(m_service.get(), &RepoService::refreshSuccess);

    // An object, text that is not JSON: failures, never "no libraries".
    for (const QJsonValue &body :
         {QJsonValue(QJsonObject{{"repos", QJsonArray()}}), QJsonValue("not json {")}) {
        m_server.clearFaults();
        m_server.addFault(
                {{"path", "^/api2/repos/$"}, {"status", 200}, {"body", body}, {"count", -1}});
        failed.clear();
        m_service->refresh(true);
        QVERIFY(failed.wait(15000));
        QCOMPARE(failed.first().first().value<ApiError>().httpErrorCode(), 500);
    }
    // Two failures within one retry pause: one retry, not two.
    QVERIFY(waitUntil([&] { return failed.size() == 2; }));
    QTest::qWait(200);
    QCOMPARE(listRequests(), 3);
    QCOMPARE(succeeded.size(), 0);
    QCOMPARE(eventsStartingWith("daemon: removeRepo "), QStringList());

    // The retries go on until the list comes.
    m_server.clearFaults();
    QVERIFY(succeeded.wait(15000));
    QTRY_COMPARE(eventsStartingWith("daemon: removeRepo "),
                 QStringList({"daemon: removeRepo lost"}));
    const int requests = listRequests();
    QTest::qWait(900);
    QCOMPARE(listRequests(), requests);
}

// The daemon's answers go beside the list request: without them the list
// still comes, and nothing is dropped or unsynced on a guess; a late answer
// still does its part, once, and one of a replaced refresh is dropped.
void RepoServiceTest::refreshGoesOnWithoutTheDaemon()
{
    const QString dbPath = accountsDbPath(m_context.dir);
    addLocal("lost", m_ann.username);
    recordSubfolder("vanished", m_docs);
    QSignalSpy succeeded(m_service.get(), &RepoService::refreshSuccess);

    m_daemon.unanswered = {"listSyncedRepos", "listDownloadingRepoIds"};
    QVERIFY(refreshAndWait());
    QCOMPARE(m_daemon.calls, QStringList({"listSyncedRepos", "listDownloadingRepoIds"}));
    QCOMPARE(eventsStartingWith("daemon: "), QStringList());
    QCOMPARE(rows(dbPath, "SELECT repo_id FROM SyncedSubfolder"), QStringList{"vanished"});

    // Held: the list is shown first, the daemon's part follows its answer.
    m_daemon.unanswered.clear();
    m_daemon.hold("listSyncedRepos");
    m_daemon.hold("listDownloadingRepoIds");
    succeeded.clear();
    m_service->refresh(true);
    QVERIFY(succeeded.wait(15000));
    QCOMPARE(ids(succeeded.first().first().value<std::vector<ServerRepo>>()),
             QStringList({m_docs, m_photos}));
    QCOMPARE(m_daemon.heldAnswers(), 2);
    QCOMPARE(eventsStartingWith("daemon: "), QStringList());
    // A forced refresh replaces the held one: its answers count, not the
    // old ones.
    m_service->refresh(true);
    QVERIFY(succeeded.wait(15000));
    QCOMPARE(m_daemon.heldAnswers(), 4);
    m_daemon.release();
    QTRY_VERIFY(m_daemon.idle());
    QCOMPARE(eventsStartingWith("daemon: "), QStringList{"daemon: removeRepo lost"});
    QCOMPARE(rows(dbPath, "SELECT repo_id FROM SyncedSubfolder"), QStringList());
}

void RepoServiceTest::unauthorizedSignsInAgainWithoutRetry()
{
    QSignalSpy failed(m_service.get(), &RepoService::refreshFailed);
    m_server.addFault({{"path", "^/api2/repos/$"}, {"status", 401}});
    m_service->refresh(true);
    QVERIFY(waitUntil([&] { return !eventsStartingWith("relogin dialog").isEmpty(); }));
    QCOMPARE(eventsStartingWith("warning: "),
             QStringList({"warning: Authorization expired, please re-login"}));
    QCOMPARE(eventsStartingWith("relogin dialog"),
             QStringList({"relogin dialog: " + m_ann.username}));
    QVERIFY(!m_manager->currentAccount().isValid());
    QTest::qWait(800);
    QCOMPARE(listRequests(), 1);
    QCOMPARE(failed.size(), 0);
}

// The server refuses the list (401), the user signs in again in the modal
// dialog, and the list that follows (200) arrives while the dialog's event
// loop still runs: the dialog runs from the event loop once the refused
// reply has finished, so the new refresh drops the refused request safely.
void RepoServiceTest::reloginAfterUnauthorizedListsAgain()
{
    m_server.addFault({{"path", "^/api2/repos/$"}, {"status", 401}, {"count", 1}});
    QSignalSpy listed(m_service.get(), &RepoService::refreshSuccess);
    int listedInDialog = -1;
    m_prompts.relogin = [&](const Account &account) {
        Account signedIn = account;
        signedIn.token = m_ann.token;
        m_manager->saveAccount(signedIn);
        m_service->refresh(true);
        // The modal dialog's own event loop.
        QEventLoop loop;
        connect(m_service.get(), &RepoService::refreshSuccess, &loop, &QEventLoop::quit);
        QTimer::singleShot(15000, &loop, &QEventLoop::quit);
        loop.exec();
        listedInDialog = int(listed.size());
        return true;
    };
    m_service->refresh(true);
    QVERIFY(waitUntil([&] { return listedInDialog >= 0; }));
    QCOMPARE(listedInDialog, 1);
    QCOMPARE(eventsStartingWith("relogin dialog"),
             QStringList({"relogin dialog: " + m_ann.username}));
    QCOMPARE(listRequests(), 2);
    QVERIFY(m_manager->currentAccount().isValid());
    QCOMPARE(m_service->serverRepos().size(), size_t(2));
    QTest::qWait(200);
}

void RepoServiceTest::syncedSubfolderLibraries()
{
    const QString dbPath = accountsDbPath(m_context.dir);
    auto *create = new CreateSubrepoRequest(m_ann, "D", m_docs, "/d", QString());
    const RequestOutcome created = sendAndWait(create, &CreateSubrepoRequest::success);
    delete create;
    QVERIFY(created.ok);
    const QString subfolder = created.arguments.first().toString();
    QVERIFY(!subfolder.isEmpty());

    // Recorded after the file browser made it.
    ServerRepo made;
    made.id = subfolder;
    made.name = "D";
    made.parentRepoId = m_docs;
    made.parentPath = "/d";
    QSignalSpy succeeded(m_service.get(), &RepoService::refreshSuccess);
    m_service->saveSyncedSubfolder(made);
    QCOMPARE(succeeded.size(), 1);
    QCOMPARE(ids(succeeded.first().first().value<std::vector<ServerRepo>>()),
             QStringList{subfolder});
    addLocal(subfolder, m_ann.username);

    // Listed by the server: reported as received, looked up with its parent.
    succeeded.clear();
    m_service->refresh(true);
    QVERIFY(succeeded.wait(15000));
    QVERIFY(!succeeded.first().first().value<std::vector<ServerRepo>>().back().isSubfolder());
    const ServerRepo listed = m_service->getRepo(subfolder);
    QVERIFY(listed.isSubfolder());
    QCOMPARE(listed.parentPath, QString("/d"));
    QTRY_VERIFY(m_daemon.idle());
    QCOMPARE(eventsStartingWith("daemon: removeRepo "), QStringList());

    // Missing from the list: fetched alone and added at the end; a recorded
    // library the account cannot see is left out. Neither is unsynced.
    recordSubfolder(m_bobs, m_docs);
    addLocal(m_bobs, m_ann.username);
    m_server.addFault({{"path", "^/api2/repos/$"},
                       {"status", 200},
                       {"body", QJsonArray{QJsonObject{{"id", m_docs}, {"name", "Docs"}}}}});
    m_server.clearLog();
    succeeded.clear();
    m_service->refresh(true);
    QVERIFY(succeeded.wait(15000));
    QTest::qWait(100);
    QVERIFY(m_daemon.idle());
    QCOMPARE(succeeded.size(), 1);
    const auto reported = succeeded.first().first().value<std::vector<ServerRepo>>();
    QCOMPARE(ids(reported), QStringList({m_docs, subfolder}));
    QVERIFY(reported.back().isSubfolder());
    QCOMPARE(m_server.requests("^/api2/repos/[^/]+/$").size(), 2);
    QCOMPARE(eventsStartingWith("daemon: removeRepo "), QStringList());

    // No longer synced nor downloading: its row and its place go; one that
    // is being downloaded stays.
    m_daemon.repos.clear();
    m_daemon.cloneTasks = QStringList{m_bobs};
    QVERIFY(refreshAndWait());
    QVERIFY(!m_service->getRepo(subfolder).isSubfolder());
    QCOMPARE(rows(dbPath, "SELECT repo_id FROM SyncedSubfolder"), QStringList{m_bobs});

    // Forgetting one that is listed as a sub-folder library drops it.
    m_service->saveSyncedSubfolder(made);
    succeeded.clear();
    m_service->removeSyncedSubfolder(subfolder);
    QCOMPARE(succeeded.size(), 1);
    QVERIFY(!m_service->getRepo(subfolder).isValid());
}

void RepoServiceTest::remoteWipe()
{
    QUrl otherPort = m_server.url("/");
    otherPort.setPort(otherPort.port() + 1);
    writeFile(sub("wt1/a/b.txt"), "ann's");
    writeFile(sub("wt3/c.txt"), "bob's");
    writeFile(sub("wt4/d.txt"), "ann's elsewhere");
    writeFile(sub("outside.txt"), "not in the cache");
    addLocal("wipe-1", m_ann.username, sub("wt1"));
    addLocal("wipe-2", m_ann.username, "");
    addLocal(m_bobs, m_bob.username, sub("wt3"));
    addLocal("other-port", m_ann.username, sub("wt4"), otherPort);
    // Without a recorded e-mail, on a server with two accounts: nobody's to
    // wipe.
    addLocal("no-email", "", sub("wt5"));
    writeFile(sub("wt5/e.txt"), "whose?");
    // Recorded as ann's, but the guard keeps the folders: one holds the
    // data folder, one is a link.
    writeFile(sub("victim/v.txt"), "linked");
    QVERIFY(QFile::link(sub("victim"), sub("wt-link")));
    addLocal("wipe-link", m_ann.username, sub("wt-link"));
    addLocal("wipe-parent", m_ann.username, m_dir->path());
    const QString cache = m_context.dir + "/file-cache/";
    writeFile(cache + m_docs + "/d/a.txt", "cached");
    writeFile(cache + m_bobs + "/b.txt", "cached");
    m_browser.cached = {{m_docs, "/d/a.txt", m_ann.getSignature(), "f1", "c1", 0, 6},
                        {m_bobs, "/b.txt", m_bob.getSignature(), "f2", "c2", 0, 6},
                        {m_docs, "../../../outside.txt", m_ann.getSignature(), "f3", "c3", 0, 0}};

    m_server.control("PUT", "/_test/users/" + m_ann.username, QJsonObject{{"wiped", true}});
    // The report takes a while, so that the list is refused again meanwhile.
    m_server.addFault({{"path", "^/api2/device-wiped/$"}, {"delay", 1.0}});
    QSignalSpy failed(m_service.get(), &RepoService::refreshFailed);
    m_service->refresh(true);
    QVERIFY(waitUntil([&] { return !m_shell.calls().isEmpty(); }));
    QVERIFY(m_service->isWiping());
    // Counted from here: on a busy machine a request that the set-up
    // started may reach the server only now.
    const int listedBefore = listRequests();
    m_service->refresh(true);
    QVERIFY(waitUntil([&] { return listRequests() > listedBefore; }));

    QVERIFY(waitUntil([&] { return !eventsStartingWith("relogin dialog").isEmpty(); }));
    QVERIFY(!m_service->isWiping());
    // Only ann's libraries on this server, once.
    QCOMPARE(eventsStartingWith("daemon: removeRepo "),
             QStringList({"daemon: removeRepo wipe-1", "daemon: removeRepo wipe-2",
                          "daemon: removeRepo wipe-link", "daemon: removeRepo wipe-parent"}));
    QCOMPARE(m_shell.calls().filter("removeDir"), QStringList{"removeDir " + sub("wt1")});
    QVERIFY(QFileInfo::exists(sub("wt5/e.txt")));
    QVERIFY(QFileInfo::exists(sub("victim/v.txt")));
    QVERIFY(QFileInfo(sub("wt-link")).isSymLink());
    QVERIFY(!QFileInfo::exists(sub("wt1")));
    QVERIFY(QFileInfo::exists(sub("wt3/c.txt")));
    QVERIFY(QFileInfo::exists(sub("wt4/d.txt")));
    QVERIFY(!QFileInfo::exists(cache + m_docs + "/d/a.txt"));
    QVERIFY(QFileInfo::exists(cache + m_bobs + "/b.txt"));
    QVERIFY(QFileInfo::exists(sub("outside.txt")));

    // Reported once, with the token in the form only; then signed out.
    const QJsonArray reports = m_server.requests("^/api2/device-wiped/$");
    QCOMPARE(reports.size(), 1);
    QCOMPARE(reports[0]["form"]["token"].toString(), m_ann.token);
    QVERIFY(!reports[0]["headers"].toObject().contains("Authorization"));
    QCOMPARE(eventsStartingWith("warning: "),
             QStringList({"warning: Authorization expired, please re-login"}));
    QVERIFY(!m_manager->currentAccount().isValid());
    QCOMPARE(m_manager->currentAccount(), m_ann);
    QCOMPARE(failed.size(), 0);
    QVERIFY(!m_server.control("GET", "/_test/users/" + m_ann.username)["wiped"].toBool());
}

// A folder goes only when the daemon let go of its library; without the
// daemon's list nothing is deleted and the wipe is not reported, so that
// the next refresh wipes again.
void RepoServiceTest::wipeDeletesOnlyWhatTheDaemonLetGo()
{
    m_service->setRetryDelay(300);
    writeFile(sub("wt1/a.txt"), "ann's");
    writeFile(sub("wt2/b.txt"), "ann's, still syncing");
    addLocal("wipe-1", m_ann.username, sub("wt1"));
    addLocal("busy", m_ann.username, sub("wt2"));
    m_daemon.removeRepoFails = {"busy"};
    m_daemon.unanswered = {"listSyncedRepos"};
    m_server.control("PUT", "/_test/users/" + m_ann.username, QJsonObject{{"wiped", true}});

    m_service->refresh(true);
    QVERIFY(waitUntil([&] { return listRequests() >= 2; }));
    QCOMPARE(m_server.requests("^/api2/device-wiped/$").size(), 0);
    QCOMPARE(eventsStartingWith("daemon: removeRepo "), QStringList());
    QCOMPARE(m_shell.calls(), QStringList());
    QCOMPARE(m_manager->currentAccount().token, m_ann.token);

    // The daemon answers: both are asked to go, only the one let go of
    // loses its folder.
    m_daemon.unanswered.clear();
    QVERIFY(waitUntil([&] { return !eventsStartingWith("relogin dialog").isEmpty(); }));
    QCOMPARE(eventsStartingWith("daemon: removeRepo "),
             QStringList({"daemon: removeRepo wipe-1", "daemon: removeRepo busy"}));
    QCOMPARE(m_shell.calls(), QStringList{"removeDir " + sub("wt1")});
    QVERIFY(!QFileInfo::exists(sub("wt1")));
    QVERIFY(QFileInfo::exists(sub("wt2/b.txt")));
    QCOMPARE(m_server.requests("^/api2/device-wiped/$").size(), 1);
    QVERIFY(!m_manager->currentAccount().isValid());
}

void RepoServiceTest::failedWipeReportKeepsTheAccountForTheNextTry()
{
    m_service->setRetryDelay(1500);
    writeFile(sub("wt1/a.txt"), "ann's");
    addLocal("wipe-1", m_ann.username, sub("wt1"));
    m_server.control("PUT", "/_test/users/" + m_ann.username, QJsonObject{{"wiped", true}});
    m_server.addFault({{"path", "^/api2/device-wiped/$"}, {"status", 500}});

    m_service->refresh(true);
    QVERIFY(waitUntil([&] { return m_server.requests("^/api2/device-wiped/$").size() == 1; }));
    QTest::qWait(200);
    QVERIFY(!m_service->isWiping());
    QCOMPARE(m_manager->currentAccount().token, m_ann.token);
    QCOMPARE(eventsStartingWith("relogin dialog"), QStringList());

    // The retry meets the mark again and reports with the kept token.
    QVERIFY(waitUntil([&] { return !eventsStartingWith("relogin dialog").isEmpty(); }));
    const QJsonArray reports = m_server.requests("^/api2/device-wiped/$");
    QCOMPARE(reports.size(), 2);
    QCOMPARE(reports[1]["form"]["token"].toString(), m_ann.token);
    QCOMPARE(eventsStartingWith("daemon: removeRepo "), QStringList({"daemon: removeRepo wipe-1"}));
    QVERIFY(!m_manager->currentAccount().isValid());
    QVERIFY(!m_server.control("GET", "/_test/users/" + m_ann.username)["wiped"].toBool());
}

void RepoServiceTest::openByPath_data()
{
    QTest::addColumn<QString>("library"); // synced, cloud or unknown
    QTest::addColumn<bool>("asFolder");
    QTest::addColumn<QString>("path");
    // WT: the synced folder; ANN, DOCS: the account and the cloud library;
    // "-": nothing opened.
    QTest::addColumn<QString>("expected");

    // clang-format off
    QTest::newRow("synced file")       << "synced" << false << "a.txt"      << "open local WT/a.txt";
    QTest::newRow("synced, slash")     << "synced" << false << "docs/"      << "open local WT/docs";
    QTest::newRow("synced folder")     << "synced" << true  << "docs"       << "open local WT/docs";
    QTest::newRow("synced root")       << "synced" << true  << "."          << "open local WT/.";
    QTest::newRow("synced, parent")    << "synced" << false << "../x.txt"   << "-";
    QTest::newRow("synced, link out")  << "synced" << false << "out/x.txt"  << "-";
    QTest::newRow("synced, backslash") << "synced" << true  << "docs\\..\\.." << "-";
    QTest::newRow("cloud file")        << "cloud"  << false << "d/a.txt"    << "open cloud ANN DOCS /d/a.txt";
    QTest::newRow("cloud, parent")     << "cloud"  << false << "d/../../a"  << "-";
    QTest::newRow("cloud, slash")      << "cloud"  << false << "d/"         << "open browser ANN DOCS d";
    QTest::newRow("cloud root")        << "cloud"  << true  << "."          << "open browser ANN DOCS /";
    QTest::newRow("unknown library")   << "unknown" << false << "a.txt"
        << "warning: Unable to open file \"a.txt\" from nonexistent library \"nope\"";
    // clang-format on
}

void RepoServiceTest::openByPath()
{
    QFETCH(QString, library);
    QFETCH(bool, asFolder);
    QFETCH(QString, path);
    QFETCH(QString, expected);

    const QString worktree = sub("photos");
    writeFile(worktree + "/a.txt", "a");
    QDir().mkpath(worktree + "/docs");
    QDir().mkpath(sub("outside"));
    QVERIFY(QFile::link(sub("outside"), worktree + "/out"));
    addLocal(m_photos, m_ann.username, worktree);
    QVERIFY(refreshAndWait());
    m_events.clear();

    const QString id = library == "synced" ? m_photos : library == "cloud" ? m_docs : "nope";
    if (asFolder)
        m_service->openFolder(id, path);
    else
        m_service->openLocalFile(id, path, nullptr);

    const QStringList wanted = expected == "-" ? QStringList()
                                               : QStringList{QString(expected)
                                                                     .replace("WT", worktree)
                                                                     .replace("ANN", m_ann.username)
                                                                     .replace("DOCS", m_docs)};
    QTRY_VERIFY(m_daemon.idle());
    QCOMPARE(m_events, wanted);
}

void RepoServiceTest::removeUnmodifiedCachedFiles()
{
    const QString cache = m_context.dir + "/file-cache/";
    const QString ann = m_ann.getSignature();
    auto entryFor = [](const QString &repo, const QString &path, const QString &signature,
                       const QString &fileId, const QString &local) {
        const QFileInfo info(local);
        return CachedFileEntry{repo,       path, signature,
                               fileId,     "c",  info.lastModified().toMSecsSinceEpoch(),
                               info.size()};
    };
    for (const char *name : {"same.txt", "bigger.txt", "newer.txt"})
        writeFile(cache + m_docs + "/d/" + name, "cached");
    writeFile(cache + m_bobs + "/b.txt", "cached");
    writeFile(sub("outside.txt"), "cached");

    m_browser.cached = {
            entryFor(m_docs, "/d/same.txt", ann, "same", cache + m_docs + "/d/same.txt"),
            // Cached with the same content (one file id), then edited.
            entryFor(m_docs, "/d/bigger.txt", ann, "same", cache + m_docs + "/d/bigger.txt"),
            entryFor(m_docs, "/d/newer.txt", ann, "newer", cache + m_docs + "/d/newer.txt"),
            entryFor(m_bobs, "/b.txt", m_bob.getSignature(), "bobs", cache + m_bobs + "/b.txt"),
            entryFor(m_docs, "../../../outside.txt", ann, "escape", sub("outside.txt")),
    };
    writeFile(cache + m_docs + "/d/bigger.txt", "cached, then edited");
    QFile newer(cache + m_docs + "/d/newer.txt");
    QVERIFY(newer.open(QIODevice::ReadWrite));
    QVERIFY(newer.setFileTime(QDateTime::currentDateTime().addSecs(60),
                              QFileDevice::FileModificationTime));
    newer.close();

    m_service->removeUnmodifiedCachedFiles();
    QCOMPARE(m_events, QStringList{"cache: remove /d/same.txt"});
    QCOMPARE(m_browser.cached.size(), size_t(4)); // the edited copy keeps its row
    QVERIFY(!QFileInfo::exists(cache + m_docs + "/d/same.txt"));
    for (const QString &kept : {cache + m_docs + "/d/bigger.txt", cache + m_docs + "/d/newer.txt",
                                cache + m_bobs + "/b.txt", sub("outside.txt")})
        QVERIFY2(QFileInfo::exists(kept), qPrintable(kept));
}

QTEST_GUILESS_MAIN(RepoServiceTest)
#include "test_repo_service.moc"
