// The extension's connection and commands against the desktop client's own
// extension service: its listener and connection threads and its library
// cache, over a stand-in daemon in the process. The library list, the
// status of a deep non-Latin path, a menu command reaching the client's
// request signal, and the connection coming back after the service
// restarts.
#include "account-fakes.h"
#include "ext-answers.h"
#include "ext-commands-handler.h"
#include "ext-connection-listener.h"
#include "in-process-daemon.h"
#include "repos-info-cache.h"
#include "server-repo-owners.h"
#include "windows/common/applet-connection.h"
#include "windows/extensions/commands.h"
#include "windows/extensions/status-caches.h"

#include <lumivar-rpc-objects.h>
#include <platform/user.h>

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

using namespace lumivar;

namespace {

const char kId[] = "c3c3c3c3-0000-4000-8000-000000000003";

struct DaemonState {
    std::mutex mutex;
    std::string worktree;
    // Libraries listed after the first one: id and folder.
    std::vector<std::pair<std::string, std::string>> more;
    std::vector<std::string> statusPaths;
} g_daemon;

GList *getRepoList (int, int, GError **)
{
    std::lock_guard<std::mutex> lock (g_daemon.mutex);
    LumivarRepo *repo = lumivar_repo_new ();
    lumivar_repo_set_id (repo, kId);
    // A library may have an empty name; the extension keeps its row.
    lumivar_repo_set_name (repo, "");
    lumivar_repo_set_worktree (repo, g_daemon.worktree.c_str ());
    lumivar_repo_set_auto_sync (repo, true);
    GList *list = g_list_append (nullptr, repo);
    for (const auto &[id, folder] : g_daemon.more) {
        LumivarRepo *other = lumivar_repo_new ();
        lumivar_repo_set_id (other, id.c_str ());
        lumivar_repo_set_name (other, id.c_str ());
        lumivar_repo_set_worktree (other, folder.c_str ());
        lumivar_repo_set_auto_sync (other, true);
        list = g_list_append (list, other);
    }
    return list;
}

GObject *getSyncTask (const char *, GError **)
{
    LumivarSyncTask *task = lumivar_sync_task_new ();
    lumivar_sync_task_set_state (task, "synchronized");
    return G_OBJECT (task);
}

char *getRepoProperty (const char *, const char *, GError **)
{
    return nullptr;
}

char *getPathStatus (const char *, const char *path, int, GError **)
{
    std::lock_guard<std::mutex> lock (g_daemon.mutex);
    g_daemon.statusPaths.push_back (path);
    return g_strdup ("locked_by_me");
}

// Connection threads of the client log; the test library's handler keeps
// its state under a lock the thread sanitizer does not see.
std::mutex g_logMutex;
QtMessageHandler g_testHandler = nullptr;

void serialisedMessage (QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    std::lock_guard<std::mutex> lock (g_logMutex);
    g_testHandler (type, context, message);
}

std::atomic<uint64_t> g_now{1'000'000};
uint64_t fakeNow ()
{
    return g_now.load ();
}

} // namespace

class ExtWithClientListenerTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase ();
    void cleanupTestCase ();
    void listAndStatusRoundTrips ();
    void menuCommandReachesTheClient ();
    void bothSidesPlacePathsInLibrariesAlike ();
    void reconnectsAfterTheServiceRestarts ();

private:
    std::string worktree () const
    {
        return m_dir.filePath (QString::fromUtf8 ("\xe6\x96\x87\xe6\xa1\xa3")).toStdString ();
    }

    QTemporaryDir m_dir;
    tvtest::InProcessDaemon m_daemon;
    StoreEnvironment m_env;
    ReposInfoCache m_cache{nullptr};
    ServerRepoOwners m_owners;
    std::unique_ptr<ExtConnectionListenerThread> m_listener;
    std::unique_ptr<AppletConnection> m_connection;
    // Guarded by extHandoffLock(), as the client's receivers do.
    QStringList m_requests;
};

