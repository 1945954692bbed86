// The transfer tasks against the test server on loopback: a download
// through its link into place, the failures that keep the old version, cancel
// at each stage, redirects, retries, TLS, a reset of the shared access
// manager, and what reaches the log.
#include "exchange-hooks.h"
#include "file-download-task.h"
#include "file-operation-requests.h"
#include "file-server-task.h"
#include "get-file-task.h"
#include "test-certificate.h"
#include "test-exchange-hooks.h"
#include "transfer-fixture.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QNetworkRequest>

#include <atomic>
#include <csignal>
#include <memory>
#include <mutex>
#include <sys/resource.h>
#include <sys/stat.h>

using namespace tvtest;

namespace {

// 3 MiB plus 17 bytes, long enough to cancel at the first progress report before the body ends,
// and to pass the 256 KiB file size limit of fullDiskFailsAndKeepsTheOldVersion.
const QByteArray kBig = someBytes(3 * 1024 * 1024 + 17, 1);
// 70000 bytes; the "body cut short" fault stops at 40000, inside it.
const QByteArray kSmall = someBytes(70000, 2);

// Accepts the TLS errors of the web API always, and those of the file
// server when `acceptFiles` is set. Asked on the transfer thread.
class FakeTrust : public CertificateTrustHook
{
public:
    // Decided per request URL. File-server requests are counted and refused (a default verdict)
    // until acceptFiles is set, while web API requests are always answered with Ignore for exactly
    // the errors reported.
    SslVerdict checkSslErrors(const QUrl &url, const QList<QSslError> &errors) override
    {
        if (url.path().startsWith("/files/")) {
            ++fileChecks;
            if (!acceptFiles)
                return {};
        }
        return {SslVerdict::Ignore, errors};
    }
    // Atomic because the hook is asked on the transfer thread while the test thread sets and reads
    // these.
    std::atomic<bool> acceptFiles{false};
    std::atomic<int> fileChecks{0};
};

// A download that may be retried, as the resumable uploads are.
class RetryingGetFileTask : public GetFileTask
{
public:
    using GetFileTask::GetFileTask;

protected:
    // Turns on the base task's retry path, which plain downloads leave off.
    bool retryEnabled() const override { return true; }
};

// Every log line of the program while it lives (the transfer thread logs
// too).
class LogCapture
{
public:
    // Installs its handler and keeps the previous one so that the destructor can restore it. Only
    // one capture can be active, through s_current.
    LogCapture() : m_previous(qInstallMessageHandler(&LogCapture::handle)) { s_current = this; }
    ~LogCapture()
    {
        qInstallMessageHandler(m_previous);
        s_current = nullptr;
    }
    QString text() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lines.join('\n');
    }

private:
    // Takes the lock because the transfer thread logs at the same time as the test thread. Only
    // the message text is kept.
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        if (s_current) {
            std::lock_guard<std::mutex> lock(s_current->m_mutex);
            s_current->m_lines.append(message);
        }
        Q_UNUSED(type);
        Q_UNUSED(context);
    }
    static inline LogCapture *s_current = nullptr;
    QtMessageHandler m_previous;
    mutable std::mutex m_mutex;
    QStringList m_lines;
};

} // namespace

class TransferTasksTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void progressText_data();
    void progressText();

    void downloadLandsWhole();
    void emptyFileAndMissingFile();
    void landsWithTheModeOfANewFile_data();
    void landsWithTheModeOfANewFile();
    void failuresKeepTheOldVersion_data();
    void failuresKeepTheOldVersion();
    void fullDiskFailsAndKeepsTheOldVersion();
    void cancelAtEachStage_data();
    void cancelAtEachStage();
    void redirects_data();
    void redirects();
    void retriesWhereAllowed_data();
    void retriesWhereAllowed();
    void refusedLinksWriteNothing_data();
    void refusedLinksWriteNothing();
    void resetManagerAbortsRunningTransfer();
    void failedTransferLogsNoLinkToken();
    void tlsUsesOnlyAcceptedCertificates();

