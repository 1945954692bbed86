// LumivarRpcClient against a stand-in daemon in the test process: giving
// up when no daemon answers, a library's sync state with its transfer, the
// download tasks with theirs, the key material of a new encrypted library,
// failures the daemon reports without a message, and the commit diff on
// its own service.
#include "daemon-tables.h"
#include "in-process-daemon.h"

#include "activity-requests.h"
#include "application-context.h"
#include "lumivar-rpc-client.h"
#include "sync-error-texts.h"

#include <lumivar-rpc-objects.h>

#include <QTemporaryDir>
#include <QTest>

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace {

// What the stand-in answers; the test sets it, the server's threads read it.
struct RpcDaemonState
{
    // Every field is read and written only under this mutex: the handlers below lock it on the
    // server's threads, and each test locks it before changing the answers.
    std::mutex mutex;
    bool worktreeInvalid = false;
    std::string syncState; // empty: no sync task
    // Rows that keep 29 have their error text left unchecked; syncStatus compares syncErrorStr
    // only when the error is something else.
    int syncError = 29;
    // Keyed by library id; findTransfer answers with no transfer for any id missing here.
    std::map<std::string, tvtest::TableTransfer> transfers;
    // getCloneTasks returns these in vector order, so the test fixes the order the client sees.
    std::vector<tvtest::TableCloneTask> clones;
    // When false, generateKey returns null, which is the "no reply" row of keyMaterial.
    bool keyReply = true;
    // Copied into the reply as they stand, so an empty string here reaches the client as an empty
    // field.
    std::string magic, pwdHash, randomKey, salt;
    // The one answer shared by all six integer-returning calls registered in initTestCase.
    int intResult = 0;
} g_rpcDaemon;

// Only "known" exists. Any other id, null included, gets null with no GError set; the tests expect
// -1 and no log line for that case.
GObject *rpcGetRepo(const char *repoId, GError **)
{
    std::lock_guard<std::mutex> lock(g_rpcDaemon.mutex);
    if (g_strcmp0(repoId, "known") != 0)
        return nullptr;
    LumivarRepo *repo = lumivar_repo_new();
    lumivar_repo_set_id(repo, repoId);
    lumivar_repo_set_name(repo, "Known");
    lumivar_repo_set_auto_sync(repo, TRUE);
    lumivar_repo_set_worktree_invalid(repo, g_rpcDaemon.worktreeInvalid);
    return G_OBJECT(repo);
}

// The start and limit arguments are ignored. The known library comes first and a bare "elsewhere"
// entry second, the order listing() checks.
GList *getRepoList(int, int, GError **error)
{
    // No lock is taken here because rpcGetRepo takes the mutex itself; holding it as well would
    // deadlock on a non-recursive std::mutex.
    GObject *first = rpcGetRepo("known", error);
    LumivarRepo *second = lumivar_repo_new();
    lumivar_repo_set_id(second, "elsewhere");
    return g_list_append(g_list_append(nullptr, first), second);
}

// An empty syncState stands for "no sync task". The null reply is what makes the "no sync task"
// row expect state 1 and "waiting for sync".
GObject *getSyncTask(const char *repoId, GError **)
{
    std::lock_guard<std::mutex> lock(g_rpcDaemon.mutex);
    if (g_rpcDaemon.syncState.empty())
        return nullptr;
    LumivarSyncTask *task = lumivar_sync_task_new();
    lumivar_sync_task_set_repo_id(task, repoId);
    lumivar_sync_task_set_state(task, g_rpcDaemon.syncState.c_str());
    lumivar_sync_task_set_error(task, g_rpcDaemon.syncError);
    return G_OBJECT(task);
}

GObject *findTransfer(const char *repoId, GError **)
{
    std::lock_guard<std::mutex> lock(g_rpcDaemon.mutex);
    // A null id is looked up as "", because building a std::string from a null pointer is
    // undefined.
    auto found = g_rpcDaemon.transfers.find(repoId ? repoId : "");
    if (found == g_rpcDaemon.transfers.end())
        return nullptr;
    return tvtest::transferObject(QString::fromUtf8(repoId), found->second);
}

// One object per stored task; with no tasks the result is a null GList, GLib's empty list.
GList *getCloneTasks(GError **)
{
    std::lock_guard<std::mutex> lock(g_rpcDaemon.mutex);
    GList *list = nullptr;
    for (const tvtest::TableCloneTask &clone : g_rpcDaemon.clones)
        list = g_list_append(list, tvtest::cloneTaskObject(clone));
    return list;
}

// All the arguments are ignored. The reply holds exactly the stored fields, so deciding whether
// the key material is complete is left to the client.
GObject *generateKey(int, const char *, const char *, const char *, const char *, GError **)
{
    std::lock_guard<std::mutex> lock(g_rpcDaemon.mutex);
    if (!g_rpcDaemon.keyReply)
        return nullptr;
    LumivarEncryptionInfo *info = lumivar_encryption_info_new();
    lumivar_encryption_info_set_magic(info, g_rpcDaemon.magic.c_str());
    lumivar_encryption_info_set_pwd_hash(info, g_rpcDaemon.pwdHash.c_str());
    lumivar_encryption_info_set_random_key(info, g_rpcDaemon.randomKey.c_str());
    lumivar_encryption_info_set_salt(info, g_rpcDaemon.salt.c_str());
    return G_OBJECT(info);
}

// Called by the lambdas in initTestCase, so one stored value drives every integer-result call.
int intResult()
{
    std::lock_guard<std::mutex> lock(g_rpcDaemon.mutex);
    return g_rpcDaemon.intResult;
}

// Fails with code 503 unless the library is "known" and fold is 1, so commitDiff succeeds only if
// the client asks for the folded diff of "known".
GList *diff(const char *repoId, const char *, const char *, int fold, GError **error)
{
    if (g_strcmp0(repoId, "known") != 0 || fold != 1) {
        g_set_error(error, g_quark_from_static_string("lumivar"), 503, "No such repository");
        return nullptr;
    }
    GList *list = nullptr;
    // Each row holds status, name and new name. The add has no new name; the move goes from b.txt
    // to c.txt, which commitDiff expects as renamedFiles[0].second.
    const char *entries[][3] = {{"add", "a.txt", nullptr}, {"mov", "b.txt", "c.txt"}};
    for (const auto &e : entries) {
        LumivarDiffEntry *entry = lumivar_diff_entry_new();
        lumivar_diff_entry_set_status(entry, e[0]);
        lumivar_diff_entry_set_name(entry, e[1]);
        lumivar_diff_entry_set_new_name(entry, e[2]);
        list = g_list_append(list, entry);
    }
    return list;
}

// Records exitWithError messages instead of ending the process, and serves dir as the data folder.
class RpcRecordingContext : public ApplicationContext
{
public:
    QString dataDir() override { return dir; }
    void exitWithError(const QString &message) override { messages << message; }
    QStringList messages;
    QString dir;
};

} // namespace

