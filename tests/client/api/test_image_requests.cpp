// Image requests against the test server: the avatar request with its
// picture download, pictures that do not decode, thumbnails and the logo
// request. Replies a real server would not send are made with faults.
#include "api-test-helpers.h"
#include "image-requests.h"
#include "request-outcome.h"
#include "test-server.h"

#include <QBuffer>
#include <QJsonDocument>
#include <QUrlQuery>

namespace { } // namespace

// Every test function shares one server started once: ann owns the account all requests are sent
// with, bob holds a red avatar with mtime 77, and ann's repo holds a.png and b.txt for the
// thumbnail rows.
class ImageRequestsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void avatar_data();
    void avatar();
    void avatarEmailStaysOneSegment();
    void pictures_data();
    void pictures();

private:
    // Users and the repo stay for the whole run, while cleanup wipes the faults and the request
    // log after every test function.
    tvtest::TestServer m_server;
    // ann's account; the Authorization header checked in the avatar rows is "Token " followed by
    // its token.
    Account m_account;
    // Id the server gave ann's repo; thumbnail requests carry it as a path segment.
    QString m_repoId;
};

void ImageRequestsTest::initTestCase()
{
    QVERIFY(m_server.start());
    // addUser returns the new user's record, and its api_token is what the client authenticates
    // with.
    const QString token = m_server.addUser("ann@ex.test")["api_token"].toString();
    m_account = Account(m_server.url(), "ann@ex.test", token);
    // bob's stored avatar is a red PNG with mtime 77; the avatar rows compare the held mtime
    // against this 77 and the downloaded pixel against red.
    m_server.addUser("bob@ex.test", {{"avatar", pngBase64(Qt::red)}, {"avatar_mtime", 77}});
    // The thumbnail rows rely on a.png giving a picture and b.txt failing with 400.
    m_repoId
            = m_server.addRepo({{"owner", "ann@ex.test"},
                                {"tree", QJsonObject{{"files",
                                                      QJsonObject{{"a.png", "eA=="},
                                                                  {"b.txt", "eA=="}}}}}})["repo_id"]
                      .toString();
    // Every thumbnail row needs this repo, so setup stops here if the server gave no id.
    QVERIFY(!m_repoId.isEmpty());
}

void ImageRequestsTest::cleanup()
{
    // A fault left in place would answer the next row's requests, and a stale log would break
    // counts such as exactly one avatar call per row.
    m_server.clearFaults();
    m_server.clearLog();
}

void ImageRequestsTest::avatar_data()
{
    // Any other value replaces the avatar API's answer: a string is sent as the body unchanged, an
    // object as its JSON text.
    QTest::addColumn<QJsonValue>("reply"); // undefined: the server's own
    QTest::addColumn<qint64>("givenMtime");
    QTest::addColumn<QString>("outcome"); // "unchanged", "picture", "failed"
    // The request's mtime() afterwards; it comes from the reply even when the download is skipped
    // or fails.
    QTest::addColumn<qint64>("mtimeAfter");

    // The server's address for bob's 256-pixel picture at mtime 77, with the @ percent-encoded;
    // every downloading row expects the decoded path in the log.
    const QString picture = m_server.url("/media/avatars/bob%40ex.test/256/77.png").toString();
    // The address fully encoded: only its decoded form can be fetched.
    const QString encoded = QString(picture).replace(":", "%3A");
    // Undefined: no fault, so the server answers from bob's stored avatar.
    const QJsonValue own(QJsonValue::Undefined);
    // clang-format off
    QTest::newRow("same mtime: unchanged")  << own << qint64(77) << "unchanged" << qint64(77);
    // -1 means no mtime is held, so the picture is always fetched.
    QTest::newRow("none held: downloaded")  << own << qint64(-1) << "picture"   << qint64(77);
    QTest::newRow("new mtime: downloaded")  << own << qint64(10) << "picture"   << qint64(77);
    // A held 0 equal to the reply's 0 counts as unchanged, so 0 is compared like any other mtime.
    QTest::newRow("zero is a held mtime")   << QJsonValue(QJsonObject{{"url", picture}, {"mtime", 0}})
                                            << qint64(0) << "unchanged" << qint64(0);
    // Colons encoded too; the request has to decode the url before fetching, and 78 differs from
    // 77, so it downloads and records 78.
    QTest::newRow("encoded url decoded")    << QJsonValue(QJsonObject{{"url", encoded}, {"mtime", 78}})
                                            << qint64(77) << "picture" << qint64(78);
    // Without mtime in the reply the given 5 is kept and the picture is still fetched.
    QTest::newRow("no mtime: downloaded")   << QJsonValue(QJsonObject{{"url", picture}})
                                            << qint64(5) << "picture" << qint64(5);
    // The string "77" is not read as a number: mtime becomes 0, which differs from 77, so the
    // picture is fetched.
    QTest::newRow("mtime not an integer")   << QJsonValue(QJsonObject{{"url", picture}, {"mtime", "77"}})
                                            << qint64(77) << "picture" << qint64(0);
    // No usable url fails the request, yet the reply's mtime 99 is still recorded.
    QTest::newRow("no url")                 << QJsonValue(QJsonObject{{"mtime", 99}})
                                            << qint64(5) << "failed" << qint64(99);
    QTest::newRow("url not text")           << QJsonValue(QJsonObject{{"url", 3}, {"mtime", 99}})
                                            << qint64(5) << "failed" << qint64(99);
    // An unparseable body fails and leaves the given mtime 5 untouched.
    QTest::newRow("not JSON")               << QJsonValue("<html>") << qint64(5) << "failed" << qint64(5);
    // A file: url is refused without any /media/ request, while mtime 99 is still taken from the
    // reply.
    QTest::newRow("local file refused")     << QJsonValue(QJsonObject{{"url", "file:///etc/hostname"}, {"mtime", 99}})
                                            << qint64(5) << "failed" << qint64(99);
    // clang-format on
}