private:
    // A started download of `path` to `target` (kept after its end).
    FileDownloadTask *download(const QString &path, const QString &target);
    // Asks the web API for a download link of `path`. Returns an empty string when no success
    // signal comes within 10 s.
    QString fetchLink(const QString &path);
    QString target(const QString &name) { return m_work.path() + "/target/" + name; }

    TransferServer m_server;
    QTemporaryDir m_work;
    DataDirContext m_context;
};

void TransferTasksTest::initTestCase()
{
    QVERIFY(m_server.start({{"big.bin", kBig},
                            {"small.bin", kSmall},
                            {"empty.txt", QByteArray()},
                            {"docs/a.txt", "alpha"}}));
    m_context.dir = m_work.path() + "/data";
    setApplicationContext(&m_context);
}

void TransferTasksTest::init()
{
    QDir(m_work.path() + "/target").removeRecursively();
}

void TransferTasksTest::cleanup()
{
    m_server.server.clearFaults();
    m_server.server.clearLog();
    // tlsUsesOnlyAcceptedCertificates points the hook at a local object, so it must not outlive
    // that test.
    testExchangeHooks().trust = nullptr;
    // Deleted tasks' temporary files go on the transfer thread.
    QTRY_COMPARE(tempFiles(m_context.dir), QStringList());
}

FileDownloadTask *TransferTasksTest::download(const QString &path, const QString &target)
{
    // Not a save-as. Auto-delete is off, so the caller reads the task after finished and deletes
    // it.
    auto *task = new FileDownloadTask(m_server.account, m_server.repoId, path, target, false);
    task->setAutoDelete(false);
    task->start();
    return task;
}

QString TransferTasksTest::fetchLink(const QString &path)
{
    // The request goes to the web API only. That keeps it clear of the /files/ faults added after
    // it in retriesWhereAllowed.
    GetFileDownloadLinkRequest request(m_server.account, m_server.repoId, path);
    QSignalSpy success(&request, &GetFileDownloadLinkRequest::success);
    request.send();
    if (!success.wait(10000))
        return QString();
    return success.first().first().toString();
}

void TransferTasksTest::progressText_data()
{
    QTest::addColumn<qint64>("transferred");
    QTest::addColumn<qint64>("total");
    QTest::addColumn<QString>("text");
    // A total of zero or less gives "pending"; otherwise the percentage is an integer, truncated
    // (1 of 3 gives 33).
    QTest::newRow("nothing known") << qint64(0) << qint64(0) << "pending";
    QTest::newRow("negative total") << qint64(5) << qint64(-1) << "pending";
    QTest::newRow("a third, truncated") << qint64(1) << qint64(3) << "33%";
    QTest::newRow("a quarter") << qint64(512) << qint64(2048) << "25%";
    QTest::newRow("all") << qint64(3) << qint64(3) << "100%";
    // 6000000000 of 8000000000 gives 75%, which shows the calculation does not overflow 32 bits.
    QTest::newRow("beyond 32 bits") << qint64(6000000000) << qint64(8000000000) << "75%";
}

void TransferTasksTest::progressText()
{
    QFETCH(qint64, transferred);
    QFETCH(qint64, total);
    QFETCH(QString, text);
    FileNetworkTask::Progress progress;
    progress.transferred = transferred;
    progress.total = total;
    QCOMPARE(progress.toString(), text);
}

