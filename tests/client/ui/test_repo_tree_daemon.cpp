// The library tree's daemon questions over a stand-in daemon in the
// process: the states of synced libraries with their transfer, the download
// tasks, the read-only marks written only where they differ (and a refused
// write logged), and a daemon that cannot be reached.
#include "in-process-daemon.h"

#include "repo-tree-daemon.h"

#include <lumivar-rpc-objects.h>

#include <QSignalSpy>
#include <QTest>

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace {

struct DaemonState
{
    std::mutex mutex;
    // Library id -> "is-readonly".
    std::map<std::string, std::string> readonly;
    // Writes of "is-readonly", as "id=value".
    std::vector<std::string> writes;
    // Value `setRepoProperty` returns for every write, whatever the key. `readonlyMarks` sets 0
    // first, then -1 to make the daemon refuse the write.
    int writeResult = 0;
} g_daemon;

// Returns a copy taken under the lock, so `QTRY_COMPARE` can poll the writes while a handler is
// still appending to them.
std::vector<std::string> writes()
{
    std::lock_guard<std::mutex> lock(g_daemon.mutex);
    return g_daemon.writes;
}

bool known(const char *repoId)
{
    return g_strcmp0(repoId, "synced") == 0 || g_strcmp0(repoId, "syncing") == 0;
}

// For an unknown id this returns null without setting an error. `statesOfSyncedLibraries` expects
// such ids to be left out of `reply.repos`.
GObject *getRepo(const char *repoId, GError **)
{
    if (!known(repoId))
        return nullptr;
    LumivarRepo *repo = lumivar_repo_new();
    lumivar_repo_set_id(repo, repoId);
    lumivar_repo_set_name(repo, repoId);
    lumivar_repo_set_auto_sync(repo, TRUE);
    return G_OBJECT(repo);
}

// Answers for any id. "syncing" reports "downloading", which the test expects as
// `SyncStateSyncing`; every other id reports "synchronized", expected as `SyncStateDone`.
GObject *getSyncTask(const char *repoId, GError **)
{
    LumivarSyncTask *task = lumivar_sync_task_new();
    lumivar_sync_task_set_repo_id(task, repoId);
    lumivar_sync_task_set_state(task,
                                g_strcmp0(repoId, "syncing") == 0 ? "downloading" : "synchronized");
    lumivar_sync_task_set_error(task, 29);
    return G_OBJECT(task);
}

// Only "syncing" has a transfer: 35 of 100 blocks done. The test reads that back as percentage 35,
// with the rate passed through unchanged.
GObject *findTransfer(const char *repoId, GError **)
{
    if (g_strcmp0(repoId, "syncing") != 0)
        return nullptr;
    LumivarTask *task = lumivar_task_new();
    lumivar_task_set_rt_state(task, "data");
    lumivar_task_set_block_done(task, 35);
    lumivar_task_set_block_total(task, 100);
    lumivar_task_set_rate(task, 122880);
    return G_OBJECT(task);
}

// One download task, for "cloning", which `getRepo` does not know. `detailOfALibrary` therefore
// gets an answered reply with no valid local repo but with this task's state.
GList *getCloneTasks(GError **)
{
    LumivarCloneTask *task = lumivar_clone_task_new();
    lumivar_clone_task_set_repo_id(task, "cloning");
    lumivar_clone_task_set_state(task, "check server");
    return g_list_append(nullptr, task);
}

// "sync-interval" is answered as "300" for any library before the map is consulted. "is-readonly"
// is read only from `g_daemon.readonly`, and every other key or unknown id fails with code 500. So
// "unreadable" fails, and no write is made for it.
char *getRepoProperty(const char *repoId, const char *key, GError **error)
{
    std::lock_guard<std::mutex> lock(g_daemon.mutex);
    if (g_strcmp0(key, "sync-interval") == 0)
        return g_strdup("300");
    auto found = g_daemon.readonly.find(repoId ? repoId : "");
    if (g_strcmp0(key, "is-readonly") != 0 || found == g_daemon.readonly.end()) {
        g_set_error(error, g_quark_from_static_string("lumivar"), 500, "No such repository");
        return nullptr;
    }
    return g_strdup(found->second.c_str());
}

// Records only "is-readonly" writes, as "id=value". The write is recorded even when `writeResult`
// then reports a refusal.
int setRepoProperty(const char *repoId, const char *key, const char *value, GError **)
{
    std::lock_guard<std::mutex> lock(g_daemon.mutex);
    if (g_strcmp0(key, "is-readonly") == 0)
        g_daemon.writes.push_back(std::string(repoId) + "=" + value);
    return g_daemon.writeResult;
}

// Warnings logged on any thread, kept for the test to look at.
std::mutex g_logMutex;
// Guarded by `g_logMutex`, since the handler may be called while the test thread is reading the
// list.
QStringList g_warnings;

// Ignores every message type except warnings. It is installed only for the span of
// `readonlyMarks`.
void recordWarnings(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (type != QtWarningMsg)
        return;
    std::lock_guard<std::mutex> lock(g_logMutex);
    g_warnings.append(message);
}

bool warned(const QString &message)
{
    std::lock_guard<std::mutex> lock(g_logMutex);
    return g_warnings.contains(message);
}

// The name is the upper-cased id, as the logged warnings show it. For example, `mark("changed",
// false)` gives name "CHANGED" and permission "rw", which matches "repo changed CHANGED permission
// changed to rw".
ReadonlyMark mark(const QString &id, bool readonly)
{
    ReadonlyMark m;
    m.repoId = id;
    m.name = id.toUpper();
    m.readonly = readonly;
    m.permission = readonly ? "r" : "rw";
    return m;
}

} // namespace

class RepoTreeDaemonTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void statesOfSyncedLibraries();
    void detailOfALibrary();
    void readonlyMarks();
    void unreachableDaemon();

private:
    tvtest::InProcessDaemon m_daemon;
};

// Every handler is registered before `start`, and each later test depends on `start` succeeding.
void RepoTreeDaemonTest::initTestCase()
{
    using namespace DaemonRpc;
    m_daemon.serve(lumivar_get_repo, getRepo);
    m_daemon.serve(lumivar_get_repo_sync_task, getSyncTask);
    m_daemon.serve(lumivar_find_transfer_task, findTransfer);
    m_daemon.serve(lumivar_get_clone_tasks, getCloneTasks);
    m_daemon.serve(lumivar_get_repo_property, getRepoProperty);
    m_daemon.serve(lumivar_set_repo_property, setRepoProperty);
    QVERIFY(m_daemon.start());
}

void RepoTreeDaemonTest::statesOfSyncedLibraries()
{
    RpcRepoTreeDaemon daemon;
    RepoStatesReply reply;
    bool done = false;
    // The reply arrives through the callback, and `QTRY_VERIFY` keeps the event loop running until
    // `done` is set. "elsewhere" is unknown to `getRepo`, so the reply must hold only the other
    // two.
    daemon.readRepoStates({"synced", "syncing", "elsewhere"}, true, [&](const RepoStatesReply &r) {
        reply = r;
        done = true;
    });
    QTRY_VERIFY(done);
    QVERIFY(reply.answered);
    QCOMPARE(QSet<QString>(reply.repos.keyBegin(), reply.repos.keyEnd()),
             (QSet<QString>{"synced", "syncing"}));
    QCOMPARE(reply.repos["synced"].local.syncState, LocalRepo::SyncStateDone);
    QVERIFY(!reply.repos["synced"].transfer.known);
    const RepoDaemonState syncing = reply.repos["syncing"];
    QCOMPARE(syncing.local.syncState, LocalRepo::SyncStateSyncing);
    QVERIFY(syncing.local.hasDataTransfer);
    QVERIFY(syncing.transfer.known);
    QCOMPARE(syncing.transfer.percentage, 35);
    QCOMPARE(syncing.transfer.rate, 122880);
    QCOMPARE(reply.cloneTasks.size(), size_t(1));
    QCOMPARE(reply.cloneTasks[0].repoId, QString("cloning"));
}

