// Library creation, download information and password requests: how the
// daemon's sync information is built (version, encryption, salt, the
// server's root), and each request against the test server: what it sends,
// what it reads, which replies fail. A sub-folder library's password never
// reaches the log.
#include "repo-setup-requests.h"
#include "request-outcome.h"
#include "test-server.h"

#include <QJsonDocument>
#include <QUrlQuery>

namespace {

// Holds the text of every message passed to collectSetupMessage while it is installed;
// subfolderPasswordNeverLogged clears it before installing the handler.
QStringList g_messages;

// Drops the type and context and keeps only the text, so while this handler is installed nothing
// is printed and every log line can be searched afterwards.
void collectSetupMessage(QtMsgType, const QMessageLogContext &, const QString &message)
{
    g_messages.append(message);
}

// An invalid reply, or JSON that is not an object, yields an empty map, so value() lookups return
// empty values and the comparisons fail rather than crash.
QVariantMap mapOf(const QByteArray &json)
{
    return QJsonDocument::fromJson(json).object().toVariantMap();
}

} // namespace

// One test server is started once for all slots and keeps its users and libraries between tests;
// init clears its faults and request log before each test, so log lookups only see the current
// test's traffic.
class RepoSetupRequestsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void downloadInfo_data();
    void downloadInfo();
    void downloadFromTheServer();
    void createRepo();
    void defaultRepo();
    void defaultRepoReplies_data();
    void defaultRepoReplies();
    void password();
    void subfolderPasswordNeverLogged();
    void unshare();

private:
    // Returns the latest logged request whose path matches the pattern, or an empty object when
    // none did, so a missing request makes the following comparison fail rather than crash;
    // callers anchor the pattern with ^ and $ to match a single endpoint.
    QJsonObject lastRequest(const QString &pathPattern)
    {
        const QJsonArray seen = m_server.requests(pathPattern);
        return seen.isEmpty() ? QJsonObject() : seen.last().toObject();
    }

    tvtest::TestServer m_server;
    // Ann's account, rooted at the server's /sub/ folder.
    Account m_ann;
    // Ids of the plain library "Docs" and the encrypted library "Secret", both owned by Ann.
    QString m_docs, m_secret;
};

void RepoSetupRequestsTest::initTestCase()
{
    QVERIFY(m_server.start());
    // The new user's API token is read from addUser's reply and becomes the account's token.
    const QString token
            = m_server.addUser("ann@example.test", {{"name", "Ann"}})["api_token"].toString();
    // Served below a folder: the sync information must still name the
    // server's root.
    m_ann = Account(m_server.url("/sub/"), "ann@example.test", token);
    // This name comes back as "username" in the sync information, which downloadFromTheServer
    // checks.
    m_ann.accountInfo.name = "Ann";
    // Bob only exists to own the library that unshare shares with Ann.
    m_server.addUser("bob@example.test");
    // One file, with its content given encoded, inside the folder "d";
    // subfolderPasswordNeverLogged makes a sub-folder library from "/d".
    const QJsonObject tree{{"files", QJsonObject{{"d/a.txt", "YQ=="}}}, {"dirs", QJsonArray{"d"}}};
    m_docs = m_server.addRepo({{"owner", "ann@example.test"},
                               {"name", "Docs"},
                               {"tree", tree}})["repo_id"]
                     .toString();
    // A fixed id, the password "right" (used by password()) and encryption version 2, so the
    // download information carries magic and a random key.
    m_secret = m_server.addRepo({{"owner", "ann@example.test"},
                                 {"name", "Secret"},
                                 {"repo_id", "6a1f0c7e-5b4d-4c3b-9a2f-1e0d9c8b7a6f"},
                                 {"password", "right"},
                                 {"enc_version", 2}})["repo_id"]
                       .toString();
}

// Runs before every test, so faults added by one test never reach the next.
void RepoSetupRequestsTest::init()
{
    m_server.clearFaults();
    m_server.clearLog();
}

