// Starred items in both reply forms and file search with its paging,
// against the test server; search hits are named after the libraries of the
// repository service's list.
#include "account-fakes.h"
#include "account-manager.h"
#include "repo-service.h"
#include "request-outcome.h"
#include "starred-search-requests.h"
#include "test-server.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUrlQuery>

namespace {

// JSON_DECODE_ANY lets jansson accept any top-level value, not only an object or array; json_loads
// returns null on a parse error.
JsonRef loadStarredJson(const QByteArray &text)
{
    json_error_t error;
    return JsonRef(json_loads(text.constData(), JSON_DECODE_ANY, &error));
}

// One line per item, fields joined by '|', so a whole item is compared at once and a mismatch
// shows which field differs.
QString starredSummary(const StarredItem &i)
{
    return QStringList{i.repoId,
                       i.path,
                       i.name(),
                       QString::number(i.type),
                       i.isFile() ? "file" : "not-file",
                       QString::number(i.size),
                       QString::number(i.mtime),
                       i.isV2 ? "v2" : "v1"}
            .join('|');
}

// The same idea for a search hit: library name, file name, full path, time, size, and dir or file.
QString starredSummary(const FileSearchResult &r)
{
    return QStringList{r.repoName,
                       r.name,
                       r.fullpath,
                       QString::number(r.lastModified),
                       QString::number(r.size),
                       r.isDir ? "dir" : "file"}
            .join('|');
}

} // namespace

class StarredSearchRequestsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void starredFromJSON_data();
    void starredFromJSON();
    void starredFromTheServer();
    void searchPages();
    void searchReplies_data();
    void searchReplies();

private:
    // Searches and waits; the hits, isLoadingMore and hasMore in `outcome`.
    RequestOutcome search(const QString &keyword, int page, int perPage,
                          const QString &repoId = QString());

    tvtest::TestServer m_server;
    // Ann's account, used for every request; her token comes from the server in initTestCase.
    Account m_ann;
    // Id of the "Docs" library, the only one Ann owns. The starred entries and the library-scoped
    // search name it.
    QString m_docs;
    QStringList m_events;
    // Gets the temporary directory as its dir and is installed as the application context.
    FakeContext m_context;
    QTemporaryDir m_dir;
    // Held by pointer so both are built after the context is installed and destroyed in
    // cleanupTestCase, the repository service first since it was built on the manager.
    std::unique_ptr<AccountManager> m_manager;
    std::unique_ptr<RepoService> m_repos;
};

void StarredSearchRequestsTest::initTestCase()
{
    QVERIFY(m_server.start());
    m_ann = Account(m_server.url("/"), "ann@example.test",
                    m_server.addUser("ann@example.test")["api_token"].toString());
    // a.txt gets its own content and mtime; the other files are given content only, as plain
    // strings.
    const QJsonObject files{{"d/a.txt", QJsonObject{{"content", "YWJj"}, {"mtime", 1600000000}}},
                            {"d/report-1.txt", "YQ=="},
                            {"d/report-2.txt", "YQ=="},
                            {"Reports/x.txt", "YQ=="}};
    // The folder name "Reports" starts like the report files, so one keyword finds a folder and
    // files together.
    m_docs = m_server.addRepo({{"owner", "ann@example.test"},
                               {"name", "Docs"},
                               {"ctime", 1600000000},
                               {"tree", QJsonObject{{"files", files},
                                                    {"dirs", QJsonArray{"Reports"}}}}})["repo_id"]
                     .toString();

    // The repository service knows the account's libraries: search hits
    // are named after them.
    m_context.dir = m_dir.path();
    // The context and its directory are in place before the account manager is built.
    setApplicationContext(&m_context);
    m_manager = std::make_unique<AccountManager>(nullptr);
    // start() must report 0 here.
    QCOMPARE(m_manager->start(), 0);
    m_repos = std::make_unique<RepoService>(m_manager.get(), nullptr);
    m_manager->saveAccount(m_ann);
    // The spy exists before refresh() is called, so the signal cannot be missed. The refresh fills
    // the library list that later gives search hits their library name.
    QSignalSpy listed(m_repos.get(), &RepoService::refreshSuccess);
    m_repos->refresh(true);
    QVERIFY(listed.wait(15000));
}