class TestRpcClient : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void givesUpWithoutDaemon();
    void syncStatus_data();
    void syncStatus();
    void unknownLibrary();
    void cloneTasks();
    void keyMaterial_data();
    void keyMaterial();
    void negativeResultsFail();
    void commitDiff();
    void listing();

private:
    // Returns the shared connected client, or null when the daemon or the connection could not be
    // started.
    LumivarRpcClient *connected();

    tvtest::InProcessDaemon m_daemon;
    // Stays null until a connection succeeds, so each test that calls connected() retries after a
    // failure.
    std::unique_ptr<LumivarRpcClient> m_rpc;
};

// Registers every handler before any test connects. The integer-result calls all answer
// intResult().
void TestRpcClient::initTestCase()
{
    using namespace DaemonRpc;
    m_daemon.serve(lumivar_get_repo, rpcGetRepo);
    m_daemon.serve(lumivar_get_repo_list, getRepoList);
    m_daemon.serve(lumivar_get_repo_sync_task, getSyncTask);
    m_daemon.serve(lumivar_find_transfer_task, findTransfer);
    m_daemon.serve(lumivar_get_clone_tasks, getCloneTasks);
    m_daemon.serve(lumivar_generate_magic_and_random_key, generateKey);
    m_daemon.serve(lumivar_diff, diff);
    // The unary plus turns each captureless lambda into a plain function pointer, the same kind of
    // value as the named handlers.
    m_daemon.serve(
            lumivar_set_config, +[](const char *, const char *, GError **) { return intResult(); });
    m_daemon.serve(
            lumivar_set_config_int, +[](const char *, int, GError **) { return intResult(); });
    m_daemon.serve(
            lumivar_set_upload_rate_limit, +[](int, GError **) { return intResult(); });
    m_daemon.serve(
            lumivar_del_file_sync_error_by_id, +[](int, GError **) { return intResult(); });
    m_daemon.serve(
            lumivar_mark_file_locked,
            +[](const char *, const char *, GError **) { return intResult(); });
    m_daemon.serve(
            lumivar_set_server_property,
            +[](const char *, const char *, const char *, GError **) { return intResult(); });
}

