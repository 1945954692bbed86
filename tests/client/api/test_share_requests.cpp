// Sharing a folder with users and groups against the test server: what
// adding, changing and removing a share sends (method, query, form), the
// shares read back, and the user and group lookups with items they cannot
// use.
#include "request-outcome.h"
#include "share-requests.h"
#include "test-server.h"

#include <QJsonArray>
#include <QUrlQuery>

namespace {

// A logged request as "METHOD query | form", the query and form decoded and
// sorted, e.g. "PUT p=/d | permission=r&share_type=user&username=b@x".
QString described(const QJsonObject &entry)
{
    // Splitting with SkipEmptyParts turns an absent query into an empty list rather than one empty
    // item. Sorting makes the order independent of how the request built its URL, so
    // "group_id=..&p=..&share_type=group" compares stably.
    QStringList query = entry["query"].toString().split('&', Qt::SkipEmptyParts);
    query.sort();
    QStringList form;
    // QJsonObject iterates its keys in sorted order, so the form part needs no sort of its own.
    // Each value is read as a string, so a non-string form value would show as empty.
    const QJsonObject fields = entry["form"].toObject();
    for (auto it = fields.begin(); it != fields.end(); ++it)
        form.append(it.key() + "=" + it.value().toString());
    // With no form fields the text still ends in " | ", which is how the DELETE expectations in
    // shareLifecycle spell an empty form.
    QString text = entry["method"].toString() + " " + query.join('&') + " | " + form.join('&');
    // The marker shows a body that arrived but was not read as form fields, so such a request
    // cannot pass for one with an empty form.
    if (entry["body_size"].toInt() != 0 && form.isEmpty())
        text += "<body>";
    return text;
}

} // namespace

class ShareRequestsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void shareLifecycle();
    void refusedShare();
    void shareItemsParsing();
    void groups();
    void userSearch();
    void notJsonFails();

private:
    // Sends one share change and returns how it went out.
    QString change(const LumivarUser &user, int groupId, SharePermission permission, ShareType type,
                   ShareOperation operation, int expectedStatus = 200);
    // The folder's shares: "user bob@x r", "group 3 team rw"...
    QStringList shares();

    // Started once in initTestCase; cleanup clears its canned replies and request log after every
    // test function.
    tvtest::TestServer m_server;
    // Ann's account. She owns the repository and created the group, so every share change is made
    // as the owner.
    Account m_account;
    QString m_repoId;
    // Filled from the server's answer when the group is created; zero means creation failed, and
    // initTestCase stops there.
    int m_groupId = 0;
    // Only the e-mail is set, and it is what a user share sends as username, as the expected forms
    // in shareLifecycle show.
    LumivarUser m_bob;
};

// Runs once before all tests. Bob gets a name so shares() can show "(Bob Berg)". Carl gets a
// contact address containing "bob" so userSearch can find him by it. The folder name "d x" holds a
// space, so every expected query and form carries it.
void ShareRequestsTest::initTestCase()
{
    QVERIFY(m_server.start());
    const QString token = m_server.addUser("ann@example.test")["api_token"].toString();
    m_server.addUser("bob@example.test", {{"name", "Bob Berg"}});
    m_server.addUser("carl@example.test", {{"contact_email", "bobby@mail.test"}});
    m_account = Account(m_server.url("/"), "ann@example.test", token);
    m_repoId = m_server.addRepo({{"owner", "ann@example.test"},
                                 {"tree", QJsonObject{{"dirs", QJsonArray{"d x"}}}}})["repo_id"]
                       .toString();
    m_groupId = m_server.control("POST", "/_test/groups",
                                 QJsonObject{{"name", "team"},
                                             {"creator", "ann@example.test"},
                                             {"members", QJsonArray{"bob@example.test"}}})
                        .toObject()["id"]
                        .toInt();
    // Both checks come after setup, so a failed repository or group creation aborts the whole test
    // case instead of every test failing later on empty ids.
    QVERIFY(!m_repoId.isEmpty());
    QVERIFY(m_groupId != 0);
    m_bob.email = "bob@example.test";
}

// Runs after each test function. A canned reply left unused by one test cannot answer a request of
// the next, and request lookups start from an empty log.
void ShareRequestsTest::cleanup()
{
    m_server.clearFaults();
    m_server.clearLog();
}

