// Server libraries: how one library object is read (flags, permission,
// owner and group fields, numbers of the wrong type), and the list and
// single-library requests against the test server, whose list must be an
// array.
#include "request-outcome.h"
#include "server-repo-requests.h"
#include "test-server.h"

#include <QJsonDocument>

namespace {

// The text is loaded with JSON_DECODE_ANY so that a top-level array such as "[1]" also loads and
// fromJSON receives input that is not an object. The JSON value is released once fromJSON has
// returned.
ServerRepo parse(const QByteArray &text)
{
    json_error_t error;
    json_t *value = json_loads(text.constData(), JSON_DECODE_ANY, &error);
    const ServerRepo repo = ServerRepo::fromJSON(value);
    json_decref(value);
    return repo;
}

// The fields a row checks, on one line.
QString repoSummary(const ServerRepo &r)
{
    // The fields are joined in the order of the column comment in fromJSON_data. For example, the
    // "own library" row gives "i|enc|rw|virtual|repo|o@x|O||0|5|9": its groupid of 7 shows as 0
    // and its group name is empty because the type is "repo".
    return QStringList{r.id,
                       r.encrypted ? "enc" : "plain",
                       r.readonly ? "ro" : "rw",
                       r.isVirtual ? "virtual" : "real",
                       r.type,
                       r.owner,
                       r.ownerName,
                       r.groupName,
                       QString::number(r.groupId),
                       QString::number(r.mtime),
                       QString::number(r.size)}
            .join('|');
}

} // namespace

// One test server runs for the whole case. The users, libraries, shares and group made in
// initTestCase are read by both listFromTheServer and oneLibrary.
class ServerRepoRequestsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void fromJSON_data();
    void fromJSON();
    void listFromTheServer();
    void listMustBeAnArray_data();
    void listMustBeAnArray();
    void oneLibrary();

private:
    // Ann's account is signed in with the api_token that the server returned for her.
    tvtest::TestServer m_server;
    Account m_ann;
    // These hold the ids of four libraries, each reaching Ann another way: her own, her own
    // encrypted one, one Bob shares with her read-only, and one Bob shares read-write with a group
    // she belongs to.
    QString m_docs, m_secret, m_shared, m_grouped;
};

// Users are added before the libraries that name them as owner, and the group exists before the
// library is shared with it by its id.
void ServerRepoRequestsTest::initTestCase()
{
    QVERIFY(m_server.start());
    m_ann = Account(
            m_server.url("/"), "ann@example.test",
            m_server.addUser("ann@example.test", {{"name", "Ann"}})["api_token"].toString());
    m_server.addUser("bob@example.test", {{"name", "Bob"}});
    m_docs = m_server.addRepo({{"owner", "ann@example.test"}, {"name", "Docs"}})["repo_id"]
                     .toString();
    // The fixed repo_id, password and enc_version make this library encrypted, which
    // listFromTheServer checks.
    m_secret = m_server.addRepo({{"owner", "ann@example.test"},
                                 {"name", "Secret"},
                                 {"repo_id", "0b9c4f1e-2d3a-4b5c-8d7e-6f5a4b3c2d1e"},
                                 {"password", "pw"},
                                 {"enc_version", 2}})["repo_id"]
                       .toString();
    m_shared = m_server.addRepo({{"owner", "bob@example.test"}, {"name", "Shared"}})["repo_id"]
                       .toString();
    m_grouped = m_server.addRepo({{"owner", "bob@example.test"}, {"name", "Team lib"}})["repo_id"]
                        .toString();
    // Sharing with permission "r" is what makes Ann's copy read-only in the list.
    m_server.control("POST", "/_test/repos/" + m_shared + "/shares",
                     QJsonObject{{"email", "ann@example.test"}, {"permission", "r"}});
    // The group id comes from the server's reply and is needed for the group share below.
    const int group
            = m_server.control("POST", "/_test/groups",
                               QJsonObject{{"name", "Team"},
                                           {"creator", "bob@example.test"},
                                           {"members", QJsonArray{"ann@example.test"}}})["id"]
                      .toInt();
    m_server.control("POST", "/_test/repos/" + m_grouped + "/shares",
                     QJsonObject{{"group_id", group}, {"permission", "rw"}});
}

// Without this, the faults added by listMustBeAnArray and oneLibrary would also answer requests in
// later tests.
void ServerRepoRequestsTest::cleanup()
{
    m_server.clearFaults();
}

