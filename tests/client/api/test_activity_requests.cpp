// Activities and commit changes: how an event is read (anonymous authors,
// times with and without a zone, renames and trash clean-ups), the commit
// changes from the server and from the daemon's diff entries, and both
// requests against the test server.
#include "activity-requests.h"
#include "request-outcome.h"
#include "test-server.h"

#include "lumivar-diff-entry.h"

#include <QUrlQuery>

#include <cstdlib>
#include <ctime>

namespace {

// Parses with jansson's JSON_DECODE_ANY, so a top-level array or scalar is accepted as well as an
// object. On a parse error json_loads returns null, the error details are dropped, and the JsonRef
// holds null.
JsonRef load(const QByteArray &text)
{
    json_error_t error;
    return JsonRef(json_loads(text.constData(), JSON_DECODE_ANY, &error));
}

// Joins the event's fields with '|' in the same order as the "expected" column of
// eventFromJSON_data. One QCOMPARE then checks every field, and a mismatch prints the whole event.
QString summary(const LumvEvent &e)
{
    return QStringList{e.author,
                       e.nick,
                       e.anonymous ? "anon" : "known",
                       e.commitId,
                       e.desc,
                       e.opDesc,
                       QString::number(e.timestamp),
                       e.isDetailsDisplayable() ? "details" : "-"}
            .join('|');
}

// An empty vector gives an empty string, which compares equal to QString() in the checks below.
QString joined(const std::vector<QString> &list)
{
    return QStringList(list.begin(), list.end()).join(',');
}

// Each pair is written as "first>second", so a pair with an empty second part shows as "z>".
QString joined(const std::vector<std::pair<QString, QString>> &pairs)
{
    QStringList out;
    for (const auto &pair : pairs)
        out.append(pair.first + ">" + pair.second);
    return out.join(',');
}

} // namespace

// The _data slots supply rows to the slot of the same name. initTestCase builds the shared server
// state that the later server tests read: one account, one library and one rename commit.
class ActivityRequestsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void eventFromJSON_data();
    void eventFromJSON();
    void commitDetailsFromJSON();
    void commitDetailsFromDiffEntries();
    void eventsFromTheServer();
    void eventReplies_data();
    void eventReplies();
    void commitDetailsFromTheServer();

private:
    tvtest::TestServer m_server;
    // The account of the single test user, signed in with the token the test server issued.
    Account m_ann;
    QString m_docs;
    // Head commit id of the rename; both the event listing and the commit-details request look for
    // it.
    QString m_renameCommit;
};

void ActivityRequestsTest::initTestCase()
{
    // Local time is 9 hours ahead of UTC: a time without a zone must be
    // read as local.
    qputenv("TZ", "Asia/Tokyo");
    // Without tzset the C library may go on converting with the zone it read before TZ was
    // changed, and the "no zone is local time" row would get a different timestamp.
    tzset();

    QVERIFY(m_server.start());
    m_ann = Account(
            m_server.url("/"), "ann@example.test",
            m_server.addUser("ann@example.test", {{"name", "Ann"}})["api_token"].toString());
    // The creation time 1700000000 comes back as the timestamp of the "Created library" event in
    // eventsFromTheServer.
    m_docs = m_server.addRepo({{"owner", "ann@example.test"},
                               {"name", "Docs"},
                               {"ctime", 1700000000},
                               {"tree", QJsonObject{{"files", QJsonObject{{"d/a.txt",
                                                                           "YQ=="}}}}}})["repo_id"]
                     .toString();
    // Renames the one file at ctime 1700000100, which is 100 seconds after the library's creation,
    // so it is the newest event.
    m_renameCommit
            = m_server.control("POST", "/_test/repos/" + m_docs + "/change",
                               QJsonObject{{"ops", QJsonArray{QJsonObject{{"op", "rename"},
                                                                          {"from", "d/a.txt"},
                                                                          {"to", "d/b.txt"}}}},
                                           {"ctime", 1700000100}})["head_commit_id"]
                      .toString();
    // An empty id means the change call gave no head commit, and every test that uses the rename
    // would fail.
    QVERIFY(!m_renameCommit.isEmpty());
}