void ImageRequestsTest::avatar()
{
    QFETCH(QJsonValue, reply);
    QFETCH(qint64, givenMtime);
    QFETCH(QString, outcome);
    QFETCH(qint64, mtimeAfter);
    // Only rows with their own reply install a fault, scoped to the avatar API path and answering
    // 200.
    if (!reply.isUndefined()) {
        QJsonObject fault{{"path", "^/api2/avatars/"}, {"status", 200}};
        fault.insert("body", reply.isString() ? reply
                                              : QJsonValue(QString::fromUtf8(
                                                      QJsonDocument(reply.toObject()).toJson())));
        m_server.addFault(fault);
    }

    auto *request = new GetAvatarRequest(m_account, "bob@ex.test", givenMtime, 256);
    // The getters are read before the request is deleted; mtime() then holds the value taken from
    // the reply.
    const RequestOutcome result = sendAndWait(request, &GetAvatarRequest::success);
    QCOMPARE(request->email(), QString("bob@ex.test"));
    QCOMPARE(request->account(), m_account);
    QCOMPARE(request->mtime(), mtimeAfter);
    delete request;

    // Exactly one completion per request, whether success or failure.
    QCOMPARE(result.signalCount, 1);
    QCOMPARE(result.ok, outcome != "failed");
    // The e-mail stays unencoded in the logged path and 256 appears as a segment; one avatar API
    // call per row.
    const QJsonArray asked = m_server.requests("^/api2/avatars/user/bob@ex.test/resized/256/$");
    QCOMPARE(asked.size(), 1);
    QCOMPARE(asked[0].toObject()["headers"].toObject()["Authorization"].toString(),
             "Token " + m_account.token);
    // Downloads go under /media/; counting them shows the unchanged and failed rows fetch nothing.
    const QJsonArray pictures = m_server.requests("^/media/");
    if (outcome == "unchanged") {
        QVERIFY(result.arguments[0].value<QImage>().isNull());
        QCOMPARE(pictures.size(), 0);
    } else if (outcome == "picture") {
        const QImage image = result.arguments[0].value<QImage>();
        QCOMPARE(image.pixelColor(0, 0), QColor(Qt::red));
        QCOMPARE(pictures.size(), 1);
        QCOMPARE(pictures[0].toObject()["path"].toString(),
                 QString("/media/avatars/bob@ex.test/256/77.png"));
        // The picture download must not carry the API token.
        QVERIFY(!pictures[0].toObject()["headers"].toObject().contains("Authorization"));
    } else {
        // Failed rows are accepted with either HTTP code 500 or a network error, whichever the
        // reply led to.
        QCOMPARE(result.error.httpErrorCode() == 500 || result.error.type() == ApiError::Network,
                 true);
        QCOMPARE(pictures.size(), 0);
    }
}

void ImageRequestsTest::avatarEmailStaysOneSegment()
{
    // Delimiters in an e-mail neither cut the avatar request short nor the
    // picture address the server builds from it: both name this user.
    const QString email = "dan/../x?y#z%41@ex.test";
    // A green avatar with mtime 5, so a result from bob's red one cannot pass.
    m_server.addUser(email, {{"avatar", pngBase64(Qt::green)}, {"avatar_mtime", 5}});
    auto *request = new GetAvatarRequest(m_account, email, -1, 256);
    const RequestOutcome result = sendAndWait(request, &GetAvatarRequest::success);
    // Receiving 5 shows the server looked up this exact e-mail.
    QCOMPARE(request->mtime(), qint64(5));
    delete request;
    QVERIFY(result.ok);
    QCOMPARE(result.arguments[0].value<QImage>().pixelColor(0, 0), QColor(Qt::green));
}