LumivarRpcClient *TestRpcClient::connected()
{
    // The daemon is started and the client made only once. A failed start returns null without
    // making a client, so a later call tries again.
    if (!m_rpc) {
        if (!m_daemon.start())
            return nullptr;
        m_rpc = std::make_unique<LumivarRpcClient>();
        // The expected warning must be registered before the call that logs it.
        QTest::ignoreMessage(QtWarningMsg, "[Rpc Client] connected to daemon");
        // A failed connect drops the client, so this call returns null and the next one starts
        // over.
        if (!m_rpc->tryConnectDaemon())
            m_rpc.reset();
    }
    return m_rpc.get();
}

// Nothing serves the pipe: 22 attempts with 21 waits of 500 ms between
// them, then false; with exitOnFailure the application is asked to end.
// The client stays unconnected and every call fails.
void TestRpcClient::givesUpWithoutDaemon()
{
    // This client is never connected to m_daemon. setConnectWait records each wait instead of
    // sleeping, so the 21 × 500 ms = 10.5 s of back-off cost no time.
    LumivarRpcClient rpc;
    QList<int> waits;
    rpc.setConnectWait([&waits](int ms) { waits << ms; });
    QVERIFY(!rpc.tryConnectDaemon());
    // QList<int>(21, 500) is 21 entries, each 500.
    QCOMPARE(waits, QList<int>(21, 500));
    QVERIFY(!rpc.isConnected());

    RpcRecordingContext context;
    // The recorder is installed only around connectDaemon(true), so exitWithError reaches it, and
    // is removed before the local object goes out of scope.
    setApplicationContext(&context);
    waits.clear();
    QVERIFY(!rpc.connectDaemon(true));
    setApplicationContext(nullptr);
    QCOMPARE(waits.size(), 21);
    QCOMPARE(context.messages, QStringList{"internal error: failed to connect to daemon"});

    QString value = QStringLiteral("untouched");
    QCOMPARE(rpc.getConfig(QStringLiteral("k"), &value), -1);
    QCOMPARE(value, QStringLiteral("untouched"));
    // Sized 1 to show that a failed listing leaves the caller's vector as it was; listing() shows
    // a successful one replacing it.
    std::vector<LocalRepo> repos(1);
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression("^failed to get repo list: Not connected"));
    QCOMPARE(rpc.listLocalRepos(&repos), -1);
    QCOMPARE(repos.size(), size_t(1));
}

