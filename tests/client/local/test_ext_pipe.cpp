// The file-manager extension's pipe end to end: a test client speaking the
// frames, the listener and its connection threads, the library-info cache
// over a stand-in daemon with two libraries (one synced to a real folder,
// one with a Windows-style folder, automatic sync off). Replies of
// "list-repos" and "get-file-status", the frame rules (length 0, an
// embedded NUL, hostile lengths, unknown commands), menu commands turned
// into request signals, several clients at once, the cache's 2000 ms and a
// daemon restart, freed connection threads, a pipe that cannot be made at
// first, and a peer of another user. The cache connects off the GUI thread:
// a daemon that is not there at the start or at a restart never holds it.
#include "account-fakes.h"
#include "accounts-db.h"
#include "ext-answers.h"
#include "ext-connection-listener.h"
#include "ext-pipe-client.h"
#include "in-process-daemon.h"
#include "latency-probe.h"
#include "repos-info-cache.h"
#include "server-repo-owners.h"

#include <lumivar-rpc-objects.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

const QString kAlpha = QStringLiteral("a1a1a1a1-0000-4000-8000-000000000001");
const QString kBeta = QStringLiteral("b2b2b2b2-0000-4000-8000-000000000002");
const QString kServer = QStringLiteral("http://127.0.0.1:1");
// The most the GUI thread may be held while the cache connects: one
// attempt to reach the daemon waits 500 ms, so a thread held through one
// shows, while a thread slowed by a machine busy with the other tests (the
// thread sanitizer's stage runs them side by side) stays below.
constexpr qint64 kHeldMs = 250;

struct StatusCall
{
    std::string repoId, path;
    int isDir;
};

// What the stand-in daemon answers; its functions run on the server's
// threads.
struct DaemonState
{
    std::mutex mutex;
    std::string alphaWorktree;
    int listCalls = 0;
    int propertyCalls = 0;
    std::vector<StatusCall> statusCalls;
    // While set, a status question for "/stall" waits, as in a daemon that
    // was stopped (SIGSTOP).
    bool stalled = false;
    std::condition_variable resumed;
} g_daemon;

LumivarRepo *makeRepo(const QString &id, const QString &name, const std::string &worktree,
                      bool autoSync)
{
    LumivarRepo *repo = lumivar_repo_new();
    lumivar_repo_set_id(repo, id.toUtf8().constData());
    lumivar_repo_set_name(repo, name.toUtf8().constData());
    lumivar_repo_set_worktree(repo, worktree.c_str());
    lumivar_repo_set_auto_sync(repo, autoSync);
    return repo;
}

GList *getRepoList(int, int, GError **)
{
    std::lock_guard<std::mutex> lock(g_daemon.mutex);
    ++g_daemon.listCalls;
    GList *list = g_list_append(nullptr, makeRepo(kAlpha, "Alpha", g_daemon.alphaWorktree, true));
    return g_list_append(list, makeRepo(kBeta, "Beta", "C:\\Users\\ann\\Beta\\", false));
}

GObject *getSyncTask(const char *repoId, GError **)
{
    LumivarSyncTask *task = lumivar_sync_task_new();
    const bool alpha = kAlpha == QLatin1String(repoId);
    lumivar_sync_task_set_state(task, alpha ? "uploading" : "error");
    lumivar_sync_task_set_error(task, alpha ? 29 : 13);
    return G_OBJECT(task);
}

char *getRepoProperty(const char *repoId, const char *key, GError **)
{
    {
        std::lock_guard<std::mutex> lock(g_daemon.mutex);
        ++g_daemon.propertyCalls;
    }
    if (kAlpha != QLatin1String(repoId))
        return g_strdup("http://127.0.0.2:1");
    if (g_strcmp0(key, "server-url") == 0)
        return g_strdup(qPrintable(kServer));
    return g_strcmp0(key, "email") == 0 ? g_strdup("ann@example.org") : nullptr;
}

char *getPathStatus(const char *repoId, const char *path, int isDir, GError **error)
{
    std::unique_lock<std::mutex> lock(g_daemon.mutex);
    g_daemon.statusCalls.push_back({repoId, path, isDir});
    if (g_strcmp0(path, "/stall") == 0)
        g_daemon.resumed.wait(lock, [] { return !g_daemon.stalled; });
    if (g_strcmp0(path, "/broken") == 0) {
        g_set_error(error, g_quark_from_static_string("lumivar"), 500, "Internal error");
        return nullptr;
    }
    return g_strdup("locked_by_me");
}

void stallDaemon(bool stalled)
{
    {
        std::lock_guard<std::mutex> lock(g_daemon.mutex);
        g_daemon.stalled = stalled;
    }
    g_daemon.resumed.notify_all();
}

