// Folder listings and lock holders against the test server: entries, the
// folder's "oid" and "dir_perm", locks set on the server, and replies the
// listing refuses.
#include "dirent-requests.h"
#include "request-outcome.h"
#include "test-server.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QUrlQuery>

namespace {

// A listing's one outcome: success, its own refusal, or a family failure.
struct ListingOutcome
{
    // The sum of all three spies, taken after the extra wait; tests expect exactly 1, so a request
    // that emitted both success and a failure would show here.
    int signalCount = 0;
    bool ok = false;
    bool refused = false; // the two-argument failed
    bool readonly = false;
    QList<LumvDirent> dirents;
    QString repoId;
    ApiError error;
};

// Sends one listing and polls every 10 ms, for up to 15 seconds, until any of three spies fires.
// Then it waits 30 ms more so that a late second signal still shows in signalCount, and reads only
// the first signal, checking success, then the request's own two-argument failed, then the base
// LumivarApiRequest::failed. The two failed spies watch different signals, so a refusal and a
// family failure can be told apart.
ListingOutcome listFolder(const Account &account, const QString &repoId, const QString &path)
{
    GetDirentsRequest request(account, repoId, path);
    QSignalSpy succeeded(&request, &GetDirentsRequest::success);
    QSignalSpy refused(&request, &GetDirentsRequest::failed);
    QSignalSpy failed(&request, &LumivarApiRequest::failed);
    request.send();
    QElapsedTimer timer;
    timer.start();
    while (succeeded.size() + refused.size() + failed.size() == 0 && timer.elapsed() < 15000)
        QTest::qWait(10);
    QTest::qWait(30);
    ListingOutcome outcome;
    outcome.signalCount = int(succeeded.size() + refused.size() + failed.size());
    if (!succeeded.isEmpty()) {
        outcome.ok = true;
        // success carries its arguments in the order readonly flag, entries, library id.
        outcome.readonly = succeeded[0][0].toBool();
        outcome.dirents = succeeded[0][1].value<QList<LumvDirent>>();
        outcome.repoId = succeeded[0][2].toString();
    } else if (!refused.isEmpty()) {
        outcome.refused = true;
        // The refusal carries the error and the library id; the family failure below carries only
        // the error.
        outcome.error = refused[0][0].value<ApiError>();
        outcome.repoId = refused[0][1].toString();
    } else if (!failed.isEmpty()) {
        outcome.error = failed[0][0].value<ApiError>();
    }
    return outcome;
}

// JSON_DECODE_ANY lets a top-level value that is no object, such as the "not an object" row's bare
// string, parse instead of failing, so fromJSON itself decides what such input yields.
LumvDirent direntOf(const QByteArray &json)
{
    json_error_t error;
    JsonRef value(json_loads(json.constData(), JSON_DECODE_ANY, &error));
    return LumvDirent::fromJSON(value.get());
}

} // namespace

class DirentRequestsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void direntFields_data();
    void direntFields();
    void madeEntries();

    void listsFolderWithLocks();
    void folderId_data();
    void folderId();
    void folderPermission_data();
    void folderPermission();
    void oddBodies();
    void httpErrorIsFamilyFailure();

    void lockInfoFromServer_data();
    void lockInfoFromServer();
    void lockInfoFromListing_data();
    void lockInfoFromListing();
    void lockInfoReportsRefusedListing();

private:
    // Makes the next listing answer 200 with `body` and `headers`.
    void fakeListing(const QJsonValue &body, const QJsonObject &headers);

    tvtest::TestServer m_server;
    Account m_account;
    QString m_repoId;
};