QString ShareRequestsTest::change(const LumivarUser &user, int groupId, SharePermission permission,
                                  ShareType type, ShareOperation operation, int expectedStatus)
{
    // Clearing here as well keeps the log to this one request, so the size check below can demand
    // exactly one.
    m_server.clearLog();
    PrivateShareRequest request(m_account, m_repoId, "/d x", user, groupId, permission, type,
                                operation);
    const RequestOutcome outcome = sendAndWait(&request, &PrivateShareRequest::success);
    // Each early return gives a text that cannot equal any expected description, so the caller's
    // QCOMPARE fails with a message saying what went wrong.
    if (outcome.signalCount != 1)
        return "no single answer";
    // For 200 any success will do; for other statuses only that HTTP code passes, e.g. 404 for the
    // second removal. In both cases the request that was sent is still described and compared.
    if (expectedStatus == 200 ? !outcome.ok : outcome.error.httpErrorCode() != expectedStatus)
        return "unexpected outcome " + QString::number(outcome.error.httpErrorCode());
    const QJsonArray sent = m_server.requests("/dir/shared_items/$");
    return sent.size() == 1 ? described(sent[0].toObject()) : "no single request";
}

QStringList ShareRequestsTest::shares()
{
    // Reads the shares back through the client's own request, so each lifecycle step is checked
    // both by what was sent and by what the server then stored.
    GetPrivateShareItemsRequest request(m_account, m_repoId, "/d x");
    const RequestOutcome outcome = sendAndWait(&request, &GetPrivateShareItemsRequest::success);
    if (!outcome.ok)
        return {"failed"};
    QStringList list;
    // Argument 0 holds the group shares and argument 1 the user shares, so groups always come
    // first in the list, whatever order the server kept them in.
    for (const GroupShareInfo &share : outcome.arguments[0].value<QList<GroupShareInfo>>()) {
        // The two-argument arg fills %2 and %3 together. Only ReadOnly prints "r"; every other
        // permission prints "rw".
        list.append(QStringLiteral("group %1 %2 %3")
                            .arg(share.group.id)
                            .arg(share.group.name, share.permission == ReadOnly ? "r" : "rw"));
    }
    for (const UserShareInfo &share : outcome.arguments[1].value<QList<UserShareInfo>>()) {
        list.append(QStringLiteral("user %1 (%2) %3")
                            .arg(share.user.email, share.user.name,
                                 share.permission == ReadOnly ? "r" : "rw"));
    }
    return list;
}

void ShareRequestsTest::shareLifecycle()
{
    // m_groupId as text, spliced into the expected group_id values and share lines.
    const QString group = QString::number(m_groupId);
    // Adding: everything but the folder in the form.
    QCOMPARE(change(m_bob, 7, ReadOnly, ShareToUser, AddShare),
             "PUT p=/d x | permission=r&share_type=user&username=bob@example.test");
    // The user share above was given group id 7 and sent no group_id. Here the group share is
    // given Bob and sends no username, so only the field matching the share type goes out.
    QCOMPARE(change(m_bob, m_groupId, ReadWrite, ShareToGroup, AddShare),
             "PUT p=/d x | group_id=" + group + "&permission=rw&share_type=group");
    // Groups come first because shares() lists them first; the group is rw and Bob r, as just
    // added.
    QCOMPARE(shares(),
             QStringList({"group " + group + " team rw", "user bob@example.test (Bob Berg) r"}));

    // Changing: the share in the query, the permission in the form.
    QCOMPARE(change(LumivarUser(), m_groupId, ReadOnly, ShareToGroup, UpdateShare),
             "POST group_id=" + group + "&p=/d x&share_type=group | permission=r");
    // The -5 group id does not appear for a user share. Both permissions are now swapped, which
    // the read-back below confirms.
    QCOMPARE(change(m_bob, -5, ReadWrite, ShareToUser, UpdateShare),
             "POST p=/d x&share_type=user&username=bob@example.test | permission=rw");
    QCOMPARE(shares(),
             QStringList({"group " + group + " team r", "user bob@example.test (Bob Berg) rw"}));

    // Removing: everything in the query, no body.
    QCOMPARE(change(m_bob, 0, ReadOnly, ShareToUser, RemoveShare),
             "DELETE p=/d x&share_type=user&username=bob@example.test | ");
    // An empty user is enough for a group removal, since the group is named by group_id in the
    // query alone.
    QCOMPARE(change(LumivarUser(), m_groupId, ReadWrite, ShareToGroup, RemoveShare),
             "DELETE group_id=" + group + "&p=/d x&share_type=group | ");
    // After both removals the folder has no shares left, so shares() yields an empty list rather
    // than "failed".
    QCOMPARE(shares(), QStringList());

    // Removing again: no such share.
    QCOMPARE(change(m_bob, 0, ReadOnly, ShareToUser, RemoveShare, 404),
             "DELETE p=/d x&share_type=user&username=bob@example.test | ");
}