void StarredSearchRequestsTest::cleanupTestCase()
{
    // Teardown reverses the order of creation, and the context is removed last.
    m_repos.reset();
    m_manager.reset();
    setApplicationContext(nullptr);
}

void StarredSearchRequestsTest::init()
{
    // Runs before each test function, so every test starts with no canned replies and an empty
    // request log; searchPages relies on that when it counts three searches.
    m_server.clearFaults();
    m_server.clearLog();
}

// In the older form the name is the last path segment and "dir" is not read, so the first row
// stays a file of type 0.
void StarredSearchRequestsTest::starredFromJSON_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<bool>("v2");
    // repoId|path|name|type|isFile|size|mtime|form
    QTest::addColumn<QString>("expected");

    // clang-format off
    QTest::newRow("older form")
        << QByteArray(R"({"repo_id": "r", "repo": "x", "path": "/d/a.txt", "mtime": 5, "size": 7, "dir": true})") << false
        << "r|/d/a.txt|a.txt|0|file|7|5|v1";
    // When repo_id is empty, the older form takes the id from "repo".
    QTest::newRow("older form, id from repo")
        << QByteArray(R"({"repo_id": "", "repo": "x", "path": "/a.txt"})") << false
        << "x|/a.txt|a.txt|0|file|0|0|v1";
    // A trailing slash leaves an empty last segment, hence the empty name.
    QTest::newRow("older form, path ending in slash")
        << QByteArray(R"({"repo_id": "r", "path": "/d/"})") << false << "r|/d/||0|file|0|0|v1";
    // The newer form takes the name from obj_name, ignores size, and parses the ISO time: 10:00 at
    // +01:00 is 09:00 UTC on 2024-03-01, i.e. 1709251200 + 9 × 3600 = 1709283600.
    QTest::newRow("newer form, file")
        << QByteArray(R"({"repo_id": "r", "repo": "x", "path": "/d/a.txt", "obj_name": "A", "is_dir": false, "mtime": "2024-03-01T10:00:00+01:00", "size": 9})") << true
        << "r|/d/a.txt|A|0|file|0|1709283600|v2";
    // is_dir true makes type 1; the next row's path "/" makes type 2, the library itself.
    QTest::newRow("newer form, folder")
        << QByteArray(R"({"repo_id": "r", "path": "/d", "obj_name": "d", "is_dir": true})") << true
        << "r|/d|d|1|not-file|0|0|v2";
    QTest::newRow("newer form, library")
        << QByteArray(R"({"repo_id": "r", "path": "/", "obj_name": "Docs", "is_dir": true})") << true
        << "r|/|Docs|2|not-file|0|0|v2";
    // is_dir must be a JSON boolean, so the number 1 counts as a file. Without repo_id the id
    // stays empty, since "repo" is not used in this form, and a numeric mtime reads as 0.
    QTest::newRow("newer form, is_dir 1 is a file")
        << QByteArray(R"({"repo": "x", "path": "/d", "is_dir": 1, "mtime": 5})") << true
        << "|/d||0|file|0|0|v2";
    // clang-format on
}

void StarredSearchRequestsTest::starredFromJSON()
{
    QFETCH(QByteArray, json);
    QFETCH(bool, v2);
    QFETCH(QString, expected);
    const JsonRef value = loadStarredJson(json);
    // The v2 column picks the parser; the summary's last field records which form the item came
    // from.
    QCOMPARE(starredSummary(v2 ? StarredItem::fromJSONV2(value.get())
                               : StarredItem::fromJSON(value.get())),
             expected);
}

