// The upload tasks against the test server: one file whole and in chunks
// (resuming where the server stands, starting over when the file changed),
// several files and folder trees with their empty folders, the question
// after a failed file, cancel in the middle of a post, and the names a
// multipart header cannot hold raw.
#include "file-operation-requests.h"
#include "file-upload-task.h"
#include "post-file-task.h"
#include "post-files-task.h"
#include "reliable-post-file-task.h"
#include "transfer-fixture.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTimer>
#include <QUrlQuery>

using namespace tvtest;

namespace {

// Chunk size in bytes for every chunked post here; the expected ranges are built from it, so four
// chunks end at byte 16383 and a fifth starts at 16384.
constexpr int kChunk = 4096;

// A post's Content-Range header ("" when it had none).
QString contentRange(const QJsonValue &request)
{
    // The test server logs each request as JSON. A missing header gives an undefined value whose
    // toString() is empty, so a single unchunked post compares equal to QString().
    return request["headers"]["Content-Range"].toString();
}

// Returns the first part of the logged multipart body whose "name" matches. With no match it
// returns an empty object, so tests can check that a field was left out, as parent_dir is for an
// update.
QJsonObject multipartPart(const QJsonValue &request, const QString &name)
{
    for (const QJsonValue &part : request["multipart"].toArray())
        if (part["name"].toString() == name)
            return part.toObject();
    return QJsonObject();
}

} // namespace

// All slots share one test server and one work directory. The server's tree keeps what earlier
// tests uploaded, and cleanup() clears only faults, the request log, the server config and the
// local files.
class UploadTasksTest : public QObject
{
    Q_OBJECT

private slots:
    // Runs once: starts the server with docs/old.txt holding "old" (later replaced by the update
    // tests), sets a server version and points the application's data directory into the work
    // directory.
    void initTestCase();
    // Runs after each test, so a fault or logged request from one test never reaches the next.
    void cleanup();

    void newFileAndUpdate();
    void awkwardNamesArriveUnderTheirNames_data();
    void awkwardNamesArriveUnderTheirNames();
    void chunks_data();
    void chunks();
    void chunkHeaderOfANonAsciiName();
    void updateIsNeverChunked();
    void droppedConnectionResumesAtTheServersOffset();
    void fileChangedMidwayStartsOver();
    void failuresOfOneFile_data();
    void failuresOfOneFile();
    void retryAsksForANewLink();
    void severalFilesRetryAndSkip();
    void firstFileUnreadableIsAsked();
    void cancelDuringSeveralFiles();
    void sizeLimitEndsSeveralFiles();
    void folderTreeWithEmptyFolders();
    void largeFolderKeepsTheEventLoopRunning();
    void olderServerMakesNoEmptyFolders();
    void failedFolderCreationEndsTheUpload();
    void refusedFolders_data();
    void refusedFolders();
    void cancelMidPostIsSafe();

private:
    // Fetches a link for folder, an update link when upload is false; it returns an empty string
    // if no success signal arrives within 10 seconds.
    QString link(bool upload = true, const QString &folder = "/");
    // Every local input lives under work/local, which cleanup() deletes after each test.
    QString local(const QString &name) { return m_work.path() + "/local/" + name; }
    // The server's view of the repo: "files" maps paths to base64 content, "entries" carries ids,
    // "dirs" lists folders, and "head_commit_id" is the current head.
    const QJsonObject tree();
    // Decoded content of a server file, or the text "<missing>" so a failed comparison prints
    // something readable.
    QByteArray serverFile(const QString &path);
    // A started ReliablePostFileTask on a fresh upload link with small chunks.
    ReliablePostFileTask *postFile(const QString &localPath, const QString &name, qint64 threshold,
                                   bool reportFailedFile = false);

    // Serves the repo, records every request and injects the faults the tests add.
    TransferServer m_server;
    QTemporaryDir m_work;
    // Given to setApplicationContext in initTestCase, so it must outlive every task.
    DataDirContext m_context;
};

void UploadTasksTest::initTestCase()
{
    QVERIFY(m_server.start({{"docs/old.txt", "old"}}));
    // 11.0.5 is above the 4.4.0 line that olderServerMakesNoEmptyFolders crosses, so tasks made
    // from this account create empty folders.
    m_server.account.serverInfo.parseVersionString("11.0.5");
    m_context.dir = m_work.path() + "/data";
    setApplicationContext(&m_context);
}

void UploadTasksTest::cleanup()
{
    // Faults can carry a count of -1 or outlast their test; clearing them here stops one test's
    // fault from refusing the next test's posts.
    m_server.server.clearFaults();
    // Tests count logged requests by path pattern, so the log must start empty for each test.
    m_server.server.clearLog();
    // Resets the server's config so every test starts with resumable uploads switched on.
    m_server.server.control("PUT", "/_test/config", QJsonObject{{"resumable_upload", true}});
    // The local folder goes, but server files stay, so tests pick names that cannot collide with
    // earlier uploads.
    QDir(m_work.path() + "/local").removeRecursively();
}

QString UploadTasksTest::link(bool upload, const QString &folder)
{
    GetFileUploadLinkRequest request(m_server.account, m_server.repoId, folder, upload);
    QSignalSpy success(&request, &GetFileUploadLinkRequest::success);
    request.send();
    // Blocks for at most 10 seconds; the link is the first argument of the first success signal.
    return success.wait(10000) ? success.first().first().toString() : QString();
}

