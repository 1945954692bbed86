/*
 * The project's test server (tests/server) for a client test program: a
 * child process serving the web API, the sync protocol and the websocket on
 * one loopback port, with in-memory state, and a client of its JSON control
 * interface ("/_test/...", described in tests/server/README.md).
 *
 *     tvtest::TestServer server;
 *     QVERIFY(server.start());
 *     const QString token = server.addUser("a@x.test")["api_token"].toString();
 *     server.addFault({{"path", "^/api2/ping/$"}, {"status", 500}});
 *     ... requests to server.url("/api2/ping/") ...
 *     const QJsonArray seen = server.requests("^/api2/ping/$");
 *     QCOMPARE(seen.size(), 1);
 *
 * The server runs "$TV_PYTHON3 tests/server/server.py --exit-with-stdin" and
 * ends with the object (or stop()), so it never outlives the test. Its
 * error output goes to the test's. Control calls are synchronous: they run
 * a local event loop until the answer comes (at most 30 s), so queued work
 * of the test may run meanwhile. They use their own access manager, never
 * the client's.
 */
#ifndef TV_CLIENT_TEST_SERVER_H
#define TV_CLIENT_TEST_SERVER_H

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QUrl>

#include <memory>

class QNetworkAccessManager;
class QProcess;

namespace tvtest {

class TestServer
{
public:
    struct Options
    {
        // TLS with this certificate and key (PEM files); http when empty.
        QString cert;
        QString key;
        // Serve the same state on this port too (0: none).
        int extraPort = 0;
        // With a certificate: every port answers plain http as well.
        bool httpToo = false;
    };

    TestServer();
    ~TestServer();
    TestServer(const TestServer &) = delete;
    TestServer &operator=(const TestServer &) = delete;

    // Starts the server and waits (at most 30 s) until it accepts
    // connections; false, after a test warning, when it did not start.
    bool start(const Options &options);
    bool start() { return start(Options()); }
    // Stops it and waits for it to end.
    void stop();

    int port() const { return m_port; }
    // "http://127.0.0.1:PORT" (https with a certificate) followed by `path`.
    QUrl url(const QString &path = QString()) const;

    // A control call: `method` on `path` ("/_test/..."), with `body` as
    // JSON unless it is undefined. The reply's JSON (null when it is not
    // JSON); its HTTP status in `status` (0 when no answer came).
    QJsonValue control(const QByteArray &method, const QString &path,
                       const QJsonValue &body = QJsonValue(QJsonValue::Undefined),
                       int *status = nullptr);

    // Creates a user ({"email": email} plus `fields`, e.g. "api_token",
    // "password"); the account as the server keeps it (with "api_token").
    QJsonObject addUser(const QString &email, const QJsonObject &fields = QJsonObject());
    // POST /_test/repos with `spec` ({"owner", "name", "tree": ...}): the
    // library's ids and its owner's sync token.
    QJsonObject addRepo(const QJsonObject &spec);
    // Adds a fault (path regex, method, status, body, redirect, delay ...);
    // its id.
    int addFault(const QJsonObject &fault);
    void clearFaults();

    // Every request logged since the start or the last clearLog, oldest
    // first: method, path, query, raw_query, headers, body, form, json,
    // status ...
    QJsonArray log();
    // The logged requests whose path matches the regular expression.
    QJsonArray requests(const QString &pathPattern);
    void clearLog();

private:
    std::unique_ptr<QProcess> m_process;
    std::unique_ptr<QNetworkAccessManager> m_control;
    int m_port = 0;
    bool m_tls = false;
};

// A loopback port nobody listens on (it was free a moment ago): requests
// to it are refused.
int closedPort();

} // namespace tvtest

#endif