void RepoSetupRequestsTest::downloadInfo_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("readonly");
    QTest::addColumn<QString>("accountName");
    QTest::addColumn<bool>("encrypted");
    QTest::addColumn<int>("encVersion");
    // moreInfo is compared as an exact string, so key order and spacing matter; the expected keys
    // are in alphabetical order.
    QTest::addColumn<QString>("moreInfo");

    // Only the scheme, host and port survive into server_url; the /sub/ path and everything after
    // it are dropped.
    const QString url = "https://files.example:8443/sub/api2/repos/r/download-info/";
    // clang-format off
    QTest::newRow("plain, no enc_version")
        << QByteArray(R"({"repo_id": "r", "encrypted": false})") << url << false << "Ann" << false << 1
        << R"({"is_readonly": 0, "server_url": "https://files.example:8443/", "username": "Ann"})";
    // An explicit 0 is kept rather than replaced by the default of 1 used when enc_version is
    // absent; an encrypted value of 1 counts as true, and readonly true becomes "is_readonly": 1.
    QTest::newRow("enc_version 0 stays")
        << QByteArray(R"({"enc_version": 0, "encrypted": 1})") << url << true << "Ann" << true << 0
        << R"({"is_readonly": 1, "server_url": "https://files.example:8443/", "username": "Ann"})";
    // The salt is written as repo_salt, and the two hash fields are copied; the empty pwd_hash is
    // left out of moreInfo.
    QTest::newRow("encrypted true, salt and hash")
        << QByteArray(R"({"enc_version": 4, "encrypted": true, "salt": "s1", "pwd_hash_algo": "argon2id", "pwd_hash_params": "t=2", "pwd_hash": ""})")
        << url << false << "Ann" << true << 4
        << R"({"is_readonly": 0, "pwd_hash_algo": "argon2id", "pwd_hash_params": "t=2", "repo_salt": "s1", "server_url": "https://files.example:8443/", "username": "Ann"})";
    // Unlike an empty hash, an empty salt is kept as "repo_salt": "".
    QTest::newRow("empty salt kept")
        << QByteArray(R"({"enc_version": 3, "encrypted": true, "salt": ""})") << url << false << "Ann" << true << 3
        << R"({"is_readonly": 0, "repo_salt": "", "server_url": "https://files.example:8443/", "username": "Ann"})";
    // The string "true" does not count as encrypted; an empty account name leaves out "username";
    // and with the scheme's default port, no port is written.
    QTest::newRow("no account name, default port")
        << QByteArray(R"({"encrypted": "true"})") << "http://h.example/a/b/?x=1" << false << "" << false << 1
        << R"({"is_readonly": 0, "server_url": "http://h.example/"})";
    // clang-format on
}

// The readonly column is both the flag passed in and the value expected back in the result and in
// is_readonly.
void RepoSetupRequestsTest::downloadInfo()
{
    QFETCH(QByteArray, reply);
    QFETCH(QString, url);
    QFETCH(bool, readonly);
    QFETCH(QString, accountName);
    QFETCH(bool, encrypted);
    QFETCH(int, encVersion);
    QFETCH(QString, moreInfo);

    const RepoDownloadInfo info
            = RepoDownloadInfo::fromDict(QJsonDocument::fromJson(reply).object().toVariantMap(),
                                         QUrl(url), readonly, accountName);
    QCOMPARE(info.encrypted, encrypted);
    QCOMPARE(info.encVersion, encVersion);
    QCOMPARE(info.readonly, readonly);
    QCOMPARE(info.moreInfo, moreInfo);
}