int threadCount()
{
    return int(QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

int listCalls()
{
    std::lock_guard<std::mutex> lock(g_daemon.mutex);
    return g_daemon.listCalls;
}

// The test library's message handler keeps its log under a lock of the
// toolkit's own that the thread sanitizer does not see; the connection
// threads log, so their messages pass one lock it does see.
std::mutex g_logMutex;
QtMessageHandler g_testHandler = nullptr;

void serialisedMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    std::lock_guard<std::mutex> lock(g_logMutex);
    g_testHandler(type, context, message);
}

// QTest::ignoreMessage for a warning that another thread may log.
template<typename Pattern>
void expectWarning(const Pattern &pattern)
{
    std::lock_guard<std::mutex> lock(g_logMutex);
    QTest::ignoreMessage(QtWarningMsg, pattern);
}

// Opens `client` once the listener, started again, has made its pipe; one
// connection only, so that the listener counts no stray one.
bool openOnceListening(tvtest::ExtPipeClient &client)
{
    for (int i = 0; i < 250; ++i) {
        if (client.open())
            return true;
        QTest::qWait(20);
    }
    return false;
}

QByteArray lengthBytes(quint32 length)
{
    uchar bytes[4];
    qToLittleEndian(length, bytes);
    return QByteArray(reinterpret_cast<const char *>(bytes), 4);
}

} // namespace

class ExtPipeTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void listRepos_data();
    void listRepos();
    void fileStatus_data();
    void fileStatus();
    void zeroLengthEndsConnection();
    void hostileLengthEndsConnection_data();
    void hostileLengthEndsConnection();
    void longestRequestReadUpToNul();
    void unknownCommandKeepsConnection();
    void menuCommands_data();
    void menuCommands();
    void clientsAtOnce();
    void cacheServesFor2000ms();
    void libraryServersReadOncePerAccountList();
    void finishedConnectionsFreed();
    void busyPipeRetried();
    void peerOfAnotherUserRefused();
    void daemonRestartUsesNewConnection();
    void connectionsAreCapped();
    void startNeverWaitsForTheDaemon();
    void questionsAnsweredWhileDaemonRestarts();
    void stalledDaemonHoldsOneThread();

private:
    QString rowAlpha(bool links) const;
    QString rowBeta(bool links) const;
    QString local(const QString &relative) const { return m_dir.filePath("alpha/" + relative); }
    // Sends the menu command on `client`, then a marker command, and gives
    // the requests recorded before the marker's.
    QStringList requestsOf(tvtest::ExtPipeClient &client, const QString &command);

    QTemporaryDir m_dir;
    tvtest::InProcessDaemon m_daemon;
    StoreEnvironment m_env;
    std::atomic<quint64> m_now{1767225600000ull};
    std::unique_ptr<ReposInfoCache> m_cache;
    ServerRepoOwners m_owners;
    std::unique_ptr<ExtConnectionListenerThread> m_listener;
    QStringList m_requests;
};

