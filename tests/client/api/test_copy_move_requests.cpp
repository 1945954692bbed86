// Copy and move against the test server: the batch bodies, the work done at
// once and as server tasks, and every answer of the progress question.
#include "copy-move-requests.h"
#include "request-outcome.h"
#include "test-server.h"

#include <QJsonArray>

// The server keeps every library's file tree, logs each request with its method, headers, body and
// parsed form or JSON, and can replace replies by path.
class CopyMoveRequestsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void copyAtOnce();
    void moveAtOnce();
    void taskBatchSendsNamesInKeyOrder();
    void oneItemTask();
    void taskThatFails();
    void progressReplies_data();
    void progressReplies();
    void taskStartReplies();

private:
    // Asks once: "success", "failed <code>" or "running", after checking
    // that exactly one signal came.
    QString askProgress(const QString &taskId);
    // QJsonObject keys come back sorted, so this list is in code-point order, with upper case
    // before lower case.
    QStringList files(const QString &repoId);
    // The most recent logged request whose path matches, or an empty object if none does.
    QJsonObject lastRequest(const QString &pathPattern);

    tvtest::TestServer m_server;
    Account m_account;
    QString m_src;
    QString m_dst;
};

void CopyMoveRequestsTest::initTestCase()
{
    QVERIFY(m_server.start());
    // The account signs in with the API token the server issues for the new user.
    const QString token = m_server.addUser("ann@example.test")["api_token"].toString();
    m_account = Account(m_server.url("/"), "ann@example.test", token);
}

// Fresh libraries per test: the source holds a, b, B and d/e; the target an
// empty folder t.
void CopyMoveRequestsTest::init()
{
    const QJsonObject files{{"a", "YQ=="}, {"b", "Yg=="}, {"B", "Qg=="}, {"d/e", "ZQ=="}};
    m_src = m_server.addRepo({{"owner", "ann@example.test"},
                              {"tree", QJsonObject{{"files", files}}}})["repo_id"]
                    .toString();
    m_dst = m_server.addRepo({{"owner", "ann@example.test"},
                              {"tree", QJsonObject{{"dirs", QJsonArray{"t"}}}}})["repo_id"]
                    .toString();
    // Both library ids must be present or every later step would address nothing.
    QVERIFY(!m_src.isEmpty() && !m_dst.isEmpty());
}

void CopyMoveRequestsTest::cleanup()
{
    // Undoes what a test may have changed: injected replies, the log and the number of running
    // answers, which goes back to one so that a task first answers running and then finishes.
    m_server.clearFaults();
    m_server.clearLog();
    m_server.control("PUT", "/_test/config", QJsonObject{{"task_polls", 1}});
}

// Polls every 10 ms for up to 15 s for the first signal, then waits 30 ms more so a second signal
// would show up in the count.
QString CopyMoveRequestsTest::askProgress(const QString &taskId)
{
    QueryAsyncOperationProgress request(m_account, taskId);
    QSignalSpy running(&request, &QueryAsyncOperationProgress::running);
    QSignalSpy succeeded(&request, &QueryAsyncOperationProgress::success);
    QSignalSpy failed(&request, &LumivarApiRequest::failed);
    request.send();
    QElapsedTimer timer;
    timer.start();
    while (running.size() + succeeded.size() + failed.size() == 0 && timer.elapsed() < 15000)
        QTest::qWait(10);
    QTest::qWait(30);
    if (running.size() + succeeded.size() + failed.size() != 1)
        return QStringLiteral("%1 signals").arg(running.size() + succeeded.size() + failed.size());
    if (!succeeded.isEmpty())
        return "success";
    if (!failed.isEmpty())
        return "failed " + QString::number(failed[0][0].value<ApiError>().httpErrorCode());
    return "running";
}

QStringList CopyMoveRequestsTest::files(const QString &repoId)
{
    return m_server.control("GET", "/_test/repos/" + repoId + "/tree")
            .toObject()["files"]
            .toObject()
            .keys();
}

QJsonObject CopyMoveRequestsTest::lastRequest(const QString &pathPattern)
{
    const QJsonArray seen = m_server.requests(pathPattern);
    return seen.isEmpty() ? QJsonObject() : seen.last().toObject();
}