// Three downloads: the plain library asked for read-only, the encrypted one read-write, and then a
// reply that is not JSON.
void RepoSetupRequestsTest::downloadFromTheServer()
{
    // The third argument ends up as info.readonly and as is_readonly 1 in moreInfo.
    auto *request = new DownloadRepoRequest(m_ann, m_docs, true);
    RequestOutcome outcome = sendAndWait(request, &DownloadRepoRequest::success);
    delete request;
    QVERIFY(outcome.ok);
    // success carries the RepoDownloadInfo as its first argument.
    RepoDownloadInfo info = outcome.arguments[0].value<RepoDownloadInfo>();
    QCOMPARE(info.repoId, m_docs);
    QCOMPARE(info.repoName, QString("Docs"));
    QCOMPARE(info.email, QString("ann@example.test"));
    QVERIFY(!info.token.isEmpty());
    QVERIFY(!info.encrypted);
    QCOMPARE(info.encVersion, 1);
    QVERIFY(info.readonly);
    QVariantMap more = mapOf(info.moreInfo.toUtf8());
    // Ann's account is rooted at /sub/, yet server_url is the server's root.
    QCOMPARE(more.value("server_url").toString(), m_server.url("/").toString());
    QCOMPARE(more.value("is_readonly").toInt(), 1);
    QCOMPARE(more.value("username").toString(), QString("Ann"));
    // The request itself still goes below the account's /sub/ folder.
    QVERIFY(lastRequest("download-info")["path"].toString().startsWith("/sub/api2/repos/"));

    request = new DownloadRepoRequest(m_ann, m_secret, false);
    outcome = sendAndWait(request, &DownloadRepoRequest::success);
    delete request;
    QVERIFY(outcome.ok);
    info = outcome.arguments[0].value<RepoDownloadInfo>();
    QVERIFY(info.encrypted);
    QCOMPARE(info.encVersion, 2);
    QVERIFY(!info.magic.isEmpty());
    QVERIFY(!info.randomKey.isEmpty());
    more = mapOf(info.moreInfo.toUtf8());
    // For this version-2 library, the sync information has no repo_salt.
    QVERIFY(!more.contains("repo_salt"));
    QCOMPARE(more.value("is_readonly").toInt(), 0);

    // A status of 200 with an unparsable body is reported as a failure with code 500.
    m_server.addFault({{"path", "download-info"}, {"status", 200}, {"body", "{not json"}});
    request = new DownloadRepoRequest(m_ann, m_docs, false);
    outcome = sendAndWait(request, &DownloadRepoRequest::success);
    delete request;
    QVERIFY(!outcome.ok);
    QCOMPARE(outcome.error.httpErrorCode(), 500);
}

void RepoSetupRequestsTest::createRepo()
{
    // No password: not encrypted, no "passwd".
    auto *request = new CreateRepoRequest(m_ann, "New", "desc", QString());
    RequestOutcome outcome = sendAndWait(request, &CreateRepoRequest::success);
    delete request;
    QVERIFY(outcome.ok);
    RepoDownloadInfo info = outcome.arguments[0].value<RepoDownloadInfo>();
    QCOMPARE(info.repoName, QString("New"));
    QVERIFY(!info.encrypted);
    QVERIFY(!info.readonly);
    // The anchored pattern matches only the create endpoint; form keys come back sorted, and no
    // "passwd" or encryption field is present.
    QJsonObject form = lastRequest("^/sub/api2/repos/$")["form"].toObject();
    QCOMPARE(form.keys(), QStringList({"desc", "name"}));

    // A password, also an empty one, is sent (the server refuses an empty one).
    request = new CreateRepoRequest(m_ann, "Enc", "", QString("pw"));
    outcome = sendAndWait(request, &CreateRepoRequest::success);
    delete request;
    QVERIFY(outcome.ok);
    QVERIFY(outcome.arguments[0].value<RepoDownloadInfo>().encrypted);
    // An empty QString, unlike the null QString above, is still sent as an empty "passwd". The
    // "<missing>" default below tells an absent field from an empty one.
    request = new CreateRepoRequest(m_ann, "Empty", "", QString(""));
    outcome = sendAndWait(request, &CreateRepoRequest::success);
    delete request;
    QCOMPARE(outcome.error.httpErrorCode(), 400);
    form = lastRequest("^/sub/api2/repos/$")["form"].toObject();
    QCOMPARE(form.value("passwd").toString("<missing>"), QString(""));

    // Encrypted here: the fields as given; the salt even when empty, the
    // hash fields only when not.
    request = new CreateRepoRequest(m_ann, "Client", "", 3, "6a1f0c7e-5b4d-4c3b-9a2f-000000000001",
                                    "magic", "key", QString(""), "argon2id", "", "");
    // Only the form that was sent is checked, not the reply.
    sendAndWait(request, &CreateRepoRequest::success);
    delete request;
    form = lastRequest("^/sub/api2/repos/$")["form"].toObject();
    QCOMPARE(form.keys(), QStringList({"desc", "enc_version", "magic", "name", "pwd_hash_algo",
                                       "random_key", "repo_id", "salt"}));
    // The version travels as the text "3".
    QCOMPARE(form["enc_version"].toString(), QString("3"));
    // With version 2 and these arguments, no "salt" key is sent.
    request = new CreateRepoRequest(m_ann, "Client", "", 2, "6a1f0c7e-5b4d-4c3b-9a2f-000000000002",
                                    "magic", "key", "", "", "");
    sendAndWait(request, &CreateRepoRequest::success);
    delete request;
    QVERIFY(!lastRequest("^/sub/api2/repos/$")["form"].toObject().contains("salt"));
}

