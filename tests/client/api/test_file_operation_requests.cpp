// Folder and file changes, download and upload links, against the test
// server: what each request sends, what it did to the library, and link
// replies decoded as JSON strings.
#include "file-operation-requests.h"
#include "request-outcome.h"
#include "test-server.h"
#include "urls.h"

#include <QJsonArray>
#include <QUrlQuery>

class FileOperationRequestsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void downloadLink();
    void linkBodies_data();
    void linkBodies();
    void uploadAndUpdateLinks();

    void createDirectory();
    void renameFileAndFolder();
    void removeFileAndFolder();
    void removeSeveral();
    void hostileRepoIdStaysOneSegment_data();
    void hostileRepoIdStaysOneSegment();

private:
    // Asks the test server's control endpoint for the library's current state: "files", "dirs" and
    // "entries" keyed by path without a leading slash.
    QJsonObject tree();
    // QJsonObject keys come back sorted, so file lists compare in byte order, with uppercase
    // before lowercase.
    QStringList files() { return tree()["files"].toObject().keys(); }
    QStringList dirs();
    QJsonObject lastRequest(const QString &pathPattern);

    tvtest::TestServer m_server;
    Account m_account;
    QString m_repoId;
};

void FileOperationRequestsTest::initTestCase()
{
    QVERIFY(m_server.start());
    const QString token = m_server.addUser("ann@example.test")["api_token"].toString();
    m_account = Account(m_server.url("/"), "ann@example.test", token);
}

// A fresh library per test: a.txt, b.txt, c.txt and d/e.txt.
void FileOperationRequestsTest::init()
{
    const QJsonObject files{
            {"a.txt", "YQ=="}, {"b.txt", "Yg=="}, {"c.txt", "Yw=="}, {"d/e.txt", "ZQ=="}};
    // A new library for each test, so that renames and removals in one test cannot change the
    // files another test sees; m_repoId is overwritten each time.
    m_repoId = m_server.addRepo({{"owner", "ann@example.test"},
                                 {"tree", QJsonObject{{"files", files}}}})["repo_id"]
                       .toString();
    QVERIFY(!m_repoId.isEmpty());
}

void FileOperationRequestsTest::cleanup()
{
    m_server.clearFaults();
    m_server.clearLog();
}

QJsonObject FileOperationRequestsTest::tree()
{
    return m_server.control("GET", "/_test/repos/" + m_repoId + "/tree").toObject();
}

QStringList FileOperationRequestsTest::dirs()
{
    QStringList list;
    for (const QJsonValue &dir : tree()["dirs"].toArray())
        list.append(dir.toString());
    return list;
}

// Returns an empty object when nothing matched, so that indexing ["query"] or ["form"] yields an
// empty value instead of failing.
QJsonObject FileOperationRequestsTest::lastRequest(const QString &pathPattern)
{
    const QJsonArray seen = m_server.requests(pathPattern);
    return seen.isEmpty() ? QJsonObject() : seen.last().toObject();
}

// fileId is empty before the reply. After success it equals the server's 40-character id for the
// entry. A folder path gets a 404 and leaves fileId empty.
void FileOperationRequestsTest::downloadLink()
{
    GetFileDownloadLinkRequest request(m_account, m_repoId, "/d/e.txt");
    QVERIFY(request.fileId().isEmpty());
    const RequestOutcome outcome = sendAndWait(&request, &GetFileDownloadLinkRequest::success);
    QVERIFY(outcome.ok);
    const QString url = outcome.arguments[0].toString();
    QVERIFY2(url.startsWith(m_server.url("/files/").toString()) && url.endsWith("/e.txt"),
             qPrintable(url));
    const QJsonObject entry = tree()["entries"].toObject()["d/e.txt"].toObject();
    QCOMPARE(request.fileId(), entry["id"].toString());
    QCOMPARE(request.fileId().size(), 40);
    QCOMPARE(QUrlQuery(lastRequest("/file/$")["query"].toString()).queryItemValue("p"),
             QString("/d/e.txt"));

    GetFileDownloadLinkRequest folder(m_account, m_repoId, "/d");
    const RequestOutcome notAFile = sendAndWait(&folder, &GetFileDownloadLinkRequest::success);
    QCOMPARE(notAFile.error.httpErrorCode(), 404);
    QVERIFY(folder.fileId().isEmpty());
}

