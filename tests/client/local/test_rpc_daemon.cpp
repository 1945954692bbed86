// LumivarRpcClient against the real daemon, started by the test with
// private folders: configuration, the answers for what the daemon does not
// have, accounts and servers, new key material, and that the daemon
// registers exactly the functions of the client's wrapper table.
#include "lumivar-rpc-client.h"
#include "test-daemon.h"

#include <platform/pipe.h>

#include <QDir>
#include <QTest>

#include <set>
#include <string>
#include <tuple>

namespace {

// A well-formed library id the daemon does not have.
const QString kUnknownRepo = QStringLiteral("0b5c2a9e-1d2f-4c3b-8a4e-5f6a7b8c9d0e");

} // namespace

class TestRpcDaemon : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void configuration();
    void missingKeys();
    void unknownLibrary();
    void unknownCloneTask();
    void emptyQueues();
    void accountsAndServers();
    void clonePaths();
    void keyMaterial();
    void registrationsMatchWrapperTable();

private:
    tvtest::TestDaemon m_daemon;
    LumivarRpcClient m_rpc;
};

void TestRpcDaemon::initTestCase()
{
    QVERIFY(m_daemon.start());
    QTest::ignoreMessage(QtWarningMsg, "[Rpc Client] connected to daemon");
    QVERIFY(m_rpc.tryConnectDaemon());
    QVERIFY(m_rpc.isConnected());
}

void TestRpcDaemon::cleanupTestCase()
{
    QVERIFY2(m_daemon.isRunning(), qPrintable(m_daemon.output()));
}

// Texts and numbers stored and read back, UTF-8 intact.
void TestRpcDaemon::configuration()
{
    QCOMPARE(m_rpc.setConfig(QStringLiteral("client_name"), QStringLiteral("Tisch grüße")), 0);
    QString value;
    QCOMPARE(m_rpc.getConfig(QStringLiteral("client_name"), &value), 0);
    QCOMPARE(value, QStringLiteral("Tisch grüße"));

    QCOMPARE(m_rpc.setConfig(QStringLiteral("stored_empty"), QStringLiteral("")), 0);
    QCOMPARE(m_rpc.getConfig(QStringLiteral("stored_empty"), &value), 0);
    QVERIFY(value.isEmpty() && !value.isNull());

    QCOMPARE(m_rpc.setConfigInt(QStringLiteral("delete_confirm_threshold"), 7), 0);
    int number = 0;
    QCOMPARE(m_rpc.getConfigInt(QStringLiteral("delete_confirm_threshold"), &number), 0);
    QCOMPARE(number, 7);

    QCOMPARE(m_rpc.setUploadRateLimit(-5), 0);
    QCOMPARE(m_rpc.setDownloadRateLimit(1000), 0);
    QCOMPARE(m_rpc.getConfigInt(QStringLiteral("upload_limit"), &number), 0);
    QCOMPARE(number, 0);
    int rate = -1;
    QCOMPARE(m_rpc.getUploadRate(&rate), 0);
    QCOMPARE(rate, 0);
    QCOMPARE(m_rpc.getDownloadRate(&rate), 0);
    QCOMPARE(m_rpc.setAutoSync(false), 0);
    QCOMPARE(m_rpc.setAutoSync(true), 0);
}

// A text key never stored reads as null (no proxy choice made yet); a
// number key never stored is a failure.
void TestRpcDaemon::missingKeys()
{
    QString value = QStringLiteral("untouched");
    QCOMPARE(m_rpc.getConfig(QStringLiteral("use_proxy"), &value), 0);
    QVERIFY(value.isNull());
    int number = 5;
    QCOMPARE(m_rpc.getConfigInt(QStringLiteral("never_stored"), &number), -1);
}