void StarredSearchRequestsTest::starredFromTheServer()
{
    // Ann's starred list on the server: a file, a folder and the root of Docs.
    m_server.control("PUT", "/_test/users/ann@example.test",
                     QJsonObject{{"starred",
                                  QJsonArray{QJsonObject{{"repo_id", m_docs}, {"path", "/d/a.txt"}},
                                             QJsonObject{{"repo_id", m_docs}, {"path", "/d"}},
                                             QJsonObject{{"repo_id", m_docs}, {"path", "/"}}}}});

    auto *older = new GetStarredFilesRequest(m_ann);
    RequestOutcome outcome = sendAndWait(older, &GetStarredFilesRequest::success);
    delete older;
    QVERIFY(outcome.ok);
    std::vector<StarredItem> items = outcome.arguments[0].value<std::vector<StarredItem>>();
    // The older endpoint lists only the file; its size and time come from the stored file.
    QCOMPARE(int(items.size()), 1);
    QCOMPARE(starredSummary(items[0]), m_docs + "|/d/a.txt|a.txt|0|file|3|1600000000|v1");
    // The library name is read too, though the summary leaves it out.
    QCOMPARE(items[0].repoName, QString("Docs"));

    auto *newer = new GetStarredFilesRequestV2(m_ann);
    outcome = sendAndWait(newer, &GetStarredFilesRequestV2::success);
    delete newer;
    QVERIFY(outcome.ok);
    items = outcome.arguments[0].value<std::vector<StarredItem>>();
    QStringList seen;
    for (const StarredItem &item : items)
        seen.append(starredSummary(item));
    // The newer endpoint lists all three in the stored order with size 0, the folder as type 1 and
    // the root as type 2.
    QCOMPARE(seen, QStringList({m_docs + "|/d/a.txt|a.txt|0|file|0|1600000000|v2",
                                m_docs + "|/d|d|1|not-file|0|1600000000|v2",
                                m_docs + "|/|Docs|2|not-file|0|1600000000|v2"}));

    // Replies of the wrong shape are empty lists, not failures; text that
    // is not JSON fails.
    m_server.addFault(
            {{"path", "starred"}, {"status", 200}, {"body", QJsonObject{{"a", 1}}}, {"count", 2}});
    // The canned object answers both endpoints (count 2), and a reply that is not a list is read
    // as no items.
    older = new GetStarredFilesRequest(m_ann);
    outcome = sendAndWait(older, &GetStarredFilesRequest::success);
    delete older;
    QVERIFY(outcome.ok);
    QVERIFY(outcome.arguments[0].value<std::vector<StarredItem>>().empty());
    newer = new GetStarredFilesRequestV2(m_ann);
    outcome = sendAndWait(newer, &GetStarredFilesRequestV2::success);
    delete newer;
    QVERIFY(outcome.ok);
    QVERIFY(outcome.arguments[0].value<std::vector<StarredItem>>().empty());
    // Broken JSON from the starred path is turned into an HTTP error of 500.
    m_server.addFault({{"path", "starred"}, {"status", 200}, {"body", "[{"}});
    newer = new GetStarredFilesRequestV2(m_ann);
    outcome = sendAndWait(newer, &GetStarredFilesRequestV2::success);
    delete newer;
    QCOMPARE(outcome.error.httpErrorCode(), 500);
}

RequestOutcome StarredSearchRequestsTest::search(const QString &keyword, int page, int perPage,
                                                 const QString &repoId)
{
    // The repository service is passed so hits get library names; the request is deleted only
    // after its accessors are checked.
    auto *request = new FileSearchRequest(m_ann, keyword, page, perPage, repoId, m_repos.get());
    RequestOutcome outcome = sendAndWait(request, &FileSearchRequest::success);
    // keyword() and page() must return what was given; a mismatch turns the outcome into a
    // failure, so the callers' QVERIFY catches it.
    if (request->keyword() != keyword || request->page() != page)
        outcome.ok = false;
    delete request;
    return outcome;
}