void ImageRequestsTest::pictures_data()
{
    QTest::addColumn<QString>("kind"); // "image", "thumbnail", "logo"
    QTest::addColumn<QString>("target"); // a URL, or the thumbnail's path
    QTest::addColumn<QString>("junk"); // a body to answer with instead; empty: none
    QTest::addColumn<int>("failure"); // 0: success; an HTTP code; -1: network error

    // The image and logo rows fetch this address; a successful image is 16 by 16.
    const QString grey = m_server.url("/media/avatars/x@y/16/1.png").toString();
    // clang-format off
    QTest::newRow("image")                << "image"     << grey      << ""      << 0;
    // A single space is non-empty, so it installs a fault, and trimmed() makes the body empty,
    // which fails with 400.
    QTest::newRow("image: empty body")    << "image"     << grey      << " "     << 400;
    QTest::newRow("image: not a picture") << "image"     << grey      << "<html>" << 400;
    // A file: url ends as a network error without reaching the server, so the log stays empty.
    QTest::newRow("image: local file")    << "image"     << "file:///etc/hostname" << "" << -1;
    QTest::newRow("thumbnail")            << "thumbnail" << "/a.png"  << ""      << 0;
    // b.txt is not a picture, so the server's thumbnail call fails with 400.
    QTest::newRow("thumbnail of text")    << "thumbnail" << "/b.txt"  << ""      << 400;
    QTest::newRow("thumbnail: junk")      << "thumbnail" << "/a.png"  << "junk"  << 400;
    QTest::newRow("logo")                 << "logo"      << grey      << ""      << 0;
    // The logo succeeds only with a body that decodes as a picture; "junk" gives 400.
    QTest::newRow("logo: junk")           << "logo"      << grey      << "junk"  << 400;
    // clang-format on
}

void ImageRequestsTest::pictures()
{
    QFETCH(QString, kind);
    QFETCH(QString, target);
    QFETCH(QString, junk);
    QFETCH(int, failure);
    // The fault path covers downloads under /media/ and thumbnail calls under /api2/, so one fault
    // serves every kind.
    if (!junk.isEmpty())
        m_server.addFault({{"path", "^/(media|api2)/"}, {"status", 200}, {"body", junk.trimmed()}});

    RequestOutcome result;
    if (kind == "image") {
        auto *request = new FetchImageRequest(target);
        result = sendAndWait(request, &FetchImageRequest::success);
        delete request;
        if (result.ok)
            QCOMPARE(result.arguments[0].value<QImage>().size(), QSize(16, 16));
    } else if (kind == "thumbnail") {
        // "dirent-1" and 48 come back from the getters, and 48 is also sent as the size query
        // item.
        auto *request = new GetThumbnailRequest(m_account, m_repoId, target, "dirent-1", 48);
        result = sendAndWait(request, &GetThumbnailRequest::success);
        QCOMPARE(request->path(), target);
        QCOMPARE(request->repoId(), m_repoId);
        QCOMPARE(request->direntId(), QString("dirent-1"));
        QCOMPARE(request->size(), 48u);
        delete request;
        // The repo id is a path segment and the file path goes in the p query item, decoded back
        // to the target.
        const QJsonArray seen = m_server.requests("^/api2/repos/" + m_repoId + "/thumbnail/$");
        QCOMPARE(seen.size(), 1);
        const QUrlQuery query(seen[0].toObject()["query"].toString());
        QCOMPARE(query.queryItemValue("p", QUrl::FullyDecoded), target);
        QCOMPARE(query.queryItemValue("size"), QString("48"));
        if (result.ok)
            QCOMPARE(result.arguments[0].value<QPixmap>().size(), QSize(48, 48));
    } else {
        auto *request = new FetchCustomLogoRequest(QUrl(target));
        result = sendAndWait(request, &FetchCustomLogoRequest::success);
        delete request;
        if (result.ok)
            QCOMPARE(result.arguments[0].toUrl(), QUrl(target));
    }

    QCOMPARE(result.signalCount, 1);
    QCOMPARE(result.ok, failure == 0);
    // A positive failure is an HTTP code; -1 is a network error that never reached the server, so
    // its log is empty.
    if (failure > 0) {
        QCOMPARE(result.error.type(), ApiError::Http);
        QCOMPARE(result.error.httpErrorCode(), failure);
    } else if (failure < 0) {
        QCOMPARE(result.error.type(), ApiError::Network);
        QCOMPARE(m_server.log().size(), 0);
    }
}

QTEST_MAIN(ImageRequestsTest)
#include "test_image_requests.moc"