// Byte for byte into missing folders, over an older file; progress only
// grows and ends at the size; the file id of the link arrives.
void TransferTasksTest::downloadLandsWhole()
{
    const QString path = target("deep/er/big.bin");
    // An existing file at the target, which the download must replace whole.
    writeFile(path, "old version");
    FileDownloadTask *task = download("/big.bin", path);
    QSignalSpy finished(task, &FileNetworkTask::finished);
    QSignalSpy progress(task, &FileNetworkTask::progressUpdate);
    QVERIFY(waitFinished(finished));
    QCOMPARE(readFile(path), kBig);
    QCOMPARE(task->error(), TaskError::NoError);
    // The file id is taken from the link and is 40 characters long.
    QCOMPARE(task->fileId().size(), 40);
    QVERIFY(task->url().path().startsWith("/files/"));
    QVERIFY(!progress.isEmpty());
    qint64 last = -1;
    // Each progress report is at least the previous one, and the last one equals the full size.
    for (const QList<QVariant> &update : progress) {
        QVERIFY2(update[0].toLongLong() >= last, "progress went back");
        last = update[0].toLongLong();
    }
    QCOMPARE(last, kBig.size());
    QCOMPARE(task->progress().toString(), QString("100%"));
    // The temporary file lives in the data directory, not beside the target, and it is gone
    // afterwards.
    QVERIFY(!QFileInfo::exists(path + ".tmp"));
    QCOMPARE(QDir(target("deep/er")).entryList(QDir::Files), QStringList{"big.bin"});
    // Gives a second finished signal time to show up.
    QTest::qWait(50);
    QCOMPARE(finished.size(), 1);
    delete task;
}

void TransferTasksTest::landsWithTheModeOfANewFile_data()
{
    QTest::addColumn<int>("mask");
    QTest::addColumn<bool>("otherFileSystem"); // the target away from the temporary file
    QTest::addColumn<int>("oldMode"); // the target's before, -1 for none
    QTest::addColumn<int>("mode");
    // A new file gets 0666 minus the umask: 022 gives 0644, 027 gives 0640.
    QTest::newRow("new, umask 022") << 022 << false << -1 << 0644;
    QTest::newRow("new, umask 027") << 027 << false << -1 << 0640;
    QTest::newRow("replaced: keeps its mode") << 022 << false << 0604 << 0604;
    QTest::newRow("new, another file system") << 022 << true << -1 << 0644;
    QTest::newRow("replaced, another file system") << 022 << true << 0604 << 0604;
    // 04755 keeps only the permission bits (0755); setuid is dropped, as setgid and sticky are in
    // the next row.
    QTest::newRow("replaced setuid: permission bits only") << 022 << false << 04755 << 0755;
    QTest::newRow("replaced setgid, sticky: permission bits only") << 022 << false << 03644 << 0644;
    QTest::newRow("replaced setuid, another file system") << 022 << true << 04755 << 0755;
}

// A downloaded file gets the mode a file made by the user gets (not the
// temporary file's 0600), and a replaced one keeps its permission bits (never
// its setuid, setgid or sticky bits), on one file system and across two; the
// task tells the time and size it landed with.
void TransferTasksTest::landsWithTheModeOfANewFile()
{
    QFETCH(int, mask);
    QFETCH(bool, otherFileSystem);
    QFETCH(int, oldMode);
    QFETCH(int, mode);
    std::unique_ptr<QTemporaryDir> elsewhere;
    QString path = target("mode.txt");
    if (otherFileSystem) {
        // Another file system is used only if /dev/shm has a different st_dev from the work
        // folder, so the final move has to cross devices.
        struct stat shm, here;
        if (::stat("/dev/shm", &shm) != 0 || ::stat(qPrintable(m_work.path()), &here) != 0
            || shm.st_dev == here.st_dev)
            QSKIP("no second file system at /dev/shm");
        elsewhere = std::make_unique<QTemporaryDir>("/dev/shm/tv-transfer-XXXXXX");
        path = elsewhere->path() + "/mode.txt";
    }
    if (oldMode >= 0) {
        writeFile(path, "old");
        // Sets the mode of the file the download is going to replace.
        QVERIFY(::chmod(qPrintable(path), mode_t(oldMode)) == 0);
    }
    // The umask belongs to the whole process. It is restored before any QVERIFY, because a failed
    // check returns from this function and would otherwise leave it changed for later tests.
    const mode_t before = ::umask(mode_t(mask));
    FileDownloadTask *task = download("/docs/a.txt", path);
    QSignalSpy finished(task, &FileNetworkTask::finished);
    const bool landed = waitFinished(finished);
    ::umask(before);
    QVERIFY(landed);
    QCOMPARE(readFile(path), QByteArray("alpha"));
    struct stat st;
    QVERIFY(::stat(qPrintable(path), &st) == 0);
    // Masking with 07777 keeps the setuid, setgid and sticky bits, so a kept special bit would
    // show up in the octal comparison.
    QCOMPARE(QString::number(st.st_mode & 07777, 8), QString::number(mode, 8));
    // The task reports the modification time and size of the placed file; "alpha" is 5 bytes.
    QCOMPARE(task->placedMtimeMs(), QFileInfo(path).lastModified().toMSecsSinceEpoch());
    QCOMPARE(task->placedSize(), qint64(5));
    delete task;
}