void TestRpcClient::syncStatus_data()
{
    QTest::addColumn<QString>("syncState");
    QTest::addColumn<int>("syncError");
    QTest::addColumn<QString>("rtState"); // empty: no transfer
    QTest::addColumn<qint64>("blockDone");
    QTest::addColumn<qint64>("blockTotal");
    QTest::addColumn<bool>("worktreeInvalid");
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("stateText");
    QTest::addColumn<int>("percentage");
    QTest::addColumn<int>("rate");
    QTest::addColumn<bool>("dataTransfer");

    // clang-format off
    QTest::newRow("file list first")     << "uploading"    << 29 << "fs"   << qint64(3) << qint64(4) << false << 3 << "uploading file list" << 75 << 100 << false;
    // 1 of 4 blocks sent gives 25%; the rate 100 comes from the stored transfer.
    QTest::newRow("uploading data")      << "uploading"    << 29 << "data" << qint64(1) << qint64(4) << false << 3 << "uploading"           << 25 << 100 << true;
    // 5 done of 0 total gives 0%, not a division by zero.
    QTest::newRow("total 0")             << "downloading"  << 29 << "data" << qint64(5) << qint64(0) << false << 3 << "downloading"         << 0  << 100 << true;
    QTest::newRow("no transfer yet")     << "downloading"  << 29 << ""     << qint64(0) << qint64(0) << false << 3 << "downloading"         << 0  << 0   << true;
    // A synchronized library's transfer is not read: rate and percentage stay 0 although a
    // transfer is stored.
    QTest::newRow("done: no transfer")   << "synchronized" << 29 << "data" << qint64(3) << qint64(4) << false << 4 << "synchronized"        << 0  << 0   << false;
    QTest::newRow("no sync task")        << ""             << 29 << ""     << qint64(0) << qint64(0) << false << 1 << "waiting for sync"    << 0  << 0   << false;
    // State 5 with no state text; the error text must equal syncErrorText(38).
    QTest::newRow("logged out")          << "error"        << 38 << ""     << qint64(0) << qint64(0) << false << 5 << ""                    << 0  << 0   << false;
    // An invalid worktree overrides the synchronized state with state 0 and a logged warning.
    QTest::newRow("invalid worktree")    << "synchronized" << 29 << ""     << qint64(0) << qint64(0) << true  << 0 << ""                    << 0  << 0   << false;
    // clang-format on
}

// getLocalRepo reads the library, its sync task and, while it syncs, its
// transfer; an upload that still sends the file list says so.
void TestRpcClient::syncStatus()
{
    QFETCH(QString, syncState);
    QFETCH(int, syncError);
    QFETCH(QString, rtState);
    QFETCH(qint64, blockDone);
    QFETCH(qint64, blockTotal);
    QFETCH(bool, worktreeInvalid);
    QFETCH(int, state);
    QFETCH(QString, stateText);
    QFETCH(int, percentage);
    QFETCH(int, rate);
    QFETCH(bool, dataTransfer);

    LumivarRpcClient *rpc = connected();
    QVERIFY(rpc);
    {
        // All answers are written in one locked block. Clearing the transfers keeps an earlier
        // row's transfer from reaching this one.
        std::lock_guard<std::mutex> lock(g_rpcDaemon.mutex);
        g_rpcDaemon.worktreeInvalid = worktreeInvalid;
        g_rpcDaemon.syncState = syncState.toStdString();
        g_rpcDaemon.syncError = syncError;
        g_rpcDaemon.transfers.clear();
        if (!rtState.isEmpty())
            g_rpcDaemon.transfers["known"] = {.rtState = rtState,
                                              .rate = 100,
                                              .blockDone = blockDone,
                                              .blockTotal = blockTotal};
    }
    if (worktreeInvalid)
        QTest::ignoreMessage(QtWarningMsg, "get a invalid worktree when getting sync status");

    LocalRepo repo;
    QCOMPARE(rpc->getLocalRepo(QStringLiteral("known"), &repo), 0);
    QCOMPARE(repo.id, QStringLiteral("known"));
    QCOMPARE(int(repo.syncState), state);
    QCOMPARE(repo.syncStateStr, stateText);
    QCOMPARE(repo.transferPercentage, percentage);
    QCOMPARE(repo.transferRate, rate);
    QCOMPARE(repo.hasDataTransfer, dataTransfer);
    if (syncError != 29)
        QCOMPARE(repo.syncErrorStr, syncErrorText(syncError));
    // getLocalRepo leaves the account unset.
    QVERIFY(!repo.account.isValid());
}