void ExtWithClientListenerTest::initTestCase ()
{
    g_testHandler = qInstallMessageHandler (serialisedMessage);
    QVERIFY (m_dir.isValid ());
    QVERIFY (QDir ().mkpath (QString::fromStdString (worktree ())));
    g_daemon.worktree = worktree () + "/";

    using namespace DaemonRpc;
    m_daemon.serve (lumivar_get_repo_list, getRepoList);
    m_daemon.serve (lumivar_get_repo_sync_task, getSyncTask);
    m_daemon.serve (
        lumivar_find_transfer_task, +[] (const char *, GError **) -> GObject * { return nullptr; });
    m_daemon.serve (lumivar_get_repo_property, getRepoProperty);
    m_daemon.serve (lumivar_get_path_sync_status, getPathStatus);
    QVERIFY (m_daemon.start ());
    m_env.install ();
    QVERIFY (m_env.openStore ());
    m_cache.start ();

    m_listener =
        std::make_unique<ExtConnectionListenerThread> (ExtServiceContext{&m_cache, &m_owners});
    m_listener->setRetryDelay (100);
    connect (m_listener.get (), &ExtConnectionListenerThread::lockFile, this,
             [this] (const QString &id, const QString &path, bool lock) {
                 std::lock_guard<std::mutex> handoff (extHandoffLock ());
                 m_requests << QString ("lock %1 %2 %3").arg (id, path).arg (lock);
             });
    m_listener->startListening ();
    // The extension names the pipe as the client does.
    m_connection = std::make_unique<AppletConnection> (
        getLocalPipeName (platform::kExtensionPipePrefix), fakeNow);
    QTRY_VERIFY (m_connection->sendWithReconnect ("list-repos\t0") || (g_now += 5000, false));
}

void ExtWithClientListenerTest::cleanupTestCase ()
{
    m_connection.reset ();
    m_listener.reset ();
    m_env.closeStore ();
    m_env.uninstall ();
    std::lock_guard<std::mutex> lock (g_logMutex);
    qInstallMessageHandler (g_testHandler);
}

void ExtWithClientListenerTest::listAndStatusRoundTrips ()
{
    const CommandTargets targets{m_connection.get (), m_connection.get ()};
    ListReposCommand list;
    std::vector<RepoInfo> repos;
    QVERIFY (list.sendAndWait (repos, targets));
    // The client's rows and the same connection standing in for the drive,
    // whose answer to a bare "list-repos" is empty.
    QCOMPARE (repos.size (), size_t (1));
    QCOMPARE (repos[0].repoId, std::string (kId));
    QCOMPARE (repos[0].repoName, std::string ());
    QCOMPARE (repos[0].worktree, worktree ());
    QCOMPARE (repos[0].status, Synced);
    QVERIFY (!repos[0].fileLockSupported);

    // 3000 characters of Cyrillic and CJK names below the library.
    std::string deep;
    while (deep.size () < 3000)
        deep += "/\xd0\xb4\xd0\xb5\xd1\x80\xd0\xb5\xd0\xb2\xd0\xbe-\xe6\xa8\xb9";
    GetSyncStatusCommand status (worktree () + deep, kId, deep, false);
    SyncStatus state = NoStatus;
    QVERIFY (status.sendAndWait (state, targets));
    QCOMPARE (state, LockedByMe);
    std::lock_guard<std::mutex> lock (g_daemon.mutex);
    QCOMPARE (g_daemon.statusPaths.back (), deep);
}

void ExtWithClientListenerTest::menuCommandReachesTheClient ()
{
    std::atomic<int> sent{-1};
    const std::string path = worktree () + "/a.txt";
    QVERIFY (LockFileCommand (path).send (false, [&sent] (bool ok) { sent = ok; },
                                          {m_connection.get (), m_connection.get ()}));
    QTRY_COMPARE (sent.load (), 1);
    QTRY_VERIFY ([this] {
        std::lock_guard<std::mutex> handoff (extHandoffLock ());
        return m_requests.contains (QString ("lock %1 /a.txt 1").arg (kId));
    }());
}

