// Quitting the whole client (the controller and its services in the
// process, with the real daemon and the test server) while work that could
// hold the exit runs: a folder upload still walking a tree of 30 000 files,
// the copy of a file dropped on a synced library, which a slow source keeps
// going, and the file-manager extension asking for the libraries while the
// daemon is stopped, its first question in the daemon call. Each time the
// client is gone within 3 s, and what the quit stopped left nothing behind.
// Uploads that end only after the quit began are dropped: a folder upload
// whose link comes then walks nothing, and the end of an edited cached
// copy's upload is not taken in.
#include "auto-update-manager.h"
#include "client-services.h"
#include "daemon-service.h"
#include "data-manager.h"
#include "file-upload-task.h"
#include "frozen-client-fixture.h"
#include "repo-tree-view.h"
#include "repos-tab.h"

#include "ext-pipe-client.h"
#include "ext-pipe-frame.h"

#include <platform/pipe.h>

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QThreadPool>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/sockios.h>
#include <linux/unix_diag.h>
#include <optional>
#include <pthread.h>
#include <set>
#include <sys/ioctl.h>
#include <sys/socket.h>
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

// The connected stream sockets of process `pid` holding bytes it has not
// read, by inode (what the kernel's socket diagnostics report); false when
// they cannot be read.
bool socketsWithUnreadBytes(qint64 pid, std::set<quint64> *out)
{
    out->clear();
    std::set<quint64> own;
    const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
    for (const QString &fd : fds.entryList(QDir::Files | QDir::System)) {
        char target[64] = {};
        const QByteArray link = QFile::encodeName(fds.filePath(fd));
        const QByteArray kind = "socket:[";
        if (::readlink(link.constData(), target, sizeof target - 1) > 0
            && QByteArray(target).startsWith(kind))
            own.insert(QByteArray(target).mid(kind.size()).chopped(1).toULongLong());
    }
    if (own.empty())
        return false;
    const int nl = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (nl < 0)
        return false;
    struct
    {
        nlmsghdr header;
        unix_diag_req request;
    } ask = {};
    ask.header.nlmsg_len = sizeof ask;
    ask.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    ask.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    ask.request.sdiag_family = AF_UNIX;
    ask.request.udiag_states = ~0u;
    ask.request.udiag_show = UDIAG_SHOW_RQLEN;
    bool read = false;
    bool done = ::send(nl, &ask, sizeof ask, 0) != ssize_t(sizeof ask);
    alignas(nlmsghdr) char buffer[32 * 1024];
    while (!done) {
        ssize_t length = ::recv(nl, buffer, sizeof buffer, 0);
        if (length <= 0)
            break;
        for (auto *h = reinterpret_cast<nlmsghdr *>(buffer); NLMSG_OK(h, length);
             h = NLMSG_NEXT(h, length)) {
            if (h->nlmsg_type == NLMSG_DONE || h->nlmsg_type == NLMSG_ERROR) {
                read = h->nlmsg_type == NLMSG_DONE;
                done = true;
                break;
            }
            auto *socket = static_cast<unix_diag_msg *>(NLMSG_DATA(h));
            if (socket->udiag_type != SOCK_STREAM || socket->udiag_state != 1 // established
                || !own.count(socket->udiag_ino))
                continue;
            int left = int(h->nlmsg_len - NLMSG_LENGTH(sizeof *socket));
            for (auto *a = reinterpret_cast<rtattr *>(socket + 1); RTA_OK(a, left);
                 a = RTA_NEXT(a, left)) {
                if (a->rta_type == UNIX_DIAG_RQLEN
                    && static_cast<unix_diag_rqlen *>(RTA_DATA(a))->udiag_rqueue > 0)
                    out->insert(socket->udiag_ino);
            }
        }
    }
    ::close(nl);
    return read;
}

// The file-manager extension's question `body` sent on a connection of its
// own, which stays open until the object goes.
class ExtQuestion
{
public:
    explicit ExtQuestion(const QString &body)
        : m_fd(platform::pipe_connect(tvtest::ExtPipeClient::pipeName()))
    {
        const QByteArray frame = encodeExtFrame(body.toUtf8());
        m_sent = m_fd >= 0
                 && platform::write_full(m_fd, frame.constData(), size_t(frame.size())) == 0;
    }
    ~ExtQuestion()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    ExtQuestion(const ExtQuestion &) = delete;
    ExtQuestion &operator=(const ExtQuestion &) = delete;

    bool sent() const { return m_sent; }
    // The client read the whole question: nothing of it is left in the
    // connection.
    bool taken() const
    {
        int unread = -1;
        return m_sent && ::ioctl(m_fd, SIOCOUTQ, &unread) == 0 && unread == 0;
    }

private:
    int m_fd;
    bool m_sent = false;
};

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
    void uploadsEndingAfterTheQuitAreDropped();

private:
    // Quits the client: true when that took less than 3 s; the time is
    // shown either way.
    bool quitInTime();
    // Ends the event loop as the client's quit does, so that the
    // application announces its quit (the controller's quit hook), and
    // leaves the controller and its services in place: the test then runs
    // the loop again for what ends after the announcement, which the
    // services' end would otherwise cut short.
    void announceQuit();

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