void ActivityRequestsTest::eventFromJSON_data()
{
    QTest::addColumn<QByteArray>("json");
    // author|nick|anonymous|commitId|desc|opDesc|timestamp|details
    QTest::addColumn<QString>("expected");

    // clang-format off
    QTest::newRow("file created")
        << QByteArray(R"({"author_email": "a@x", "author_name": "A", "commit_id": "c1", "op_type": "create", "obj_type": "file", "name": "a.txt", "path": "/a.txt", "time": "2024-03-01T09:00:00+00:00"})")
        << "a@x|A|known|c1|a.txt|Created file|1709283600|details";
    // Empty e-mail and empty name both become "anonymous" and set the anonymous flag. Only the
    // first row has a commit_id, and only that row expects "details".
    QTest::newRow("anonymous author")
        << QByteArray(R"({"author_email": "", "author_name": "", "op_type": "delete", "obj_type": "file", "name": "a.txt"})")
        << "anonymous|anonymous|anon||a.txt|Deleted file|0|-";
    // An e-mail with no name keeps the author, sets the nick to "anonymous" and leaves the flag
    // "known". With no "name" the path is used as desc, and obj_type "dir" is worded "folder".
    QTest::newRow("e-mail without name")
        << QByteArray(R"({"author_email": "a@x", "op_type": "delete", "obj_type": "dir", "path": "/d"})")
        << "a@x|anonymous|known||/d|Deleted folder|0|-";
    // 10:00 at +01:00 is 09:00 UTC, so the result is the same 1709283600 as the first row.
    QTest::newRow("zone offset honoured")
        << QByteArray(R"({"author_email": "a@x", "time": "2024-03-01T10:00:00+01:00"})")
        << "a@x|anonymous|known||||1709283600|-";
    // The .999 seconds are dropped, not rounded up, so the timestamp stays at 1709283600.
    QTest::newRow("UTC with milliseconds")
        << QByteArray(R"({"author_email": "a@x", "time": "2024-03-01T09:00:00.999Z"})")
        << "a@x|anonymous|known||||1709283600|-";
    // With no zone, 18:00 is read as local time, which is 9 hours ahead of UTC. 18 - 9 = 09:00
    // UTC, again 1709283600.
    QTest::newRow("no zone is local time")
        << QByteArray(R"({"author_email": "a@x", "time": "2024-03-01T18:00:00"})")
        << "a@x|anonymous|known||||1709283600|-";
    // A time that cannot be parsed gives timestamp 0 and does not stop the event from being built.
    QTest::newRow("unreadable time")
        << QByteArray(R"({"author_email": "a@x", "time": "yesterday"})")
        << "a@x|anonymous|known||||0|-";
    // A file rename is described by old and new names, while the folder row below uses the full
    // old and new paths.
    QTest::newRow("file renamed")
        << QByteArray(R"({"author_email": "a@x", "op_type": "rename", "obj_type": "file", "name": "n.txt", "old_name": "o.txt", "path": "/d/n.txt", "old_path": "/d/o.txt"})")
        << "a@x|anonymous|known||o.txt => n.txt|Renamed file|0|-";
    QTest::newRow("folder renamed")
        << QByteArray(R"({"author_email": "a@x", "op_type": "rename", "obj_type": "dir", "name": "n", "old_name": "o", "path": "/d/n", "old_path": "/d/o"})")
        << "a@x|anonymous|known||/d/o => /d/n|Renamed folder|0|-";
    // A library rename takes its text from old_repo_name and repo_name.
    QTest::newRow("library renamed")
        << QByteArray(R"({"author_email": "a@x", "op_type": "rename", "obj_type": "repo", "repo_name": "New", "old_repo_name": "Old"})")
        << "a@x|anonymous|known||Old => New|Renamed library|0|-";
    // With "days" given as a string, the text names the day count. The next row shows that a JSON
    // number for days gives the "all items" wording instead.
    QTest::newRow("trash, days as text")
        << QByteArray(R"({"author_email": "a@x", "op_type": "clean_up_trash", "obj_type": "repo", "repo_name": "L", "days": "30"})")
        << "a@x|anonymous|known||L|Removed items older than days 30 from trash|0|-";
    QTest::newRow("trash, days as a number")
        << QByteArray(R"({"author_email": "a@x", "op_type": "clean_up_trash", "obj_type": "repo", "repo_name": "L", "days": 30})")
        << "a@x|anonymous|known||L|Removed all items from trash|0|-";
    // clang-format on
}