void TransferTasksTest::emptyFileAndMissingFile()
{
    FileDownloadTask *empty = download("/empty.txt", target("empty.txt"));
    QSignalSpy emptyDone(empty, &FileNetworkTask::finished);
    QVERIFY(waitFinished(emptyDone));
    // An empty body still creates the file, with size 0.
    QVERIFY(QFileInfo::exists(target("empty.txt")));
    QCOMPARE(QFileInfo(target("empty.txt")).size(), 0);
    delete empty;

    FileDownloadTask *missing = download("/no-such.txt", target("no-such.txt"));
    QSignalSpy missingDone(missing, &FileNetworkTask::finished);
    QVERIFY(!waitFinished(missingDone));
    // A 404 is a NetworkError that carries the HTTP code, and no file appears at the target.
    QCOMPARE(missing->error(), TaskError::NetworkError);
    QCOMPARE(missing->httpErrorCode(), 404);
    QVERIFY(!missing->errorString().isEmpty());
    QVERIFY(!QFileInfo::exists(target("no-such.txt")));
    delete missing;
}

void TransferTasksTest::failuresKeepTheOldVersion_data()
{
    QTest::addColumn<QJsonObject>("fault");
    QTest::addColumn<bool>("readOnlyTarget");
    // The target is to be replaced only as it was, and changed since.
    QTest::addColumn<bool>("changedSinceAsked");
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("httpCode");
    QTest::addColumn<QString>("text");
    // QTest columns hold the error kinds as int; they are compared as int(task->error()).
    const int network = int(TaskError::NetworkError);
    const int file = int(TaskError::FileError);
    const QJsonObject none;
    // clang-format off
    QTest::newRow("body cut short") << QJsonObject{{"truncate", 40000}} << false << false << network << 0 << "";
    // A count of -1 applies the fault to every request, as the "always" row of retriesWhereAllowed
    // uses it.
    QTest::newRow("connection dropped") << QJsonObject{{"drop", true}, {"count", -1}} << false << false << network << 0 << "";
    QTest::newRow("500") << QJsonObject{{"status", 500}} << false << false << network << 500 << "Internal Server Error";
    QTest::newRow("403") << QJsonObject{{"status", 403}} << false << false << network << 403 << "Permission denied";
    QTest::newRow("404") << QJsonObject{{"status", 404}} << false << false << network << 404 << "";
    QTest::newRow("304") << QJsonObject{{"status", 304}} << false << false << network << 304 << "";
    QTest::newRow("302 without a target") << QJsonObject{{"status", 302}} << false << false << network << 302 << "";
    // No fault here; the failure comes from the local side after the body has arrived.
    QTest::newRow("read-only target") << none << true << false << file << 0
        << "Failed to remove the older version of the downloaded file";
    QTest::newRow("target changed since asked for") << none << false << true << file << 0
        << "The local copy was edited during the download";
    // clang-format on
}