// The address belongs to no user on the server and 12345 to no group, so both adds are refused
// with 400. Before sending, the accessors show which of user and group id a request keeps for its
// share type.
void ShareRequestsTest::refusedShare()
{
    LumivarUser stranger;
    stranger.email = "nobody@example.test";
    stranger.name = "No Body";
    PrivateShareRequest request(m_account, m_repoId, "/d x", stranger, 9, ReadWrite, ShareToUser,
                                AddShare);
    // What the dialog reads back when the answer comes.
    QCOMPARE(request.groupId(), -1);
    // For a user share the full user is kept, name included, while the given group id 9 reads back
    // as -1.
    QCOMPARE(request.shareUser().email, stranger.email);
    QCOMPARE(request.shareUser().name, stranger.name);
    // Only the error code of the outcome matters here: 400 is the server's answer for an unknown
    // user.
    QCOMPARE(sendAndWait(&request, &PrivateShareRequest::success).error.httpErrorCode(), 400);

    PrivateShareRequest group(m_account, m_repoId, "/d x", m_bob, 12345, ReadOnly, ShareToGroup,
                              AddShare);
    // The mirror case: a group share keeps the id and drops the user, so the e-mail reads back
    // empty even though Bob was passed.
    QCOMPARE(group.groupId(), 12345);
    QVERIFY(group.shareUser().email.isEmpty());
    QCOMPARE(group.permission(), ReadOnly);
    QCOMPARE(sendAndWait(&group, &PrivateShareRequest::success).error.httpErrorCode(), 400);
}

// The canned reply replaces the server's list for one call, to test how each kind of item is read.
void ShareRequestsTest::shareItemsParsing()
{
    // Items without share_type, with share_type "link", or that are not objects are skipped. Both
    // group items come out as id 0 with an empty name: the one without group_info, and the one
    // with its id as text and its name as a number. Only exactly "r" is read-only, so "R" and a
    // missing permission give rw. In user_info, name fills the e-mail and nickname the name; a
    // user_info that is not an object leaves both empty.
    const QJsonArray items{
            QJsonObject{{"share_type", "group"}, {"permission", "r"}},
            QJsonObject{{"share_type", "link"}, {"permission", "r"}},
            QJsonObject{{"share_type", "user"},
                        {"permission", "R"},
                        {"user_info", QJsonObject{{"name", "x@y"}, {"nickname", "X"}}}},
            QJsonObject{{"share_type", "user"}, {"user_info", "not an object"}},
            QJsonObject{{"permission", "r"}},
            "not an object",
            QJsonObject{{"share_type", "group"},
                        {"permission", "rw"},
                        {"group_info", QJsonObject{{"id", "5"}, {"name", 5}}}},
    };
    // The path pattern matches the read-back request made by shares().
    m_server.addFault({{"path", "shared_items/$"}, {"status", 200}, {"body", items}});
    QCOMPARE(shares(),
             QStringList({"group 0  r", "group 0  rw", "user x@y (X) rw", "user  () rw"}));

    // An object instead of a list still counts as success, read as no shares, so shares() returns
    // an empty list and not "failed".
    m_server.addFault({{"path", "shared_items/$"}, {"status", 200}, {"body", QJsonObject()}});
    QCOMPARE(shares(), QStringList());
}

void ShareRequestsTest::groups()
{
    // Ann sees the one group created in initTestCase, with her as owner, taken from the creator.
    FetchGroupsRequest request(m_account);
    RequestOutcome outcome = sendAndWait(&request, &FetchGroupsRequest::success);
    QVERIFY(outcome.ok);
    QList<LumivarGroup> list = outcome.arguments[0].value<QList<LumivarGroup>>();
    QCOMPARE(list.size(), 1);
    QCOMPARE(list[0].id, m_groupId);
    QCOMPARE(list[0].name, QString("team"));
    QCOMPARE(list[0].owner, QString("ann@example.test"));
    // The group list is requested with with_msg=false in its query.
    QCOMPARE(m_server.requests("^/api2/groups/$")[0].toObject()["query"].toString(),
             QString("with_msg=false"));

    // Only ids 7 and 8 survive. A zero id, a missing or non-string name, an id given as text, and
    // an item that is not an object are dropped. A missing creator just leaves the owner empty.
    const QJsonArray items{
            QJsonObject{{"id", 0}, {"name", "zero id"}},
            QJsonObject{{"id", 4}, {"name", 4}},
            QJsonObject{{"id", 5}},
            QJsonObject{{"id", "6"}, {"name", "id as text"}},
            QJsonObject{{"id", 7}, {"name", "no creator"}},
            QJsonObject{{"id", 8}, {"name", "g8"}, {"creator", "c@x"}},
            "not an object",
    };
    // Anchored on the full groups path, so only the next fetch gets this list.
    m_server.addFault({{"path", "^/api2/groups/$"}, {"status", 200}, {"body", items}});
    FetchGroupsRequest faked(m_account);
    outcome = sendAndWait(&faked, &FetchGroupsRequest::success);
    list = outcome.arguments[0].value<QList<LumivarGroup>>();
    QCOMPARE(list.size(), 2);
    QCOMPARE(list[0].id, 7);
    QVERIFY(list[0].owner.isEmpty());
    QCOMPARE(list[1].name, QString("g8"));
    QCOMPARE(list[1].owner, QString("c@x"));
}