const QJsonObject UploadTasksTest::tree()
{
    return m_server.server.control("GET", "/_test/repos/" + m_server.repoId + "/tree").toObject();
}

QByteArray UploadTasksTest::serverFile(const QString &path)
{
    const QJsonValue file = tree()["files"][path];
    // Content is stored base64-encoded; any non-string value, including an absent path, becomes
    // the "<missing>" marker.
    return file.isString() ? QByteArray::fromBase64(file.toString().toLatin1()) : "<missing>";
}

ReliablePostFileTask *UploadTasksTest::postFile(const QString &localPath, const QString &name,
                                                qint64 threshold, bool reportFailedFile)
{
    // Each call fetches a fresh upload link for the root folder, so every task posts to its own
    // link.
    auto *task = new ReliablePostFileTask(m_server.account, m_server.repoId, QUrl(link()), "/",
                                          localPath, name, true, reportFailedFile);
    // Files larger than threshold are sent in kChunk-sized posts; a file of exactly threshold
    // bytes still goes in one post, as the chunks rows show.
    task->setChunking(threshold, kChunk);
    // A short retry delay keeps the retry and drop tests quick.
    task->setRetryDelay(200);
    return task;
}

// A new file lands with the server's id as the result; an update with a
// known head goes to the update link with "head" and names its target.
void UploadTasksTest::newFileAndUpdate()
{
    // someBytes with the same arguments is called again in the comparison below, so the two must
    // give equal bytes.
    writeFile(local("n.bin"), someBytes(70000, 3));
    // An empty head means a new file, which goes to the upload link with parent_dir.
    auto *upload = new FileUploadTask(m_server.account, m_server.repoId, "/docs", local("n.bin"),
                                      QString(), "n.bin", true, true);
    // Without this the task could delete itself when it finishes, and oid() and type() below would
    // read a freed object.
    upload->setAutoDelete(false);
    QSignalSpy done(upload, &FileNetworkTask::finished);
    upload->start();
    QVERIFY(waitFinished(done));
    QCOMPARE(serverFile("docs/n.bin"), someBytes(70000, 3));
    // The id the task reports must be the one the server recorded for the new file.
    QCOMPARE(upload->oid(), tree()["entries"]["docs/n.bin"]["id"].toString());
    QCOMPARE(upload->type(), FileNetworkTask::Upload);
    const QJsonArray posts = m_server.server.requests("^/upload-api/");
    // This task has no chunking set, so 70000 bytes go in one post with no Content-Range.
    QCOMPARE(posts.size(), 1);
    QCOMPARE(multipartPart(posts[0], "parent_dir")["text"].toString(), QString("/docs"));
    QCOMPARE(contentRange(posts[0]), QString());
    const QString contentType = posts[0]["headers"]["Content-Type"].toString();
    // The boundary is a fixed prefix and suffix around a braced 36-character id of hex digits and
    // dashes.
    QVERIFY2(
            QRegularExpression("^multipart/form-data; boundary=_\\.Lumivar\\._\\{[0-9a-f-]{36}\\}$")
                    .match(contentType)
                    .hasMatch(),
            qPrintable(contentType));
    delete upload;

    // The head is read before the update so the test can check that the update post carries it.
    const QString head = tree()["head_commit_id"].toString();
    writeFile(local("old.txt"), "newer");
    // A known head together with the false flag sends the file to the update link, replacing
    // docs/old.txt.
    auto *update = new FileUploadTask(m_server.account, m_server.repoId, "/docs", local("old.txt"),
                                      head, "old.txt", false, true);
    QSignalSpy updated(update, &FileNetworkTask::finished);
    update->start();
    QVERIFY(waitFinished(updated));
    QCOMPARE(serverFile("docs/old.txt"), QByteArray("newer"));
    // The first logged update post, the only one this test makes.
    const QJsonValue post = m_server.server.requests("^/update-api/").first();
    QCOMPARE(QUrlQuery(post["query"].toString()).queryItemValue("head"), head);
    QCOMPARE(multipartPart(post, "target_file")["text"].toString(), QString("/docs/old.txt"));
    // An update names target_file and sends no parent_dir.
    QVERIFY(multipartPart(post, "parent_dir").isEmpty());
    // Two posts of one file never share a boundary.
    QVERIFY(post["headers"]["Content-Type"] != posts[0]["headers"]["Content-Type"]);
}

void UploadTasksTest::awkwardNamesArriveUnderTheirNames_data()
{
    QTest::addColumn<QString>("name");
    // A quote, newline or carriage return would end or break a raw header value, so the name must
    // be escaped on the way.
    QTest::newRow("quote and newline") << QString("say \"hi\"\nnow.txt");
    QTest::newRow("carriage return") << QString("a\rb.txt");
    QTest::newRow("non-ASCII and spaces") << QString("Grüße an alle.txt");
    // A literal percent sign must not be read back as an escape.
    QTest::newRow("percent stays") << QString("100% sure.txt");
}