void TransferTasksTest::failuresKeepTheOldVersion()
{
    QFETCH(QJsonObject, fault);
    QFETCH(bool, readOnlyTarget);
    QFETCH(bool, changedSinceAsked);
    QFETCH(int, kind);
    QFETCH(int, httpCode);
    QFETCH(QString, text);
    if (!fault.isEmpty()) {
        // Each fault gets the file-server path here, so the download link request still works.
        fault.insert("path", "^/files/");
        m_server.server.addFault(fault);
    }
    const QString path = target("small.bin");
    writeFile(path, "old version");
    if (readOnlyTarget)
        QFile::setPermissions(path, QFile::ReadOwner);

    FileDownloadTask *task = download("/small.bin", path);
    // As the file was when the download was asked for: 10 s older.
    if (changedSinceAsked) {
        const QFileInfo asked(path);
        task->keepTargetChangedSince(asked.lastModified().toMSecsSinceEpoch() - 10000,
                                     asked.size());
    }
    QSignalSpy finished(task, &FileNetworkTask::finished);
    QVERIFY(!waitFinished(finished));
    QCOMPARE(int(task->error()), kind);
    QCOMPARE(task->httpErrorCode(), httpCode);
    QVERIFY2(!task->errorString().isEmpty(), "a failure without a text");
    if (!text.isEmpty())
        QCOMPARE(task->errorString(), text);
    // Only the old file remains, with its old contents; nothing partial or temporary is left
    // beside it.
    QCOMPARE(readFile(path), QByteArray("old version"));
    QCOMPARE(QDir(target("")).entryList(QDir::Files), QStringList{"small.bin"});
    // Write permission is given back, so the read-only row does not hamper later writes to this
    // file.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    delete task;
}

// A disk that fills up while the body arrives (a file size limit of the
// process stands in for it).
void TransferTasksTest::fullDiskFailsAndKeepsTheOldVersion()
{
    const QString path = target("big.bin");
    writeFile(path, "old version");
    struct rlimit saved;
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Past RLIMIT_FSIZE the kernel sends SIGXFSZ, whose default action ends the process. With it
    // ignored, the write fails instead, which is the error the task must report.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limited = saved;
    // 256 KiB, far below kBig. The old version is written before the limit takes effect.
    limited.rlim_cur = 256 * 1024;
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &limited), 0);

    FileDownloadTask *task = download("/big.bin", path);
    QSignalSpy finished(task, &FileNetworkTask::finished);
    const bool ok = waitFinished(finished);
    // The limit and the handler are restored before any check can return early.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);

    QVERIFY(!ok);
    QCOMPARE(task->error(), TaskError::FileError);
    QCOMPARE(task->errorString(), QString("Failed to write file to disk"));
    QCOMPARE(readFile(path), QByteArray("old version"));
    delete task;
}

void TransferTasksTest::cancelAtEachStage_data()
{
    QTest::addColumn<QString>("stage");
    QTest::newRow("before the link arrives") << "start";
    QTest::newRow("while the web API is slow") << "link";
    QTest::newRow("while the file server is slow") << "server";
    QTest::newRow("while the body arrives") << "body";
}