// A library the daemon does not have: -1 and the record untouched, false,
// and nothing logged.
void TestRpcClient::unknownLibrary()
{
    LumivarRpcClient *rpc = connected();
    QVERIFY(rpc);
    // Any warning fails the test, which proves the unknown-library path logs nothing.
    QTest::failOnWarning(QRegularExpression(".*"));
    LocalRepo repo;
    repo.name = QStringLiteral("untouched");
    QCOMPARE(rpc->getLocalRepo(QStringLiteral("other"), &repo), -1);
    QCOMPARE(repo.name, QStringLiteral("untouched"));
    QVERIFY(!rpc->hasLocalRepo(QStringLiteral("other")));
    // The -7 sentinels sum to -14, and that sum is what the check below compares.
    int rate = -7, percentage = -7;
    QCOMPARE(rpc->getRepoTransferInfo(QStringLiteral("other"), &rate, &percentage), -1);
    QCOMPARE(rate + percentage, -14);
}

// Download tasks are appended in the daemon's order, each fetching one
// with its transfer figures, and get their texts.
void TestRpcClient::cloneTasks()
{
    LumivarRpcClient *rpc = connected();
    QVERIFY(rpc);
    {
        std::lock_guard<std::mutex> lock(g_rpcDaemon.mutex);
        g_rpcDaemon.clones = {{.repoId = "files", .state = "fetch", .error = 29},
                              {.repoId = "list", .state = "fetch", .error = 29},
                              {.repoId = "failed", .state = "error", .error = 13},
                              {.repoId = "finished", .state = "done", .error = 29}};
        g_rpcDaemon.transfers.clear();
        // 45 of 100 blocks gives "Downloading files...45%".
        g_rpcDaemon.transfers["files"]
                = {.rtState = "data", .rate = 1, .blockDone = 45, .blockTotal = 100};
        // The file-list stage counts filesystem objects: 3 of 4 gives "Downloading file
        // list...75%".
        g_rpcDaemon.transfers["list"]
                = {.rtState = "fs", .rate = 1, .fsObjectsDone = 3, .fsObjectsTotal = 4};
        // A finished task's leftover transfer is not read.
        g_rpcDaemon.transfers["finished"]
                = {.rtState = "data", .rate = 1, .blockDone = 1, .blockTotal = 2};
    }
    // The vector starts with one default element. getCloneTasks appends after it, so 1 + 4 gives 5
    // and index 0 stays invalid.
    std::vector<CloneTask> tasks(1);
    QCOMPARE(rpc->getCloneTasks(&tasks), 0);
    QCOMPARE(tasks.size(), size_t(5));
    QVERIFY(!tasks[0].isValid());
    QCOMPARE(tasks[1].repoId, QStringLiteral("files"));
    QCOMPARE(tasks[1].stateStr, QStringLiteral("Downloading files...45%"));
    QCOMPARE(tasks[1].blockTotal, 100);
    QCOMPARE(tasks[2].stateStr, QStringLiteral("Downloading file list...75%"));
    QCOMPARE(tasks[2].rtState, QStringLiteral("fs"));
    QCOMPARE(tasks[3].stateStr, QString());
    // A task in error state has no state text; error 13 gives "Network error".
    QCOMPARE(tasks[3].errorStr, QStringLiteral("Network error"));
    QCOMPARE(tasks[4].stateStr, QStringLiteral("Done"));
    // A blockTotal of 0 shows the leftover transfer of the finished task was never fetched.
    QCOMPARE(tasks[4].blockTotal, 0);
    QVERIFY(!tasks[4].isDisplayable());

    int count = -1;
    QCOMPARE(rpc->getCloneTasksCount(&count), 0);
    // The count covers the daemon's four tasks only, not the caller's extra element.
    QCOMPARE(count, 4);
}

