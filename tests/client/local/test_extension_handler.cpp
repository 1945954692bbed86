// The extension's menu commands as the GUI thread carries them out, against
// the test server: share, internal and upload links, locks (told to the
// daemon, a stand-in here, and to the file manager), the lock holder, the
// sharing dialog, failures and their reasons; what happens without an
// account; and starting and stopping the service.
#include "account-fakes.h"
#include "daemon-manager.h"
#include "extension-actions.h"
#include "in-process-daemon.h"
#include "lumivar-extension-handler.h"
#include "repo-service.h"
#include "repos-info-cache.h"
#include "service-connection.h"
#include "system-helpers.h"
#include "test-server.h"

#include <lumivar-rpc-objects.h>

#include <platform/pipe.h>
#include <platform/shell-notify.h>

#include <QFile>
#include <QTest>
#include <QUrlQuery>

#include <mutex>

namespace {

const QString kOwner = QStringLiteral("ann@example.test");

std::mutex g_mutex;
QStringList g_daemonCalls;
QString g_repoId;
QString g_serverUrl;

GObject *extensionGetRepo(const char *repoId, GError **)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_repoId != QLatin1String(repoId))
        return nullptr;
    LumivarRepo *repo = lumivar_repo_new();
    lumivar_repo_set_id(repo, repoId);
    lumivar_repo_set_name(repo, "Docs");
    lumivar_repo_set_worktree(repo, "/home/ann/Docs");
    lumivar_repo_set_auto_sync(repo, TRUE);
    return G_OBJECT(repo);
}

// The library's server and account e-mail, which give its account.
char *extensionRepoProperty(const char *repoId, const char *key, GError **)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_repoId != QLatin1String(repoId))
        return nullptr;
    if (g_strcmp0(key, "server-url") == 0)
        return g_strdup(g_serverUrl.toUtf8().constData());
    return g_strcmp0(key, "email") == 0 ? g_strdup(kOwner.toUtf8().constData()) : nullptr;
}

int markLocked(const char *repoId, const char *path, GError **)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_daemonCalls << QString("locked %1 %2").arg(repoId, path);
    return 0;
}

int markUnlocked(const char *repoId, const char *path, GError **)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_daemonCalls << QString("unlocked %1 %2").arg(repoId, path);
    return 0;
}

QStringList daemonCalls()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_daemonCalls;
}

void clearDaemonCalls()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_daemonCalls.clear();
}

// A query value of a logged request, decoded.
QString queryValue(const QJsonValue &request, const QString &key)
{
    return QUrlQuery(request.toObject()["raw_query"].toString())
            .queryItemValue(key, QUrl::FullyDecoded);
}

class ExtensionRecordingActions : public ExtensionActions
{
public:
    void showSharedLinkDialog(const QString &link, const QString &repoId,
                              const QString &encodedPath) override
    {
        calls << QString("share-link dialog [%1] %2 %3").arg(link, repoId, encodedPath);
    }
    void showInternalLinkDialog(const QString &smartLink, const QString &protocolLink) override
    {
        calls << QString("internal-link dialog %1 %2").arg(smartLink, protocolLink);
    }
    void showUploadLinkDialog(const QString &link) override
    {
        calls << "upload-link dialog " + link;
    }
    void showPrivateShareDialog(const Account &account, const QString &repoId,
                                const QString &repoName, const QString &path, bool toGroup) override
    {
        calls << QString("share dialog %1 %2 [%3] %4 group=%5")
                         .arg(account.username, repoId, repoName, path)
                         .arg(toGroup);
    }
    void showWarningBox(const QString &text) override { calls << "warning: " + text; }
    void showInformationBox(const QString &text) override { calls << "information: " + text; }

    QStringList calls;
};

} // namespace

class ExtensionHandlerTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void shareLink();
    void internalLinkOfFolder();
    void uploadLink();
    void lockAndUnlock();
    void lockFailure();
    void lockedBy();
    void privateShare();
    void noAccountNoRequest();
    void linkErrorText_data();
    void linkErrorText();
    void startAndStop();

private:
    // Waits for the one dialog or box the command ends in.
    QString waitForAction();

    tvtest::TestServer m_server;
    tvtest::InProcessDaemon m_daemon;
    StoreEnvironment m_env;
    ExtensionRecordingActions m_actions;
    std::unique_ptr<DaemonService> m_service;
    std::unique_ptr<ReposInfoCache> m_cache;
    std::unique_ptr<LumivarExtensionHandler> m_handler;
    QString m_repoId;
};