void DirentRequestsTest::initTestCase()
{
    QVERIFY(m_server.start());
    const QString token = m_server.addUser("ann@example.test")["api_token"].toString();
    m_server.addUser("bob@example.test", {{"name", "Bob Builder"}});
    m_account = Account(m_server.url("/"), "ann@example.test", token);
    // File contents are given to the test server base64-encoded.
    const QJsonObject files{{"a.txt", "aGVsbG8="}, {"Z.txt", "eA=="}, {"d/b.txt", "eQ=="}};
    m_repoId = m_server.addRepo({{"owner", "ann@example.test"},
                                 {"tree", QJsonObject{{"files", files},
                                                      {"dirs", QJsonArray{"e"}}}}})["repo_id"]
                       .toString();
    QVERIFY(!m_repoId.isEmpty());
    m_server.control("PUT", "/_test/repos/" + m_repoId + "/locked-files",
                     QJsonObject{{"files", QJsonObject{{"a.txt", "bob@example.test"},
                                                       {"d/b.txt", "ann@example.test"}}}});
}

void DirentRequestsTest::cleanup()
{
    m_server.clearFaults();
    m_server.clearLog();
}

// Only the status, headers and body are set; cleanup clears the fault after each test. The body
// may be any JSON value, including a plain string.
void DirentRequestsTest::fakeListing(const QJsonValue &body, const QJsonObject &headers)
{
    QJsonObject fault{{"path", "/dir/$"}, {"method", "GET"}, {"status", 200}, {"headers", headers}};
    fault.insert("body", body);
    m_server.addFault(fault);
}

// The rows pin fromJSON's rules: only the exact type "file" is a file, and anything else counts as
// a folder, including a missing type or a non-object. Size is kept only for files with a numeric
// size. Readonly comes only from permission "r". A non-empty lock_owner_name is shown in place of
// lock_owner.
void DirentRequestsTest::direntFields_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<bool>("isDir");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<bool>("readonly");
    QTest::addColumn<QString>("lockOwner");
    // clang-format off
    QTest::newRow("file")              << QByteArray(R"({"type":"file","size":7,"permission":"r"})") << false << qint64(7) << true  << "";
    QTest::newRow("dir, size ignored") << QByteArray(R"({"type":"dir","size":7})")                   << true  << qint64(0) << false << "";
    QTest::newRow("unknown type")      << QByteArray(R"({"type":"link","size":7})")                  << true  << qint64(0) << false << "";
    QTest::newRow("no type")           << QByteArray(R"({"size":7,"permission":"rw"})")              << true  << qint64(0) << false << "";
    // A size given as text is not converted, so it reads as 0.
    QTest::newRow("size as text")      << QByteArray(R"({"type":"file","size":"7"})")                << false << qint64(0) << false << "";
    QTest::newRow("owner name wins")   << QByteArray(R"({"lock_owner":"o@x","lock_owner_name":"O"})") << true << qint64(0) << false << "O";
    QTest::newRow("owner account")     << QByteArray(R"({"lock_owner":"o@x","lock_owner_name":""})") << true  << qint64(0) << false << "o@x";
    QTest::newRow("not an object")     << QByteArray(R"("file")")                                    << true  << qint64(0) << false << "";
    // clang-format on
}

void DirentRequestsTest::direntFields()
{
    QFETCH(QByteArray, json);
    const LumvDirent dirent = direntOf(json);
    QTEST(dirent.isDir(), "isDir");
    QTEST(dirent.size, "size");
    QTEST(dirent.readonly, "readonly");
    QTEST(dirent.getLockOwnerDisplayString(), "lockOwner");
}

// Made entries carry the current time in seconds, so their mtime must fall between the two clock
// reads around their creation.
void DirentRequestsTest::madeEntries()
{
    const qint64 before = QDateTime::currentSecsSinceEpoch();
    const LumvDirent folder = LumvDirent::dir("new");
    const LumvDirent file = LumvDirent::file("up.bin", 12);
    QVERIFY(folder.isDir());
    QVERIFY(!file.isDir());
    QCOMPARE(file.size, 12);
    for (const LumvDirent &made : {folder, file}) {
        QVERIFY(made.mtime >= before && made.mtime <= QDateTime::currentSecsSinceEpoch());
        QVERIFY(!made.readonly && !made.is_locked && !made.locked_by_me);
    }
}