void UploadTasksTest::awkwardNamesArriveUnderTheirNames()
{
    QFETCH(QString, name);
    writeFile(local("f"), "content");
    auto *task = new FileUploadTask(m_server.account, m_server.repoId, "/", local("f"), QString(),
                                    name, true, true);
    QSignalSpy done(task, &FileNetworkTask::finished);
    task->start();
    QVERIFY(waitFinished(done));
    // The file lands under the exact name the row gave, with no escape characters left in it.
    QCOMPARE(serverFile(name), QByteArray("content"));
}

void UploadTasksTest::chunks_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<QJsonObject>("bytesAnswer"); // the uploaded-bytes reply, {} for the real one
    QTest::addColumn<QStringList>("ranges"); // Content-Range of each post

    // 4 * 4096 = 16384 bytes.
    const int threshold = 4 * kChunk;
    const QJsonObject real;
    // A file of exactly the threshold is not chunked: one post with no Content-Range, logged as
    // "".
    QTest::newRow("at the threshold: one post") << threshold << real << QStringList{""};
    // 16385 bytes give four full chunks and a last chunk of one byte, 16384-16384, with the total
    // after the slash.
    QTest::newRow("one byte over: the last chunk is one byte")
            << threshold + 1 << real
            << QStringList{"bytes 0-4095/16385", "bytes 4096-8191/16385", "bytes 8192-12287/16385",
                           "bytes 12288-16383/16385", "bytes 16384-16384/16385"};
    // A faked reply says the server already holds all 16394 bytes, so no post is sent, yet the
    // task still finishes.
    QTest::newRow("server holds every byte: nothing sent")
            << threshold + 10 << QJsonObject{{"uploadedBytes", threshold + 10}} << QStringList();
    // A reply of 16395 bytes is more than the file's 16394, so the task ignores it and sends all
    // five chunks from byte 0.
    QTest::newRow("an answer past the size: from the start")
            << threshold + 10 << QJsonObject{{"uploadedBytes", threshold + 11}}
            << QStringList{"bytes 0-4095/16394", "bytes 4096-8191/16394", "bytes 8192-12287/16394",
                           "bytes 12288-16383/16394", "bytes 16384-16393/16394"};
}

// Chunk layout, and the server's answer about what it holds checked before
// it is used.
void UploadTasksTest::chunks()
{
    QFETCH(int, size);
    QFETCH(QJsonObject, bytesAnswer);
    QFETCH(QStringList, ranges);
    const QByteArray data = someBytes(size, 5);
    writeFile(local("c.bin"), data);
    // The fault replaces the real uploaded-bytes reply only for rows that supply one, with
    // Accept-Ranges set to "bytes".
    if (!bytesAnswer.isEmpty())
        m_server.server.addFault({{"path", "file-uploaded-bytes"},
                                  {"status", 200},
                                  {"body", bytesAnswer},
                                  {"headers", QJsonObject{{"Accept-Ranges", "bytes"}}}});
    // A name of its own per row: the rows send the same first bytes.
    static int row = 0;
    // The counter is static, so it keeps rising across rows and gives c1.bin, c2.bin and so on.
    const QString name = QString("c%1.bin").arg(++row);
    ReliablePostFileTask *task = postFile(local("c.bin"), name, 4 * kChunk);
    QSignalSpy done(task, &FileServerTask::finished);
    QSignalSpy progress(task, &FileServerTask::progressUpdate);
    task->start();
    QVERIFY(waitFinished(done));
    const QJsonArray posts = m_server.server.requests("^/upload-api/");
    QStringList seen;
    for (const QJsonValue &post : posts)
        seen << contentRange(post);
    QCOMPARE(seen, ranges);
    // When nothing was sent, the server file is not compared, since the upload ended without
    // sending any bytes.
    if (!ranges.isEmpty())
        QCOMPARE(serverFile(name), data);
    // The last progress report equals the file size even when the server already held every byte
    // and nothing was posted.
    QCOMPARE(progress.last().at(0).toLongLong(), qint64(size));
    // The filename header is checked only when there are several chunks; an unchunked post is
    // checked with one empty range instead.
    if (ranges.size() > 1)
        QCOMPARE(posts[0]["headers"]["Content-Disposition"].toString(),
                 QString("attachment; filename=\"%1\"").arg(name));
    delete task;
}

// A name the header cannot hold raw goes percent-encoded in the chunks'
// Content-Disposition, raw in the file part, and arrives as it was.
void UploadTasksTest::chunkHeaderOfANonAsciiName()
{
    // 8197 bytes with the threshold at one chunk give three posts: 4096, 4096 and 5 bytes.
    const QByteArray data = someBytes(2 * kChunk + 5, 11);
    writeFile(local("g.bin"), data);
    const QString name = QString::fromUtf8("Grüße an alle.bin");
    ReliablePostFileTask *task = postFile(local("g.bin"), name, kChunk);
    QSignalSpy done(task, &FileServerTask::finished);
    task->start();
    QVERIFY(waitFinished(done));
    const QJsonArray posts = m_server.server.requests("^/upload-api/");
    QCOMPARE(posts.size(), 3);
    for (const QJsonValue &post : posts) {
        // The header carries the name's UTF-8 bytes percent-encoded, spaces included, inside
        // double quotes.
        QCOMPARE(post["headers"]["Content-Disposition"].toString(),
                 QString("attachment; filename=\"Gr%C3%BC%C3%9Fe%20an%20alle.bin\""));
        // The multipart file part keeps the raw name.
        QCOMPARE(multipartPart(post, "file")["filename"].toString(), name);
    }
    QCOMPARE(serverFile(name), data);
    delete task;
}

