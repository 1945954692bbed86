// The single-instance service in the test process, reached by its own
// client half over the real pipe: no server yet, ping while the GUI thread
// is busy, activate and a link (non-ASCII, fully encoded on the way)
// handed to the shell on the GUI thread, exit ending the event loop with 0;
// a pipe that another client of the user serves is fatal; a service that
// goes frees the pipe for the next one, however its clients hold on.
#include "application-context.h"
#include "lumivar-applet-rpc-server.h"

#include <platform/pipe.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QUrlQuery>

#include <memory>

#include <unistd.h>

namespace {

// Stands in for the shell, connected to the service's requests.
class RecordingActions
{
public:
    void activateMainWindow()
    {
        onGuiThread
                = onGuiThread && QThread::currentThread() == QCoreApplication::instance()->thread();
        calls << QStringLiteral("activate");
    }
    void openLumivarUrl(const QUrl &url)
    {
        onGuiThread
                = onGuiThread && QThread::currentThread() == QCoreApplication::instance()->thread();
        urls << url;
        calls << QStringLiteral("open");
    }
    QStringList calls;
    QList<QUrl> urls;
    bool onGuiThread = true;
};

class RecordingContext : public ApplicationContext
{
public:
    void exitWithError(const QString &message) override { errors << message; }
    QStringList errors;
};

} // namespace

class AppletRpcServerTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void withoutServerConnectFails();
    void pipeServedByAnotherClientIsFatal();
    void pingAnswersWhileGuiThreadIsBusy();
    void activateAndLinkReachTheShellInOrder();
    void aServiceThatGoesFreesThePipe();
    void exitEndsTheEventLoopWithZero();

private:
    // A service connected to the recording shell, not yet serving.
    void makeServer();

    RecordingActions m_actions;
    RecordingContext m_context;
    std::unique_ptr<LumivarAppletRpcServer> m_server;
};

void AppletRpcServerTest::initTestCase()
{
    setApplicationContext(&m_context);
    makeServer();
}

void AppletRpcServerTest::cleanupTestCase()
{
    m_server.reset();
    setApplicationContext(nullptr);
}

void AppletRpcServerTest::makeServer()
{
    m_server = std::make_unique<LumivarAppletRpcServer>();
    connect(m_server.get(), &LumivarAppletRpcServer::activateRequested, this,
            [this] { m_actions.activateMainWindow(); });
    connect(m_server.get(), &LumivarAppletRpcServer::openUrlRequested, this,
            [this](const QUrl &url) { m_actions.openLumivarUrl(url); });
}

void AppletRpcServerTest::withoutServerConnectFails()
{
    auto client = LumivarAppletRpcServer::getClient();
    QVERIFY(!client->connect());
    QString answer;
    QVERIFY(!client->sendPingCommand(&answer));
    QVERIFY(!client->sendActivateCommand());
    QVERIFY(!client->sendExitCommand());
    QVERIFY(!client->sendOpenLumivarUrlCommand(QUrl(QStringLiteral("tindervale://openfile"))));
}

void AppletRpcServerTest::pipeServedByAnotherClientIsFatal()
{
    const std::string pipe = LumivarAppletRpcServer::pipeName().toStdString();
    std::string error;
    const int other = platform::pipe_listen(pipe, &error);
    QVERIFY2(other >= 0, error.c_str());
    LumivarAppletRpcServer *server = m_server.get();
    server->start();
    QCOMPARE(m_context.errors, QStringList("failed to initialize"));
    QVERIFY(!server->isStarted());

    // Once the other one is gone, this one serves.
    close(other);
    platform::pipe_unlink(pipe);
    m_context.errors.clear();
    server->start();
    QVERIFY(server->isStarted());
    QVERIFY(m_context.errors.isEmpty());
}

void AppletRpcServerTest::pingAnswersWhileGuiThreadIsBusy()
{
    // No event is processed during the call: the answer comes from the
    // pipe thread alone.
    auto client = LumivarAppletRpcServer::getClient();
    QVERIFY(client->connect());
    QString answer;
    QVERIFY(client->sendPingCommand(&answer));
    QCOMPARE(answer, QStringLiteral("pong"));
    QVERIFY(m_actions.calls.isEmpty());
}

void AppletRpcServerTest::activateAndLinkReachTheShellInOrder()
{
    m_actions.calls.clear();
    auto client = LumivarAppletRpcServer::getClient();
    QVERIFY(client->connect());
    const QString path = QString::fromUtf8("Bilder/Größe & mehr.txt");
    QUrl link(QStringLiteral("tindervale://openfile"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("repo_id"),
                       QStringLiteral("0b9bc2b1-6b2a-4b8e-9bd4-8f1f3c0e9a11"));
    query.addQueryItem(QStringLiteral("path"), path);
    link.setQuery(query);
    QVERIFY(client->sendActivateCommand());
    QVERIFY(client->sendOpenLumivarUrlCommand(link));
    // Answered before the GUI work: nothing ran yet.
    QVERIFY(m_actions.calls.isEmpty());

    QTRY_COMPARE(m_actions.calls, QStringList({"activate", "open"}));
    QVERIFY(m_actions.onGuiThread);
    const QUrlQuery arrived(m_actions.urls.first());
    QCOMPARE(arrived.queryItemValue(QStringLiteral("path"), QUrl::FullyDecoded), path);
}

void AppletRpcServerTest::aServiceThatGoesFreesThePipe()
{
    m_server->start();
    QVERIFY(m_server->isStarted());
    // A client that stays connected, idle, does not hold the service's end.
    auto idle = LumivarAppletRpcServer::getClient();
    QVERIFY(idle->connect());
    QElapsedTimer ending;
    ending.start();
    m_server.reset();
    QVERIFY(ending.elapsed() < 1000);
    QVERIFY(!LumivarAppletRpcServer::getClient()->connect());
    QString answer;
    QVERIFY(!idle->sendPingCommand(&answer));

    // The next service serves the pipe: its start is not refused.
    m_context.errors.clear();
    makeServer();
    m_server->start();
    QVERIFY(m_server->isStarted());
    QVERIFY(m_context.errors.isEmpty());
    auto client = LumivarAppletRpcServer::getClient();
    QVERIFY(client->connect());
    QVERIFY(client->sendPingCommand(&answer));
    QCOMPARE(answer, QStringLiteral("pong"));
}

void AppletRpcServerTest::exitEndsTheEventLoopWithZero()
{
    auto client = LumivarAppletRpcServer::getClient();
    QVERIFY(client->connect());
    QEventLoop loop;
    QTimer::singleShot(0, [&client] { QVERIFY(client->sendExitCommand()); });
    QTimer::singleShot(10000, &loop, [&loop] { loop.exit(7); });
    QCOMPARE(loop.exec(), 0);
}

QTEST_GUILESS_MAIN(AppletRpcServerTest)
#include "test_applet_rpc_server.moc"