void ExtensionHandlerTest::initTestCase()
{
    QVERIFY(m_server.start());
    const QString token = m_server.addUser(kOwner)["api_token"].toString();
    const QJsonObject files{
            {"d x/a b.txt", "YQ=="}, {"docs/a.txt", "Yg=="}, {"docs/c.txt", "Yw=="}};
    m_repoId = m_server.addRepo({{"owner", kOwner},
                                 {"name", "Docs"},
                                 {"tree", QJsonObject{{"files", files}}}})["repo_id"]
                       .toString();
    QVERIFY(!m_repoId.isEmpty());
    g_repoId = m_repoId;
    g_serverUrl = m_server.url("/").toString();

    using namespace DaemonRpc;
    m_daemon.serve(lumivar_get_repo, extensionGetRepo);
    m_daemon.serve(
            lumivar_get_repo_sync_task,
            +[](const char *, GError **) -> GObject * { return nullptr; });
    m_daemon.serve(lumivar_get_repo_property, extensionRepoProperty);
    m_daemon.serve(lumivar_mark_file_locked, markLocked);
    m_daemon.serve(lumivar_mark_file_unlocked, markUnlocked);
    QVERIFY(m_daemon.start());
    QTest::ignoreMessage(QtWarningMsg, "[Rpc Client] connected to daemon");
    m_service = tvtest::connectedService();
    QVERIFY(m_service);

    // The account store finds Ann's account for the library through the
    // server address and e-mail the daemon recorded for it.
    m_env.install();
    AccountManager *accounts = m_env.openStore();
    QVERIFY(accounts);
    accounts->saveAccount(Account(m_server.url("/"), kOwner, token));

    m_cache = std::make_unique<ReposInfoCache>(accounts);
    m_handler = std::make_unique<LumivarExtensionHandler>(m_cache.get(), m_service.get(), accounts,
                                                          nullptr, &m_actions, nullptr);
}

void ExtensionHandlerTest::cleanupTestCase()
{
    m_handler.reset();
    m_cache.reset();
    m_service.reset();
    m_env.closeStore();
    m_env.uninstall();
}

void ExtensionHandlerTest::init()
{
    m_actions.calls.clear();
    m_server.clearLog();
    platform::shell_notify_clear();
    clearDaemonCalls();
}

QString ExtensionHandlerTest::waitForAction()
{
    if (!QTest::qWaitFor([this] { return !m_actions.calls.isEmpty(); }, 10000))
        return QStringLiteral("<nothing>");
    QTest::qWait(50);
    return m_actions.calls.size() == 1 ? m_actions.calls.first() : m_actions.calls.join(" | ");
}

// The path goes to the request percent-encoded, '/' and blanks included,
// and the dialog gets that form; the server is asked for the plain path.
void ExtensionHandlerTest::shareLink()
{
    m_handler->generateShareLink(m_repoId, "/d x/a b.txt", true, false);
    QCOMPARE(waitForAction(), "share-link dialog [] " + m_repoId + " %2Fd%20x%2Fa%20b.txt");
    const QJsonArray seen = m_server.requests("^/api/v2.1/share-links/$");
    QCOMPARE(seen.size(), 1);
    QCOMPARE(queryValue(seen[0], "path"), QString("/d x/a b.txt"));
}

// A folder's internal link is asked for with a trailing '/' and the folder
// flag; the dialog also gets the client's own link.
void ExtensionHandlerTest::internalLinkOfFolder()
{
    m_handler->generateShareLink(m_repoId, "/docs", false, true);
    const QString action = waitForAction();
    QVERIFY2(action.startsWith("internal-link dialog " + m_server.url("/smart-link/").toString()),
             qPrintable(action));
    QVERIFY2(action.endsWith(" tindervale://openfile?repo_id=" + m_repoId + "&path=%2Fdocs%2F"),
             qPrintable(action));
    const QJsonValue request = m_server.requests("^/api/v2.1/smart-link/$")[0];
    QCOMPARE(queryValue(request, "path"), QString("/docs/"));
    QCOMPARE(queryValue(request, "is_dir"), QString("true"));
}