// A fresh user, Carl, has no default library yet: the first query gives (false, empty id),
// creating one gives its id, and the second query gives (true, that id).
void RepoSetupRequestsTest::defaultRepo()
{
    const QString token = m_server.addUser("carl@example.test")["api_token"].toString();
    const Account carl(m_server.url("/"), "carl@example.test", token);

    auto *get = new GetDefaultRepoRequest(carl);
    RequestOutcome outcome = sendAndWait(get, &GetDefaultRepoRequest::success);
    delete get;
    QVERIFY(outcome.ok);
    QCOMPARE(outcome.arguments[0].toBool(), false);
    QCOMPARE(outcome.arguments[1].toString(), QString());

    auto *create = new CreateDefaultRepoRequest(carl);
    outcome = sendAndWait(create, &CreateDefaultRepoRequest::success);
    delete create;
    QVERIFY(outcome.ok);
    const QString id = outcome.arguments[0].toString();
    QVERIFY(!id.isEmpty());

    get = new GetDefaultRepoRequest(carl);
    outcome = sendAndWait(get, &GetDefaultRepoRequest::success);
    delete get;
    QCOMPARE(outcome.arguments[0].toBool(), true);
    QCOMPARE(outcome.arguments[1].toString(), id);
}

// The "path" column holds the HTTP method, which picks the request: GET asks for the default
// library, POST creates one.
void RepoSetupRequestsTest::defaultRepoReplies_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("outcome"); // "fail" or the success arguments

    // clang-format off
    QTest::newRow("get: no exists")         << "GET"  << QByteArray("{}")                 << "fail";
    QTest::newRow("get: exists, no id")     << "GET"  << QByteArray(R"({"exists": true})") << "fail";
    QTest::newRow("get: not there, no id")  << "GET"  << QByteArray(R"({"exists": false})") << "false|";
    QTest::newRow("get: exists as 1")       << "GET"  << QByteArray(R"({"exists": 1, "repo_id": "r"})") << "true|r";
    // Creation needs a "repo_id" in a JSON reply.
    QTest::newRow("create: no id")          << "POST" << QByteArray(R"({"exists": true})") << "fail";
    QTest::newRow("create: not JSON")       << "POST" << QByteArray("<html>")             << "fail";
    // clang-format on
}

void RepoSetupRequestsTest::defaultRepoReplies()
{
    QFETCH(QString, path);
    QFETCH(QByteArray, body);
    QFETCH(QString, outcome);
    // Every default-repo call now gets status 200 with a JSON content type and this body, so only
    // the body decides the outcome.
    m_server.addFault({{"path", "default-repo"},
                       {"status", 200},
                       {"body", QString::fromUtf8(body)},
                       {"headers", QJsonObject{{"Content-Type", "application/json"}}}});
    RequestOutcome result;
    if (path == "GET") {
        auto *request = new GetDefaultRepoRequest(m_ann);
        result = sendAndWait(request, &GetDefaultRepoRequest::success);
        delete request;
    } else {
        auto *request = new CreateDefaultRepoRequest(m_ann);
        result = sendAndWait(request, &CreateDefaultRepoRequest::success);
        delete request;
    }
    // Exactly one signal is recorded, whether the body is accepted or refused.
    QCOMPARE(result.signalCount, 1);
    if (outcome == "fail") {
        // A refused body counts as a 500 error even though the status was 200.
        QCOMPARE(result.error.httpErrorCode(), 500);
        return;
    }
    QVERIFY(result.ok);
    // Joins both success arguments as "bool|id" to match the outcome column, e.g. "true|r".
    QCOMPARE(QString(result.arguments[0].toBool() ? "true" : "false") + "|"
                     + result.arguments[1].toString(),
             outcome);
}