void ServerRepoRequestsTest::fromJSON_data()
{
    QTest::addColumn<QByteArray>("json");
    // id|encrypted|readonly|virtual|type|owner|ownerName|groupName|groupId|mtime|size
    QTest::addColumn<QString>("expected");

    // clang-format off
    QTest::newRow("own library")
        << QByteArray(R"({"id": "i", "name": "N", "type": "repo", "owner": "o@x", "owner_name": "O", "permission": "rw", "encrypted": true, "virtual": true, "mtime": 5, "size": 9, "groupid": 7})")
        << "i|enc|rw|virtual|repo|o@x|O||0|5|9";
    // A flag is set only by JSON true, so the number 1 and the text "true" leave encrypted and
    // virtual false.
    QTest::newRow("flags only from true")
        << QByteArray(R"({"id": "i", "encrypted": 1, "virtual": "true"})")
        << "i|plain|rw|real|||||0|0|0";
    // Only the lowercase "r" makes a library read-only.
    QTest::newRow("read-only")
        << QByteArray(R"({"id": "i", "permission": "r"})") << "i|plain|ro|real|||||0|0|0";
    QTest::newRow("capital R is writable")
        << QByteArray(R"({"id": "i", "permission": "R"})") << "i|plain|rw|real|||||0|0|0";
    // For a "grepo", the owner field is taken as the group name and groupid is kept. Owner and
    // owner name come from share_from and share_from_name, so "x" is dropped.
    QTest::newRow("group library")
        << QByteArray(R"({"id": "g", "type": "grepo", "owner": "Team", "owner_name": "x", "groupid": 12, "share_from": "s@x", "share_from_name": "S"})")
        << "g|plain|rw|real|grepo|s@x|S|Team|12|0|0";
    // Without share_from, the owner and owner name of a group library stay empty, and groupid 0 is
    // kept as 0.
    QTest::newRow("group shared with all")
        << QByteArray(R"({"id": "g", "type": "grepo", "owner": "Everyone", "groupid": 0})")
        << "g|plain|rw|real|grepo|||Everyone|0|0|0";
    // For an "srepo", groupid 3 is reset to 0 and no group name is read, while owner and
    // owner_name are kept.
    QTest::newRow("user share keeps no group")
        << QByteArray(R"({"id": "s", "type": "srepo", "owner": "b@x", "owner_name": "B", "groupid": 3})")
        << "s|plain|rw|real|srepo|b@x|B||0|0|0";
    // A real number for mtime and a text for size are both read as 0.
    QTest::newRow("real mtime")
        << QByteArray(R"({"id": "i", "mtime": 1.5e9, "size": "12"})") << "i|plain|rw|real|||||0|0|0";
    // Texts given as a number, a boolean or null are read as empty strings.
    QTest::newRow("texts of other types")
        << QByteArray(R"({"id": 5, "type": true, "owner": null})") << "|plain|rw|real|||||0|0|0";
    // A top-level array leaves every field at its default.
    QTest::newRow("not an object") << QByteArray("[1]") << "|plain|rw|real|||||0|0|0";
    // clang-format on
}

// Every row is also checked as not a sub-folder library, since the parsed object has no parent
// library.
void ServerRepoRequestsTest::fromJSON()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, expected);
    const ServerRepo repo = parse(json);
    QCOMPARE(repoSummary(repo), expected);
    // Never a sub-folder library straight from the server.
    QVERIFY(!repo.isSubfolder());
}

// One success or failure signal is expected. The ids are put in a QMap, whose keys come out
// sorted, so they are compared against the sorted list of the four expected ids.
void ServerRepoRequestsTest::listFromTheServer()
{
    auto *request = new ListReposRequest(m_ann);
    const RequestOutcome outcome = sendAndWait(request, &ListReposRequest::success);
    delete request;
    QCOMPARE(outcome.signalCount, 1);
    QVERIFY(outcome.ok);
    QMap<QString, ServerRepo> byId;
    for (const ServerRepo &repo : outcome.arguments[0].value<std::vector<ServerRepo>>())
        byId.insert(repo.id, repo);
    QStringList expectedIds{m_docs, m_secret, m_shared, m_grouped};
    expectedIds.sort();
    QCOMPARE(QStringList(byId.keys()), expectedIds);

    // The mtime and size of the own library are read back from the parsed repo, since the server
    // picks them. The group name stays empty and the group id stays 0.
    QCOMPARE(repoSummary(byId[m_docs]), m_docs + "|plain|rw|real|repo|ann@example.test|Ann||0|"
                                                + QString::number(byId[m_docs].mtime) + "|"
                                                + QString::number(byId[m_docs].size));
    QVERIFY(byId[m_docs].mtime > 0);
    QCOMPARE(byId[m_docs].name, QString("Docs"));
    QVERIFY(byId[m_secret].encrypted);
    QCOMPARE(byId[m_shared].type, QString("srepo"));
    QVERIFY(byId[m_shared].readonly);
    QCOMPARE(byId[m_shared].owner, QString("bob@example.test"));
    QCOMPARE(byId[m_grouped].type, QString("grepo"));
    QCOMPARE(byId[m_grouped].groupName, QString("Team"));
    QVERIFY(byId[m_grouped].groupId != 0);
    // For the group library, the owner and owner name are Bob's as the sharer, not the group's.
    QCOMPARE(byId[m_grouped].owner, QString("bob@example.test"));
    QCOMPARE(byId[m_grouped].ownerName, QString("Bob"));
    // The group share was made with "rw", so it is writable.
    QVERIFY(!byId[m_grouped].readonly);
}

