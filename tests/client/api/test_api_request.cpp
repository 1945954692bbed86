// The request base against the test server: what each method sends, query
// parameters, replies that must be JSON, and requests that cannot be sent.
#include "probe-request.h"
#include "test-server.h"

#include <QUrlQuery>

using RequestParams = QHash<QString, QString>;

// One server serves the whole case, and one user's token signs every request; each test gets a
// catch-all probe route from init(), and cleanup() removes it with any routes the test added.
class ApiRequestTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void bodies_data();
    void bodies();
    void queryParametersRoundTrip();
    void jsonReplies_data();
    void jsonReplies();
    void unknownMethodFails();
    void deletedInFlightStaysSilent();

private:
    tvtest::TestServer m_server;
    QString m_token;
};

void ApiRequestTest::initTestCase()
{
    QVERIFY(m_server.start());
    // addUser returns the new user's record, and its "api_token" authenticates every ProbeRequest
    // below.
    m_token = m_server.addUser("ann@example.test").value("api_token").toString();
    QVERIFY(!m_token.isEmpty());
}

void ApiRequestTest::init()
{
    // "/probe/" answers every method with a small JSON object.
    m_server.addFault({{"path", "^/probe/$"},
                       {"status", 200},
                       {"body", QJsonObject{{"ok", true}}},
                       {"count", -1}});
    // Clearing the log after the route is added leaves only this test's traffic for
    // m_server.requests().
    m_server.clearLog();
}

void ApiRequestTest::cleanup()
{
    m_server.clearFaults();
}

// Each row gives the method (as an int, so it fits a column), the form fields, raw body and
// Content-Type set on the request, then the method, Content-Type and body the server must log.
void ApiRequestTest::bodies_data()
{
    QTest::addColumn<int>("method");
    QTest::addColumn<RequestParams>("form");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("contentType");
    QTest::addColumn<QString>("sentMethod");
    QTest::addColumn<QString>("sentType");
    QTest::addColumn<QByteArray>("sentBody");

    const QString form = "application/x-www-form-urlencoded";
    const QByteArray json = R"({"ids": ["a", "b"]})";
    // clang-format off
    QTest::newRow("form POST")          << int(LumivarApiRequest::Post) << RequestParams{{"name", "a b&c"}} << QByteArray() << QString()
                                        << "POST" << form << QByteArray("name=a%20b%26c");
    QTest::newRow("form PUT")           << int(LumivarApiRequest::Put) << RequestParams{{"k", "v"}} << QByteArray() << QString()
                                        << "PUT" << form << QByteArray("k=v");
    // A POST without fields still declares the form content type but sends an empty body.
    QTest::newRow("empty POST")         << int(LumivarApiRequest::Post) << RequestParams{} << QByteArray() << QString()
                                        << "POST" << form << QByteArray();
    // A raw body wins over form fields: the "ignored" field does not appear in what is sent.
    QTest::newRow("JSON POST")          << int(LumivarApiRequest::Post) << RequestParams{{"ignored", "1"}} << json << "application/json"
                                        << "POST" << "application/json" << json;
    QTest::newRow("DELETE with body")   << int(LumivarApiRequest::Delete) << RequestParams{} << json << "application/json"
                                        << "DELETE" << "application/json" << json;
    // Without a body or header, a DELETE sends no Content-Type at all.
    QTest::newRow("DELETE without")     << int(LumivarApiRequest::Delete) << RequestParams{} << QByteArray() << QString()
                                        << "DELETE" << QString() << QByteArray();
    // On a GET the form field is only warned about and never sent.
    QTest::newRow("form field on GET")  << int(LumivarApiRequest::Get) << RequestParams{{"k", "v"}} << QByteArray() << QString()
                                        << "GET" << QString() << QByteArray();
    // clang-format on
}

void ApiRequestTest::bodies()
{
    QFETCH(int, method);
    QFETCH(RequestParams, form);
    QFETCH(QByteArray, body);
    QFETCH(QString, contentType);
    QFETCH(QString, sentMethod);
    QFETCH(QString, sentType);
    QFETCH(QByteArray, sentBody);

    ProbeRequest request(m_server.url("/probe/"), LumivarApiRequest::Method(method), m_token);
    // The expected warning names the method by its integer value, matching the int column.
    if (!form.isEmpty() && method != LumivarApiRequest::Post && method != LumivarApiRequest::Put)
        QTest::ignoreMessage(QtWarningMsg,
                             qPrintable(QString("warning: calling setFormParam on a request "
                                                "with method %1")
                                                .arg(method)));
    for (auto it = form.cbegin(); it != form.cend(); ++it)
        request.setFormParam(it.key(), it.value());
    if (!body.isEmpty())
        request.setRequestBody(body);
    if (!contentType.isEmpty())
        request.setHeader("Content-Type", contentType);

    // signalCount of 1 means exactly one of success or failed was emitted.
    const Outcome outcome = runRequest(&request);
    QVERIFY(outcome.ok);
    QCOMPARE(outcome.signalCount, 1);
    // The probe reply keeps the spacing the server wrote.
    QCOMPARE(outcome.body, QByteArray(R"({"ok": true})"));

    const QJsonArray seen = m_server.requests("^/probe/$");
    QCOMPARE(seen.size(), 1);
    const QJsonObject entry = seen.at(0).toObject();
    QCOMPARE(entry.value("method").toString(), sentMethod);
    QCOMPARE(entry.value("headers").toObject().value("Content-Type").toString(), sentType);
    // Comparing the size as well shows that rows expecting an empty body really sent none.
    QCOMPARE(entry.value("body_size").toInt(), sentBody.size());
    QCOMPARE(entry.value("body").toString().toUtf8(), sentBody);
}