void ExtPipeTest::initTestCase()
{
    g_testHandler = qInstallMessageHandler(serialisedMessage);
    QVERIFY(m_dir.isValid());
    QVERIFY(QDir(m_dir.path()).mkpath("alpha/sub"));
    QFile file(local("a.txt"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    g_daemon.alphaWorktree = (m_dir.filePath("alpha") + "/").toStdString();

    using namespace DaemonRpc;
    m_daemon.serve(lumivar_get_repo_list, getRepoList);
    m_daemon.serve(lumivar_get_repo_sync_task, getSyncTask);
    m_daemon.serve(
            lumivar_find_transfer_task,
            +[](const char *, GError **) -> GObject * { return nullptr; });
    m_daemon.serve(lumivar_get_repo_property, getRepoProperty);
    m_daemon.serve(lumivar_get_path_sync_status, getPathStatus);
    QVERIFY(m_daemon.start());

    // Ann's account on a professional 7.0.0 server owns Alpha; Beta's
    // server has no account here. The store loads it from its file, so that
    // no web request runs beside the pipe's threads.
    m_env.install();
    m_env.dir = std::make_unique<QTemporaryDir>();
    m_env.context.dir = m_env.dir->path();
    Account ann(QUrl(kServer), "ann@example.org", "token");
    ann.serverInfo.parseVersionString("7.0.0");
    ann.serverInfo.proEdition = true;
    QString error;
    sqlite3 *db = openPrivateDatabase(accountsDbPath(m_env.context.dir), &error);
    QVERIFY2(db, qPrintable(error));
    QCOMPARE(prepareAccountsTables(db), AccountsDbSetup::Ready);
    QCOMPARE(insertAccountRow(db, ann, 1), 0);
    QCOMPARE(writeServerInfoRows(db, ann, ann.serverInfo), 0);
    sqlite3_close(db);
    m_env.store = std::make_unique<AccountManager>(nullptr);
    QCOMPARE(m_env.store->start(), 0);

    m_cache = std::make_unique<ReposInfoCache>(m_env.store.get());
    m_cache->setClock([this] { return m_now.load(); });
    expectWarning("[Rpc Client] connected to daemon");
    m_cache->start();
    QTRY_VERIFY(!m_cache->isConnecting());

    m_listener = std::make_unique<ExtConnectionListenerThread>(
            ExtServiceContext{m_cache.get(), &m_owners});
    m_listener->setRetryDelay(100);
    auto record = [this](const QString &text) {
        m_requests << text;
    };
    connect(m_listener.get(), &ExtConnectionListenerThread::generateShareLink, this,
            [record](const QString &id, const QString &path, bool isFile, bool internal) {
                record(QString("share-link %1 %2 file=%3 internal=%4")
                               .arg(id, path)
                               .arg(isFile)
                               .arg(internal));
            });
    connect(m_listener.get(), &ExtConnectionListenerThread::lockFile, this,
            [record](const QString &id, const QString &path, bool lock) {
                record(QString("lock %1 %2 %3").arg(id, path).arg(lock));
            });
    connect(m_listener.get(), &ExtConnectionListenerThread::privateShare, this,
            [record](const QString &id, const QString &path, bool toGroup) {
                record(QString("share %1 %2 group=%3").arg(id, path).arg(toGroup));
            });
    connect(m_listener.get(), &ExtConnectionListenerThread::openUrlWithAutoLogin, this,
            [record](const QUrl &url) { record("open " + url.toString(QUrl::FullyEncoded)); });
    connect(m_listener.get(), &ExtConnectionListenerThread::showLockedBy, this,
            [record](const QString &id, const QString &path) {
                record(QString("locked-by %1 %2").arg(id, path));
            });
    connect(m_listener.get(), &ExtConnectionListenerThread::getUploadLink, this,
            [record](const QString &id, const QString &path) {
                record(QString("upload-link %1 %2").arg(id, path));
            });
    expectWarning(QRegularExpression("^\\[ext listener\\] listening on "));
    m_listener->startListening();
    tvtest::ExtPipeClient client;
    QTRY_VERIFY(client.open());
}

void ExtPipeTest::cleanupTestCase()
{
    m_listener.reset();
    m_cache.reset();
    m_env.closeStore();
    m_env.uninstall();
    // Every thread that logged has ended; taking the lock orders their
    // messages before what the test library frees at exit.
    std::lock_guard<std::mutex> lock(g_logMutex);
    qInstallMessageHandler(g_testHandler);
}

void ExtPipeTest::init()
{
    // Every test starts with a list the cache must fetch.
    m_now += 100000;
    m_requests.clear();
}

void ExtPipeTest::cleanup()
{
    // The connections of the test log their end after it; they are done
    // before the test library moves on (and frees the row's names their
    // messages print).
    QTRY_COMPARE(ExtCommandsHandler::liveCount(), 0);
    std::lock_guard<std::mutex> lock(g_logMutex);
}

QString ExtPipeTest::rowAlpha(bool links) const
{
    QStringList fields{kAlpha,
                       "Alpha",
                       m_dir.filePath("alpha"),
                       "syncing",
                       "file-lock-supported",
                       "private-share-supported"};
    if (links)
        fields << "internal-link-supported";
    return fields.join('\t');
}

QString ExtPipeTest::rowBeta(bool links) const
{
    QStringList fields{kBeta,
                       "Beta",
                       "C:/Users/ann/Beta",
                       "paused",
                       "file-lock-unsupported",
                       "private-share-unsupported"};
    if (links)
        fields << "internal-link-unsupported";
    return fields.join('\t');
}

void ExtPipeTest::listRepos_data()
{
    QTest::addColumn<QString>("request");
    QTest::addColumn<QString>("reply");

    QTest::newRow("no argument") << "list-repos"
                                 << "";
    QTest::newRow("bad argument") << "list-repos\tabc"
                                  << "";
    QTest::newRow("0: six fields") << "list-repos\t0" << rowAlpha(false) + "\n" + rowBeta(false);
    QTest::newRow("0 v1: seven fields")
            << "list-repos\t0\tv1" << rowAlpha(true) + "\n" + rowBeta(true);
    QTest::newRow("any second word") << "list-repos\t0\t" << rowAlpha(true) + "\n" + rowBeta(true);
}

// Rows in the daemon's order: worktrees with '/' and without a trailing
// separator, Beta "paused" although its sync failed, feature words of the
// owning account's server (none for Beta, whose server has no account).
void ExtPipeTest::listRepos()
{
    QFETCH(QString, request);
    QFETCH(QString, reply);

    tvtest::ExtPipeClient client;
    QVERIFY(client.open());
    QCOMPARE(client.ask(request), reply);
}

void ExtPipeTest::fileStatus_data()
{
    QTest::addColumn<QString>("request");
    QTest::addColumn<QString>("reply");
    QTest::addColumn<QString>("daemonCall"); // empty: none
    QTest::addColumn<bool>("fails");

    const QString ask = "get-file-status\t" + kAlpha;
    // clang-format off
    QTest::newRow("file")            << ask + "\t/docs/a.txt\tfalse"      << "locked_by_me" << "/docs/a.txt 0" << false;
    QTest::newRow("folder")          << ask + "\t/docs\ttrue"             << "locked_by_me" << "/docs 1"       << false;
    QTest::newRow("library folder")  << ask + "\t\ttrue"                  << "locked_by_me" << " 1"            << false;
    QTest::newRow("daemon fails")    << ask + "\t/broken\tfalse"          << ""             << "/broken 0"     << true;
    QTest::newRow("35-character id") << "get-file-status\t" + kAlpha.left(35) + "\t/a.txt\tfalse" << "" << "" << false;
    QTest::newRow("two arguments")   << ask + "\t/a.txt"                  << ""             << ""              << false;
    QTest::newRow("four arguments")  << ask + "\t/a.txt\tfalse\tx"        << ""             << ""              << false;
    QTest::newRow("no argument")     << "get-file-status"                 << ""             << ""              << false;
    // clang-format on
}

// The daemon's word as it stands; a malformed question is answered empty
// without asking the daemon, a failed daemon call empty with two warnings.
void ExtPipeTest::fileStatus()
{
    QFETCH(QString, request);
    QFETCH(QString, reply);
    QFETCH(QString, daemonCall);
    QFETCH(bool, fails);

    if (fails) {
        expectWarning(QRegularExpression("^failed to get path status: Internal error"));
        expectWarning("failed to get file status for /broken");
    }

    {
        std::lock_guard<std::mutex> lock(g_daemon.mutex);
        g_daemon.statusCalls.clear();
    }
    tvtest::ExtPipeClient client;
    QVERIFY(client.open());
    QCOMPARE(client.ask(request), reply);

    std::lock_guard<std::mutex> lock(g_daemon.mutex);
    QStringList calls;
    for (const StatusCall &call : g_daemon.statusCalls)
        calls << QString("%1 %2 %3")
                         .arg(QString::fromStdString(call.repoId),
                              QString::fromStdString(call.path))
                         .arg(call.isDir);
    QCOMPARE(calls, daemonCall.isEmpty() ? QStringList() : QStringList{kAlpha + " " + daemonCall});
}

// A length field of 0 fails the request: no reply, the connection ends.
void ExtPipeTest::zeroLengthEndsConnection()
{
    tvtest::ExtPipeClient client;
    QVERIFY(client.open());
    expectWarning(QRegularExpression("^failed to read request from shell extension: "
                                     "request length 0 "));
    QVERIFY(client.sendRaw(lengthBytes(0)));
    QVERIFY(client.closedByServer());
}

void ExtPipeTest::hostileLengthEndsConnection_data()
{
    QTest::addColumn<quint32>("length");
    QTest::newRow("0xFFFFFFFF") << quint32(0xFFFFFFFF);
    QTest::newRow("one above the bound") << quint32(kMaxExtRequestLength + 1);
}

// A length beyond the bound closes the connection before anything is
// allocated or waited for; other connections are served on.
void ExtPipeTest::hostileLengthEndsConnection()
{
    QFETCH(quint32, length);

    tvtest::ExtPipeClient other;
    QVERIFY(other.open());
    tvtest::ExtPipeClient client;
    QVERIFY(client.open());
    expectWarning(QRegularExpression(QString("^failed to read request from shell "
                                             "extension: request length %1 ")
                                             .arg(length)));
    QVERIFY(client.sendRaw(lengthBytes(length) + "list-repos\t0"));
    QVERIFY(client.closedByServer());
    QCOMPARE(other.ask("list-repos\t0\tv1"), rowAlpha(true) + "\n" + rowBeta(true));
}

// The longest request allowed is read whole, and only up to its first NUL.
void ExtPipeTest::longestRequestReadUpToNul()
{
    tvtest::ExtPipeClient client;
    QVERIFY(client.open());
    QByteArray body = "get-file-status\t" + kAlpha.toUtf8() + "\t/nul.txt\tfalse";
    body += '\0';
    body += "\tignored";
    body.append(qsizetype(kMaxExtRequestLength) - body.size(), 'x');
    QVERIFY(client.send(body));
    QCOMPARE(client.readReply(), QString("locked_by_me"));
    // The connection goes on.
    QCOMPARE(client.ask("list-repos\t0"), rowAlpha(false) + "\n" + rowBeta(false));
}

// An unknown command, with or without arguments, gets an empty reply and a
// warning; the connection goes on.
void ExtPipeTest::unknownCommandKeepsConnection()
{
    tvtest::ExtPipeClient client;
    QVERIFY(client.open());
    expectWarning("[ext] unknown request command: open-sesame");
    QCOMPARE(client.ask("open-sesame\t/x\ty"), QString());
    expectWarning("[ext] unknown request command: List-Repos");
    QCOMPARE(client.ask("List-Repos"), QString());
    QCOMPARE(client.ask("list-repos\t0"), rowAlpha(false) + "\n" + rowBeta(false));
}

QStringList ExtPipeTest::requestsOf(tvtest::ExtPipeClient &client, const QString &command)
{
    const QString marker = "show-locked-by\t" + local("marker");
    if (client.ask(command) != QString() || client.ask(marker) != QString())
        return {"<no reply>"};
    const QString markerRequest = "locked-by " + kAlpha + " /marker";
    if (!QTest::qWaitFor([this, &markerRequest] { return m_requests.contains(markerRequest); }))
        return {"<no marker>"};
    QStringList before = m_requests;
    before.removeAll(markerRequest);
    m_requests.clear();
    return before;
}

void ExtPipeTest::menuCommands_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("localPath"); // under the temporary folder; "@" as it stands
    QTest::addColumn<QString>("request"); // empty: none
    QTest::addColumn<QString>("warning");

    const QString a = " " + kAlpha + " ";
    // clang-format off
    QTest::newRow("share link of a file")     << "get-share-link"         << "alpha/a.txt"   << "share-link" + a + "/a.txt file=1 internal=0" << "";
    QTest::newRow("internal link, folder")    << "get-internal-link"      << "alpha/sub"     << "share-link" + a + "/sub file=0 internal=1" << "";
    QTest::newRow("internal link, missing")   << "get-internal-link"      << "alpha/gone"    << "share-link" + a + "/gone file=0 internal=1" << "";
    QTest::newRow("lock")                     << "lock-file"              << "alpha/a.txt"   << "lock" + a + "/a.txt 1" << "";
    QTest::newRow("unlock")                   << "unlock-file"            << "alpha/a.txt"   << "lock" + a + "/a.txt 0" << "";
    QTest::newRow("share to users")           << "private-share-to-user"  << "alpha/sub/"    << "share" + a + "/sub group=0" << "";
    QTest::newRow("share to groups")          << "private-share-to-group" << "alpha/sub"     << "share" + a + "/sub group=1" << "";
    QTest::newRow("share a file: refused")    << "private-share-to-user"  << "alpha/a.txt"   << "" << "attempted to share %1, which is not a folder";
    QTest::newRow("share missing: refused")   << "private-share-to-group" << "alpha/gone"    << "" << "attempted to share %1, which is not a folder";
    QTest::newRow("history")                  << "show-history"           << "alpha/sub/a b.txt" << "open /repo/file_revisions/" + kAlpha + "/?p=%2Fsub%2Fa%20b.txt" << "";
    QTest::newRow("history of a folder")      << "show-history"           << "alpha/sub"     << "" << "attempted to view history of %1, which is not a regular file";
    QTest::newRow("history, no account")      << "show-history"           << "@C:\\Users\\ann\\Beta\\x.txt" << "" << "";
    QTest::newRow("upload link")              << "get-upload-link"        << "alpha/sub"     << "upload-link" + a + "/sub" << "";
    QTest::newRow("other library")            << "show-locked-by"         << "@C:\\Users\\ann\\Beta\\x.txt" << "locked-by " + kBeta + " /x.txt" << "";
    QTest::newRow("library folder itself")    << "lock-file"              << "alpha"         << "" << "";
    QTest::newRow("outside every library")    << "lock-file"              << "@/tmp/a.txt"   << "" << "";
    QTest::newRow("other letter case")        << "lock-file"              << "Alpha/a.txt"   << "" << "";
    QTest::newRow("two arguments")            << "lock-file"              << "alpha/a.txt\tx" << "" << "";
    // clang-format on
}

// Each menu command with one local path becomes one request signal with the
// library and the path inside it, after its empty reply; refused and
// unmatched paths make none.
void ExtPipeTest::menuCommands()
{
    QFETCH(QString, command);
    QFETCH(QString, localPath);
    QFETCH(QString, request);
    QFETCH(QString, warning);

    const QString path = localPath.startsWith('@') ? localPath.mid(1) : m_dir.filePath(localPath);
    if (!warning.isEmpty())
        expectWarning(qPrintable(warning.arg(normalizeExtPath(path))));
    tvtest::ExtPipeClient client;
    QVERIFY(client.open());
    QCOMPARE(requestsOf(client, command + "\t" + path),
             request.isEmpty() ? QStringList() : QStringList{request});
}

// Several extensions at once: each is answered on its own thread, the
// cache serialising their daemon calls; closing one leaves the others.
void ExtPipeTest::clientsAtOnce()
{
    tvtest::ExtPipeClient first, second;
    QVERIFY(first.open());
    QVERIFY(second.open());
    QVERIFY(first.send("list-repos\t0"));
    QVERIFY(second.send(("get-file-status\t" + kAlpha + "\t/a.txt\tfalse").toUtf8()));
    QCOMPARE(second.readReply(), QString("locked_by_me"));
    QCOMPARE(first.readReply(), rowAlpha(false) + "\n" + rowBeta(false));
    first.close();
    QCOMPARE(second.ask("list-repos\t0\tv1"), rowAlpha(true) + "\n" + rowBeta(true));

    // Four extensions asking in a loop, while the clock makes the cache
    // refresh now and then.
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([this, t, &wrong] {
            tvtest::ExtPipeClient client;
            if (!client.open()) {
                ++wrong;
                return;
            }
            for (int i = 0; i < 25; ++i) {
                m_now += 500;
                if (client.ask(QString("list-repos\t%1").arg(t)).count('\n') != 1)
                    ++wrong;
                if (client.ask("get-file-status\t" + kAlpha + "\t/x\ttrue") != "locked_by_me")
                    ++wrong;
            }
        });
    }
    // Meanwhile the GUI thread hands over new server lists.
    std::vector<ServerRepo> listed(1);
    listed[0].id = kAlpha;
    for (int i = 0; i < 200; ++i) {
        listed[0].owner = i % 2 ? "ann@example.org" : "bob@example.org";
        m_owners.replace(listed);
    }
    for (std::thread &thread : threads)
        thread.join();
    m_owners.replace({});
    QCOMPARE(wrong.load(), 0);
}