void CopyMoveRequestsTest::copyAtOnce()
{
    // List order, duplicates included.
    CopyMultipleFilesRequest request(m_account, m_src, "/", {"b", "a", "b"}, m_dst, "/t");
    // The duplicate b stays in the list that is sent.
    const RequestOutcome outcome = sendAndWait(&request, &CopyMultipleFilesRequest::success);
    QVERIFY(outcome.ok);
    // The success signal carries the target library id.
    QCOMPARE(outcome.arguments[0].toString(), m_dst);
    const QJsonObject sent = lastRequest("sync-batch-copy-item/$");
    QCOMPARE(sent["method"].toString(), QString("POST"));
    // The body is compact JSON with members in this fixed order and the names in list order.
    QCOMPARE(sent["body"].toString(),
             QString(R"({"src_repo_id":"%1","src_parent_dir":"/","src_dirents":["b","a","b"],)"
                     R"("dst_repo_id":"%2","dst_parent_dir":"/t"})")
                     .arg(m_src, m_dst));
    QCOMPARE(sent["headers"].toObject()["Content-Type"].toString(), QString("application/json"));
    QCOMPARE(sent["headers"].toObject()["Accept"].toString(), QString("application/json"));
    // The duplicate yields one copy of b; the source keeps its four files because this is a copy.
    QCOMPARE(files(m_dst), QStringList({"t/a", "t/b"}));
    QCOMPARE(files(m_src).size(), 4);

    // An empty list still sends the array (the server refuses it).
    CopyMultipleFilesRequest none(m_account, m_src, "/", {}, m_dst, "/t");
    // With no names the server answers 400.
    QCOMPARE(sendAndWait(&none, &CopyMultipleFilesRequest::success).error.httpErrorCode(), 400);
    QVERIFY(lastRequest("sync-batch-copy-item/$")["body"].toString().contains(
            R"("src_dirents":[],)"));
}

void CopyMoveRequestsTest::moveAtOnce()
{
    MoveMultipleFilesRequest request(m_account, m_src, "/", {"a", "B"}, m_src, "/d");
    QCOMPARE(request.srcRepoId(), m_src);
    QCOMPARE(request.srcPath(), QString("/"));
    const RequestOutcome outcome = sendAndWait(&request, &MoveMultipleFilesRequest::success);
    QVERIFY(outcome.ok);
    QCOMPARE(outcome.arguments[0].toString(), m_src);
    // a and B now sit under d, while b stays at the top.
    QCOMPARE(files(m_src), QStringList({"b", "d/B", "d/a", "d/e"}));

    // Moving d into itself is refused with 400.
    MoveMultipleFilesRequest intoItself(m_account, m_src, "/", {"d"}, m_src, "/d");
    QCOMPARE(sendAndWait(&intoItself, &MoveMultipleFilesRequest::success).error.httpErrorCode(),
             400);
}

// A task batch sends its map's names in key order, "B" < "a" < "b"; the
// task runs on the first question after the configured running answers.
void CopyMoveRequestsTest::taskBatchSendsNamesInKeyOrder()
{
    // The map's keys are the names sent; QMap orders them by code point.
    const QMap<QString, int> names{{"b", 0}, {"a", 0}, {"B", 0}, {"d", 1}};
    AsyncCopyMultipleItemsRequest copy(m_account, m_src, "/", names, m_dst, "/t");
    const RequestOutcome started = sendAndWait(&copy, &AsyncCopyMultipleItemsRequest::success);
    QVERIFY(started.ok);
    const QString taskId = started.arguments[0].toString();
    QVERIFY(!taskId.isEmpty());
    // The logged json member is the parsed body, so the order of the names can be compared
    // directly.
    QCOMPARE(lastRequest("async-batch-copy-item/$")["json"].toObject()["src_dirents"].toArray(),
             QJsonArray({"B", "a", "b", "d"}));
    QVERIFY(lastRequest("async-batch-copy-item/$")["body"].toString().startsWith(
            R"({"src_repo_id":)"));

    // With one running answer configured, the first question says running and nothing has been
    // copied yet.
    QCOMPARE(askProgress(taskId), QString("running"));
    QCOMPARE(files(m_dst), QStringList());
    QCOMPARE(askProgress(taskId), QString("success"));
    QCOMPARE(files(m_dst), QStringList({"t/B", "t/a", "t/b", "t/d/e"}));

    // A task that runs on the first question.
    m_server.control("PUT", "/_test/config", QJsonObject{{"task_polls", 0}});
    AsyncMoveMultipleItemsRequest move(m_account, m_src, "/", {{"a", 0}}, m_dst, "/");
    const RequestOutcome moved = sendAndWait(&move, &AsyncMoveMultipleItemsRequest::success);
    QVERIFY(moved.ok);
    QCOMPARE(m_server.requests("async-batch-move-item/$").size(), 1);
    QCOMPARE(askProgress(moved.arguments[0].toString()), QString("success"));
    QVERIFY(!files(m_src).contains("a"));
    QVERIFY(files(m_dst).contains("a"));
}

void CopyMoveRequestsTest::oneItemTask()
{
    // Sends one item as form fields rather than JSON, with the operation and item type given as
    // text.
    AsyncCopyAndMoveOneItemRequest request(m_account, m_src, "/", "d", m_dst, "/t", "move", "DIR");
    const RequestOutcome started = sendAndWait(&request, &AsyncCopyAndMoveOneItemRequest::success);
    QVERIFY(started.ok);
    const QJsonObject form = lastRequest("copy-move-task/$")["form"].toObject();
    QCOMPARE(form, QJsonObject({{"src_repo_id", m_src},
                                {"src_parent_dir", "/"},
                                {"src_dirent_name", "d"},
                                {"dst_repo_id", m_dst},
                                {"dst_parent_dir", "/t"},
                                {"operation", "move"},
                                {"dirent_type", "DIR"}}));
    // The task runs only when asked about: first running, then done.
    QCOMPARE(askProgress(started.arguments[0].toString()), QString("running"));
    QCOMPARE(askProgress(started.arguments[0].toString()), QString("success"));
    QCOMPARE(files(m_dst), QStringList({"t/d/e"}));
    QVERIFY(!files(m_src).contains("d/e"));
}