// A new version of a file above the threshold still goes in one post, to
// the update link, naming its target.
void UploadTasksTest::updateIsNeverChunked()
{
    // 12288 bytes is three times the threshold set below, so an upload of this size would be
    // chunked.
    const QByteArray data = someBytes(3 * kChunk, 12);
    writeFile(local("old.txt"), data);
    // link(false) asks for an update link, and the target folder is /docs.
    auto *task = new ReliablePostFileTask(m_server.account, m_server.repoId, QUrl(link(false)),
                                          "/docs", local("old.txt"), "old.txt", false, false);
    task->setChunking(kChunk, kChunk);
    QSignalSpy done(task, &FileServerTask::finished);
    task->start();
    QVERIFY(waitFinished(done));
    // No uploaded-bytes query is made at all, so an update never tries to resume.
    QCOMPARE(m_server.server.requests("file-uploaded-bytes").size(), 0);
    const QJsonArray posts = m_server.server.requests("^/update-api/");
    QCOMPARE(posts.size(), 1);
    QCOMPARE(contentRange(posts[0]), QString());
    QCOMPARE(multipartPart(posts[0], "target_file")["text"].toString(), QString("/docs/old.txt"));
    QCOMPARE(serverFile("docs/old.txt"), data);
    delete task;
}

// The connection drops after five chunks: the retry asks the server, which
// holds five chunks, and the upload goes on from there.
void UploadTasksTest::droppedConnectionResumesAtTheServersOffset()
{
    // 40967 bytes make eleven chunks, ten full ones and a last one of 7 bytes.
    const QByteArray data = someBytes(10 * kChunk + 7, 6);
    writeFile(local("r.bin"), data);
    // Two in a row: the network stack may send a post once more by itself
    // when its connection closed unanswered.
    m_server.server.addFault(
            {{"path", "^/upload-api/"}, {"after", 5}, {"drop", true}, {"count", 2}});
    ReliablePostFileTask *task = postFile(local("r.bin"), "r.bin", kChunk);
    QSignalSpy done(task, &FileServerTask::finished);
    QSignalSpy retried(task, &FileServerTask::retried);
    QSignalSpy progress(task, &FileServerTask::progressUpdate);
    task->start();
    QVERIFY(waitFinished(done));
    // The drop must have caused at least one retry.
    QVERIFY(!retried.isEmpty());
    // One uploaded-bytes query before the first chunk, plus one more for each retry.
    QCOMPARE(m_server.server.requests("file-uploaded-bytes").size(), 1 + retried.size());
    const QJsonArray posts = m_server.server.requests("^/upload-api/");
    // The loop starts at the sixth post and skips posts logged as dropped; two drops put the first
    // accepted post after them at index 7.
    int resumed = 5;
    while (resumed < posts.size() && posts[resumed]["status"].toString() == "dropped")
        ++resumed;
    QCOMPARE(resumed, 7);
    // 20480 = 5 * 4096, so the upload resumes with the sixth chunk, at the offset the server
    // reported.
    QCOMPARE(contentRange(posts[resumed]), QString("bytes 20480-24575/40967"));
    // 5 chunks sent, 2 dropped, and the 6 remaining chunks (offsets 20480 to 40966) give 13 posts.
    QCOMPARE(posts.size(), 13);
    QCOMPARE(serverFile("r.bin"), data);
    // Progress after the retry starts at the server's offset.
    bool sawResume = false;
    for (const QList<QVariant> &update : progress)
        sawResume |= update[0].toLongLong() == 5 * kChunk;
    QVERIFY(sawResume);
    delete task;
}

// A file rewritten between chunks goes up again from its first byte, and
// the server ends with the new content.
void UploadTasksTest::fileChangedMidwayStartsOver()
{
    // The first content is 32768 bytes; the new content is 24579 bytes with different bytes.
    writeFile(local("m.bin"), someBytes(8 * kChunk, 7));
    const QByteArray newer = someBytes(6 * kChunk + 3, 8);
    ReliablePostFileTask *task = postFile(local("m.bin"), "m.bin", kChunk);
    QSignalSpy done(task, &FileServerTask::finished);
    bool rewritten = false;
    // The file is rewritten once, as soon as progress reaches 12288 bytes (three chunks), while
    // chunks are still being sent.
    connect(task, &FileServerTask::progressUpdate, this, [&](qint64 done) {
        if (!rewritten && done >= 3 * kChunk) {
            rewritten = true;
            writeFile(local("m.bin"), newer);
        }
    });
    task->start();
    QVERIFY(waitFinished(done));
    QVERIFY(rewritten);
    QStringList ranges;
    for (const QJsonValue &post : m_server.server.requests("^/upload-api/"))
        ranges << contentRange(post);
    // A range starting at byte 0 with the new total of 24579 shows the upload started over with
    // the new size.
    QVERIFY2(ranges.contains("bytes 0-4095/24579"), qPrintable(ranges.join(", ")));
    QCOMPARE(serverFile("m.bin"), newer);
    delete task;
}

