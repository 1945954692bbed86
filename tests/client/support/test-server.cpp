/*
 * Drives the Python test server at tests/server/server.py as a child process and talks to it over
 * HTTP. start() launches it, reads the port it announces on its first output line, and makes the
 * network manager used for control calls; stop() ends it by closing its standard input. control()
 * sends one JSON request to the server's /_test endpoints and blocks in a local event loop for the
 * answer. addUser, addRepo, addFault, log and the clear calls are thin wrappers around it.
 */
#include "test-server.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTest>
#include <QTimer>

namespace tvtest {

namespace {

QString sourceDir()
{
    const QByteArray fromEnv = qgetenv("TV_TEST_SOURCE_DIR");
    // TV_TEST_SOURCE_DIR overrides the source tree compiled in, which is where server.py is found.
    return fromEnv.isEmpty() ? QStringLiteral(TV_SOURCE_DIR) : QString::fromLocal8Bit(fromEnv);
}

QString python()
{
    const QByteArray fromEnv = qgetenv("TV_PYTHON3");
    // TV_PYTHON3 picks the interpreter; otherwise /usr/bin/python3 is used.
    return fromEnv.isEmpty() ? QStringLiteral("/usr/bin/python3") : QString::fromLocal8Bit(fromEnv);
}

} // namespace

TestServer::TestServer() = default;

TestServer::~TestServer()
{
    stop();
}

bool TestServer::start(const Options &options)
{
    stop();
    QStringList arguments = {sourceDir() + QStringLiteral("/tests/server/server.py"),
                             QStringLiteral("--exit-with-stdin")};
    // An empty cert means plain HTTP; m_tls also switches url() to https and makes control()
    // ignore TLS errors on its replies.
    m_tls = !options.cert.isEmpty();
    if (m_tls)
        arguments << QStringLiteral("--cert") << options.cert << QStringLiteral("--key")
                  << options.key;
    if (options.extraPort)
        arguments << QStringLiteral("--extra-port") << QString::number(options.extraPort);
    if (options.httpToo)
        arguments << QStringLiteral("--http-too");

    m_process = std::make_unique<QProcess>();
    m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process->start(python(), arguments);
    if (!m_process->waitForStarted(10000)) {
        qWarning("test server: cannot run %s", qUtf8Printable(python()));
        m_process.reset();
        return false;
    }

    // The first line is "PORT n", printed once the server accepts.
    QByteArray line;
    const QDeadlineTimer deadline(30000);
    // Waits in 200 ms steps until a whole line is readable, the 30 s deadline passes or the server
    // exits. In the last two cases readLine() yields whatever partial text there is, which fails
    // the PORT check and shows in the warning.
    while (!m_process->canReadLine() && !deadline.hasExpired()
           && m_process->state() == QProcess::Running)
        m_process->waitForReadyRead(200);
    line = m_process->readLine().trimmed();
    if (!line.startsWith("PORT ")) {
        qWarning("test server did not start: \"%s\"", line.constData());
        stop();
        return false;
    }
    // For the line "PORT 8123", mid(5) is "8123", so m_port becomes 8123.
    m_port = line.mid(5).toInt();

    m_control = std::make_unique<QNetworkAccessManager>();
    m_control->setProxy(QNetworkProxy::NoProxy);
    return true;
}

void TestServer::stop()
{
    if (!m_process)
        return;
    // The server ends when its standard input closes.
    m_process->closeWriteChannel();
    // A server still running 5 s after its stdin closed is killed.
    if (!m_process->waitForFinished(5000)) {
        m_process->kill();
        m_process->waitForFinished(5000);
    }
    m_process.reset();
    // Resetting the manager makes later control() calls warn and return null until the next
    // start().
    m_control.reset();
    m_port = 0;
}

QUrl TestServer::url(const QString &path) const
{
    return QUrl(QStringLiteral("%1://127.0.0.1:%2%3")
                        .arg(m_tls ? QStringLiteral("https") : QStringLiteral("http"))
                        .arg(m_port)
                        .arg(path));
}

QJsonValue TestServer::control(const QByteArray &method, const QString &path,
                               const QJsonValue &body, int *status)
{
    // Zeroed first, so a call made before start() reports status 0.
    if (status)
        *status = 0;
    if (!m_control) {
        qWarning("test server: control call %s %s before start", method.constData(),
                 qUtf8Printable(path));
        return QJsonValue();
    }
    QNetworkRequest request(url(path));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    QByteArray data;
    // Only objects and arrays become a body; any other value, such as the default null, sends an
    // empty body.
    if (body.isObject())
        data = QJsonDocument(body.toObject()).toJson(QJsonDocument::Compact);
    else if (body.isArray())
        data = QJsonDocument(body.toArray()).toJson(QJsonDocument::Compact);
    QNetworkReply *reply = m_control->sendCustomRequest(request, method, data);
    if (m_tls)
        reply->ignoreSslErrors();

    QEventLoop loop;
    QTimer timeout;
    timeout.setSingleShot(true);
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QObject::connect(&timeout, &QTimer::timeout, &loop, &QEventLoop::quit);
    // The loop ends when the reply finishes or after 30 s, whichever comes first; on timeout the
    // reply is aborted before its status and body are read.
    timeout.start(30000);
    loop.exec();
    if (!reply->isFinished()) {
        qWarning("test server: control call %s %s timed out", method.constData(),
                 qUtf8Printable(path));
        reply->abort();
    }
    if (status)
        *status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QJsonDocument document = QJsonDocument::fromJson(reply->readAll());
    delete reply;
    if (document.isObject())
        return document.object();
    if (document.isArray())
        return document.array();
    // A body that is neither a JSON object nor an array, including an empty one, comes back as a
    // null value.
    return QJsonValue();
}

QJsonObject TestServer::addUser(const QString &email, const QJsonObject &fields)
{
    QJsonObject body = fields;
    body.insert(QStringLiteral("email"), email);
    return control("POST", QStringLiteral("/_test/users"), body).toObject();
}

QJsonObject TestServer::addRepo(const QJsonObject &spec)
{
    return control("POST", QStringLiteral("/_test/repos"), spec).toObject();
}

int TestServer::addFault(const QJsonObject &fault)
{
    int status = 0;
    const QJsonObject reply
            = control("POST", QStringLiteral("/_test/faults"), fault, &status).toObject();
    if (status != 200)
        qWarning("test server refused the fault: %s",
                 qUtf8Printable(reply.value(QStringLiteral("error")).toString()));
    // -1 when the reply carries no id.
    return reply.value(QStringLiteral("id")).toInt(-1);
}

void TestServer::clearFaults()
{
    control("DELETE", QStringLiteral("/_test/faults"));
}

QJsonArray TestServer::log()
{
    return control("GET", QStringLiteral("/_test/log")).toArray();
}

QJsonArray TestServer::requests(const QString &pathPattern)
{
    // The pattern is unanchored, so "/repos" matches every logged path that contains it.
    const QRegularExpression pattern(pathPattern);
    QJsonArray matching;
    for (const QJsonValue entry : log()) {
        if (pattern.match(entry.toObject().value(QStringLiteral("path")).toString()).hasMatch())
            matching.append(entry);
    }
    return matching;
}

void TestServer::clearLog()
{
    control("DELETE", QStringLiteral("/_test/log"));
}

int closedPort()
{
    // The probe listens on a port the system picks and closes it when destroyed on return, so the
    // number names a loopback port that is no longer listened on here.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    return probe.serverPort();
}

} // namespace tvtest
