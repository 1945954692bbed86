// Locking files and asking for the resumable-upload offset, against the
// test server: a lock taken over the web API is the lock the sync side
// reports to the daemon, and every answer to the offset question.
#include "lock-file-request.h"
#include "request-outcome.h"
#include "test-server.h"
#include "uploaded-bytes-request.h"

#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QUrlQuery>

// ann owns the repo holding a.txt and d/b.txt; bob serves only as another lock holder.
class LockAndOffsetRequestsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void lockSeenBySyncSide();
    void lockHeldByAnother();
    void lockErrors();
    void offsetFromServer();
    void offsetReplies_data();
    void offsetReplies();

private:
    // The sync side's answer for the library, as the daemon asks for it
    // with the owner's sync token: [{"path", "by_me"}].
    QJsonArray lockedFilesOfSyncSide();
    // Replaces all of the repo's locks through the server's control API; an empty object clears
    // them.
    void setLocks(const QJsonObject &files);

    tvtest::TestServer m_server;
    Account m_account;
    QString m_repoId;
    // The repo's sync token, which lockedFilesOfSyncSide sends in place of ann's API token.
    QString m_syncToken;
};

void LockAndOffsetRequestsTest::initTestCase()
{
    QVERIFY(m_server.start());
    const QString token = m_server.addUser("ann@example.test")["api_token"].toString();
    m_server.addUser("bob@example.test");
    m_account = Account(m_server.url("/"), "ann@example.test", token);
    const QJsonObject files{{"a.txt", "YQ=="}, {"d/b.txt", "Yg=="}};
    const QJsonObject repo = m_server.addRepo(
            {{"owner", "ann@example.test"}, {"tree", QJsonObject{{"files", files}}}});
    m_repoId = repo["repo_id"].toString();
    // The server's repo record carries both the id and the sync token.
    m_syncToken = repo["token"].toString();
    QVERIFY(!m_repoId.isEmpty() && !m_syncToken.isEmpty());
}

void LockAndOffsetRequestsTest::cleanup()
{
    m_server.clearFaults();
    m_server.clearLog();
    setLocks(QJsonObject());
    // Locks, faults and the resumable setting are put back so offsetFromServer turning resumable
    // off or a lock left by one test cannot leak into the next.
    m_server.control("PUT", "/_test/config", QJsonObject{{"resumable_upload", true}});
}

void LockAndOffsetRequestsTest::setLocks(const QJsonObject &files)
{
    m_server.control("PUT", "/_test/repos/" + m_repoId + "/locked-files",
                     QJsonObject{{"files", files}});
}

QJsonArray LockAndOffsetRequestsTest::lockedFilesOfSyncSide()
{
    // A local manager and event loop make the call synchronous without any client request code.
    QNetworkAccessManager manager;
    QNetworkRequest request(m_server.url("/lumvhttp/repo/locked-files"));
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    // The daemon's body is an array of per-repo entries with id, sync token and ts 0.
    const QJsonArray body{QJsonObject{{"repo_id", m_repoId}, {"token", m_syncToken}, {"ts", 0}}};
    QNetworkReply *reply = manager.post(request, QJsonDocument(body).toJson());
    QEventLoop loop;
    connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    // Only this repo's locked_files list is returned; an absent entry or unparseable answer gives
    // an empty array.
    const QJsonArray answer = QJsonDocument::fromJson(reply->readAll()).array();
    reply->deleteLater();
    for (const QJsonValue &item : answer) {
        if (item["repo_id"].toString() == m_repoId)
            return item["locked_files"].toArray();
    }
    return QJsonArray();
}