void ApiRequestTest::queryParametersRoundTrip()
{
    // The values hold '/', a space, '&', '=', '+', non-ASCII text and an empty string, so every
    // kind of escaping is exercised.
    const RequestParams params = {{"p", "/dir/a b&c=d.txt"},
                                  {"name", QStringLiteral("\u00e9t\u00e9 \u4e2d")},
                                  {"plus", "1+1"},
                                  {"empty", ""}};
    // A query written into the URL is replaced by the parameters.
    ProbeRequest request(m_server.url("/probe/?stale=1"), LumivarApiRequest::Get, m_token);
    for (auto it = params.cbegin(); it != params.cend(); ++it)
        request.setUrlParam(it.key(), it.value());

    QVERIFY(runRequest(&request).ok);

    // The URL after sending holds exactly the parameters, so the count check also proves the stale
    // query is gone.
    const QUrlQuery sentQuery(request.url());
    QCOMPARE(sentQuery.queryItems().size(), params.size());
    for (auto it = params.cbegin(); it != params.cend(); ++it)
        QCOMPARE(sentQuery.queryItemValue(it.key(), QUrl::FullyDecoded), it.value());

    const QJsonArray seen = m_server.requests("^/probe/$");
    QCOMPARE(seen.size(), 1);
    RequestParams arrived;
    const QString raw = seen.at(0).toObject().value("raw_query").toString();
    // The raw query is split by hand, so each item splitting into exactly two parts proves that
    // '&' and '=' inside values were percent-encoded; "empty=" still splits into two parts.
    for (const QString &item : raw.split('&')) {
        const QStringList pair = item.split('=');
        QCOMPARE(pair.size(), 2);
        arrived.insert(QUrl::fromPercentEncoding(pair.at(0).toUtf8()),
                       QUrl::fromPercentEncoding(pair.at(1).toUtf8()));
    }
    // QHash equality ignores order, so the server may receive the parameters in any order.
    QCOMPARE(arrived, params);
}

void ApiRequestTest::jsonReplies_data()
{
    QTest::addColumn<QJsonValue>("replyBody");
    QTest::addColumn<bool>("ok");
    QTest::newRow("JSON object") << QJsonValue(QJsonObject{{"id", "r1"}}) << true;
    // String rows stand for reply bodies that are not a JSON object.
    QTest::newRow("HTML page") << QJsonValue("<html>maintenance</html>") << false;
    QTest::newRow("empty body") << QJsonValue("") << false;
}

void ApiRequestTest::jsonReplies()
{
    QFETCH(QJsonValue, replyBody);
    QFETCH(bool, ok);
    m_server.addFault({{"path", "^/json/$"}, {"status", 200}, {"body", replyBody}});
    // The regular expression accepts any line and column, since the parser's position varies with
    // the body.
    if (!ok)
        QTest::ignoreMessage(
                QtWarningMsg,
                QRegularExpression(
                        "^ProbeRequest: failed to parse json at line \\d+, column \\d+$"));

    // With the extra true argument, the rows show that a 200 reply which does not parse as JSON
    // ends in failure.
    ProbeRequest request(m_server.url("/json/"), LumivarApiRequest::Get, m_token, true);
    const Outcome outcome = runRequest(&request);
    QCOMPARE(outcome.signalCount, 1);
    QCOMPARE(outcome.ok, ok);
    if (ok) {
        QCOMPARE(outcome.body, QByteArray(R"({"id":"r1"})"));
    } else {
        // A reply that fails to parse is reported the way fromJsonError reports it: an HTTP error
        // with code 500.
        QCOMPARE(outcome.error.type(), ApiError::Http);
        QCOMPARE(outcome.error.httpErrorCode(), 500);
    }
}

void ApiRequestTest::unknownMethodFails()
{
    // Method value 7 is outside the enum: the request fails locally with
    // ProtocolInvalidOperationError, still emits exactly one signal, and never reaches the server.
    ProbeRequest request(m_server.url("/probe/"), LumivarApiRequest::Method(7), m_token);
    QTest::ignoreMessage(QtWarningMsg, "unknown method 7");
    const Outcome outcome = runRequest(&request, 2000);
    QCOMPARE(outcome.signalCount, 1);
    QCOMPARE(outcome.error.type(), ApiError::Network);
    QCOMPARE(outcome.error.networkError(), QNetworkReply::ProtocolInvalidOperationError);
    QVERIFY(m_server.requests("^/probe/$").isEmpty());
}

void ApiRequestTest::deletedInFlightStaysSilent()
{
    // The 0.5 s delay keeps the reply pending when the request is deleted at 100 ms; waiting 1 s
    // more lets any late reply arrive, so a count of 0 shows that deleting a request in flight
    // emits neither signal.
    m_server.addFault({{"path", "^/slow/$"}, {"delay", 0.5}, {"status", 200}});
    int signalsSeen = 0;
    auto *request = new ProbeRequest(m_server.url("/slow/"), LumivarApiRequest::Get, m_token);
    connect(request, &ProbeRequest::success, this, [&] { ++signalsSeen; });
    connect(request, &LumivarApiRequest::failed, this, [&] { ++signalsSeen; });
    request->send();
    QTest::qWait(100);
    delete request;
    QTest::qWait(1000);
    QCOMPARE(signalsSeen, 0);
}

QTEST_GUILESS_MAIN(ApiRequestTest)
#include "test_api_request.moc"