// An empty url means both requests must fail with 500. A non-empty url is the string both must
// emit after JSON unescaping.
void FileOperationRequestsTest::linkBodies_data()
{
    QTest::addColumn<QString>("body");
    QTest::addColumn<bool>("withOid");
    QTest::addColumn<QString>("url"); // empty: fails with 500
    // clang-format off
    QTest::newRow("escaped slashes")  << R"("http:\/\/h\/files\/t\/a b.txt")" << true  << "http://h/files/t/a b.txt";
    QTest::newRow("unicode escape")   << R"("http://h/\u00e9\"q\"")"          << true  << QStringLiteral("http://h/\u00e9\"q\"");
    QTest::newRow("one character")    << R"("x")"                               << true  << "x";
    QTest::newRow("no oid")           << R"("http://h/f")"                      << false << "http://h/f";
    QTest::newRow("empty string")     << R"("")"                                << true  << "";
    QTest::newRow("unquoted")         << "http://h/files/t/a.txt"               << true  << "";
    QTest::newRow("other brackets")   << "<http://h/f>"                         << true  << "";
    QTest::newRow("array")            << R"(["http://h/f"])"                    << true  << "";
    // A non-numeric port makes the decoded text an invalid URL, so the reply is refused although
    // it is a proper JSON string.
    QTest::newRow("invalid URL")      << R"("http://h:port/")"                  << true  << "";
    // clang-format on
}

// Link replies are JSON strings: escapes decoded, anything else refused.
void FileOperationRequestsTest::linkBodies()
{
    QFETCH(QString, body);
    QFETCH(bool, withOid);
    QFETCH(QString, url);
    const QString oid(40, 'f');
    // The path pattern matches both the download endpoint file/ and upload-link/, and count 2 lets
    // the one fault answer both requests.
    QJsonObject fault{
            {"path", "/(file|upload-link)/$"}, {"status", 200}, {"body", body}, {"count", 2}};
    if (withOid)
        fault.insert("headers", QJsonObject{{"oid", oid}});
    m_server.addFault(fault);

    GetFileDownloadLinkRequest download(m_account, m_repoId, "/a.txt");
    const RequestOutcome outcome = sendAndWait(&download, &GetFileDownloadLinkRequest::success);
    GetFileUploadLinkRequest upload(m_account, m_repoId, "/", true);
    const RequestOutcome uploadOutcome = sendAndWait(&upload, &GetFileUploadLinkRequest::success);
    QCOMPARE(outcome.signalCount, 1);
    QCOMPARE(uploadOutcome.signalCount, 1);
    if (url.isEmpty()) {
        for (const RequestOutcome &failed : {outcome, uploadOutcome}) {
            QVERIFY(!failed.ok);
            QCOMPARE(failed.error.httpErrorCode(), 500);
        }
        // A refused link leaves fileId empty even when the oid header was present.
        QVERIFY(download.fileId().isEmpty());
        return;
    }
    QVERIFY(outcome.ok && uploadOutcome.ok);
    QCOMPARE(outcome.arguments[0].toString(), url);
    QCOMPARE(uploadOutcome.arguments[0].toString(), url);
    // fileId is taken from the "oid" header, so it stays empty when the header is missing.
    QCOMPARE(download.fileId(), withOid ? oid : QString());
}

// The boolean picks the endpoint. true asks upload-link/ and gets an address under /upload-api/;
// false asks update-link/ and gets one under /update-api/.
void FileOperationRequestsTest::uploadAndUpdateLinks()
{
    GetFileUploadLinkRequest upload(m_account, m_repoId, "/d", true);
    const RequestOutcome uploaded = sendAndWait(&upload, &GetFileUploadLinkRequest::success);
    QVERIFY(uploaded.ok);
    QVERIFY(uploaded.arguments[0].toString().startsWith(m_server.url("/upload-api/").toString()));
    QCOMPARE(QUrlQuery(lastRequest("/upload-link/$")["query"].toString()).queryItemValue("p"),
             QString("/d"));

    GetFileUploadLinkRequest update(m_account, m_repoId, "/d", false);
    const RequestOutcome updated = sendAndWait(&update, &GetFileUploadLinkRequest::success);
    QVERIFY(updated.ok);
    QVERIFY(updated.arguments[0].toString().startsWith(m_server.url("/update-api/").toString()));
    QCOMPARE(m_server.requests("/update-link/$").size(), 1);
}