// Taken together, the rows require a random key, a magic or a password hash, and from version 3 a
// salt; anything short of that is "incomplete key material".
void TestRpcClient::keyMaterial_data()
{
    QTest::addColumn<int>("encVersion");
    QTest::addColumn<bool>("reply");
    QTest::addColumn<QString>("magic");
    QTest::addColumn<QString>("pwdHash");
    QTest::addColumn<QString>("randomKey");
    QTest::addColumn<QString>("salt");
    QTest::addColumn<QString>("failure"); // empty: success

    // clang-format off
    QTest::newRow("magic")             << 2 << true  << "m" << ""  << "k" << ""  << "";
    // Version 4 succeeds without a magic because a hash and a salt are present.
    QTest::newRow("hash and salt")     << 4 << true  << ""  << "h" << "k" << "s" << "";
    QTest::newRow("no reply")          << 2 << false << ""  << ""  << ""  << ""  << "no reply";
    QTest::newRow("no random key")     << 2 << true  << "m" << ""  << ""  << ""  << "incomplete key material";
    QTest::newRow("no magic, no hash") << 2 << true  << ""  << ""  << "k" << ""  << "incomplete key material";
    // The same fields that pass at version 2 fail at version 3, because no salt is given.
    QTest::newRow("no salt")           << 3 << true  << "m" << ""  << "k" << ""  << "incomplete key material";
    // clang-format on
}

// The daemon answers with nothing when it could not make the key: that
// fails, so no encrypted library is made with empty key material.
void TestRpcClient::keyMaterial()
{
    QFETCH(int, encVersion);
    QFETCH(bool, reply);
    QFETCH(QString, magic);
    QFETCH(QString, pwdHash);
    QFETCH(QString, randomKey);
    QFETCH(QString, salt);
    QFETCH(QString, failure);

    LumivarRpcClient *rpc = connected();
    QVERIFY(rpc);
    {
        std::lock_guard<std::mutex> lock(g_rpcDaemon.mutex);
        g_rpcDaemon.keyReply = reply;
        g_rpcDaemon.magic = magic.toStdString();
        g_rpcDaemon.pwdHash = pwdHash.toStdString();
        g_rpcDaemon.randomKey = randomKey.toStdString();
        g_rpcDaemon.salt = salt.toStdString();
    }
    const QString untouched = QStringLiteral("untouched");
    // Every output starts as "untouched", so a failure can be checked to have written none of
    // them.
    QString outMagic = untouched, outHash = untouched, outKey = untouched, outSalt = untouched;
    if (!failure.isEmpty())
        QTest::ignoreMessage(QtWarningMsg,
                             qPrintable("failed to generate magic and random_key : " + failure));
    const int ret = rpc->generateMagicAndRandomKey(encVersion, QStringLiteral("known"),
                                                   QStringLiteral("pw"), QString(), QString(),
                                                   &outMagic, &outHash, &outKey, &outSalt);
    if (!failure.isEmpty()) {
        QCOMPARE(ret, -1);
        // On failure the four outputs must add up to exactly four copies of "untouched".
        QCOMPARE(outMagic + outHash + outKey + outSalt, untouched.repeated(4));
        return;
    }
    QCOMPARE(ret, 0);
    QCOMPARE(outMagic, magic);
    QCOMPARE(outHash, pwdHash);
    QCOMPARE(outKey, randomKey);
    // The salt is written only from version 3 up; the version 2 row leaves it untouched.
    QCOMPARE(outSalt, encVersion >= 3 ? salt : untouched);
}