void UploadTasksTest::failuresOfOneFile_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("posts");
    QTest::addColumn<bool>("asks");
    QTest::addColumn<QString>("text");
    // The posts column is the number of upload posts expected; 442 and 443 end the task after one
    // post with the message text below.
    QTest::newRow("442: at once, no question")
            << 442 << 1 << false << "The uploaded file exceeds the size limit";
    QTest::newRow("443: at once, no question")
            << 443 << 1 << false << "The storage quota has been used up";
    // 400 is not retried: one post, then the question.
    QTest::newRow("400: never retried, then asked") << 400 << 1 << true << "";
    // 503 is retried: the first post and three retries make four.
    QTest::newRow("503: three retries, then asked") << 503 << 4 << true << "";
}

void UploadTasksTest::failuresOfOneFile()
{
    QFETCH(int, status);
    QFETCH(int, posts);
    QFETCH(bool, asks);
    QFETCH(QString, text);
    writeFile(local("x.bin"), someBytes(2 * kChunk + 1, 9));
    // The fault stays in place for the whole test, so every post gets this status, all four in the
    // 503 row.
    m_server.server.addFault({{"path", "^/upload-api/"}, {"status", status}, {"count", -1}});
    // The last argument makes the task ask about the failed file instead of ending at once.
    ReliablePostFileTask *task = postFile(local("x.bin"), "x.bin", kChunk, true);
    QSignalSpy done(task, &FileServerTask::finished);
    QSignalSpy asked(task, &FileServerTask::oneFileFailed);
    task->start();
    if (asks) {
        QVERIFY(asked.wait(20000));
        // The question names the file.
        QCOMPARE(asked.first(), (QList<QVariant>{"x.bin", true}));
        // While the question is open, the task has not finished.
        QVERIFY(done.isEmpty());
        // Answering with false (skip) lets the task end with its failure.
        task->continueWithFailedFile(false, QString());
    }
    // waitFinished returning false means the task finished without success.
    QVERIFY(!waitFinished(done));
    // The task keeps the HTTP status that made it fail.
    QCOMPARE(task->httpErrorCode(), status);
    if (!text.isEmpty())
        QCOMPARE(task->errorString(), text);
    // The number of posts tells the rows apart: one for 400, 442 and 443, four for 503.
    QCOMPARE(m_server.server.requests("^/upload-api/").size(), posts);
    QCOMPARE(asked.size(), asks ? 1 : 0);
    delete task;
}

// After a failed single file the user's Retry fetches a new link, and the
// file goes to it.
void UploadTasksTest::retryAsksForANewLink()
{
    writeFile(local("again.txt"), "again");
    // With no count the fault refuses only the first post, so the retry succeeds.
    m_server.server.addFault({{"path", "^/upload-api/"}, {"status", 400}});
    auto *task = new FileUploadTask(m_server.account, m_server.repoId, "/", local("again.txt"),
                                    QString(), "again.txt", true, true);
    QSignalSpy asked(task, &FileUploadTask::oneFileFailed);
    QSignalSpy done(task, &FileNetworkTask::finished);
    task->start();
    QVERIFY(asked.wait(10000));
    QCOMPARE(asked.first(), (QList<QVariant>{"again.txt", true}));
    // Answering true retries, and the retry fetches a new link.
    task->continueWithFailedFile(true);
    QVERIFY(waitFinished(done));
    // One link for the first try and one for the retry.
    QCOMPARE(m_server.server.requests("upload-link").size(), 2);
    const QJsonArray posts = m_server.server.requests("^/upload-api/");
    QCOMPARE(posts.size(), 2);
    // The two posts went to different link paths.
    QVERIFY(posts[0]["path"] != posts[1]["path"]);
    QCOMPARE(serverFile("again.txt"), QByteArray("again"));
}

// Three files, the second refused: the question names it; Retry sends it
// again, Skip goes on; the sizes count 1024 more each.
void UploadTasksTest::severalFilesRetryAndSkip()
{
    writeFile(local("many/a.txt"), "A");
    writeFile(local("many/b.txt"), "B");
    writeFile(local("many/c.txt"), "C");
    // Starting with the second post, two posts are refused: b's first try and its retry.
    m_server.server.addFault(
            {{"path", "^/upload-api/"}, {"after", 1}, {"status", 400}, {"count", 2}});
    auto *task = new FileUploadMultipleTask(m_server.account, m_server.repoId, "/docs",
                                            local("many"), {"a.txt", "b.txt", "c.txt"}, true);
    task->setAutoDelete(false);
    QSignalSpy asked(task, &FileUploadTask::oneFileFailed);
    QSignalSpy names(task, &FileNetworkTask::nameUpdate);
    QSignalSpy done(task, &FileNetworkTask::finished);
    QSignalSpy progress(task, &FileNetworkTask::progressUpdate);
    task->start();
    QVERIFY(asked.wait(10000));
    // The question names b.txt.
    QCOMPARE(asked.last(), (QList<QVariant>{"b.txt", false}));
    task->continueWithFailedFile(true); // refused once more
    QTRY_COMPARE_WITH_TIMEOUT(asked.size(), 2, 10000);
    // Skipping b goes on to c.
    task->continueWithFailedFile(false); // skipped
    QVERIFY(waitFinished(done));
    // Only the files that landed, in order.
    QCOMPARE(task->successfulFiles(), (QStringList{"a.txt", "c.txt"}));
    QCOMPARE(serverFile("docs/a.txt"), QByteArray("A"));
    QCOMPARE(serverFile("docs/c.txt"), QByteArray("C"));
    // The skipped file never reaches the server.
    QVERIFY(!tree()["files"].toObject().contains("docs/b.txt"));
    QCOMPARE(names.first().first().toString(), QString("a.txt"));
    for (const QList<QVariant> &update : progress)
        QCOMPARE(update[1].toLongLong(), qint64(3 * 1025));
    // Three link fetches cover four posts: a, b, b again and c.
    QCOMPARE(m_server.server.requests("upload-link").size(), 3);
    delete task;
}