void FileOperationRequestsTest::createDirectory()
{
    // Without its parent: refused, with "create_parents" the literal "false".
    CreateDirectoryRequest orphan(m_account, m_repoId, "/x/y", false);
    // The parent /x does not exist, so without create_parents the server answers 404, and the form
    // carries only those two fields.
    const RequestOutcome refused = sendAndWait(&orphan, &CreateDirectoryRequest::success);
    QCOMPARE(refused.error.httpErrorCode(), 404);
    QJsonObject form = lastRequest("/dir/$")["form"].toObject();
    QCOMPARE(form, QJsonObject({{"operation", "mkdir"}, {"create_parents", "false"}}));

    CreateDirectoryRequest withParents(m_account, m_repoId, "/x/y", true);
    const RequestOutcome made = sendAndWait(&withParents, &CreateDirectoryRequest::success);
    QVERIFY(made.ok);
    QCOMPARE(made.arguments[0].toString(), m_repoId);
    QCOMPARE(withParents.repoId(), m_repoId);
    QCOMPARE(withParents.path(), QString("/x/y"));
    form = lastRequest("/dir/$")["form"].toObject();
    QCOMPARE(form["create_parents"].toString(), QString("true"));
    // Server folder paths have no leading slash, so the new folder is listed as "x/y".
    QVERIFY(dirs().contains("x/y"));
}

void FileOperationRequestsTest::renameFileAndFolder()
{
    // A file's rename is answered with a redirect to its new address.
    RenameDirentRequest file(m_account, m_repoId, "/a.txt", "new name.txt", true);
    const RequestOutcome renamed = sendAndWait(&file, &RenameDirentRequest::success);
    QVERIFY(renamed.ok);
    QCOMPARE(renamed.arguments[0].toString(), m_repoId);
    QCOMPARE(lastRequest("/file/$")["form"].toObject(),
             QJsonObject({{"operation", "rename"}, {"newname", "new name.txt"}}));
    QCOMPARE(lastRequest("/file/$")["status"].toInt(), 301);
    // The 301 reply still counts as success, and the log holds that single request.
    QCOMPARE(m_server.requests("/file/$").size(), 1); // not followed

    RenameDirentRequest folder(m_account, m_repoId, "/d", "D2", false);
    QVERIFY(sendAndWait(&folder, &RenameDirentRequest::success).ok);
    QVERIFY(!folder.isFile());
    QCOMPARE(folder.newName(), QString("D2"));
    // Renaming folder d moves its file to D2/e.txt, which sorts first by byte order.
    QCOMPARE(files(), QStringList({"D2/e.txt", "b.txt", "c.txt", "new name.txt"}));

    RenameDirentRequest taken(m_account, m_repoId, "/b.txt", "c.txt", true);
    // A new name already taken in the folder is answered with 409.
    QCOMPARE(sendAndWait(&taken, &RenameDirentRequest::success).error.httpErrorCode(), 409);
}

void FileOperationRequestsTest::removeFileAndFolder()
{
    // The is-file flag picks the endpoint: a folder at file/ is refused.
    RemoveDirentRequest wrongKind(m_account, m_repoId, "/d", true);
    // With the is-file flag set, the folder is sent to the file endpoint, which answers 400 and
    // leaves it in place.
    QCOMPARE(sendAndWait(&wrongKind, &RemoveDirentRequest::success).error.httpErrorCode(), 400);

    RemoveDirentRequest folder(m_account, m_repoId, "/d", false);
    const RequestOutcome removed = sendAndWait(&folder, &RemoveDirentRequest::success);
    QVERIFY(removed.ok);
    QCOMPARE(removed.arguments[0].toString(), m_repoId);
    RemoveDirentRequest file(m_account, m_repoId, "/a.txt", true);
    QVERIFY(sendAndWait(&file, &RemoveDirentRequest::success).ok);
    // A file is removed with DELETE on file/, leaving only b.txt and c.txt once the folder is gone
    // too.
    QCOMPARE(lastRequest("/file/$")["method"].toString(), QString("DELETE"));
    QCOMPARE(files(), QStringList({"b.txt", "c.txt"}));
}