void ExtWithClientListenerTest::bothSidesPlacePathsInLibrariesAlike ()
{
    // Two libraries in one folder; the folder of a look-alike beside them.
    const std::string base = m_dir.path ().toStdString ();
    const std::string lib = base + "/Tindervale/lib";
    const std::string other = base + "/Tindervale/Other";
    const std::string idLib = "d4d4d4d4-0000-4000-8000-000000000004";
    const std::string idOther = "e5e5e5e5-0000-4000-8000-000000000005";
    {
        std::lock_guard<std::mutex> lock (g_daemon.mutex);
        g_daemon.more = {{idLib, lib}, {idOther, other + "/"}};
    }
    // Every list question of this case reaches the daemon.
    static std::atomic<quint64> clientNow{quint64 (g_now.load ())};
    m_cache.setClock ([] { return clientNow += ReposInfoCache::kMaxAgeMs; });
    g_now += StatusCaches::kListTtlMs;

    struct Case {
        std::string path;
        // The library's id, and the path inside it, as each side sees it;
        // an empty id: in no library.
        std::string extensionId;
        std::string extensionRest;
        std::string clientId;
        std::string clientRest;
    };
    const Case cases[] = {
        {lib + "/a.txt", idLib, "/a.txt", idLib, "/a.txt"},
        // A look-alike folder is another place on this file system.
        {base + "/tindervale/lib/a.txt", "", "", "", ""},
        {base + "/Tindervale/LIB/a.txt", "", "", "", ""},
        {base + "/Tindervale/lib2/a.txt", "", "", "", ""},
        // Names inside the library are handed on as written.
        {other + "/Docs/A.TXT", idOther, "/Docs/A.TXT", idOther, "/Docs/A.TXT"},
        {base + "//Tindervale/./lib//sub/", idLib, "/sub", idLib, "/sub"},
        {lib + "/sub/../b.txt", idLib, "/b.txt", idLib, "/b.txt"},
        {lib + "/../Other/c.txt", "", "", "", ""},
        // The library's own folder has an emblem, but no command acts on it.
        {lib, idLib, "", "", ""},
    };
    StatusCaches caches ({m_connection.get (), m_connection.get ()}, fakeNow);
    for (const Case &c : cases) {
        std::string rest;
        RepoInfo repo;
        const bool inside = caches.findRepoForPath (c.path, &rest, &repo);
        QVERIFY2 (inside == !c.extensionId.empty (), c.path.c_str ());
        if (inside) {
            QCOMPARE (repo.repoId, c.extensionId);
            QCOMPARE (rest, c.extensionRest);
        }
        QString clientRest;
        const LocalRepo *local = findRepoOfExtPath (m_cache.getReposInfo (0),
                                                    QString::fromStdString (c.path), &clientRest);
        QVERIFY2 (bool (local) == !c.clientId.empty (), c.path.c_str ());
        if (local) {
            QCOMPARE (local->id.toStdString (), c.clientId);
            QCOMPARE (clientRest.toStdString (), c.clientRest);
        }
    }
    m_cache.setClock (nullptr);
    std::lock_guard<std::mutex> lock (g_daemon.mutex);
    g_daemon.more.clear ();
}

void ExtWithClientListenerTest::reconnectsAfterTheServiceRestarts ()
{
    std::string reply;
    m_listener->stopListening ();
    QVERIFY (!m_connection->sendWithReconnect ("list-repos\t0\tv1", &reply));
    m_listener->startListening ();
    // Within the hold-off nothing is tried; after it the client answers.
    QVERIFY (!m_connection->sendWithReconnect ("list-repos\t0\tv1", &reply));
    g_now += AppletConnection::kRetryHoldOffMs;
    QTRY_VERIFY (m_connection->sendWithReconnect ("list-repos\t0\tv1", &reply) ||
                 (g_now += AppletConnection::kRetryHoldOffMs, false));
    QVERIFY (QString::fromStdString (reply).startsWith (kId));
}

QTEST_GUILESS_MAIN (ExtWithClientListenerTest)
#include "test_ext_with_client_listener.moc"