void StarredSearchRequestsTest::searchPages()
{
    // "rep" names the folder Reports and two files, in path order.
    RequestOutcome first = search("rep", 1, 2);
    QVERIFY(first.ok);
    std::vector<FileSearchResult> hits = first.arguments[0].value<std::vector<FileSearchResult>>();
    QCOMPARE(int(hits.size()), 2);
    // The folder comes first with size 0, then report-1.txt with size 1; both carry the library
    // name "Docs" from the repository service.
    QCOMPARE(starredSummary(hits[0]), QString("Docs|Reports|/Reports|1600000000|0|dir"));
    QCOMPARE(starredSummary(hits[1]),
             QString("Docs|report-1.txt|/d/report-1.txt|1600000000|1|file"));
    QCOMPARE(hits[1].repoId, m_docs);
    // The hit keeps an object id from the reply.
    QVERIFY(!hits[1].oid.isEmpty());
    QCOMPARE(first.arguments[1].toBool(), false); // not loading more
    QCOMPARE(first.arguments[2].toBool(), true); // more to come

    // Page 2 of the same search, limited to Docs by its id, returns the one remaining file, with
    // loading-more now true and nothing beyond.
    RequestOutcome second = search("rep", 2, 2, m_docs);
    QVERIFY(second.ok);
    hits = second.arguments[0].value<std::vector<FileSearchResult>>();
    QCOMPARE(int(hits.size()), 1);
    QCOMPARE(hits[0].fullpath, QString("/d/report-2.txt"));
    QCOMPARE(second.arguments[1].toBool(), true);
    QCOMPARE(second.arguments[2].toBool(), false);

    // Page 0 sends no page; an empty library id no search_repo.
    QVERIFY(search("rep", 0, 10).ok);
    // Three searches since init cleared the log: pages 1, 2 and 0, in that order.
    const QJsonArray sent = m_server.requests("^/api2/search/$");
    QCOMPARE(sent.size(), 3);
    const QUrlQuery one(sent[0]["query"].toString());
    QCOMPARE(one.queryItemValue("q"), QString("rep"));
    QCOMPARE(one.queryItemValue("page"), QString("1"));
    QCOMPARE(one.queryItemValue("per_page"), QString("2"));
    // No library id was given for the first search, so no search_repo went out.
    QVERIFY(!one.hasQueryItem("search_repo"));
    QCOMPARE(QUrlQuery(sent[1]["query"].toString()).queryItemValue("search_repo"), m_docs);
    const QUrlQuery zero(sent[2]["query"].toString());
    // Page 0 is left out of the query, while per_page is still sent.
    QVERIFY(!zero.hasQueryItem("page"));
    QCOMPARE(zero.queryItemValue("per_page"), QString("10"));
}

void StarredSearchRequestsTest::searchReplies_data()
{
    // Rows expecting "fail" must end in an HTTP error of 500.
    QTest::addColumn<QString>("body");
    // One summary per hit joined by ";", or "fail".
    QTest::addColumn<QString>("expected");

    // clang-format off
    QTest::newRow("no results") << R"({"has_more": true})" << "fail";
    QTest::newRow("not JSON") << R"({"results": [)" << "fail";
    // Results that are not a list count as success with no hits, so the expected text is empty.
    QTest::newRow("results not a list") << R"({"results": {"a": 1}})" << "";
    // The {} and 5 elements are skipped. An unknown repo_id leaves the library name empty, and
    // unlike the newer starred form, is_dir 1 counts as a folder.
    QTest::newRow("empty and odd elements skipped")
        << R"({"results": [{}, 5, {"name": "a", "repo_id": "unknown", "mtime": 7, "size": 3, "is_dir": 1}]})"
        << "|a||7|3|dir";
    // last_modified wins over mtime; with neither the time is 0, and a missing size is 0 too.
    QTest::newRow("last_modified before mtime, neither gives 0")
        << R"({"results": [{"name": "b", "last_modified": 9, "mtime": 7}, {"name": "c"}]})"
        << "|b||9|0|file;|c||0|0|file";
    // clang-format on
}

void StarredSearchRequestsTest::searchReplies()
{
    QFETCH(QString, body);
    QFETCH(QString, expected);
    // The canned body replaces the search reply once; search() also checks keyword and page.
    m_server.addFault({{"path", "^/api2/search/$"}, {"status", 200}, {"body", body}});
    const RequestOutcome outcome = search("x", 1, 10);
    // Exactly one signal in every row, failure or not.
    QCOMPARE(outcome.signalCount, 1);
    if (expected == "fail") {
        QCOMPARE(outcome.error.httpErrorCode(), 500);
        return;
    }
    QVERIFY(outcome.ok);
    QStringList hits;
    for (const FileSearchResult &hit : outcome.arguments[0].value<std::vector<FileSearchResult>>())
        hits.append(starredSummary(hit));
    QCOMPARE(hits.join(';'), expected);
}

QTEST_GUILESS_MAIN(StarredSearchRequestsTest)
#include "test_starred_search_requests.moc"