// A store the daemon could not write comes back as -1 without a message:
// the client reports a failure, not success.
void TestRpcClient::negativeResultsFail()
{
    LumivarRpcClient *rpc = connected();
    QVERIFY(rpc);
    // One round with success (0), then one with a bare -1 that carries no error message.
    for (int result : {0, -1}) {
        {
            std::lock_guard<std::mutex> lock(g_rpcDaemon.mutex);
            g_rpcDaemon.intResult = result;
        }
        const bool ok = result == 0;
        // Of the six calls, only setConfig and setServerProperty log on failure, hence two
        // expected warnings.
        if (!ok) {
            QTest::ignoreMessage(QtWarningMsg, "Unable to set config value k");
            QTest::ignoreMessage(QtWarningMsg, "Unable to set server property https://s/ is_pro");
        }
        QCOMPARE(rpc->setConfig(QStringLiteral("k"), QStringLiteral("v")), ok ? 0 : -1);
        QCOMPARE(rpc->setConfigInt(QStringLiteral("k"), 1), ok ? 0 : -1);
        QCOMPARE(rpc->setUploadRateLimit(10), ok ? 0 : -1);
        // deleteFileSyncError and setServerProperty report through a bool, not an int.
        QCOMPARE(rpc->deleteFileSyncError(3), ok);
        QCOMPARE(rpc->markFileLockState(QStringLiteral("known"), QStringLiteral("a"), true),
                 ok ? 0 : -1);
        QCOMPARE(rpc->setServerProperty(QStringLiteral("https://s/"), QStringLiteral("is_pro"),
                                        QStringLiteral("true")),
                 ok);
    }
    // A list the daemon could not give is a failure, never "no errors".
    std::vector<FileSyncError> errors;
    // initTestCase registers no handler for the sync error list, and the client must return false
    // here and leave errors empty.
    QVERIFY(!rpc->getSyncErrors(&errors));
    QVERIFY(errors.empty());
}

// The diff runs on the threaded service and is sorted into the commit's
// change lists; a failure is logged with the short ids.
void TestRpcClient::commitDiff()
{
    LumivarRpcClient *rpc = connected();
    QVERIFY(rpc);
    CommitDetails details;
    // A null first commit id is accepted. The "add" goes to addedFiles and the "mov" to
    // renamedFiles.
    QVERIFY(rpc->getCommitDiff(QStringLiteral("known"), QString(), QStringLiteral("c2"), &details));
    QCOMPARE(details.addedFiles, std::vector<QString>{"a.txt"});
    QCOMPARE(details.renamedFiles.size(), size_t(1));
    QCOMPARE(details.renamedFiles[0].second, QStringLiteral("c.txt"));

    // The ids are shortened to 7 characters: "123456789" becomes 1234567 and "abcdefgh-x" becomes
    // abcdefg. The library is not "known", so the diff handler fails.
    QTest::ignoreMessage(QtWarningMsg, "failed to get changes in commit 1234567 of repo abcdefg");
    QVERIFY(!rpc->getCommitDiff(QStringLiteral("abcdefgh-x"), QStringLiteral("123456789"),
                                QStringLiteral("c2"), &details));
}

// Listing gives the daemon's libraries in its order, without the sync
// state and without accounts (the extension's cache finds those).
void TestRpcClient::listing()
{
    LumivarRpcClient *rpc = connected();
    QVERIFY(rpc);
    {
        std::lock_guard<std::mutex> lock(g_rpcDaemon.mutex);
        // Reset because a syncStatus row can leave it true, and rpcGetRepo feeds it into the known
        // library.
        g_rpcDaemon.worktreeInvalid = false;
    }
    // Starts with one element; a successful listing replaces the contents, giving the daemon's two
    // libraries.
    std::vector<LocalRepo> repos(1);
    QCOMPARE(rpc->listLocalRepos(&repos), 0);
    QCOMPARE(repos.size(), size_t(2));
    QCOMPARE(repos[0].id, QStringLiteral("known"));
    // SyncStateDisabled although rpcGetRepo turns auto sync on: listing does not fetch sync tasks.
    QCOMPARE(repos[0].syncState, LocalRepo::SyncStateDisabled);
    QCOMPARE(repos[1].id, QStringLiteral("elsewhere"));
    QVERIFY(!repos[0].account.isValid());
}

QTEST_GUILESS_MAIN(TestRpcClient)
#include "test_rpc_client.moc"