// Within 2000 ms a caller whose list is older than the cache's is served
// from the cache (path commands ask with 0); a caller that already holds
// the cached list, a list 2000 ms old or a clock set back refresh it.
void ExtPipeTest::cacheServesFor2000ms()
{
    tvtest::ExtPipeClient client;
    QVERIFY(client.open());
    const int before = listCalls();
    QVERIFY(!client.ask("list-repos\t0").isEmpty());
    QCOMPARE(listCalls(), before + 1);
    const quint64 cacheTime = m_now;

    QVERIFY(!client.ask("list-repos\t0").isEmpty());
    QCOMPARE(requestsOf(client, "lock-file\t" + local("a.txt")).size(), 1);
    m_now += 1999;
    QVERIFY(!client.ask(QString("list-repos\t%1").arg(cacheTime - 1)).isEmpty());
    QCOMPARE(listCalls(), before + 1);

    QVERIFY(!client.ask(QString("list-repos\t%1").arg(cacheTime)).isEmpty());
    QCOMPARE(listCalls(), before + 2);

    m_now += 2000;
    QVERIFY(!client.ask("list-repos\t0").isEmpty());
    QCOMPARE(listCalls(), before + 3);

    m_now -= 60000;
    QVERIFY(!client.ask("list-repos\t0").isEmpty());
    QCOMPARE(listCalls(), before + 4);
}