void ServerRepoRequestsTest::listMustBeAnArray_data()
{
    QTest::addColumn<QJsonValue>("body");
    // A value of -1 means the request must fail; any other value is how many repos the success
    // signal carries.
    QTest::addColumn<int>("records"); // -1: the request fails with 500

    QTest::newRow("empty array") << QJsonValue(QJsonArray()) << 0;
    QTest::newRow("array of numbers") << QJsonValue(QJsonArray{1, 2}) << 2;
    QTest::newRow("empty object") << QJsonValue(QJsonObject()) << -1;
    QTest::newRow("number") << QJsonValue(3) << -1;
    QTest::newRow("not JSON") << QJsonValue("[{\"id\": ") << -1;
}

void ServerRepoRequestsTest::listMustBeAnArray()
{
    QFETCH(QJsonValue, body);
    QFETCH(int, records);
    // The server answers 200 with the given body. A body that is not an array still makes the
    // request fail as HTTP 500.
    m_server.addFault({{"path", "^/api2/repos/$"}, {"status", 200}, {"body", body}});
    auto *request = new ListReposRequest(m_ann);
    const RequestOutcome outcome = sendAndWait(request, &ListReposRequest::success);
    delete request;
    QCOMPARE(outcome.signalCount, 1);
    if (records < 0) {
        QVERIFY(!outcome.ok);
        QCOMPARE(outcome.error.type(), ApiError::Http);
        QCOMPARE(outcome.error.httpErrorCode(), 500);
        return;
    }
    QVERIFY(outcome.ok);
    const auto repos = outcome.arguments[0].value<std::vector<ServerRepo>>();
    QCOMPARE(int(repos.size()), records);
    // Elements that are not objects still yield one repo each, and every such repo is invalid.
    for (const ServerRepo &repo : repos)
        QVERIFY(!repo.isValid());
}

void ServerRepoRequestsTest::oneLibrary()
{
    auto *request = new GetRepoRequest(m_ann, m_grouped);
    const RequestOutcome outcome = sendAndWait(request, &GetRepoRequest::success);
    // The requested id is read back before the request is deleted.
    QCOMPARE(request->repoId(), m_grouped);
    delete request;
    QVERIFY(outcome.ok);
    const ServerRepo repo = outcome.arguments[0].value<ServerRepo>();
    QCOMPARE(repo.id, m_grouped);
    QCOMPARE(repo.name, QString("Team lib"));

    // Read leniently: an answer without an id still succeeds; a library the
    // account cannot see fails as the server said.
    m_server.addFault({{"path", "^/api2/repos/[^/]+/$"}, {"status", 200}, {"body", QJsonArray()}});
    // The fault matches any single-library path and answers 200 with an empty array.
    request = new GetRepoRequest(m_ann, m_docs);
    RequestOutcome lenient = sendAndWait(request, &GetRepoRequest::success);
    delete request;
    QVERIFY(lenient.ok);
    QVERIFY(!lenient.arguments[0].value<ServerRepo>().isValid());

    // This is a library of Bob's that is never shared with Ann, so asking for it must fail with
    // 403.
    const QString others = m_server.addRepo({{"owner", "bob@example.test"}})["repo_id"].toString();
    request = new GetRepoRequest(m_ann, others);
    const RequestOutcome refused = sendAndWait(request, &GetRepoRequest::success);
    delete request;
    QVERIFY(!refused.ok);
    QCOMPARE(refused.error.httpErrorCode(), 403);
}

// These tests make requests but show no widgets, so no GUI application is needed.
QTEST_GUILESS_MAIN(ServerRepoRequestsTest)
#include "test_server_repo_requests.moc"
