// Library sync tokens in batches, against the test server: batch sizes and
// order, merging, and a failing batch that ends the whole request.
#include "repo-token-requests.h"
#include "request-outcome.h"
#include "test-server.h"

#include <QUrlQuery>
#include <QUuid>

// The server holds three of Ann's libraries; ids() hides their ids among random ones, and cleanup
// clears faults and the log after each test so sentBatches only counts that test's calls.
class RepoTokenRequestsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void batchesInListOrder();
    void batchCounts_data();
    void batchCounts();
    void failingBatchStopsTheRest();
    void laterAnswersWin();

private:
    // The "repos" parameter of every logged batch, in order.
    QStringList sentBatches();
    // `count` library ids, the real libraries at positions 0, 60 and 119.
    QStringList ids(int count);

    tvtest::TestServer m_server;
    Account m_account;
    // Ids of the three libraries in creation order; ids() places them at positions 0, 60 and 119.
    QStringList m_realIds;
};

void RepoTokenRequestsTest::initTestCase()
{
    QVERIFY(m_server.start());
    const QString token = m_server.addUser("ann@example.test")["api_token"].toString();
    m_account = Account(m_server.url("/"), "ann@example.test", token);
    for (int i = 0; i < 3; ++i) {
        m_realIds.append(m_server.addRepo({{"owner", "ann@example.test"},
                                           {"name", QString::number(i)}})["repo_id"]
                                 .toString());
        QVERIFY(!m_realIds.last().isEmpty());
    }
}

void RepoTokenRequestsTest::cleanup()
{
    m_server.clearFaults();
    m_server.clearLog();
}

QStringList RepoTokenRequestsTest::sentBatches()
{
    QStringList batches;
    for (const QJsonValue &entry : m_server.requests("^/api2/repo-tokens/$"))
        batches.append(QUrlQuery(entry.toObject()["query"].toString()).queryItemValue("repos"));
    return batches;
}

// Random ids are unknown to the server. A real id is only placed where its position is below
// count, e.g. ids(51) holds just the first real id.
QStringList RepoTokenRequestsTest::ids(int count)
{
    QStringList list;
    for (int i = 0; i < count; ++i)
        list.append(QUuid::createUuid().toString(QUuid::WithoutBraces));
    const int positions[] = {0, 60, 119};
    for (int i = 0; i < 3; ++i) {
        if (positions[i] < count)
            list[positions[i]] = m_realIds[i];
    }
    return list;
}

void RepoTokenRequestsTest::batchesInListOrder()
{
    const QStringList all = ids(120);
    // Three retries and batches of 50, so 120 ids go out as 50, 50 and 20, each as a comma-joined
    // "repos" parameter.
    GetRepoTokensRequest request(m_account, all, 3, 50);
    const RequestOutcome outcome = sendAndWait(&request, &GetRepoTokensRequest::success);
    QCOMPARE(outcome.signalCount, 1);
    QVERIFY(outcome.ok);
    QCOMPARE(sentBatches(), QStringList({all.mid(0, 50).join(','), all.mid(50, 50).join(','),
                                         all.mid(100).join(',')}));
    // The server answers the libraries the account reaches.
    QStringList reached = m_realIds;
    reached.sort();
    // Random ids get no token; QMap keys are sorted, hence the sorted expectation.
    QCOMPARE(request.repoTokens().keys(), reached);
    for (const QString &token : request.repoTokens())
        QVERIFY(!token.isEmpty());
    // retries() and repoIds() report the constructor's values.
    QCOMPARE(request.retries(), 3);
    QCOMPARE(request.repoIds(), all);
}

void RepoTokenRequestsTest::batchCounts_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("calls");
    QTest::newRow("none") << 0 << 0;
    // 50 ids fit one batch exactly; 51 need a second batch holding one id.
    QTest::newRow("exactly one batch") << 50 << 1;
    QTest::newRow("one more") << 51 << 2;
}

void RepoTokenRequestsTest::batchCounts()
{
    QFETCH(int, count);
    QFETCH(int, calls);
    GetRepoTokensRequest request(m_account, ids(count), 0, 50);
    if (count == 0) {
        // Nothing to ask: success inside send, without a call.
        QSignalSpy succeeded(&request, &GetRepoTokensRequest::success);
        request.send();
        QCOMPARE(succeeded.size(), 1);
    } else {
        QVERIFY(sendAndWait(&request, &GetRepoTokensRequest::success).ok);
    }
    QCOMPARE(int(sentBatches().size()), calls);
}

void RepoTokenRequestsTest::failingBatchStopsTheRest()
{
    // The first call passes and later ones answer 500, so the second batch fails; it holds the
    // real id at position 60.
    m_server.addFault({{"path", "^/api2/repo-tokens/$"}, {"after", 1}, {"status", 500}});
    GetRepoTokensRequest request(m_account, ids(120), 3, 50);
    const RequestOutcome outcome = sendAndWait(&request, &GetRepoTokensRequest::success);
    QTest::qWait(200); // a third batch would be on its way by now
    QCOMPARE(outcome.signalCount, 1);
    QVERIFY(!outcome.ok);
    QCOMPARE(outcome.error.httpErrorCode(), 500);
    QCOMPARE(sentBatches().size(), 2);
    // Tokens from the batch that succeeded are kept: only the first real id, at position 0.
    QCOMPARE(request.repoTokens().keys(), QStringList{m_realIds[0]});
}

// With batch size 1, each id is a separate call; answers are merged into one map, a later answer
// overwrites an earlier one for the same id, and ids that were not asked for are kept.
void RepoTokenRequestsTest::laterAnswersWin()
{
    // Batches of one: "a" answers with an extra id, "b" answers for "a" again.
    m_server.addFault({{"path", "^/api2/repo-tokens/$"},
                       {"query", "repos=a$"},
                       {"status", 200},
                       {"body", QJsonObject{{"a", "t1"}, {"extra", "tx"}}}});
    m_server.addFault({{"path", "^/api2/repo-tokens/$"},
                       {"query", "repos=b$"},
                       {"status", 200},
                       {"body", QJsonObject{{"a", "t2"}}}});
    GetRepoTokensRequest request(m_account, {"a", "b"}, 0, 1);
    QVERIFY(sendAndWait(&request, &GetRepoTokensRequest::success).ok);
    QCOMPARE(sentBatches(), QStringList({"a", "b"}));
    const QMap<QString, QString> expected{{"a", "t2"}, {"extra", "tx"}};
    QCOMPARE(request.repoTokens(), expected);
}

QTEST_GUILESS_MAIN(RepoTokenRequestsTest)
#include "test_repo_token_requests.moc"