void RepoSetupRequestsTest::password()
{
    // A wrong password is refused with 400.
    auto *request = new SetRepoPasswordRequest(m_ann, m_secret, "wrong");
    RequestOutcome outcome = sendAndWait(request, &SetRepoPasswordRequest::success);
    delete request;
    QCOMPARE(outcome.error.httpErrorCode(), 400);
    request = new SetRepoPasswordRequest(m_ann, m_secret, "right");
    outcome = sendAndWait(request, &SetRepoPasswordRequest::success);
    delete request;
    QVERIFY(outcome.ok);
    // The pattern matches only /sub/api2/repos/<id>/, where the password is posted as the form
    // field "password".
    QCOMPARE(lastRequest("^/sub/api2/repos/[^/]+/$")["form"].toObject()["password"].toString(),
             QString("right"));
}

void RepoSetupRequestsTest::subfolderPasswordNeverLogged()
{
    const QString secret = "Sub-folder-Secret-42";
    g_messages.clear();
    // Installed around both requests so any message they log is captured; it is removed before the
    // checks so later output prints normally.
    qInstallMessageHandler(collectSetupMessage);

    // Refused by the server: the failure is logged with its URL.
    m_server.addFault({{"path", "sub_repo"}, {"status", 500}});
    // The name, the parent library, the folder inside it, and the password.
    auto *request = new CreateSubrepoRequest(m_ann, "D", m_docs, "/d", secret);
    RequestOutcome outcome = sendAndWait(request, &CreateSubrepoRequest::success);
    delete request;
    QVERIFY(!outcome.ok);
    // And made: the id comes back.
    request = new CreateSubrepoRequest(m_ann, "D", m_docs, "/d", QString());
    outcome = sendAndWait(request, &CreateSubrepoRequest::success);
    delete request;
    qInstallMessageHandler(nullptr);

    QVERIFY(outcome.ok);
    QVERIFY(!outcome.arguments[0].toString().isEmpty());
    // The refused call was logged, and none of the captured lines may contain the password.
    QVERIFY(g_messages.join('\n').contains("sub_repo"));
    for (const QString &line : g_messages)
        QVERIFY2(!line.contains(secret), qPrintable(line));
    // The server got it, and without a password the parameter is absent.
    const QJsonArray sent = m_server.requests("sub_repo");
    QCOMPARE(sent.size(), 2);
    // The password did reach the server, in the query of the first call; "p" carries the folder
    // path.
    QCOMPARE(QUrlQuery(sent[0]["query"].toString()).queryItemValue("password"), secret);
    QVERIFY(!QUrlQuery(sent[1]["query"].toString()).hasQueryItem("password"));
    QCOMPARE(QUrlQuery(sent[1]["query"].toString()).queryItemValue("p"), QString("/d"));
}

// Bob's library is shared with Ann through the server's control endpoint; Ann then removes it from
// her side.
void RepoSetupRequestsTest::unshare()
{
    const QString bobs = m_server.addRepo({{"owner", "bob@example.test"}, {"name", "B"}})["repo_id"]
                                 .toString();
    m_server.control("POST", "/_test/repos/" + bobs + "/shares",
                     QJsonObject{{"email", "ann@example.test"}});
    auto *request = new UnshareRepoRequest(m_ann, bobs, "bob@example.test");
    RequestOutcome outcome = sendAndWait(request, &UnshareRepoRequest::success);
    // repoId() returns the id the request was built with.
    QCOMPARE(request->repoId(), bobs);
    delete request;
    QVERIFY(outcome.ok);
    const QUrlQuery query(lastRequest("beshared-repos")["query"].toString());
    // The query names a personal share and its owner as "from".
    QCOMPARE(query.queryItemValue("share_type"), QString("personal"));
    QCOMPARE(query.queryItemValue("from"), QString("bob@example.test"));

    // Gone: a second try is refused.
    request = new UnshareRepoRequest(m_ann, bobs, "bob@example.test");
    outcome = sendAndWait(request, &UnshareRepoRequest::success);
    delete request;
    QCOMPARE(outcome.error.httpErrorCode(), 404);
}

QTEST_GUILESS_MAIN(RepoSetupRequestsTest)
#include "test_repo_setup_requests.moc"