// The server and e-mail that give a library its account are read once, and
// again after the account list changed (an account moved to another
// address moves its libraries).
void ExtPipeTest::libraryServersReadOncePerAccountList()
{
    auto propertyCalls = [] {
        std::lock_guard<std::mutex> lock(g_daemon.mutex);
        return g_daemon.propertyCalls;
    };
    tvtest::ExtPipeClient client;
    QVERIFY(client.open());
    emit m_env.store->accountsChanged();
    m_now += 2000;
    int before = propertyCalls();
    QCOMPARE(client.ask("list-repos\t0"), rowAlpha(false) + "\n" + rowBeta(false));
    QCOMPARE(propertyCalls(), before + 4);

    m_now += 2000;
    QCOMPARE(client.ask("list-repos\t0"), rowAlpha(false) + "\n" + rowBeta(false));
    QCOMPARE(propertyCalls(), before + 4);

    emit m_env.store->accountsChanged();
    m_now += 2000;
    before = propertyCalls();
    QCOMPARE(client.ask("list-repos\t0"), rowAlpha(false) + "\n" + rowBeta(false));
    QCOMPARE(propertyCalls(), before + 4);
}

// A connection's thread object goes once its connection has ended.
void ExtPipeTest::finishedConnectionsFreed()
{
    QTRY_COMPARE(ExtCommandsHandler::liveCount(), 0);
    {
        tvtest::ExtPipeClient clients[3];
        for (tvtest::ExtPipeClient &client : clients) {
            QVERIFY(client.open());
            QCOMPARE(client.ask("list-repos"), QString());
        }
        QCOMPARE(ExtCommandsHandler::liveCount(), 3);
    }
    QTRY_COMPARE(ExtCommandsHandler::liveCount(), 0);
}