// What the daemon does not have fails quietly: -1 (or false), outs
// untouched, nothing logged.
void TestRpcDaemon::unknownLibrary()
{
    QTest::failOnWarning(QRegularExpression(".*"));
    for (const QString &id : {kUnknownRepo, QStringLiteral("not-a-library-id")}) {
        LocalRepo repo;
        repo.name = QStringLiteral("untouched");
        QCOMPARE(m_rpc.getLocalRepo(id, &repo), -1);
        QCOMPARE(repo.name, QStringLiteral("untouched"));
        QVERIFY(!m_rpc.hasLocalRepo(id));
        QString value = QStringLiteral("untouched");
        QCOMPARE(m_rpc.getRepoProperty(id, QStringLiteral("server-url"), &value), -1);
        QCOMPARE(value, QStringLiteral("untouched"));
        QCOMPARE(m_rpc.setRepoProperty(id, QStringLiteral("k"), QStringLiteral("v")), -1);
        QCOMPARE(m_rpc.setRepoToken(id, QStringLiteral("t")), -1);
        QVERIFY(m_rpc.removeRepo(id) < 0);
        int rate = -1, percentage = -1;
        QCOMPARE(m_rpc.getRepoTransferInfo(id, &rate, &percentage), -1);
        QCOMPARE(rate + percentage, -2);
    }
    // Fire and forget: nothing to report.
    m_rpc.setRepoAutoSync(kUnknownRepo, false);
    m_rpc.syncRepoImmediately(kUnknownRepo);
}

// The daemon refuses to cancel a task it does not have without a message;
// the caller still gets a text to show.
void TestRpcDaemon::unknownCloneTask()
{
    QString error;
    QCOMPARE(m_rpc.cancelCloneTask(kUnknownRepo, &error), -1);
    QCOMPARE(error, QStringLiteral("Unknown error"));
    QCOMPARE(m_rpc.cancelCloneTask(kUnknownRepo, nullptr), -1);
}

// A new daemon has no libraries, tasks, sync errors or notifications:
// listing clears its list, the others append nothing, and an empty queue
// is not a failure worth a log line.
void TestRpcDaemon::emptyQueues()
{
    QTest::failOnWarning(QRegularExpression(".*"));
    std::vector<LocalRepo> repos(2);
    QCOMPARE(m_rpc.listLocalRepos(&repos), 0);
    QVERIFY(repos.empty());

    std::vector<CloneTask> tasks(1);
    QCOMPARE(m_rpc.getCloneTasks(&tasks), 0);
    QCOMPARE(tasks.size(), size_t(1));
    int count = -1;
    QCOMPARE(m_rpc.getCloneTasksCount(&count), 0);
    QCOMPARE(count, 0);

    std::vector<FileSyncError> errors(1);
    QVERIFY(m_rpc.getSyncErrors(&errors, 0, 50));
    QCOMPARE(errors.size(), size_t(1));
    QVERIFY(m_rpc.deleteFileSyncError(12345));

    DaemonRpc::Json notification;
    QVERIFY(!m_rpc.getSyncNotification(&notification));
    QVERIFY(!notification);
}

void TestRpcDaemon::accountsAndServers()
{
    const QUrl server(QStringLiteral("https://files.example.org/"));
    QString error;
    QCOMPARE(m_rpc.removeRepoTokensByAccount(server, QStringLiteral("a@example.org"), &error), 0);
    QCOMPARE(m_rpc.unsyncReposByAccount(server, QStringLiteral("a@example.org"), &error), 0);
    // A null text reaches the daemon as an absent argument.
    QVERIFY(m_rpc.unsyncReposByAccount(server, QString(), &error) < 0);
    QCOMPARE(error, QStringLiteral("Argument should not be null"));

    QCOMPARE(m_rpc.updateReposServerHost(server, QStringLiteral("https://new.example.org"), &error),
             0);
    QVERIFY(m_rpc.setServerProperty(server.toString(), QStringLiteral("is_pro"),
                                    QStringLiteral("true")));
    QVERIFY(m_rpc.addDelConfirmation(QStringLiteral("0123456789abcdef0123456789abcdef01234567"),
                                     false));

    QString status;
    QCOMPARE(m_rpc.getRepoFileStatus(kUnknownRepo, QStringLiteral("/a.txt"), false, &status), 0);
    QCOMPARE(status, QStringLiteral("none"));
    QTest::ignoreMessage(QtWarningMsg, "failed to get path status: Argument should not be null");
    QCOMPARE(m_rpc.getRepoFileStatus(kUnknownRepo, QString(), false, &status), -1);
}

