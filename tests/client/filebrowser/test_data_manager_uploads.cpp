// The data manager's uploads against the test server: the kind of task it
// makes, the listings an upload's end drops, and the cancel when the manager
// goes.
#include "data-manager.h"
#include "file-cache.h"
#include "file-upload-task.h"
#include "test-server.h"
#include "transfer-manager.h"

#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

// Every test shares the one server, account, library, local folder, file cache and transfer
// manager set up in initTestCase. Each test builds its own DataManager over m_transfers and
// m_cache.
class DataManagerUploadsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void uploadsDropTheListingsTheyChanged();
    void tasksCancelWhenTheManagerGoes();

private:
    // Stores an empty, writable listing for path under m_account and m_repo, so a later cached()
    // call shows whether an upload dropped it.
    void cacheListing(DataManager *manager, const QString &path);
    // True while the cache still answers for path. readonly and dirents are filled only as outputs
    // and are then thrown away.
    bool cached(DataManager *manager, const QString &path);
    void write(const QString &path, const QByteArray &data);

    tvtest::TestServer m_server;
    Account m_account;
    QString m_repo;
    // Local files to upload are written here. tasksCancelWhenTheManagerGoes names the one.txt
    // written by uploadsDropTheListingsTheyChanged, which Qt Test runs before it in slot order.
    QTemporaryDir m_local;
    FileCache m_cache;
    TransferManager m_transfers;
};

void DataManagerUploadsTest::initTestCase()
{
    QVERIFY(m_server.start());
    const QString token = m_server.addUser("ann@example.test")["api_token"].toString();
    m_account = Account(m_server.url("/"), "ann@example.test", token);
    m_account.serverInfo.parseVersionString("11.0.5");
    m_repo = m_server.addRepo({{"owner", "ann@example.test"},
                               {"tree", QJsonObject{{"files", QJsonObject{{"docs/a.txt",
                                                                           "YQ=="}}}}}})["repo_id"]
                     .toString();
    // Every later test passes m_repo to the server, so an empty id stops the run here.
    QVERIFY(!m_repo.isEmpty());
}

void DataManagerUploadsTest::write(const QString &path, const QByteArray &data)
{
    // Creates any missing parent folders first, for example pics/sub for pics/sub/p.png.
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    // A failing QVERIFY returns only from this helper, so the calling test goes on.
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(data);
}

void DataManagerUploadsTest::cacheListing(DataManager *manager, const QString &path)
{
    manager->direntsCache()->saveCachedDirents(m_account, m_repo, path, false, {});
}

bool DataManagerUploadsTest::cached(DataManager *manager, const QString &path)
{
    bool readonly = false;
    QList<LumvDirent> dirents;
    return manager->direntsCache()->getCachedDirents(m_account, m_repo, path, &readonly, &dirents);
}

void DataManagerUploadsTest::uploadsDropTheListingsTheyChanged()
{
    DataManager manager(&m_transfers, &m_cache);
    write(m_local.path() + "/one.txt", "1");
    write(m_local.path() + "/pics/sub/p.png", "p");

    // /docs is the upload target, /docs/pics and /docs/pics/sub lie below it, and /other is
    // unrelated and must survive both uploads.
    for (const char *folder : {"/docs", "/docs/pics", "/docs/pics/sub", "/other"})
        cacheListing(&manager, folder);
    FileUploadTask *file = manager.createUploadTask(
            m_account, m_repo, "/docs", m_local.path() + "/one.txt", QString(), "one.txt", false);
    // With the last argument false, the task is a plain file upload, not the directory subclass.
    QVERIFY(!qobject_cast<FileUploadDirectoryTask *>(file));
    QVERIFY(file->useUpload());
    QSignalSpy fileDone(file, &FileNetworkTask::finished);
    file->start();
    QVERIFY(fileDone.wait(10000));
    QVERIFY(fileDone.first().first().toBool());
    // A single file upload drops only its target folder's listing. The deeper /docs/pics listing
    // stays.
    QVERIFY(!cached(&manager, "/docs"));
    QVERIFY(cached(&manager, "/docs/pics"));

    // The file upload just dropped /docs, so it is stored again to see whether the folder upload
    // drops it too.
    cacheListing(&manager, "/docs");
    FileUploadTask *folder = manager.createUploadTask(
            m_account, m_repo, "/docs", m_local.path() + "/pics", "ignored", "pics", true);
    QVERIFY(qobject_cast<FileUploadDirectoryTask *>(folder));
    QSignalSpy folderDone(folder, &FileNetworkTask::finished);
    folder->start();
    QVERIFY(folderDone.wait(10000));
    QVERIFY(folderDone.first().first().toBool());
    // The folder upload drops the target folder and every listing under the uploaded folder's
    // path.
    for (const char *path : {"/docs", "/docs/pics", "/docs/pics/sub"})
        QVERIFY2(!cached(&manager, path), path);
    QVERIFY(cached(&manager, "/other"));

    FileUploadMultipleTask *several = manager.createUploadMultipleTask(
            m_account, m_repo, "/docs", m_local.path(), {"one.txt"}, true);
    QVERIFY(!several->useUpload());
    delete several;
}

void DataManagerUploadsTest::tasksCancelWhenTheManagerGoes()
{
    // Made on the heap so it can be deleted while its task is running.
    auto *manager = new DataManager(&m_transfers, &m_cache);
    FileUploadTask *task = manager->createUploadTask(
            m_account, m_repo, "/", m_local.path() + "/one.txt", QString(), "one.txt", false);
    // Keeps the task alive after it finishes so that error() can still be read. The test deletes
    // it itself.
    task->setAutoDelete(false);
    QSignalSpy done(task, &FileNetworkTask::finished);
    task->start();
    delete manager;
    // Deleting the manager cancels the started task before delete returns: finished has fired once
    // and the error is Canceled.
    QCOMPARE(done.size(), 1);
    QCOMPARE(task->error(), TaskError::Canceled);
    delete task;
}

QTEST_GUILESS_MAIN(DataManagerUploadsTest)
#include "test_data_manager_uploads.moc"