// A pipe that cannot be made (another program listens on the name) is
// logged and made again after the retry delay; stopping removes it.
void ExtPipeTest::busyPipeRetried()
{
    m_listener->stopListening();
    const std::string path = platform::pipe_socket_path(tvtest::ExtPipeClient::pipeName());
    QVERIFY(!QFile::exists(QString::fromStdString(path)));

    const int squatter = platform::pipe_listen(tvtest::ExtPipeClient::pipeName());
    QVERIFY(squatter >= 0);
    expectWarning(QRegularExpression("^\\[ext listener\\] listening on "));
    expectWarning(QRegularExpression("^Failed to create named pipe .*another server "
                                     "listens.*trying again in 100 ms"));
    m_listener->startListening();
    QTest::qWait(300);
    ::close(squatter);

    tvtest::ExtPipeClient client;
    QTRY_VERIFY(client.open() && client.ask("list-repos", 200) == QString());
}

// Only peers of the server's own user are served: another user's program
// is refused (its connection closed, its command dropped) and the
// listener goes on.
void ExtPipeTest::peerOfAnotherUserRefused()
{
    if (getuid() != 0)
        QSKIP("needs root to run a peer as another user");
    const std::string path = platform::pipe_socket_path(tvtest::ExtPipeClient::pipeName());
    const QString runtime = QFileInfo(QString::fromStdString(path)).path();
    const QStringList folders{qEnvironmentVariable("XDG_RUNTIME_DIR"), runtime};
    // Open the way on purpose so that only the user check stands.
    for (const QString &folder : folders)
        QCOMPARE(chmod(QFile::encodeName(folder).constData(), 0711), 0);
    QCOMPARE(chmod(path.c_str(), 0777), 0);
    const QByteArray frame = encodeExtFrame(("lock-file\t" + local("a.txt")).toUtf8());
    struct sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    memcpy(address.sun_path, path.c_str(), path.size() + 1);

    expectWarning(QRegularExpression("^\\[ext listener\\] refused a peer of uid 65534"));
    const pid_t pid = fork();
    if (pid == 0) {
        if (setresgid(65534, 65534, 65534) < 0 || setresuid(65534, 65534, 65534) < 0)
            _exit(2);
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        if (fd < 0)
            _exit(3);
        if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) < 0)
            _exit(errno == EACCES ? 10 : 4);
        // The server closes at once; the request may or may not get through.
        (void)!send(fd, frame.constData(), size_t(frame.size()), MSG_NOSIGNAL);
        char byte;
        _exit(read(fd, &byte, 1) <= 0 ? 0 : 5);
    }
    QVERIFY(pid > 0);
    int status = 0;
    QCOMPARE(waitpid(pid, &status, 0), pid);
    for (const QString &folder : folders)
        chmod(QFile::encodeName(folder).constData(), 0700);
    chmod(path.c_str(), 0600);
    QVERIFY(WIFEXITED(status));
    if (WEXITSTATUS(status) == 10)
        QSKIP("a folder above the runtime folder is closed to other users");
    QCOMPARE(WEXITSTATUS(status), 0);

    tvtest::ExtPipeClient client;
    QVERIFY(client.open());
    QCOMPARE(requestsOf(client, "show-locked-by\t" + local("a.txt")),
             QStringList{"locked-by " + kAlpha + " /a.txt"});
}

