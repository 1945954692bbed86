// Quitting the whole client (the controller and its services in the
// process, with the real daemon and the test server) while work that could
// hold the exit runs: a folder upload still walking a tree of 30 000 files,
// the copy of a file dropped on a synced library, which a slow source keeps
// going, and the file-manager extension asking for the libraries while the
// daemon is stopped. Each time the client is gone within 3 s, and what the
// quit stopped left nothing behind.
#include "client-services.h"
#include "data-manager.h"
#include "file-upload-task.h"
#include "frozen-client-fixture.h"
#include "repo-tree-view.h"
#include "repos-tab.h"

#include "ext-pipe-client.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QThreadPool>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr qint64 kQuitLimitMs = 3000;

// Feeds a named pipe a block every few milliseconds for `seconds`, as a
// slow disk or a network share gives a large file; waits for a reader
// without blocking, so that it ends on time when none comes.
void feedSlowly(const QByteArray &fifo, int seconds, std::atomic<qint64> *fed)
{
    // A reader that went away is a failed write here, not a signal for the
    // whole test.
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
    QElapsedTimer clock;
    clock.start();
    int fd = -1;
    while (fd < 0 && clock.elapsed() < seconds * 1000) {
        fd = ::open(fifo.constData(), O_WRONLY | O_NONBLOCK);
        if (fd < 0)
            QThread::msleep(5);
    }
    if (fd < 0)
        return;
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    const QByteArray block(64 * 1024, 'x');
    while (clock.elapsed() < seconds * 1000) {
        if (::write(fd, block.constData(), size_t(block.size())) != block.size())
            break;
        *fed += block.size();
        QThread::msleep(10);
    }
    ::close(fd);
}

} // namespace

class QuitTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void quitDuringAFolderUploadWalk();
    void quitDuringADropCopy();
    void quitWhileTheExtensionAsksAStoppedDaemon();

private:
    // Quits the client: true when that took less than 3 s; the time is
    // shown either way.
    bool quitInTime();

    std::unique_ptr<FrozenClientFixture> m_client;
    std::unique_ptr<QTemporaryDir> m_dir;
};

void QuitTest::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_client = std::make_unique<FrozenClientFixture>();
    QVERIFY(m_client->start());
}

void QuitTest::cleanup()
{
    m_client.reset();
    m_dir.reset();
}

bool QuitTest::quitInTime()
{
    const qint64 ms = m_client->quit();
    // Qt's messages still go to the client's log here.
    std::printf("the quit took %lld ms\n", ms);
    std::fflush(stdout);
    return ms < kQuitLimitMs;
}

void QuitTest::quitDuringAFolderUploadWalk()
{
    const QString root = m_dir->filePath("tree");
    for (int d = 0; d < 300; ++d) {
        const QString folder = QStringLiteral("%1/d%2").arg(root).arg(d);
        QVERIFY(QDir().mkpath(folder));
        for (int f = 0; f < 100; ++f) {
            QFile file(QStringLiteral("%1/f%2").arg(folder).arg(f));
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
    }
    // The start's clean-up of cached files is done: a job on the pool is
    // the walk.
    QThreadPool::globalInstance()->waitForDone();
    FileUploadTask *task = m_client->services().dataManager()->createUploadTask(
            m_client->account(), m_client->syncedRepoIds().first(), QStringLiteral("/"), root,
            QString(), QStringLiteral("tree"), false);
    QVERIFY(qobject_cast<FileUploadDirectoryTask *>(task));
    task->start();
    QVERIFY(QTest::qWaitFor([] { return QThreadPool::globalInstance()->activeThreadCount() > 0; },
                            20000));

    QVERIFY(quitInTime());
}

void QuitTest::quitDuringADropCopy()
{
    const ServerRepo docs = m_client->listedLibrary(QStringLiteral("Documents"));
    QVERIFY(docs.isValid());
    const QString worktree
            = QDir(m_client->services().configurator()->worktreeDir()).filePath("Documents");
    const QString source = m_dir->filePath("large.bin");
    QCOMPARE(::mkfifo(QFile::encodeName(source).constData(), 0600), 0);
    std::atomic<qint64> fed{0};
    std::jthread feeder(feedSlowly, QFile::encodeName(source), 15, &fed);

    // The drop's own path past the drag (a named pipe is no file a drag
    // carries).
    m_client->librariesTab()->treeView()->uploadOrCopyFile(docs, source);
    QVERIFY(QTest::qWaitFor([&fed] { return fed > 1024 * 1024; }, 10000));

    QVERIFY(quitInTime());
    // Neither the copy nor its temporary file is left in the library.
    QDirIterator left(worktree, {QStringLiteral("*large.bin*")},
                      QDir::Files | QDir::Hidden | QDir::System);
    QVERIFY2(!left.hasNext(), qPrintable(left.hasNext() ? left.next() : QString()));
}

void QuitTest::quitWhileTheExtensionAsksAStoppedDaemon()
{
    {
        tvtest::ExtPipeClient probe;
        QVERIFY(QTest::qWaitFor([&probe] { return probe.open(); }, 10000));
        QVERIFY(probe.ask(QStringLiteral("list-repos\t0")) != tvtest::ExtPipeClient::kFailed);
    }
    QVERIFY(m_client->stopDaemon());
    // Two file-manager processes ask for the libraries, each holding a list
    // newer than the cache's (so the cache asks the daemon): the first
    // question waits for the daemon, the second for the first.
    auto ask = [] {
        tvtest::ExtPipeClient client;
        const qint64 newer = QDateTime::currentMSecsSinceEpoch() + 60000;
        if (client.open())
            client.ask(QStringLiteral("list-repos\t%1").arg(newer), 60000);
    };
    std::jthread first(ask);
    std::jthread second(ask);
    QTest::qWait(300);

    QVERIFY(quitInTime());
}

QTEST_MAIN(QuitTest)
#include "test_quit.moc"