void LockAndOffsetRequestsTest::lockSeenBySyncSide()
{
    // true locks; the path is given without a leading slash, yet the form must carry /a.txt.
    LockFileRequest lock(m_account, m_repoId, "a.txt", true);
    const RequestOutcome locked = sendAndWait(&lock, &LockFileRequest::success);
    QVERIFY(locked.ok);
    // The success signal's first argument is the repo id.
    QCOMPARE(locked.arguments[0].toString(), m_repoId);
    QVERIFY(lock.lock());
    QCOMPARE(lock.path(), QString("a.txt"));
    const QJsonObject sent = m_server.requests("/file/$").last().toObject();
    QCOMPARE(sent["method"].toString(), QString("PUT"));
    QCOMPARE(sent["form"].toObject(), QJsonObject({{"p", "/a.txt"}, {"operation", "lock"}}));
    // by_me is 1 because the lock taker, ann, owns the repo whose sync token asks.
    QCOMPARE(lockedFilesOfSyncSide(), QJsonArray({QJsonObject{{"path", "a.txt"}, {"by_me", 1}}}));

    // With or without the leading "/", the same file; locking one's own lock
    // again is fine.
    LockFileRequest again(m_account, m_repoId, "/a.txt", true);
    QVERIFY(sendAndWait(&again, &LockFileRequest::success).ok);
    QCOMPARE(m_server.requests("/file/$").last().toObject()["form"].toObject()["p"].toString(),
             QString("/a.txt"));

    // false unlocks: the form's operation becomes unlock and the sync side then lists nothing.
    LockFileRequest unlock(m_account, m_repoId, "/a.txt", false);
    QVERIFY(sendAndWait(&unlock, &LockFileRequest::success).ok);
    QVERIFY(!unlock.lock());
    QCOMPARE(m_server.requests("/file/$")
                     .last()
                     .toObject()["form"]
                     .toObject()["operation"]
                     .toString(),
             QString("unlock"));
    QCOMPARE(lockedFilesOfSyncSide(), QJsonArray());
}

void LockAndOffsetRequestsTest::lockHeldByAnother()
{
    // With bob holding the lock, both ann's lock and unlock are refused with 403 and the lock
    // stays, reported with by_me 0.
    setLocks({{"d/b.txt", "bob@example.test"}});
    LockFileRequest lock(m_account, m_repoId, "d/b.txt", true);
    QCOMPARE(sendAndWait(&lock, &LockFileRequest::success).error.httpErrorCode(), 403);
    LockFileRequest unlock(m_account, m_repoId, "d/b.txt", false);
    QCOMPARE(sendAndWait(&unlock, &LockFileRequest::success).error.httpErrorCode(), 403);
    QCOMPARE(lockedFilesOfSyncSide(), QJsonArray({QJsonObject{{"path", "d/b.txt"}, {"by_me", 0}}}));
}

void LockAndOffsetRequestsTest::lockErrors()
{
    // A folder is not lockable and, like a missing file, gives 404.
    LockFileRequest folder(m_account, m_repoId, "/d", true);
    QCOMPARE(sendAndWait(&folder, &LockFileRequest::success).error.httpErrorCode(), 404);
    LockFileRequest missing(m_account, m_repoId, "/none.txt", true);
    QCOMPARE(sendAndWait(&missing, &LockFileRequest::success).error.httpErrorCode(), 404);
}

void LockAndOffsetRequestsTest::offsetFromServer()
{
    // An empty parent dir is sent as /; with resumable upload on and nothing uploaded, the answer
    // is true with 0 bytes.
    GetFileUploadedBytesRequest request(m_account, m_repoId, "", "big.iso");
    const RequestOutcome outcome = sendAndWait(&request, &GetFileUploadedBytesRequest::success);
    QVERIFY(outcome.ok);
    QCOMPARE(outcome.arguments[0].toBool(), true);
    QCOMPARE(outcome.arguments[1].toULongLong(), 0ULL);
    // raw_query keeps the query as sent, so parent_dir is decoded before comparing.
    const QUrlQuery query(
            m_server.requests("file-uploaded-bytes/$").last().toObject()["raw_query"].toString());
    QCOMPARE(query.queryItemValue("parent_dir", QUrl::FullyDecoded), QString("/"));
    QCOMPARE(query.queryItemValue("file_name"), QString("big.iso"));

    // A relative parent dir gets a leading slash: d/e becomes /d/e.
    GetFileUploadedBytesRequest relative(m_account, m_repoId, "d/e", "x");
    QVERIFY(sendAndWait(&relative, &GetFileUploadedBytesRequest::success).ok);
    QCOMPARE(QUrlQuery(m_server.requests("file-uploaded-bytes/$")
                               .last()
                               .toObject()["raw_query"]
                               .toString())
                     .queryItemValue("parent_dir", QUrl::FullyDecoded),
             QString("/d/e"));

    // With resumable upload off the request still succeeds but reports false; cleanup turns it on
    // again.
    m_server.control("PUT", "/_test/config", QJsonObject{{"resumable_upload", false}});
    GetFileUploadedBytesRequest off(m_account, m_repoId, "/", "big.iso");
    const RequestOutcome notResumable = sendAndWait(&off, &GetFileUploadedBytesRequest::success);
    QVERIFY(notResumable.ok);
    QCOMPARE(notResumable.arguments[0].toBool(), false);
}