// After the daemon was restarted, the cache's old connection is dead (an
// empty list, cached like any other); the restart slot makes a new one.
void ExtPipeTest::daemonRestartUsesNewConnection()
{
    tvtest::ExtPipeClient client;
    QVERIFY(client.open());
    QCOMPARE(client.ask("list-repos\t0"), rowAlpha(false) + "\n" + rowBeta(false));

    m_daemon.stop();
    QVERIFY(m_daemon.start());
    m_now += 2000;
    expectWarning(QRegularExpression("^failed to get repo list: "));
    QCOMPARE(client.ask("list-repos\t0"), QString());

    const int before = listCalls();
    expectWarning("[Rpc Client] connected to daemon");
    m_cache->onDaemonRestarted();
    QTRY_VERIFY(!m_cache->isConnecting());
    // The empty list stays until it ages out.
    QCOMPARE(client.ask("list-repos\t0"), QString());
    m_now += 2000;
    QCOMPARE(client.ask("list-repos\t0"), rowAlpha(false) + "\n" + rowBeta(false));
    QCOMPARE(listCalls(), before + 1);
}

// Beyond the cap a peer is closed at once, and the refusals are logged
// once; a freed place serves again.
void ExtPipeTest::connectionsAreCapped()
{
    m_listener->stopListening();
    m_listener->setMaxConnections(2);
    m_listener->startListening();
    const auto restore = qScopeGuard([this] {
        m_listener->stopListening();
        m_listener->setMaxConnections(ExtConnectionListenerThread::kMaxConnections);
        m_listener->startListening();
    });
    const QString question = "get-file-status\t" + kAlpha + "\t/a.txt\tfalse";

    tvtest::ExtPipeClient first, second, third, fourth;
    QVERIFY(openOnceListening(first));
    QVERIFY(second.open());
    for (tvtest::ExtPipeClient *client : {&first, &second})
        QCOMPARE(client->ask(question), QString("locked_by_me"));
    expectWarning("[ext listener] refusing extension connections beyond 2");
    for (tvtest::ExtPipeClient *client : {&third, &fourth}) {
        QVERIFY(client->open());
        QVERIFY(client->closedByServer());
    }

    // The finished connection is let go on this thread, a moment later.
    first.close();
    QString answer;
    for (int i = 0; i < 50 && answer != "locked_by_me"; ++i) {
        QTest::qWait(50);
        if (third.open())
            answer = third.ask(question, 300);
    }
    QCOMPARE(answer, QString("locked_by_me"));
}

// A cache started while the daemon is not there (yet) connects on a thread
// of its own: the GUI thread goes on, and an extension's question waits for
// the first connection, then gets its answer.
void ExtPipeTest::startNeverWaitsForTheDaemon()
{
    m_daemon.stop();
    ReposInfoCache cache(m_env.store.get());
    tvtest::LatencyProbe probe;
    probe.start();
    tvtest::OwnTime starting;
    starting.start();
    cache.start();
    const qint64 start = starting.elapsed();
    std::atomic<bool> answered{false};
    std::vector<LocalRepo> listed;
    std::thread question([&] {
        listed = cache.getReposInfo(0);
        answered = true;
    });
    const auto joinQuestion = qScopeGuard([&question] { question.join(); });
    QTest::qWait(300); // attempts to connect, 500 ms apart
    QVERIFY2(start < kHeldMs && probe.worst() < kHeldMs,
             qPrintable(QString("%1 %2").arg(start).arg(probe.worst())));
    QVERIFY(cache.isConnecting());
    QVERIFY(!answered);

    expectWarning("[Rpc Client] connected to daemon");
    QVERIFY(m_daemon.start());
    QTRY_VERIFY_WITH_TIMEOUT(answered, 2000);
    QVERIFY(!cache.isConnecting());
    QCOMPARE(int(listed.size()), 2);
    QCOMPARE(listed.front().id, kAlpha);

    // The shared cache follows the restart too.
    expectWarning("[Rpc Client] connected to daemon");
    m_cache->onDaemonRestarted();
    QTRY_VERIFY(!m_cache->isConnecting());
}