void ExtensionHandlerTest::uploadLink()
{
    m_handler->getUploadLink(m_repoId, "/docs");
    const QString action = waitForAction();
    QVERIFY2(action.startsWith("upload-link dialog " + m_server.url("/u/d/").toString()),
             qPrintable(action));
    const QJsonObject form
            = m_server.requests("^/api/v2.1/upload-links/$")[0].toObject()["form"].toObject();
    QCOMPARE(form["path"].toString(), QString("//docs"));
}

// After the server locked or unlocked the file, the daemon marks it and the
// file manager is told to redraw that file.
void ExtensionHandlerTest::lockAndUnlock()
{
    m_handler->lockFile(m_repoId, "/docs/a.txt", true);
    QTRY_COMPARE(daemonCalls(), QStringList{"locked " + m_repoId + " /docs/a.txt"});
    QTRY_COMPARE(platform::shell_notify_calls().size(), size_t(1));
    std::vector<platform::ShellNotifyCall> notes = platform::shell_notify_calls();
    QCOMPARE(notes[0].event, platform::ShellEvent::Attributes);
    QCOMPARE(notes[0].path, std::string("/home/ann/Docs/docs/a.txt"));

    clearDaemonCalls();
    m_handler->lockFile(m_repoId, "/docs/a.txt", false);
    QTRY_COMPARE(daemonCalls(), QStringList{"unlocked " + m_repoId + " /docs/a.txt"});
    QTRY_COMPARE(platform::shell_notify_calls().size(), size_t(2));
    QVERIFY(m_actions.calls.isEmpty());
}

// A refused lock shows which operation failed and why; the daemon and the
// file manager hear nothing.
void ExtensionHandlerTest::lockFailure()
{
    m_handler->lockFile(m_repoId, "/docs/missing.txt", true);
    QCOMPARE(waitForAction(), QString("warning: Failed to lock file: Server Error"));
    m_actions.calls.clear();
    m_server.addFault({{"path", "^/api2/repos/.*/file/$"}, {"status", 403}});
    m_handler->lockFile(m_repoId, "/docs/a.txt", false);
    QCOMPARE(waitForAction(), QString("warning: Failed to unlock file: Permission denied"));
    m_server.clearFaults();
    QVERIFY(daemonCalls().isEmpty());
    QVERIFY(platform::shell_notify_calls().empty());
}

// The holder of a lock, or that none is known.
void ExtensionHandlerTest::lockedBy()
{
    m_handler->lockFile(m_repoId, "/docs/a.txt", true);
    QTRY_COMPARE(daemonCalls().size(), 1);
    m_handler->showLockedBy(m_repoId, "/docs/a.txt");
    const QString action = waitForAction();
    QVERIFY2(action.startsWith("information: File \"a.txt\" is locked by "), qPrintable(action));

    m_actions.calls.clear();
    m_handler->showLockedBy(m_repoId, "/docs/c.txt");
    QCOMPARE(waitForAction(),
             QString("information: Failed to get lock information for file \"c.txt\""));
    m_handler->lockFile(m_repoId, "/docs/a.txt", false);
    QTRY_COMPARE(daemonCalls().size(), 2);
}

// The sharing dialog gets the account and the library's name, once the
// daemon answered; a daemon that does not answer finds no account, and
// nothing shows.
void ExtensionHandlerTest::privateShare()
{
    m_handler->privateShare(m_repoId, "/docs", true);
    QVERIFY(m_actions.calls.isEmpty());
    QTRY_COMPARE(
            m_actions.calls,
            QStringList{QString("share dialog %1 %2 [Docs] /docs group=1").arg(kOwner, m_repoId)});

    m_actions.calls.clear();
    DaemonService unconnected(nullptr);
    LumivarExtensionHandler handler(m_cache.get(), &unconnected, m_env.store.get(), nullptr,
                                    &m_actions, nullptr);
    QTest::ignoreMessage(QtWarningMsg, qPrintable("no account found for repo " + m_repoId));
    handler.privateShare(m_repoId, "/docs", false);
    QTest::qWait(100);
    QVERIFY(m_actions.calls.isEmpty());
}