void ShareRequestsTest::userSearch()
{
    // pattern() hands back the search text as given.
    SearchUsersRequest request(m_account, "bob");
    QCOMPARE(request.pattern(), QString("bob"));
    RequestOutcome outcome = sendAndWait(&request, &SearchUsersRequest::success);
    QVERIFY(outcome.ok);
    QList<LumivarUser> users = outcome.arguments[0].value<QList<LumivarUser>>();
    // Bob by his e-mail, Carl by his contact address.
    QCOMPARE(users.size(), 2);
    QCOMPARE(users[0].email, QString("bob@example.test"));
    QCOMPARE(users[0].name, QString("Bob Berg"));
    // The server's entry for Bob includes an avatar URL, and the parser keeps it.
    QVERIFY(!users[0].avatarUrl.isEmpty());
    QCOMPARE(users[1].contactEmail, QString("bobby@mail.test"));

    // Users without a string e-mail are dropped; one with only an e-mail keeps an empty name and
    // contact address.
    const QJsonObject reply{
            {"users", QJsonArray{QJsonObject{{"name", "no e-mail"}}, QJsonObject{{"email", 3}},
                                 QJsonObject{{"email", "only@x"}}}}};
    m_server.addFault({{"path", "search-user/$"}, {"status", 200}, {"body", reply}});
    SearchUsersRequest faked(m_account, "x");
    outcome = sendAndWait(&faked, &SearchUsersRequest::success);
    users = outcome.arguments[0].value<QList<LumivarUser>>();
    QCOMPARE(users.size(), 1);
    QCOMPARE(users[0].email, QString("only@x"));
    QVERIFY(users[0].name.isEmpty() && users[0].contactEmail.isEmpty());

    // A reply with no users key is still a success, with an empty list.
    m_server.addFault({{"path", "search-user/$"}, {"status", 200}, {"body", QJsonObject()}});
    SearchUsersRequest noUsers(m_account, "x");
    outcome = sendAndWait(&noUsers, &SearchUsersRequest::success);
    QVERIFY(outcome.ok);
    QVERIFY(outcome.arguments[0].value<QList<LumivarUser>>().isEmpty());
}

// One request of each kind gets HTML with status 200. Every one must turn that into a single
// failure signal carrying an HTTP error of 500, so a non-JSON reply never reaches the parsers as a
// success.
void ShareRequestsTest::notJsonFails()
{
    // The pattern matches the share-change and share-list path, the groups path and the user
    // search path; the count of 4 covers the four requests sent below.
    m_server.addFault({{"path", "(shared_items|groups|search-user)/$"},
                       {"status", 200},
                       {"body", "<html>"},
                       {"count", 4}});
    GetPrivateShareItemsRequest items(m_account, m_repoId, "/d x");
    PrivateShareRequest share(m_account, m_repoId, "/d x", m_bob, 0, ReadOnly, ShareToUser,
                              AddShare);
    FetchGroupsRequest groups(m_account);
    SearchUsersRequest users(m_account, "b");
    const QList<RequestOutcome> outcomes{
            sendAndWait(&items, &GetPrivateShareItemsRequest::success),
            sendAndWait(&share, &PrivateShareRequest::success),
            sendAndWait(&groups, &FetchGroupsRequest::success),
            sendAndWait(&users, &SearchUsersRequest::success),
    };
    for (const RequestOutcome &outcome : outcomes) {
        QCOMPARE(outcome.signalCount, 1);
        QCOMPARE(outcome.error.type(), ApiError::Http);
        QCOMPARE(outcome.error.httpErrorCode(), 500);
    }
}

// The tests need no GUI, so a QCoreApplication drives them.
QTEST_GUILESS_MAIN(ShareRequestsTest)
#include "test_share_requests.moc"