void QuitTest::announceQuit()
{
    QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(0); });
    QCoreApplication::exec();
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
    // The daemon's connections already holding something unread (none of
    // the client's: its calls were all answered), then with the one call
    // of the daemon service that is stuck from now on (the service's
    // later calls wait behind it in the client).
    const qint64 daemon = m_client->daemonPid();
    std::set<quint64> before, now;
    QVERIFY(socketsWithUnreadBytes(daemon, &before));
    m_client->services().daemonService()->refreshNow(DaemonService::Feed::CloneTasks);
    auto newOnes = [&daemon, &now](const std::set<quint64> &known) {
        return socketsWithUnreadBytes(daemon, &now)
               && std::any_of(now.begin(), now.end(),
                              [&known](quint64 socket) { return !known.count(socket); });
    };
    QVERIFY(QTest::qWaitFor([&] { return newOnes(before); }, 10000));
    before = now;

    // Two file-manager processes ask for the libraries, each holding a list
    // newer than the cache's (so the cache asks the daemon): the first
    // question waits for the daemon, the second for the first. Both are
    // taken, and the first is in the cache's daemon call: its request lies
    // unread at the stopped daemon.
    const qint64 newer = QDateTime::currentMSecsSinceEpoch() + 60000;
    const ExtQuestion first(QStringLiteral("list-repos\t%1").arg(newer));
    const ExtQuestion second(QStringLiteral("list-repos\t%1").arg(newer));
    QVERIFY(first.sent() && second.sent());
    QVERIFY(QTest::qWaitFor([&] { return first.taken() && second.taken() && newOnes(before); },
                            10000));

    QVERIFY(quitInTime());
}

void QuitTest::uploadsEndingAfterTheQuitAreDropped()
{
    const Account account = m_client->account();
    const QString repoId = m_client->syncedRepoIds().first();
    DataManager *data = m_client->services().dataManager();
    AutoUpdateManager *watcher = m_client->services().autoUpdateManager();
    tvtest::TestServer &server = m_client->server();

    // A copy opened from the file browser, watched.
    const QString local = DataManager::getLocalCacheFilePath(repoId, QStringLiteral("/readme.txt"));
    QSignalSpy recorded(data, &DataManager::cachedFileRecorded);
    data->createDownloadTask(account, repoId, QStringLiteral("/readme.txt"));
    QVERIFY(recorded.wait(20000));
    QVERIFY(QTest::qWaitFor([&] { return watcher->isWatched(local); }, 20000));

    // Its edit goes up, and a folder is uploaded; the server holds the
    // edit's post and the folder's upload link for 2 s.
    server.addFault({{"path", "^/update-api/"}, {"delay", 2}});
    server.addFault({{"path", "/upload-link/$"}, {"delay", 2}});
    QSignalSpy balloons(watcher, &AutoUpdateManager::trayMessageRequested);
    QSignalSpy updated(watcher, &AutoUpdateManager::fileUpdated);
    {
        const QDateTime before = QFileInfo(local).lastModified();
        QFile copy(local);
        QVERIFY(copy.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QVERIFY(copy.write("mine") == 4 && copy.flush());
        QVERIFY(copy.setFileTime(before.addSecs(2), QFileDevice::FileModificationTime));
    }
    const QString root = m_dir->filePath("tree");
    for (const char *folder : {"a", "b"}) {
        QVERIFY(QDir().mkpath(root + "/" + folder));
        QFile file(root + "/" + folder + "/f.txt");
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    auto *folderUpload = qobject_cast<FileUploadDirectoryTask *>(data->createUploadTask(
            account, repoId, QStringLiteral("/"), root, QString(), QStringLiteral("tree"), false));
    QVERIFY(folderUpload);
    auto walked = std::make_shared<std::optional<QStringList>>();
    connect(folderUpload, &FileNetworkTask::finished, folderUpload,
            [folderUpload, walked] { *walked = folderUpload->walkedFolders(); });
    folderUpload->start();
    QVERIFY(QTest::qWaitFor(
            [&] {
                return !server.requests("^/update-api/").isEmpty()
                       && !server.requests("/upload-link/$").isEmpty();
            },
            20000));

    announceQuit();
    // The folder's link comes after the quit: its walk gives up before it
    // began, and the upload sends nothing of the tree.
    QVERIFY(QTest::qWaitFor([&] { return walked->has_value(); }, 20000));
    QCOMPARE(**walked, QStringList());
    // The edit's upload ends after the quit: nothing is shown or recorded.
    QVERIFY(QTest::qWaitFor(
            [&] {
                return server.control("GET", "/_test/repos/" + repoId + "/tree")
                               .toObject()["files"]
                               .toObject()["readme.txt"]
                               .toString()
                       == QString::fromLatin1(QByteArray("mine").toBase64());
            },
            20000));
    QVERIFY2(!QTest::qWaitFor([&] { return !balloons.isEmpty() || !updated.isEmpty(); }, 2000),
             qPrintable(balloons.isEmpty() ? QStringLiteral("fileUpdated")
                                           : balloons[0][0].toString()));
}

QTEST_MAIN(QuitTest)
#include "test_quit.moc"