void DirentRequestsTest::listsFolderWithLocks()
{
    const ListingOutcome outcome = listFolder(m_account, m_repoId, "/");
    QCOMPARE(outcome.signalCount, 1);
    QVERIFY(outcome.ok);
    QCOMPARE(outcome.repoId, m_repoId);
    QVERIFY(!outcome.readonly);
    QStringList names;
    for (const LumvDirent &dirent : outcome.dirents)
        names.append(dirent.name);
    // Folders come before files. Within the files a.txt precedes Z.txt, which is not byte order,
    // where 'Z' sorts before 'a'.
    QCOMPARE(names, QStringList({"d", "e", "a.txt", "Z.txt"}));

    const LumvDirent &a = outcome.dirents[2];
    QCOMPARE(a.type, LumvDirent::FILE);
    QCOMPARE(a.size, 5);
    QCOMPARE(a.id.size(), 40);
    QVERIFY(a.is_locked);
    QVERIFY(!a.locked_by_me);
    QCOMPARE(a.lock_owner, QString("bob@example.test"));
    // The display string shows the holder's name rather than the account, as with lock_owner_name
    // in direntFields.
    QCOMPARE(a.getLockOwnerDisplayString(), QString("Bob Builder"));
    QVERIFY(a.mtime > 0);
    QVERIFY(!outcome.dirents[3].is_locked);
    QVERIFY(outcome.dirents[0].isDir());

    const ListingOutcome sub = listFolder(m_account, m_repoId, "/d");
    QVERIFY(sub.ok);
    QCOMPARE(sub.dirents.size(), 1);
    // d/b.txt is locked by Ann, the listing account, so the entry is marked as her own lock.
    QVERIFY(sub.dirents[0].locked_by_me);
    const QJsonArray sent = m_server.requests("/dir/$");
    // The folder goes in the "p" query item of the listing request.
    QCOMPARE(QUrlQuery(sent.last().toObject()["query"].toString()).queryItemValue("p"),
             QString("/d"));
}

// The listing's "oid" header must be exactly 40 characters of any kind; 39, 41, empty or absent
// all refuse the listing.
void DirentRequestsTest::folderId_data()
{
    QTest::addColumn<QJsonValue>("oid");
    QTest::addColumn<bool>("ok");
    QTest::newRow("39 characters") << QJsonValue(QString(39, 'a')) << false;
    QTest::newRow("40 arbitrary characters") << QJsonValue(QString(39, '-') + "Z") << true;
    QTest::newRow("41 characters") << QJsonValue(QString(41, '0')) << false;
    QTest::newRow("empty") << QJsonValue(QString()) << false;
    QTest::newRow("missing") << QJsonValue() << false;
}

void DirentRequestsTest::folderId()
{
    QFETCH(QJsonValue, oid);
    QFETCH(bool, ok);
    QJsonObject headers;
    // The "missing" row's QJsonValue() is null, so the header is left out entirely.
    if (!oid.isNull())
        headers.insert("oid", oid);
    fakeListing(QJsonArray{QJsonObject{{"name", "x"}, {"type", "file"}}}, headers);
    const ListingOutcome outcome = listFolder(m_account, m_repoId, "/");
    QCOMPARE(outcome.signalCount, 1);
    QCOMPARE(outcome.ok, ok);
    // The refusal comes as an Http error with code 500 on the two-argument failed signal, which
    // still names the library.
    if (!ok) {
        // Refused even though the body is a good listing.
        QVERIFY(outcome.refused);
        QCOMPARE(outcome.error.type(), ApiError::Http);
        QCOMPARE(outcome.error.httpErrorCode(), 500);
        QCOMPARE(outcome.repoId, m_repoId);
    }
}