// The first file cannot be opened: its failure reaches the user like any
// other (not lost before anyone listens), and Skip goes on with the rest.
void UploadTasksTest::firstFileUnreadableIsAsked()
{
    // a.txt is never written, so opening the first file fails before any post.
    writeFile(local("gone/b.txt"), "B");
    auto *task = new FileUploadMultipleTask(m_server.account, m_server.repoId, "/", local("gone"),
                                            {"a.txt", "b.txt"}, true);
    task->setAutoDelete(false);
    QSignalSpy asked(task, &FileUploadTask::oneFileFailed);
    QSignalSpy done(task, &FileNetworkTask::finished);
    task->start();
    QVERIFY(asked.wait(10000));
    // The failure of the very first file still arrives as a question.
    QCOMPARE(asked.first(), (QList<QVariant>{"a.txt", false}));
    // The task waits for the answer instead of finishing.
    QVERIFY(done.isEmpty());
    task->continueWithFailedFile(false);
    QVERIFY(waitFinished(done));
    QCOMPARE(task->successfulFiles(), QStringList{"b.txt"});
    QCOMPARE(serverFile("b.txt"), QByteArray("B"));
    delete task;
}

// Cancel while the second of three files is being posted: the task ends at
// once, and no later file is sent.
void UploadTasksTest::cancelDuringSeveralFiles()
{
    // Each file holds its own name as content.
    for (const char *name : {"a", "b", "c"})
        writeFile(local("three/") + name, name);
    // From the second post on, each post is held back by 1 on the server, long enough for the
    // cancel to land mid-post.
    m_server.server.addFault({{"path", "^/upload-api/"}, {"after", 1}, {"delay", 1}});
    auto *task = new FileUploadMultipleTask(m_server.account, m_server.repoId, "/", local("three"),
                                            {"a", "b", "c"}, true);
    task->setAutoDelete(false);
    QSignalSpy done(task, &FileNetworkTask::finished);
    QSignalSpy progress(task, &FileNetworkTask::progressUpdate);
    // The cancel fires 300 after b is named. Using task as the timer's context means the timer
    // cannot fire after the task is deleted.
    connect(task, &FileNetworkTask::nameUpdate, task, [task](const QString &name) {
        if (name == "b")
            QTimer::singleShot(300, task, &FileNetworkTask::cancel);
    });
    task->start();
    // Finished without success.
    QVERIFY(!waitFinished(done));
    QCOMPARE(task->error(), TaskError::Canceled);
    QCOMPARE(task->successfulFiles(), QStringList{"a"});
    // Progress reports counted at the end, compared after the wait below.
    const qsizetype reports = progress.size();
    QTest::qWait(1500);
    // After 1.5 seconds there is still one finished signal and no new progress: a canceled task
    // stays silent.
    QCOMPARE(done.size(), 1);
    QCOMPARE(progress.size(), reports);
    QStringList sent;
    for (const QJsonValue &post : m_server.server.requests("^/upload-api/"))
        sent << multipartPart(post, "file")["filename"].toString();
    // The third file is never posted.
    QVERIFY2(!sent.contains("c"), qPrintable(sent.join(", ")));
    QCOMPARE(serverFile("a"), QByteArray("a"));
    QCOMPARE(serverFile("c"), QByteArray("<missing>"));
    delete task;
}

// 442 on the second of three files ends the upload with the first one.
void UploadTasksTest::sizeLimitEndsSeveralFiles()
{
    for (const char *name : {"a", "b", "c"})
        writeFile(local("lim/") + name, name);
    // b is refused with 442, the size limit; with no count only b's post is refused, yet the task
    // still stops there.
    m_server.server.addFault({{"path", "^/upload-api/"}, {"after", 1}, {"status", 442}});
    auto *task = new FileUploadMultipleTask(m_server.account, m_server.repoId, "/", local("lim"),
                                            {"a", "b", "c"}, true);
    task->setAutoDelete(false);
    QSignalSpy asked(task, &FileUploadTask::oneFileFailed);
    QSignalSpy done(task, &FileNetworkTask::finished);
    task->start();
    QVERIFY(!waitFinished(done));
    QCOMPARE(task->httpErrorCode(), 442);
    // The task names the file that hit the limit.
    QCOMPARE(task->failedFileName(), QString("b"));
    QCOMPARE(task->successfulFiles(), QStringList{"a"});
    // A size-limit refusal ends the upload without asking.
    QCOMPARE(asked.size(), 0);
    // Only a and b were posted.
    QCOMPARE(m_server.server.requests("^/upload-api/").size(), 2);
    delete task;
}