void TestRpcDaemon::clonePaths()
{
    QString error;
    QCOMPARE(m_rpc.checkPathForClone(QDir(m_daemon.worktreeDir()).filePath("Fotos"), &error), 0);
    QCOMPARE(m_rpc.checkPathForClone(m_daemon.dataDir(), &error), -1);
    QCOMPARE(error, QStringLiteral("Worktree conflicts system path"));

    // The daemon refuses a download without token before anything else.
    RepoCloneOptions options;
    options.repoId = kUnknownRepo;
    options.repoVersion = 1;
    options.repoName = QStringLiteral("Fotos");
    options.folder = m_daemon.worktreeDir();
    options.email = QStringLiteral("a@example.org");
    QCOMPARE(m_rpc.downloadRepo(options, &error), -1);
    QCOMPARE(error, QStringLiteral("Argument can't be NULL"));
    options.repoId = QStringLiteral("short");
    options.token = QStringLiteral("t");
    QCOMPARE(m_rpc.cloneRepo(options, &error), -1);
    QCOMPARE(error, QStringLiteral("Invalid repo id"));
}

// The daemon's real key material: a magic and a random key, and for
// encryption version 3 also a salt.
void TestRpcDaemon::keyMaterial()
{
    for (int version : {2, 3}) {
        QString magic, hash, key, salt;
        QCOMPARE(m_rpc.generateMagicAndRandomKey(version, kUnknownRepo, QStringLiteral("pw"),
                                                 QString(), QString(), &magic, &hash, &key, &salt),
                 0);
        QVERIFY(!magic.isEmpty());
        QVERIFY(!key.isEmpty());
        QCOMPARE(salt.isEmpty(), version == 2);
    }
    QString magic, hash, key, salt;
    QTest::ignoreMessage(QtWarningMsg, "failed to generate magic and random_key : Argument "
                                       "should not be null");
    QCOMPARE(m_rpc.generateMagicAndRandomKey(2, kUnknownRepo, QString(), QString(), QString(),
                                             &magic, &hash, &key, &salt),
             -1);
}

// Every function of the table the client's wrappers are made from is
// registered by the running daemon on the same service with the same
// result and parameter types, and the daemon registers nothing else; so
// the client calls only functions the daemon has.
void TestRpcDaemon::registrationsMatchWrapperTable()
{
    using Signature = std::tuple<std::string, std::string, std::string, std::string>;
    std::set<Signature> table;
    for (const lumivar_rpc::Entry &entry : lumivar_rpc::kFunctions) {
        std::string params;
        for (size_t i = 0; i < entry.n_params; ++i)
            params += std::string(i ? "," : "") + entry.params[i];
        QVERIFY2(table.insert({entry.service, entry.name, entry.result, params}).second,
                 entry.name);
    }

    ZendelNamedPipeClient *pipe = zendel_create_named_pipe_client(
            LumivarRpcClient::getDaemonPipeName().toUtf8().constData());
    QCOMPARE(zendel_named_pipe_client_connect(pipe), 0);
    ZendelClient *client
            = zendel_client_with_named_pipe_transport(pipe, ZENDEL_INTROSPECTION_SERVICE);
    GError *error = nullptr;
    json_t *list = zendel_client_call__json(client, ZENDEL_LIST_FUNCTIONS, &error, 0);
    zendel_free_client_with_pipe_transport(client);
    QVERIFY2(!error, error ? error->message : "");
    QVERIFY(json_is_array(list));

    std::set<Signature> registered;
    size_t i;
    json_t *item;
    json_array_foreach (list, i, item) {
        std::string params;
        size_t j;
        json_t *word;
        json_array_foreach (json_object_get(item, "params"), j, word) {
            params += std::string(j ? "," : "") + json_string_value(word);
        }
        registered.insert({json_string_value(json_object_get(item, "service")),
                           json_string_value(json_object_get(item, "name")),
                           json_string_value(json_object_get(item, "result")), params});
    }
    json_decref(list);

    for (const Signature &s : table)
        QVERIFY2(registered.count(s), qPrintable(QString::fromStdString(std::get<1>(s))
                                                 + " is not registered with its signature"));
    for (const Signature &s : registered)
        QVERIFY2(table.count(s), qPrintable(QString::fromStdString(std::get<1>(s))
                                            + " is registered but not in the table"));
    QCOMPARE(registered.size(), size_t(43));
}

QTEST_GUILESS_MAIN(TestRpcDaemon)
#include "test_rpc_daemon.moc"