// Only the exact lowercase "r" makes the folder read-only; "R", "rw" and no header all leave it
// writable.
void DirentRequestsTest::folderPermission_data()
{
    QTest::addColumn<QJsonValue>("dirPerm");
    QTest::addColumn<bool>("readonly");
    QTest::newRow("r") << QJsonValue("r") << true;
    QTest::newRow("R") << QJsonValue("R") << false;
    QTest::newRow("rw") << QJsonValue("rw") << false;
    QTest::newRow("missing") << QJsonValue() << false;
}

void DirentRequestsTest::folderPermission()
{
    QFETCH(QJsonValue, dirPerm);
    // A valid 40-character oid, so that the listing is not refused and only dir_perm varies.
    QJsonObject headers{{"oid", QString(40, '0')}};
    if (!dirPerm.isNull())
        headers.insert("dir_perm", dirPerm);
    fakeListing(QJsonArray(), headers);
    const ListingOutcome outcome = listFolder(m_account, m_repoId, "/");
    QVERIFY(outcome.ok);
    QTEST(outcome.readonly, "readonly");
}

void DirentRequestsTest::oddBodies()
{
    const QJsonObject headers{{"oid", QString(40, '0')}, {"dir_perm", "r"}};
    // An object where the array should be: no entries.
    fakeListing(QJsonObject{{"name", "x"}}, headers);
    ListingOutcome outcome = listFolder(m_account, m_repoId, "/");
    QVERIFY(outcome.ok);
    QVERIFY(outcome.dirents.isEmpty());

    // Elements that are no objects still count, as empty writable folders.
    fakeListing(QJsonArray{1, "x", QJsonObject{{"name", "f"}, {"type", "file"}}}, headers);
    outcome = listFolder(m_account, m_repoId, "/");
    QCOMPARE(outcome.dirents.size(), 3);
    QVERIFY(outcome.dirents[0].isDir() && !outcome.dirents[0].readonly);
    QCOMPARE(outcome.dirents[2].name, QString("f"));

    // A body that does not parse as JSON is refused through the listing's own failed signal, with
    // code 500.
    fakeListing(QJsonValue("not json ["), headers);
    outcome = listFolder(m_account, m_repoId, "/");
    QVERIFY(outcome.refused);
    QCOMPARE(outcome.error.httpErrorCode(), 500);
}

// Listing a file path makes the server answer 404. That error arrives only on the base failed
// signal, not as a refusal.
void DirentRequestsTest::httpErrorIsFamilyFailure()
{
    const ListingOutcome outcome = listFolder(m_account, m_repoId, "/a.txt");
    QCOMPARE(outcome.signalCount, 1);
    QVERIFY(!outcome.ok && !outcome.refused);
    QCOMPARE(outcome.error.httpErrorCode(), 404);
}

// The parent column is the folder the lock request is expected to list. Name matching is
// case-sensitive, so "/A.TXT" finds nothing, even though a.txt is locked.
void DirentRequestsTest::lockInfoFromServer_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("parent");
    QTest::addColumn<bool>("found");
    QTest::addColumn<QString>("owner");
    QTest::newRow("held by another") << "/a.txt"
                                     << "/" << true << "Bob Builder";
    QTest::newRow("held by me") << "/d/b.txt"
                                << "/d" << true << "ann";
    QTest::newRow("not locked") << "/Z.txt"
                                << "/" << false << "";
    QTest::newRow("other letter case") << "/A.TXT"
                                       << "/" << false << "";
    QTest::newRow("missing") << "/gone.txt"
                             << "/" << false << "";
}