// Files in sub-folders carry their relative paths; empty folders (also one
// holding only hidden files) are made afterwards; a folder of nothing is made
// itself.
void UploadTasksTest::folderTreeWithEmptyFolders()
{
    writeFile(local("tree/top.txt"), "top");
    writeFile(local("tree/a/b.txt"), "b");
    // The hidden folder holds only a dot file, so it counts as empty.
    writeFile(local("tree/a/hidden/.secret"), "s");
    QDir().mkpath(local("tree/empty"));
    QDir().mkpath(local("tree/c/d"));
    // The symlink must not be uploaded.
    QVERIFY(QFile::link(local("tree/top.txt"), local("tree/link.txt")));
    auto *task = new FileUploadDirectoryTask(m_server.account, m_server.repoId, "/docs",
                                             local("tree"), "tree");
    QSignalSpy done(task, &FileNetworkTask::finished);
    task->start();
    QVERIFY(waitFinished(done));
    const QJsonObject t = tree();
    QCOMPARE(serverFile("docs/tree/top.txt"), QByteArray("top"));
    QCOMPARE(serverFile("docs/tree/a/b.txt"), QByteArray("b"));
    const QJsonArray dirs = t["dirs"].toArray();
    // All three empty folders are made on the server.
    for (const char *dir : {"docs/tree/empty", "docs/tree/c/d", "docs/tree/a/hidden"})
        QVERIFY2(dirs.contains(QString(dir)), dir);
    // The symlink was not followed into a copy of top.txt.
    QVERIFY(!t["files"].toObject().contains("docs/tree/link.txt"));
    QStringList relative;
    for (const QJsonValue &post : m_server.server.requests("^/upload-api/"))
        relative << multipartPart(post, "relative_path")["text"].toString();
    // Files are posted one folder at a time: one post for tree/a and one for the top folder, whose
    // relative path ends with "/". The dot file is not posted.
    QCOMPARE(relative, (QStringList{"tree/a", "tree/"}));

    // A folder with no files and no sub-folders.
    QDir().mkpath(local("nothing"));
    auto *bare = new FileUploadDirectoryTask(m_server.account, m_server.repoId, "/",
                                             local("nothing"), "nothing");
    QSignalSpy bareDone(bare, &FileNetworkTask::finished);
    bare->start();
    QVERIFY(waitFinished(bareDone));
    QVERIFY(tree()["dirs"].toArray().contains(QString("nothing")));
    const QJsonValue mkdir = m_server.server.requests("/dir/$").last();
    // The top folder is made with create_parents set to false.
    QCOMPARE(mkdir["form"]["create_parents"].toString(), QString("false"));
}