void ActivityRequestsTest::eventFromJSON()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, expected);
    // The JsonRef is kept alive while fromJSON reads from value.get().
    const JsonRef value = load(json);
    const LumvEvent event = LumvEvent::fromJSON(value.get());
    QCOMPARE(summary(event), expected);
    // Every row expects isV2 to be set on the event that fromJSON builds.
    QVERIFY(event.isV2);
}

void ActivityRequestsTest::commitDetailsFromJSON()
{
    // The non-string 5 becomes an empty entry, giving "a,,b". renamed_files is read in pairs, so
    // the odd "z" pairs with an empty target. deleted_dirs is missing and is checked as empty.
    const JsonRef value = load(R"({"added_files": ["a", 5, "b"], "deleted_files": ["c"],
        "modified_files": [], "added_dirs": ["d"], "renamed_files": ["x", "y", "z"]})");
    const CommitDetails details = CommitDetails::fromJSON(value.get());
    QCOMPARE(joined(details.addedFiles), QString("a,,b"));
    QCOMPARE(joined(details.deletedFiles), QString("c"));
    QCOMPARE(joined(details.modifiedFiles), QString());
    QCOMPARE(joined(details.addedDirs), QString("d"));
    QCOMPARE(joined(details.deletedDirs), QString());
    QCOMPARE(joined(details.renamedFiles), QString("x>y,z>"));
}

void ActivityRequestsTest::commitDetailsFromDiffEntries()
{
    // Each row holds a status, a name and a new name. Only "mov" rows give a new name. The
    // "unknown" row's "g" is expected in no list at all.
    const char *entries[][3]
            = {{"add", "a", nullptr},     {"del", "b", nullptr},    {"mov", "c", "c2"},
               {"mod", "d", nullptr},     {"newdir", "e", nullptr}, {"deldir", "f", nullptr},
               {"unknown", "g", nullptr}, {"mov", "h", "dir/h"}};
    GList *list = nullptr;
    for (const auto &entry : entries) {
        LumivarDiffEntry *object = lumivar_diff_entry_new();
        lumivar_diff_entry_set_status(object, entry[0]);
        lumivar_diff_entry_set_name(object, entry[1]);
        lumivar_diff_entry_set_new_name(object, entry[2]);
        // Appending keeps the input order, which renamedFiles reflects as "c>c2" before "h>dir/h".
        list = g_list_append(list, object);
    }
    const CommitDetails details = CommitDetails::fromDiffEntries(list);
    g_list_free_full(list, g_object_unref);

    QCOMPARE(joined(details.addedFiles), QString("a"));
    QCOMPARE(joined(details.deletedFiles), QString("b"));
    QCOMPARE(joined(details.modifiedFiles), QString("d"));
    QCOMPARE(joined(details.addedDirs), QString("e"));
    QCOMPARE(joined(details.deletedDirs), QString("f"));
    QCOMPARE(joined(details.renamedFiles), QString("c>c2,h>dir/h"));
}