// finished(false) at once, with Canceled, once; the old file stays (or, when
// the body had all arrived, the whole new one); no temporary file remains.
void TransferTasksTest::cancelAtEachStage()
{
    QFETCH(QString, stage);
    // "link" delays the web API link request and "server" delays the file request, each by two
    // seconds, so the cancel lands while that request is open.
    if (stage == "link")
        m_server.server.addFault({{"path", "^/api2/repos/.*/file/$"}, {"delay", 2}});
    if (stage == "server")
        m_server.server.addFault({{"path", "^/files/"}, {"delay", 2}});
    const QString path = target("big.bin");
    writeFile(path, "old version");

    FileDownloadTask *task = download("/big.bin", path);
    // Auto-delete is on here. The QPointer shows that the task deletes itself after its end, even
    // when cancelled.
    task->setAutoDelete(true);
    QPointer<FileDownloadTask> alive(task);
    QSignalSpy finished(task, &FileNetworkTask::finished);
    QSignalSpy progress(task, &FileNetworkTask::progressUpdate);
    if (stage == "link" || stage == "server") {
        const QString logged = stage == "link" ? "^/api2/repos/.*/file/$" : "^/files/";
        // Waits until the server has logged the slow request, so the cancel really hits an open
        // request.
        QTRY_VERIFY(!m_server.server.requests(logged).isEmpty());
    }
    TaskError error = TaskError::NoError;
    QString errorString;
    // Reads the error between two cancels: the second cancel must not emit finished again or
    // change what the first one set.
    auto cancelTwice = [&] {
        task->cancel();
        error = task->error();
        errorString = task->errorString();
        task->cancel();
    };
    if (stage == "body") {
        // From the first progress report itself: waiting for it in an event
        // loop could also take the report that the whole body had come.
        connect(task, &FileNetworkTask::progressUpdate, task, cancelTwice,
                Qt::SingleShotConnection);
        QTRY_VERIFY_WITH_TIMEOUT(!finished.isEmpty(), 10000);
        QVERIFY(!progress.isEmpty());
    } else {
        cancelTwice();
    }
    QCOMPARE(finished.size(), 1);
    QCOMPARE(finished.first().first().toBool(), false);
    QCOMPARE(error, TaskError::Canceled);
    QCOMPARE(errorString, QString("Operation canceled"));
    QTRY_VERIFY(!alive);
    QCOMPARE(finished.size(), 1);

    // Gives any reply still on its way time to write before the target is read.
    QTest::qWait(stage == "start" ? 300 : 100);
    const QByteArray now = readFile(path);
    // At the body stage the whole body may already have landed, so the target may be either the
    // old file or the whole new one, never anything in between.
    QVERIFY2(now == "old version" || (stage == "body" && now == kBig), "a partial target");
    if (stage != "body")
        QCOMPARE(now, QByteArray("old version"));
}

void TransferTasksTest::redirects_data()
{
    QTest::addColumn<int>("hops");
    QTest::addColumn<bool>("success");
    QTest::newRow("one") << 1 << true;
    QTest::newRow("four in a row") << 4 << true;
    QTest::newRow("a fifth fails") << 5 << false;
}

void TransferTasksTest::redirects()
{
    QFETCH(int, hops);
    QFETCH(bool, success);
    // A chain of `hops` redirects on the file request: four are followed, a fifth ends the
    // download with a 500 and no file.
    m_server.server.addFault({{"path", "^/files/"}, {"redirect_chain", hops}});
    FileDownloadTask *task = download("/small.bin", target("small.bin"));
    QSignalSpy finished(task, &FileNetworkTask::finished);
    QCOMPARE(waitFinished(finished), success);
    if (success) {
        QCOMPARE(readFile(target("small.bin")), kSmall);
    } else {
        QCOMPARE(task->httpErrorCode(), 500);
        QCOMPARE(task->errorString(), QString("Internal Server Error"));
        QVERIFY(!QFileInfo::exists(target("small.bin")));
    }
    delete task;
}

void TransferTasksTest::retriesWhereAllowed_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("failures");
    QTest::addColumn<int>("retries");
    QTest::addColumn<bool>("success");
    // Two 500s then the file (2 retries, success); a lasting 503 gives up after 3 retries; a 400
    // is not retried at all.
    QTest::newRow("500 twice, then the file") << 500 << 2 << 2 << true;
    QTest::newRow("503 always: three retries") << 503 << -1 << 3 << false;
    QTest::newRow("400: never") << 400 << -1 << 0 << false;
}