// The walk of a large tree and the sizes of its files are read away from
// the thread that made the task (the window's): its events keep coming
// while the walk runs.
void UploadTasksTest::largeFolderKeepsTheEventLoopRunning()
{
    const QString root = local("large");
    // 300 folders of 100 empty files each, 30000 files to walk.
    for (int d = 0; d < 300; ++d) {
        const QString folder = QString("%1/d%2").arg(root).arg(d);
        QVERIFY(QDir().mkpath(folder));
        for (int f = 0; f < 100; ++f) {
            QFile file(QString("%1/f%2").arg(folder).arg(f));
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
    }
    auto *task = new FileUploadDirectoryTask(m_server.account, m_server.repoId, "/", root, "large");
    task->setAutoDelete(false);
    QElapsedTimer clock;
    qint64 lastTick = 0;
    qint64 longestGap = 0;
    QTimer ticker;
    ticker.setInterval(5);
    // Records the longest time between ticks; a blocked event loop shows as a gap far above the 5
    // interval.
    connect(&ticker, &QTimer::timeout, this, [&] {
        const qint64 now = clock.elapsed();
        longestGap = qMax(longestGap, now - lastTick);
        lastTick = now;
    });
    qint64 firstFileAt = -1;
    // At the first file being named, the time is noted, the wait up to it counts as a gap too, and
    // the task is canceled so that 30000 posts are never sent.
    connect(task, &FileNetworkTask::nameUpdate, task, [&] {
        if (firstFileAt < 0) {
            firstFileAt = clock.elapsed();
            longestGap = qMax(longestGap, firstFileAt - lastTick);
            task->cancel();
        }
    });
    QSignalSpy done(task, &FileNetworkTask::finished);
    clock.start();
    ticker.start();
    task->start();
    // The cancel makes the task finish, within 60 seconds at most.
    QVERIFY(done.wait(60000));
    QVERIFY(firstFileAt > 0);
    qInfo("first file after %lld ms, longest pause of the event loop %lld ms", firstFileAt,
          longestGap);
    // The walk covered all 300 folders before the first file was named.
    QCOMPARE(task->walkedFolders().size(), 300);
    // No single pause of the event loop may take half of the time up to the first file.
    QVERIFY2(longestGap * 2 < firstFileAt,
             qPrintable(QString("paused %1 ms of %2").arg(longestGap).arg(firstFileAt)));
    delete task;
}

// A server older than 4.4.0 gets no empty sub-folders; a tree of nothing
// but empty folders still makes its top folder.
void UploadTasksTest::olderServerMakesNoEmptyFolders()
{
    // Only this copy of the account reports 4.3.9; the shared account keeps 11.0.5.
    Account older = m_server.account;
    older.serverInfo.parseVersionString("4.3.9");
    writeFile(local("v43/file.txt"), "f");
    QDir().mkpath(local("v43/empty"));
    QDir().mkpath(local("hollow/a/b"));
    // The two folders are uploaded one after the other, each waited on before the next.
    for (const char *name : {"v43", "hollow"}) {
        auto *task = new FileUploadDirectoryTask(older, m_server.repoId, "/", local(name), name);
        QSignalSpy done(task, &FileNetworkTask::finished);
        task->start();
        QVERIFY2(waitFinished(done), name);
    }
    const QJsonArray dirs = tree()["dirs"].toArray();
    QCOMPARE(serverFile("v43/file.txt"), QByteArray("f"));
    // The empty sub-folder is not made on an older server.
    QVERIFY(!dirs.contains(QString("v43/empty")));
    QVERIFY(dirs.contains(QString("hollow")));
    QVERIFY(!dirs.contains(QString("hollow/a")));
    const QJsonArray mkdirs = m_server.server.requests("/dir/$");
    // Exactly one folder request, the one for "hollow", made with create_parents false.
    QCOMPARE(mkdirs.size(), 1);
    QCOMPARE(mkdirs[0]["form"]["create_parents"].toString(), QString("false"));
}

// The server refuses to make an empty folder: the upload ends with the
// server's answer, the rest of the folders are not asked for, and the files
// sent before stay.
void UploadTasksTest::failedFolderCreationEndsTheUpload()
{
    writeFile(local("refused/kept.txt"), "kept");
    QDir().mkpath(local("refused/e1"));
    QDir().mkpath(local("refused/e2"));
    // The first folder request is refused with 403.
    m_server.server.addFault({{"path", "/dir/$"}, {"status", 403}});
    auto *task = new FileUploadDirectoryTask(m_server.account, m_server.repoId, "/",
                                             local("refused"), "refused");
    task->setAutoDelete(false);
    QSignalSpy done(task, &FileNetworkTask::finished);
    task->start();
    // The upload ends in failure.
    QVERIFY(!waitFinished(done));
    QCOMPARE(task->error(), TaskError::NetworkError);
    QCOMPARE(task->httpErrorCode(), 403);
    QVERIFY2(!task->errorString().isEmpty(), "the server's refusal is named");
    // After the refusal, no folder request is made for the second empty folder.
    QCOMPARE(m_server.server.requests("/dir/$").size(), 1);
    // The file posted before the refusal stays on the server.
    QCOMPARE(serverFile("refused/kept.txt"), QByteArray("kept"));
    QVERIFY(!tree()["dirs"].toArray().contains(QString("refused/e2")));
    delete task;
}

void UploadTasksTest::refusedFolders_data()
{
    QTest::addColumn<QString>("folder");
    // The filesystem root, the home folder and the folder that holds home are all refused.
    QTest::newRow("root") << QString("/");
    QTest::newRow("home") << QDir::homePath();
    QTest::newRow("holding home") << QFileInfo(QDir::homePath()).path();
}

void UploadTasksTest::refusedFolders()
{
    QFETCH(QString, folder);
    // The folder is refused before any request reaches the server.
    auto *task = new FileUploadDirectoryTask(m_server.account, m_server.repoId, "/", folder, "x");
    task->setAutoDelete(false);
    QSignalSpy done(task, &FileNetworkTask::finished);
    task->start();
    // Not from inside start: the caller shows its window first.
    QCOMPARE(done.size(), 0);
    // The failure comes from the event loop within 5 seconds and counts as unsuccessful.
    QVERIFY(!waitFinished(done, 5000));
    QCOMPARE(done.size(), 1);
    QCOMPARE(task->error(), TaskError::FileError);
    QVERIFY(task->errorString().contains("cannot be uploaded"));
    // The server logged no request at all.
    QCOMPARE(m_server.server.log().size(), 0);
    delete task;
}

// Cancel while a post runs, and the task and its file go at once: the post
// never reads a closed file (the address sanitizer build watches).
void UploadTasksTest::cancelMidPostIsSafe()
{
    // 3,000,000 bytes, with each post held back by 2 on the server so the cancel lands while it
    // runs.
    writeFile(local("slow.bin"), someBytes(3000000, 10));
    m_server.server.addFault({{"path", "^/upload-api/"}, {"delay", 2}});
    auto *task = new FileUploadTask(m_server.account, m_server.repoId, "/", local("slow.bin"),
                                    QString(), "slow.bin", true, true);
    task->setAutoDelete(false);
    QSignalSpy done(task, &FileNetworkTask::finished);
    QSignalSpy progress(task, &FileNetworkTask::progressUpdate);
    task->start();
    // Waits for the first progress report, so the post is under way.
    QTRY_VERIFY_WITH_TIMEOUT(!progress.isEmpty(), 10000);
    task->cancel();
    // cancel() emits finished itself, before it returns.
    QCOMPARE(done.size(), 1);
    // The finished signal's first argument is false.
    QCOMPARE(done.first().first().toBool(), false);
    QCOMPARE(task->error(), TaskError::Canceled);
    // The task and its local file go at once, while the network may still hold the post.
    delete task;
    QFile::remove(local("slow.bin"));
    // Lets any pending network events run; none of them may emit a second finished signal.
    QTest::qWait(500);
    QCOMPARE(done.size(), 1);
}

// Runs the tests with a non-GUI application object.
QTEST_GUILESS_MAIN(UploadTasksTest)
#include "test_upload_tasks.moc"