// While the cache connects to a restarted daemon (which takes seconds when
// it is slow to come), neither the GUI thread nor the extension's questions
// wait for it: questions still get their answer within 1000 ms.
void ExtPipeTest::questionsAnsweredWhileDaemonRestarts()
{
    tvtest::ExtPipeClient client;
    QVERIFY(openOnceListening(client));
    m_daemon.stop();
    tvtest::LatencyProbe probe;
    probe.start();
    tvtest::OwnTime restarting;
    restarting.start();
    m_cache->onDaemonRestarted();
    const qint64 restart = restarting.elapsed();
    QTest::qWait(300); // the restart is waiting for the daemon now
    QVERIFY2(restart < kHeldMs && probe.worst() < kHeldMs,
             qPrintable(QString("%1 %2").arg(restart).arg(probe.worst())));
    QVERIFY(m_cache->isConnecting());

    QElapsedTimer timer;
    timer.start();
    client.ask("get-file-status\t" + kAlpha + "\t/a.txt\tfalse", 1000);
    const qint64 status = timer.restart();
    m_now += 2000;
    client.ask("list-repos\t0", 1000);
    const qint64 list = timer.elapsed();

    expectWarning("[Rpc Client] connected to daemon");
    QVERIFY(m_daemon.start());
    QTRY_VERIFY_WITH_TIMEOUT(!m_cache->isConnecting(), 2000);
    QVERIFY2(status < 1000 && list < 1000, qPrintable(QString("%1 %2").arg(status).arg(list)));
    m_now += 2000;
    QCOMPARE(client.ask("list-repos\t0"), rowAlpha(false) + "\n" + rowBeta(false));
}

// A daemon that stopped answering holds the one thread whose call is out,
// not one per connection: the extension, timed out, connects again every
// few seconds, and each new connection is let go (closed unanswered)
// instead of waiting behind the call. Once the daemon goes on, everything
// is answered again.
void ExtPipeTest::stalledDaemonHoldsOneThread()
{
    QTRY_COMPARE(ExtCommandsHandler::liveCount(), 0);
    const int before = threadCount();
    stallDaemon(true);
    const auto resume = qScopeGuard([] { stallDaemon(false); });
    auto stalledCalls = [] {
        std::lock_guard<std::mutex> lock(g_daemon.mutex);
        return std::count_if(g_daemon.statusCalls.begin(), g_daemon.statusCalls.end(),
                             [](const StatusCall &call) { return call.path == "/stall"; });
    };
    const auto stalledBefore = stalledCalls();
    {
        tvtest::ExtPipeClient client;
        QVERIFY(client.open());
        QVERIFY(client.send(("get-file-status\t" + kAlpha + "\t/stall\tfalse").toUtf8()));
        QTRY_COMPARE(stalledCalls(), stalledBefore + 1);
    }
    // A question on a new connection each time, as the extension asks
    // after a time-out; the test waits up to 3000 ms for the connection to
    // be closed without a reply (the extension itself gives up after
    // 1000 ms): a connection still open then fails, not only one answered.
    const QString status = "get-file-status\t" + kAlpha + "\t/a.txt\tfalse";
    int most = 0;
    for (int i = 0; i < 6; ++i) {
        m_now += 2000;
        expectWarning("[ext] no turn at the daemon within 1000 ms; the connection ends "
                      "unanswered");
        tvtest::ExtPipeClient client;
        QVERIFY(client.open());
        QVERIFY(client.send((i % 2 ? QString("list-repos\t0") : status).toUtf8()));
        QVERIFY2(client.closedByServer(3000),
                 qPrintable(QString("connection %1 not closed unanswered").arg(i)));
        most = std::max(most, threadCount());
    }
    QVERIFY2(most <= before + 3,
             qPrintable(QString("%1 threads, %2 before").arg(most).arg(before)));
    QTRY_VERIFY2(threadCount() <= before + 1,
                 qPrintable(QString("%1 threads, %2 before").arg(threadCount()).arg(before)));

    stallDaemon(false);
    tvtest::ExtPipeClient client;
    QVERIFY(client.open());
    QCOMPARE(client.ask(status), QString("locked_by_me"));
    m_now += 2000;
    QCOMPARE(client.ask("list-repos\t0"), rowAlpha(false) + "\n" + rowBeta(false));
    client.close();
    QTRY_VERIFY2(threadCount() <= before,
                 qPrintable(QString("%1 threads, %2 before").arg(threadCount()).arg(before)));
}

QTEST_GUILESS_MAIN(ExtPipeTest)
#include "test_ext_pipe.moc"