void FileOperationRequestsTest::removeSeveral()
{
    // Names in the order given, duplicates and names not there included.
    const QStringList names{"c.txt", "a.txt", "c.txt", "gone", "d"};
    // Duplicates and absent names are sent as given and do not fail the batch; the folder d goes
    // along with the files.
    RemoveDirentsRequest request(m_account, m_repoId, "/", names);
    const RequestOutcome outcome = sendAndWait(&request, &RemoveDirentsRequest::success);
    QVERIFY(outcome.ok);
    QCOMPARE(outcome.arguments[0].toString(), m_repoId);
    QCOMPARE(request.filenames(), names);
    QCOMPARE(request.parentPath(), QString("/"));
    const QJsonObject sent = lastRequest("batch-delete-item/$");
    QCOMPARE(sent["method"].toString(), QString("DELETE"));
    // The JSON body is compared byte for byte, so key order repo_id, parent_dir, dirents and the
    // names' order are part of what is checked.
    QCOMPARE(
            sent["body"].toString(),
            QString(R"({"repo_id":"%1","parent_dir":"/","dirents":["c.txt","a.txt","c.txt","gone","d"]})")
                    .arg(m_repoId));
    QCOMPARE(sent["headers"].toObject()["Content-Type"].toString(), QString("application/json"));
    QCOMPARE(sent["headers"].toObject()["Accept"].toString(), QString("application/json"));
    QCOMPARE(files(), QStringList({"b.txt"}));

    RemoveDirentsRequest none(m_account, m_repoId, "/d", {});
    // An empty name list still sends a request, with an empty "dirents" array, and succeeds.
    QVERIFY(sendAndWait(&none, &RemoveDirentsRequest::success).ok);
    QVERIFY(lastRequest("batch-delete-item/$")["body"].toString().endsWith(R"("dirents":[]})"));
}

void FileOperationRequestsTest::hostileRepoIdStaysOneSegment_data()
{
    // A leading '!' means the rest is used alone as the id, without the real library id in front.
    QTest::addColumn<QString>("suffix"); // appended to the real id
    QTest::newRow("other endpoint and query") << "/file/?p=/a.txt#";
    QTest::newRow("dot segments") << "/../x/..";
    QTest::newRow("dots only") << "!..";
}

// Whatever an id holds, the call goes to api2/repos/<that id>/dir/ and finds
// no library; the real library is untouched.
void FileOperationRequestsTest::hostileRepoIdStaysOneSegment()
{
    QFETCH(QString, suffix);
    const QString repoId = suffix.startsWith('!') ? suffix.mid(1) : m_repoId + suffix;
    RemoveDirentRequest request(m_account, repoId, "/b.txt", false);
    const RequestOutcome outcome = sendAndWait(&request, &RemoveDirentRequest::success);
    QVERIFY(!outcome.ok);
    QCOMPARE(outcome.error.httpErrorCode(), 404);
    // urlPathSegment keeps slashes, '?', '#' and dot segments inside one encoded segment. The
    // request therefore reaches the folder endpoint of a library that does not exist, and the "p"
    // item is the only query.
    QCOMPARE(request.url().path(QUrl::FullyEncoded),
             "/api2/repos/" + urlPathSegment(repoId) + "/dir/");
    QCOMPARE(QUrlQuery(request.url()).queryItemValue("p", QUrl::FullyDecoded), QString("/b.txt"));
    // All four files of init's library are still there.
    QCOMPARE(files().size(), 4);
}

QTEST_GUILESS_MAIN(FileOperationRequestsTest)
#include "test_file_operation_requests.moc"