// A task that enables retries (the resumable upload does) waits the retry
// delay after each failure and starts over; a plain download never retries
// (failuresKeepTheOldVersion).
void TransferTasksTest::retriesWhereAllowed()
{
    QFETCH(int, status);
    QFETCH(int, failures);
    QFETCH(int, retries);
    QFETCH(bool, success);
    // GetFileTask takes a URL, so the link is fetched first, before the /files/ fault is added.
    const QString link = fetchLink("/small.bin");
    QVERIFY(!link.isEmpty());
    m_server.server.addFault({{"path", "^/files/"}, {"status", status}, {"count", failures}});

    auto *task = new RetryingGetFileTask(QUrl(link), target("small.bin"),
                                         FileDownloadTask::temporaryFolder(m_context.dir));
    // A short delay keeps the test quick while the logged request times still show it.
    const int delayMs = 300;
    task->setRetryDelay(delayMs);
    QSignalSpy finished(task, &FileServerTask::finished);
    QSignalSpy retried(task, &FileServerTask::retried);
    task->start();
    QCOMPARE(waitFinished(finished), success);
    QCOMPARE(retried.size(), retries);
    // Each retried signal carries the attempt number, counting from 1.
    for (int i = 0; i < retries; ++i)
        QCOMPARE(retried[i].first().toInt(), i + 1);
    const QJsonArray seen = m_server.server.requests("^/files/");
    QCOMPARE(seen.size(), retries + 1);
    // Request times are in seconds: each gap must be at least 0.3.
    for (int i = 1; i < seen.size(); ++i)
        QVERIFY2(seen[i]["time"].toDouble() - seen[i - 1]["time"].toDouble() >= delayMs / 1000.0,
                 "a retry came before its delay");
    if (success) {
        QCOMPARE(readFile(target("small.bin")), kSmall);
    } else {
        QCOMPARE(task->httpErrorCode(), status);
        QVERIFY(!task->errorString().isEmpty());
    }
    task->deleteLater();
}

void TransferTasksTest::refusedLinksWriteNothing_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("localPath");
    QTest::addColumn<int>("kind");
    QTest::newRow("a local file as the link") << "file:///etc/hostname"
                                              << "out.txt" << int(TaskError::NetworkError);
    QTest::newRow("no local path (a refused name)") << ""
                                                    << "" << int(TaskError::FileError);
}

void TransferTasksTest::refusedLinksWriteNothing()
{
    QFETCH(QString, link);
    QFETCH(QString, localPath);
    QFETCH(int, kind);
    if (link.isEmpty())
        link = fetchLink("/small.bin");
    auto *task = new GetFileTask(QUrl(link), localPath.isEmpty() ? QString() : target(localPath),
                                 FileDownloadTask::temporaryFolder(m_context.dir));
    QSignalSpy finished(task, &FileServerTask::finished);
    task->start();
    QVERIFY(!waitFinished(finished));
    QCOMPARE(int(task->error()), kind);
    QVERIFY(!task->errorString().isEmpty());
    // The target folder may not even have been made, but either way it holds nothing.
    QVERIFY(!QDir(target("")).exists() || QDir(target("")).isEmpty());
    task->deleteLater();
}

// The network status detector asks for a fresh access manager: the next
// transfer gets it, and one still running on the old manager ends as a
// network failure instead of waiting forever on a freed reply.
void TransferTasksTest::resetManagerAbortsRunningTransfer()
{
    // Warm: the shared manager exists.
    FileDownloadTask *first = download("/docs/a.txt", target("a.txt"));
    QSignalSpy firstDone(first, &FileNetworkTask::finished);
    QVERIFY(waitFinished(firstDone));
    delete first;

    // Five seconds, longer than the four that 1153 waits, so the slow download cannot end by its
    // own reply.
    m_server.server.addFault({{"path", "^/files/.*/big.bin$"}, {"delay", 5}});
    FileDownloadTask *slow = download("/big.bin", target("big.bin"));
    QSignalSpy slowDone(slow, &FileNetworkTask::finished);
    // Waits until the request is open on the old manager before it is reset.
    QTRY_VERIFY(!m_server.server.requests("^/files/.*/big.bin$").isEmpty());
    FileServerTask::resetNetworkAccessManager();
    FileDownloadTask *next = download("/small.bin", target("small.bin"));
    QSignalSpy nextDone(next, &FileNetworkTask::finished);
    QVERIFY(waitFinished(nextDone));
    QCOMPARE(readFile(target("small.bin")), kSmall);
    // The slow download must end (as a failure) within 4 s, which only the reset can bring about.
    QVERIFY(!waitFinished(slowDone, 4000));
    QCOMPARE(slow->error(), TaskError::NetworkError);
    QVERIFY(!QFileInfo::exists(target("big.bin")));
    delete slow;
    delete next;
}