void DirentRequestsTest::lockInfoFromServer()
{
    QFETCH(QString, path);
    QFETCH(QString, parent);
    GetFileLockInfoRequest request(m_account, m_repoId, path);
    QCOMPARE(request.path(), path);
    // success carries whether a lock holder was found, then the holder as shown.
    const RequestOutcome outcome = sendAndWait(&request, &GetFileLockInfoRequest::success);
    QCOMPARE(outcome.signalCount, 1);
    QVERIFY(outcome.ok);
    QTEST(outcome.arguments[0].toBool(), "found");
    QTEST(outcome.arguments[1].toString(), "owner");
    const QJsonArray sent = m_server.requests("/dir/$");
    // One listing per lock question, of the file's parent folder, never of the file itself.
    QCOMPARE(sent.size(), 1);
    QCOMPARE(QUrlQuery(sent[0].toObject()["query"].toString()).queryItemValue("p"), parent);
}

// "found" follows whether a holder is named, not the is_locked flag. When two entries share the
// name, the first one wins.
void DirentRequestsTest::lockInfoFromListing_data()
{
    QTest::addColumn<QJsonArray>("entries");
    QTest::addColumn<bool>("found");
    QTest::addColumn<QString>("owner");
    const QJsonObject lockedNoOwner{{"name", "f"}, {"type", "file"}, {"is_locked", true}};
    const QJsonObject first{{"name", "f"}, {"lock_owner", "one@x"}};
    const QJsonObject second{{"name", "f"}, {"lock_owner", "two@x"}};
    const QJsonObject unlockedOwner{{"name", "f"}, {"is_locked", false}, {"lock_owner", "o@x"}};
    QTest::newRow("locked, no holder named") << QJsonArray{lockedNoOwner} << false << "";
    QTest::newRow("first of two same names") << QJsonArray{first, second} << true << "one@x";
    QTest::newRow("holder named, flag off") << QJsonArray{unlockedOwner} << true << "o@x";
}

void DirentRequestsTest::lockInfoFromListing()
{
    QFETCH(QJsonArray, entries);
    fakeListing(entries, {{"oid", QString(40, '1')}});
    GetFileLockInfoRequest request(m_account, m_repoId, "/f");
    const RequestOutcome outcome = sendAndWait(&request, &GetFileLockInfoRequest::success);
    QVERIFY(outcome.ok);
    QTEST(outcome.arguments[0].toBool(), "found");
    QTEST(outcome.arguments[1].toString(), "owner");
}

// A listing refused for its "oid" ends the lock question with a failure; the
// caller must not wait forever.
void DirentRequestsTest::lockInfoReportsRefusedListing()
{
    // A 39-character oid makes the listing refuse. The lock request must still end with exactly
    // one signal, a failure carrying code 500.
    fakeListing(QJsonArray{QJsonObject{{"name", "f"}, {"lock_owner", "o@x"}}},
                {{"oid", QString(39, '1')}});
    // Allocated on the heap so that it can be deleted at the end, the way a caller would delete it
    // from its own slot.
    auto *request = new GetFileLockInfoRequest(m_account, m_repoId, "/f");
    const RequestOutcome outcome = sendAndWait(request, &GetFileLockInfoRequest::success);
    QCOMPARE(outcome.signalCount, 1);
    QVERIFY(!outcome.ok);
    QCOMPARE(outcome.error.httpErrorCode(), 500);

    // A failing transport too, with the listing's own error.
    m_server.addFault({{"path", "/dir/$"}, {"status", 403}});
    // A transport failure of the listing passes on its own code, 403, as the lock request's single
    // failure.
    GetFileLockInfoRequest denied(m_account, m_repoId, "/f");
    const RequestOutcome deniedOutcome = sendAndWait(&denied, &GetFileLockInfoRequest::success);
    QCOMPARE(deniedOutcome.signalCount, 1);
    QCOMPARE(deniedOutcome.error.httpErrorCode(), 403);

    // Deleted from its own slot, as callers do: the listing goes later.
    delete request;
    // The short wait gives the event loop a turn, so that anything left for later deletion runs
    // within this test.
    QTest::qWait(20);
}

// No GUI application object is needed, because no pixmaps are used here.
QTEST_GUILESS_MAIN(DirentRequestsTest)
#include "test_dirent_requests.moc"