void LockAndOffsetRequestsTest::offsetReplies_data()
{
    QTest::addColumn<QJsonValue>("acceptRanges"); // null: no header
    QTest::addColumn<QString>("body");
    // "true N" or "false N" from the success arguments, or "failed" followed by the HTTP code.
    QTest::addColumn<QString>("outcome");
    // clang-format off
    QTest::newRow("bytes")                 << QJsonValue("bytes") << R"({"uploadedBytes":1234})"       << "true 1234";
    // 5000000000 exceeds 32 bits and must arrive whole as an unsigned 64-bit count.
    QTest::newRow("beyond 32 bits")        << QJsonValue("bytes") << R"({"uploadedBytes":5000000000})" << "true 5000000000";
    // Accept-Ranges bytes with no count: resumable, 0 bytes.
    QTest::newRow("no count")              << QJsonValue("bytes") << R"({"done":1})"                   << "true 0";
    // A negative count is reported as 0.
    QTest::newRow("negative count")        << QJsonValue("bytes") << R"({"uploadedBytes":-5})"         << "true 0";
    // The header value is matched case-sensitively, so Bytes means not resumable.
    QTest::newRow("other letter case")     << QJsonValue("Bytes") << R"({"uploadedBytes":1234})"       << "false 0";
    QTest::newRow("none")                  << QJsonValue("none")  << R"({"uploadedBytes":1234})"       << "false 0";
    QTest::newRow("no header")             << QJsonValue()        << R"({"uploadedBytes":1234})"       << "false 0";
    // Without the header the body is not needed, so HTML still succeeds as false 0.
    QTest::newRow("no header, not JSON")   << QJsonValue()        << "<html>"                          << "false 0";
    // With the header the body must parse; HTML fails with code 500.
    QTest::newRow("bytes, not JSON")       << QJsonValue("bytes") << "<html>"                          << "failed 500";
    // clang-format on
}

void LockAndOffsetRequestsTest::offsetReplies()
{
    QFETCH(QJsonValue, acceptRanges);
    QFETCH(QString, body);
    QJsonObject fault{{"path", "file-uploaded-bytes/$"}, {"status", 200}, {"body", body}};
    // A null column leaves the fault without headers, so the reply has no Accept-Ranges at all.
    if (!acceptRanges.isNull())
        fault.insert("headers", QJsonObject{{"Accept-Ranges", acceptRanges}});
    m_server.addFault(fault);
    GetFileUploadedBytesRequest request(m_account, m_repoId, "/", "big.iso");
    const RequestOutcome outcome = sendAndWait(&request, &GetFileUploadedBytesRequest::success);
    QCOMPARE(outcome.signalCount, 1);
    // The outcome is formatted in the shape of the outcome column so one string comparison covers
    // every case.
    const QString got = outcome.ok ? QStringLiteral("%1 %2").arg(
                                outcome.arguments[0].toBool() ? "true" : "false",
                                QString::number(outcome.arguments[1].toULongLong()))
                                   : "failed " + QString::number(outcome.error.httpErrorCode());
    QTEST(got, "outcome");
}

QTEST_GUILESS_MAIN(LockAndOffsetRequestsTest)
#include "test_lock_and_offset_requests.moc"