// Links are capabilities: the lines of a followed redirect and of a failed
// transfer name the server, never the link's token.
void TransferTasksTest::failedTransferLogsNoLinkToken()
{
    // Installed before either transfer, so their log lines are captured too.
    LogCapture log;
    m_server.server.addFault({{"path", "^/files/"}, {"redirect_chain", 2}});
    FileDownloadTask *redirected = download("/small.bin", target("small.bin"));
    QSignalSpy redirectedDone(redirected, &FileNetworkTask::finished);
    QVERIFY(waitFinished(redirectedDone));
    m_server.server.addFault({{"path", "^/files/"}, {"status", 500}});
    FileDownloadTask *failed = download("/small.bin", target("small.bin"));
    QSignalSpy failedDone(failed, &FileNetworkTask::finished);
    QVERIFY(!waitFinished(failedDone));

    const QString text = log.text();
    QVERIFY2(text.contains("redirect to") && text.contains("status code 500"), qPrintable(text));
    for (FileDownloadTask *task : {redirected, failed}) {
        // For a path "/files/TOKEN/small.bin", section('/', 2, 2) gives TOKEN, since part 0 is the
        // empty string before the first slash.
        const QString token = task->url().path().section('/', 2, 2);
        // A token longer than 8 characters, so not finding it in the log means something.
        QVERIFY(token.size() > 8);
        QVERIFY2(!text.contains(token), qPrintable(text));
    }
    delete redirected;
    delete failed;
}

// The file server's certificate: one the user accepted (the trust hook says
// Ignore) carries the transfer; any other fails it without a question; and
// a redirect from https to http is never followed.
void TransferTasksTest::tlsUsesOnlyAcceptedCertificates()
{
    QTemporaryDir dir;
    const TestCertificate cert = makeCertificate(dir.path(), "server", "127.0.0.1", "IP:127.0.0.1");
    QVERIFY(!cert.certificate.isNull());
    TransferServer tls;
    TestServer::Options options;
    options.cert = cert.certPath;
    options.key = cert.keyPath;
    options.httpToo = true;
    QVERIFY(tls.server.start(options));
    // A user and account of its own, since the TLS server keeps its own state.
    const QString token = tls.server.addUser("ann@example.test")["api_token"].toString();
    tls.account = Account(tls.server.url("/"), "ann@example.test", token);
    QVERIFY(tls.addRepo({{"small.bin", kSmall}}));
    FakeTrust trust;
    testExchangeHooks().trust = &trust;

    // Each run builds and deletes its own task and returns whether it landed together with its
    // error text.
    const auto run = [&](const QString &name) {
        auto *task
                = new FileDownloadTask(tls.account, tls.repoId, "/small.bin", target(name), false);
        task->setAutoDelete(false);
        QSignalSpy finished(task, &FileNetworkTask::finished);
        task->start();
        const bool ok = waitFinished(finished);
        const QString text = task->errorString();
        delete task;
        return qMakePair(ok, text);
    };

    const auto refused = run("refused.bin");
    QVERIFY(!refused.first);
    QVERIFY(!refused.second.isEmpty());
    // The hook was asked about the file server, and refusing there failed the download with
    // nothing written.
    QVERIFY(trust.fileChecks > 0);
    QVERIFY(!QFileInfo::exists(target("refused.bin")));

    trust.acceptFiles = true;
    QVERIFY(run("accepted.bin").first);
    QCOMPARE(readFile(target("accepted.bin")), kSmall);

    tls.server.addFault(
            {{"path", "^/files/"}, {"redirect", "http://{host}:{port}/files/x/small.bin"}});
    const auto downgraded = run("downgraded.bin");
    QVERIFY(!downgraded.first);
    QVERIFY2(downgraded.second.contains("https to http"), qPrintable(downgraded.second));
    QVERIFY(tls.server.requests("^/files/x/").isEmpty());
    testExchangeHooks().trust = nullptr;
}

QTEST_MAIN(TransferTasksTest)
#include "test_transfer_tasks.moc"
