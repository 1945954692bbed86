// A 150 MiB file through the whole upload path: 1 MiB chunks, a connection
// dropped mid-way resumed at the server's offset (after the real 10 s retry
// wait), and the server's copy equal to the file.
#include "file-upload-task.h"
#include "transfer-fixture.h"

#include <QCryptographicHash>
#include <QJsonArray>

using namespace tvtest;

class LargeUploadTest : public QObject
{
    Q_OBJECT

private slots:
    void chunkedUploadResumesAfterADrop();
};

void LargeUploadTest::chunkedUploadResumesAfterADrop()
{
    TransferServer server;
    QVERIFY(server.start({}));
    QTemporaryDir work;
    const QString path = work.filePath("big.bin");
    const qint64 size = 150 * 1024 * 1024;
    QCryptographicHash sha1(QCryptographicHash::Sha1);
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        for (int i = 0; i < 150; ++i) {
            const QByteArray chunk = someBytes(1024 * 1024, quint32(i));
            sha1.addData(chunk);
            QCOMPARE(file.write(chunk), chunk.size());
        }
    }
    // Two drops in a row: the network stack may send a post once more by
    // itself when its connection closed unanswered.
    server.server.addFault(
            {{"path", "^/upload-api/"}, {"after", 40}, {"drop", true}, {"count", 2}});

    auto *task = new FileUploadTask(server.account, server.repoId, "/", path, QString(), "big.bin",
                                    true, true);
    task->setAutoDelete(false);
    QSignalSpy done(task, &FileNetworkTask::finished);
    QSignalSpy retried(task, &FileNetworkTask::retried);
    task->start();
    QVERIFY(waitFinished(done, 300000));
    QVERIFY(!retried.isEmpty());

    const QJsonArray posts = server.server.requests("^/upload-api/");
    int chunks = 0;
    for (const QJsonValue &post : posts) {
        QVERIFY(post["headers"]["Content-Range"].toString().endsWith("/" + QString::number(size)));
        if (post["status"].toInt() == 200)
            ++chunks;
    }
    QCOMPARE(chunks, 150);
    QString resumedAt;
    for (const QJsonValue &post : posts)
        if (post["status"].toString() != "dropped"
            && post["seq"].toInt() > posts[40]["seq"].toInt()) {
            resumedAt = post["headers"]["Content-Range"].toString();
            break;
        }
    QCOMPARE(resumedAt, QString("bytes 41943040-42991615/%1").arg(size));
    const QJsonObject tree
            = server.server.control("GET", "/_test/repos/" + server.repoId + "/tree?digest=sha1")
                      .toObject();
    QCOMPARE(tree["files"]["big.bin"].toString(), QString(sha1.result().toHex()));
    delete task;
}

QTEST_GUILESS_MAIN(LargeUploadTest)
#include "test_large_upload.moc"