// A library without a signed-in account: nothing is asked of the server and
// nothing shown (the sharing dialog logs why).
void ExtensionHandlerTest::noAccountNoRequest()
{
    const QString unknown = "c3c3c3c3-0000-4000-8000-000000000003";
    m_handler->generateShareLink(unknown, "/a.txt", true, false);
    m_handler->lockFile(unknown, "/a.txt", true);
    m_handler->getUploadLink(unknown, "/docs");
    m_handler->showLockedBy(unknown, "/a.txt");
    QTest::ignoreMessage(QtWarningMsg, qPrintable("no account found for repo " + unknown));
    m_handler->privateShare(unknown, "/docs", false);
    QTest::qWait(200);
    QVERIFY(m_actions.calls.isEmpty());
    QCOMPARE(m_server.requests("^/api/v2\\.1/|/file/$|/dir/").size(), 0);
}

void ExtensionHandlerTest::linkErrorText_data()
{
    QTest::addColumn<int>("status"); // 0: a network error
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("text");

    // clang-format off
    QTest::newRow("400")                << 400 << "upload link"   << "path or repo_id invalid.";
    QTest::newRow("403 shared link")    << 403 << "shared link"   << "no permissions to create a shared link";
    QTest::newRow("403 upload link")    << 403 << "upload link"   << "no permissions to create a upload link";
    QTest::newRow("403 internal link")  << 403 << "internal link" << "no permissions to create an internal link";
    QTest::newRow("403 other")          << 403 << "file"          << "";
    QTest::newRow("404")                << 404 << "shared link"   << "the file or folder or library could not be found.";
    QTest::newRow("500")                << 500 << "internal link" << "internal Server Error";
    QTest::newRow("502")                << 502 << "shared link"   << "unknown error";
    QTest::newRow("network")            << 0   << "shared link"   << "unknown error";
    // clang-format on
}

void ExtensionHandlerTest::linkErrorText()
{
    QFETCH(int, status);
    QFETCH(QString, kind);
    const ApiError error = status ? ApiError::fromHttpError(status)
                                  : ApiError::fromNetworkError(QNetworkReply::TimeoutError, "t");
    QTEST(linkRequestErrorText(error, kind), "text");
}

// Stopping without a start tells the file manager nothing; after a start
// the pipe is served, the owners of the server's libraries follow the
// repository service's lists, and stopping asks for every overlay anew,
// removes the pipe and leaves the owners as they were. A daemon restart
// renews the library cache's connection.
void ExtensionHandlerTest::startAndStop()
{
    RepoService repos(nullptr, nullptr);
    LumivarExtensionHandler handler(m_cache.get(), nullptr, nullptr, &repos, nullptr, nullptr);
    ServerRepo shared;
    shared.id = "r-shared";
    shared.owner = "bob@example.test";
    DaemonManager daemon;
    handler.followDaemonRestarts(&daemon);
    handler.stop();
    QVERIFY(platform::shell_notify_calls().empty());

    const std::string socket = platform::pipe_socket_path(
            pipeNameForCurrentUser(platform::kExtensionPipePrefix).toStdString());
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^\\[ext listener\\] listening on "));
    QTest::ignoreMessage(QtWarningMsg, "[Rpc Client] connected to daemon");
    handler.start();
    QVERIFY(handler.isStarted());
    QTRY_VERIFY(QFile::exists(QString::fromStdString(socket)));
    QTRY_VERIFY(!m_cache->isConnecting());
    QString owner;
    QVERIFY(!handler.serverRepoOwners()->find(shared.id, &owner));
    emit repos.refreshSuccess({shared});
    QVERIFY(handler.serverRepoOwners()->find(shared.id, &owner));
    QCOMPARE(owner, shared.owner);
    QTest::ignoreMessage(QtWarningMsg, "[Rpc Client] connected to daemon");
    emit daemon.daemonRestarted();
    QTRY_VERIFY(!m_cache->isConnecting());

    handler.stop();
    emit repos.refreshSuccess({});
    QVERIFY(handler.serverRepoOwners()->find(shared.id, &owner));
    const std::vector<platform::ShellNotifyCall> notes = platform::shell_notify_calls();
    QCOMPARE(notes.size(), size_t(1));
    QCOMPARE(notes[0].event, platform::ShellEvent::AssocChanged);
    QVERIFY(!QFile::exists(QString::fromStdString(socket)));
}

QTEST_MAIN(ExtensionHandlerTest)
#include "test_extension_handler.moc"