void RepoTreeDaemonTest::detailOfALibrary()
{
    RpcRepoTreeDaemon daemon;
    RepoDetailReply synced;
    RepoDetailReply cloning;
    int answers = 0;
    // Both questions are in flight at once, and each answer is counted. The names of the two
    // replies do not follow their ids: `synced` holds the reply for "syncing".
    daemon.readRepoDetail("syncing", [&](const RepoDetailReply &r) {
        synced = r;
        ++answers;
    });
    daemon.readRepoDetail("cloning", [&](const RepoDetailReply &r) {
        cloning = r;
        ++answers;
    });
    QTRY_COMPARE(answers, 2);
    QVERIFY(synced.answered);
    QVERIFY(synced.state.local.isValid());
    QVERIFY(synced.intervalRead);
    QCOMPARE(synced.syncInterval, QString("300"));
    QCOMPARE(synced.state.transfer.percentage, 35);
    QVERIFY(cloning.answered);
    QVERIFY(!cloning.state.local.isValid());
    QCOMPARE(cloning.cloneTask.state, QString("check server"));
}

void RepoTreeDaemonTest::readonlyMarks()
{
    {
        std::lock_guard<std::mutex> lock(g_daemon.mutex);
        // "same" already matches its coming mark, so it gets no write. "changed" differs and
        // should get one. "refused" is only used in the second call.
        g_daemon.readonly = {{"same", "true"}, {"changed", "true"}, {"refused", "false"}};
        g_daemon.writes.clear();
        g_daemon.writeResult = 0;
    }
    RpcRepoTreeDaemon daemon;
    // Installed before the updates so warnings logged on the call thread are kept. The previous
    // handler is put back once the last warning has come.
    QtMessageHandler previous = qInstallMessageHandler(recordWarnings);
    daemon.updateReadonlyProperties(
            {mark("same", true), mark("changed", false), mark("unreadable", true)});
    // Exactly one write is expected: "same" needs none, and the read for "unreadable" fails.
    QTRY_COMPARE(writes().size(), size_t(1));
    QCOMPARE(writes()[0], std::string("changed=false"));

    // A write the daemon refuses is logged.
    {
        std::lock_guard<std::mutex> lock(g_daemon.mutex);
        g_daemon.writeResult = -1;
    }
    daemon.updateReadonlyProperties({mark("refused", true)});
    // The refused write is still recorded. Only the nonzero result tells the caller it failed.
    QTRY_COMPARE(writes().size(), size_t(2));
    // The warnings come from the call thread just after the write: wait for
    // a question asked after it.
    bool done = false;
    daemon.readRepoStates({}, false, [&](const RepoStatesReply &) { done = true; });
    QTRY_VERIFY(done);
    qInstallMessageHandler(previous);
    QVERIFY(warned("repo changed CHANGED permission changed to rw"));
    QVERIFY(warned("repo refused REFUSED permission changed to r"));
    QVERIFY(warned("failed to set is-readonly of repo refused to true"));
    // "same" is never logged, because its mark already matched.
    QVERIFY(!warned("repo same SAME permission changed to r"));
}

void RepoTreeDaemonTest::unreachableDaemon()
{
    // With the daemon stopped, `answered` is preset to true so the test proves the callback
    // cleared it. The longer 30-second timeout leaves room for the connection attempt to give up.
    m_daemon.stop();
    RpcRepoTreeDaemon daemon;
    RepoStatesReply reply;
    reply.answered = true;
    bool done = false;
    daemon.readRepoStates({"synced"}, true, [&](const RepoStatesReply &r) {
        reply = r;
        done = true;
    });
    QTRY_VERIFY_WITH_TIMEOUT(done, 30000);
    QVERIFY(!reply.answered);
    QVERIFY(reply.repos.isEmpty());
}

QTEST_MAIN(RepoTreeDaemonTest)
#include "test_repo_tree_daemon.moc"