// The target goes away while the task waits: the task fails, and the
// question says so.
void CopyMoveRequestsTest::taskThatFails()
{
    AsyncCopyMultipleItemsRequest copy(m_account, m_src, "/", {{"a", 0}}, m_dst, "/t");
    const RequestOutcome started = sendAndWait(&copy, &AsyncCopyMultipleItemsRequest::success);
    QVERIFY(started.ok);
    // Deletes the target folder t in the target library before the task runs.
    m_server.control(
            "POST", "/_test/repos/" + m_dst + "/change",
            QJsonObject{{"ops", QJsonArray{QJsonObject{{"op", "delete"}, {"path", "t"}}}}});
    QCOMPARE(askProgress(started.arguments[0].toString()), QString("running"));
    QCOMPARE(askProgress(started.arguments[0].toString()), QString("failed 500"));

    // An unknown task id fails with the server's 404.
    QCOMPARE(askProgress("no-such-task"), QString("failed 404"));
}

void CopyMoveRequestsTest::progressReplies_data()
{
    // Each row replaces the progress reply with the given body: success wins over failure, failure
    // counts only as true or 1, and a reply that is not JSON counts as still running.
    QTest::addColumn<QString>("body");
    QTest::addColumn<QString>("outcome");
    // clang-format off
    QTest::newRow("both true: success wins") << R"({"successful":true,"failed":true})"   << "success";
    QTest::newRow("neither")                 << R"({"successful":false,"failed":false})" << "running";
    QTest::newRow("no members")              << R"({"done":false})"                      << "running";
    QTest::newRow("failed")                  << R"({"successful":false,"failed":true})"  << "failed 500";
    QTest::newRow("failed as integer 1")     << R"({"failed":1})"                        << "failed 500";
    QTest::newRow("failed as integer 0")     << R"({"failed":0})"                        << "running";
    QTest::newRow("failed as text")          << R"({"failed":"true"})"                   << "running";
    QTest::newRow("successful as integer")   << R"({"successful":1,"failed":1})"         << "success";
    QTest::newRow("not JSON")                << "done!"                                  << "running";
    // clang-format on
}

void CopyMoveRequestsTest::progressReplies()
{
    QFETCH(QString, body);
    // Status 200 with the row's body in place of the real progress reply.
    m_server.addFault({{"path", "query-copy-move-progress/$"}, {"status", 200}, {"body", body}});
    QTEST(askProgress("t1"), "outcome");
    // The task id travels as a query parameter.
    QCOMPARE(lastRequest("query-copy-move-progress/$")["query"].toString(), QString("task_id=t1"));
}

void CopyMoveRequestsTest::taskStartReplies()
{
    // A start reply that is not JSON fails the request with code 500, although the HTTP status was
    // 200.
    m_server.addFault({{"path", "async-batch-copy-item/$"}, {"status", 200}, {"body", "[oops"}});
    AsyncCopyMultipleItemsRequest notJson(m_account, m_src, "/", {{"a", 0}}, m_dst, "/t");
    const RequestOutcome failed = sendAndWait(&notJson, &AsyncCopyMultipleItemsRequest::success);
    QCOMPARE(failed.signalCount, 1);
    QCOMPARE(failed.error.httpErrorCode(), 500);

    // An empty JSON object still counts as success, with an empty task id.
    m_server.addFault({{"path", "copy-move-task/$"}, {"status", 200}, {"body", QJsonObject()}});
    AsyncCopyAndMoveOneItemRequest noId(m_account, m_src, "/", "a", m_dst, "/t", "copy", "FILE");
    const RequestOutcome empty = sendAndWait(&noId, &AsyncCopyAndMoveOneItemRequest::success);
    QVERIFY(empty.ok);
    QCOMPARE(empty.arguments[0].toString(), QString());

    // A server without task batches: the caller falls back on the 404.
    m_server.addFault({{"path", "async-batch-move-item/$"}, {"status", 404}});
    AsyncMoveMultipleItemsRequest missing(m_account, m_src, "/", {{"a", 0}}, m_dst, "/t");
    // The 404 reaches the caller as the error code.
    QCOMPARE(sendAndWait(&missing, &AsyncMoveMultipleItemsRequest::success).error.httpErrorCode(),
             404);
}

// Runs the tests without a GUI application.
QTEST_GUILESS_MAIN(CopyMoveRequestsTest)
#include "test_copy_move_requests.moc"