void ActivityRequestsTest::eventsFromTheServer()
{
    // Asks for page 1 with 25 per page and avatar size 36; the query checks below expect exactly
    // these values.
    auto *request = new GetEventsRequestV2(m_ann, 1, 25, 36);
    RequestOutcome outcome = sendAndWait(request, &GetEventsRequestV2::success);
    delete request;
    QVERIFY(outcome.ok);
    std::vector<LumvEvent> events = outcome.arguments[0].value<std::vector<LumvEvent>>();
    QCOMPARE(int(events.size()), 2);
    // Newest first: the rename, then the library's creation.
    QCOMPARE(summary(events[0]), "ann@example.test|Ann|known|" + m_renameCommit
                                         + "|a.txt => b.txt|Renamed file|1700000100|details");
    QCOMPARE(events[0].repoId, m_docs);
    QCOMPARE(events[0].repoName, QString("Docs"));
    QCOMPARE(events[1].desc, QString("Docs"));
    QCOMPARE(events[1].opDesc, QString("Created library"));
    QCOMPARE(events[1].timestamp, qint64(1700000000));

    // Reads the query string of the newest logged request to the activities endpoint.
    const QUrlQuery query(m_server.requests("activities").last()["query"].toString());
    QCOMPARE(query.queryItemValue("page"), QString("1"));
    QCOMPARE(query.queryItemValue("per_page"), QString("25"));
    QCOMPARE(query.queryItemValue("avatar_size"), QString("36"));

    // Pages of one event: the second is the older one.
    request = new GetEventsRequestV2(m_ann, 2, 1, 36);
    outcome = sendAndWait(request, &GetEventsRequestV2::success);
    delete request;
    events = outcome.arguments[0].value<std::vector<LumvEvent>>();
    QCOMPARE(int(events.size()), 1);
    QCOMPARE(events[0].opDesc, QString("Created library"));
}

void ActivityRequestsTest::eventReplies_data()
{
    QTest::addColumn<QString>("body");
    QTest::addColumn<int>("events"); // -1: failed with 500

    // Replies that are valid JSON but have no "events" list all succeed with zero events. Only a
    // body that is not JSON at all fails, and it is reported as HTTP 500.
    QTest::newRow("empty object") << "{}" << 0;
    QTest::newRow("events not a list") << "{\"events\": {\"a\": 1}}" << 0;
    QTest::newRow("a list, not an object") << "[{\"op_type\": \"create\"}]" << 0;
    QTest::newRow("not JSON") << "{\"events\": [" << -1;
}

void ActivityRequestsTest::eventReplies()
{
    QFETCH(QString, body);
    QFETCH(int, events);
    // Forces the next activities reply to be a 200 with this body, whatever the server would
    // normally answer.
    m_server.addFault({{"path", "activities"}, {"status", 200}, {"body", body}});
    auto *request = new GetEventsRequestV2(m_ann, 1, 25, 36);
    const RequestOutcome outcome = sendAndWait(request, &GetEventsRequestV2::success);
    delete request;
    // Exactly one signal is emitted, whether the request succeeds or fails.
    QCOMPARE(outcome.signalCount, 1);
    if (events < 0) {
        QCOMPARE(outcome.error.httpErrorCode(), 500);
        return;
    }
    QVERIFY(outcome.ok);
    QCOMPARE(int(outcome.arguments[0].value<std::vector<LumvEvent>>().size()), events);
}

void ActivityRequestsTest::commitDetailsFromTheServer()
{
    auto *request = new GetCommitDetailsRequest(m_ann, m_docs, m_renameCommit);
    RequestOutcome outcome = sendAndWait(request, &GetCommitDetailsRequest::success);
    delete request;
    QVERIFY(outcome.ok);
    const CommitDetails details = outcome.arguments[0].value<CommitDetails>();
    // The server's change list gives the full old and new paths of the rename, and nothing is
    // listed as added.
    QCOMPARE(joined(details.renamedFiles), QString("d/a.txt>d/b.txt"));
    QVERIFY(details.addedFiles.empty());
    QCOMPARE(QUrlQuery(m_server.requests("repo_history_changes").last()["query"].toString())
                     .queryItemValue("commit_id"),
             m_renameCommit);

    // A 200 reply whose body is not JSON is still reported as an HTTP 500 error.
    m_server.addFault({{"path", "repo_history_changes"}, {"status", 200}, {"body", "<html>"}});
    request = new GetCommitDetailsRequest(m_ann, m_docs, m_renameCommit);
    outcome = sendAndWait(request, &GetCommitDetailsRequest::success);
    delete request;
    QCOMPARE(outcome.error.httpErrorCode(), 500);
}

QTEST_GUILESS_MAIN(ActivityRequestsTest)
#include "test_activity_requests.moc"
