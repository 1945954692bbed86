/*
 * FrozenClientFixture: the real client in the test process for the tests
 * that stop its daemon: the client's services and the controller over them
 * (the application root, as clientMain builds it), whose daemon manager
 * starts the built daemon, and the test server. start() signs in with a
 * preconfigured account on the first run, waits for the main window, closes
 * the first run's library offer, and has the daemon sync two of the
 * account's libraries ("Documents" and "Photos", one file each).
 *
 *     std::unique_ptr<FrozenClientFixture> m_client;      // a test's member
 *     void init()    { m_client = std::make_unique<FrozenClientFixture>();
 *                      QVERIFY(m_client->start()); }
 *     void cleanup() { m_client.reset(); }
 *
 *     ServerRepo docs = m_client->listedLibrary("Documents");  // in the tree
 *     QVERIFY(m_client->stopDaemon());                    // SIGSTOP
 *     QVERIFY(m_client->expectResponsive([&] { ...input... }));   // < 100 ms
 *     QVERIFY(m_client->resumeDaemon());                  // SIGCONT
 *     QTRY_VERIFY_WITH_TIMEOUT(...caught up..., 10000);
 *     QVERIFY(m_client->quit() < 3000);                   // ms to the end
 *
 * A stopped daemon runs again by itself after 25 s (a thread of the
 * fixture sends SIGCONT unless resumeDaemon came first): input that waits
 * for the daemon on the GUI thread then fails its check instead of
 * hanging the test for ever.
 *
 * expectResponsive runs the input, then lets the event loop run on for a
 * while; it is true when the input itself and every turn of the loop
 * meanwhile were blocked less than the limit, and otherwise warns what
 * stood how long. Blocked is time the GUI thread slept: on the daemon, a
 * lock, a pipe, a disk (tvtest::OwnTime and tvtest::LatencyProbe). Time the
 * busy machine made it wait for a processor, and its own work on one, do
 * not count: with the rest of the tests running beside it, a first show()
 * alone can take a few hundred milliseconds of either. measure() gives the
 * same numbers without judging them (the tests' checks of the measure
 * itself). pump() runs the event loop for a while, idle in between.
 * The client's folders are on a memory file system where there is one, so
 * that the log and the settings it writes never wait for a busy disk.
 *
 * Every modal dialog is rejected, and a message box's text is kept
 * (boxes()); a test may set its own runner. Qt's messages go to the
 * client's log while the client runs, and back to the test afterwards.
 * Destroying the fixture lets a stopped daemon run again, destroys the
 * controller, then the services (whose daemon manager ends the daemon),
 * then the server. start() takes up to a minute; each step that fails
 * warns why and returns false. GUI thread; one fixture at a time.
 */
#ifndef TV_TEST_FROZEN_CLIENT_FIXTURE_H
#define TV_TEST_FROZEN_CLIENT_FIXTURE_H

#include "account.h"
#include "client-services.h"
#include "cloud-view.h"
#include "configurator.h"
#include "daemon-manager.h"
#include "latency-probe.h"
#include "local-file-opener.h"
#include "lumivar-applet.h"
#include "lumivar-rpc-client.h"
#include "main-window.h"
#include "modal-runner.h"
#include "repo-clone-options.h"
#include "repo-tree-items.h"
#include "repo-tree-model.h"
#include "repos-tab.h"
#include "server-clone-options.h"
#include "test-files.h"
#include "test-server.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

class FrozenClientFixture
{
public:
    FrozenClientFixture() = default;
    FrozenClientFixture(const FrozenClientFixture &) = delete;
    FrozenClientFixture &operator=(const FrozenClientFixture &) = delete;

    ~FrozenClientFixture()
    {
        resumeDaemon();
        m_applet.reset();
        m_services.reset();
        if (m_started) {
            qInstallMessageHandler(m_testHandler);
            setModalRunner(nullptr);
        }
        QFile::remove(QDir::home().filePath("tindervale.ini"));
    }

    // Where the client hands the files it opens (null: the desktop); before
    // start(), and it must outlive the fixture.
    void setLocalFileOpener(LocalFileOpener *opener) { m_opener = opener; }

    // The client started, signed in, its two libraries synced (above).
    bool start()
    {
        if (!m_dir.isValid() || !m_server.start())
            return failed(QStringLiteral("no temporary folder or no test server"));
        qputenv("TOVIK_CONF_DIR", m_dir.filePath("conf").toUtf8());
        qputenv("XDG_CONFIG_HOME", m_dir.filePath("config").toUtf8());
        const QString token = m_server.addUser(kEmail)["api_token"].toString();
        if (!tvtest::writeFile(QDir::home().filePath("tindervale.ini"),
                               "[preconfigure]\nPreconfigureDirectory="
                                       + m_dir.filePath("sync").toUtf8() + "\nPreconfigureUsername="
                                       + QByteArray(kEmail) + "\nPreconfigureUserToken="
                                       + token.toUtf8() + "\nPreconfigureServerAddr="
                                       + m_server.url().toString().toUtf8() + "\n"))
            return failed(QStringLiteral("the preconfiguration could not be written"));
        m_account = Account(m_server.url(), QString::fromLatin1(kEmail), token);

        // The controller routes Qt's messages into its log; the test's own
        // handler comes back when the fixture goes.
        m_testHandler = qInstallMessageHandler(nullptr);
        qInstallMessageHandler(m_testHandler);
        setModalRunner([this](QDialog *dialog) {
            if (auto *box = qobject_cast<QMessageBox *>(dialog))
                m_boxes.append(box->text());
            dialog->reject();
            return dialog->result();
        });
        m_started = true;

        m_services = std::make_unique<ClientServices>();
        if (m_opener)
            m_services->setLocalFileOpener(m_opener);
        m_applet = std::make_unique<LumivarApplet>(*m_services);
        m_services->daemonManager()->setDaemonProgram(QStringLiteral(TV_DAEMON_BIN));
        QSignalSpy daemonStarted(m_services->daemonManager(), &DaemonManager::daemonStarted);
        m_applet->start();
        if (m_applet->isExiting())
            return failed(QStringLiteral("the client's start failed"));
        if (!QTest::qWaitFor([&] { return daemonStarted.count() == 1; }, 30000))
            return failed(QStringLiteral("the daemon did not answer"));
        if (!QTest::qWaitFor([this] { return m_applet->mainWindow() != nullptr; }, 30000))
            return failed(QStringLiteral("no main window"));
        // The first run's default-library offer would ask the daemon once
        // the user says yes; it is closed first.
        const bool offerClosed = QTest::qWaitFor(
                [] {
                    for (QWidget *widget : QApplication::topLevelWidgets())
                        if (widget->inherits("InitVirtualDriveDialog") && widget->isVisible())
                            return widget->close();
                    return false;
                },
                10000);
        if (!offerClosed)
            return failed(QStringLiteral("the default-library offer did not come"));
        return syncLibraries({QStringLiteral("Documents"), QStringLiteral("Photos")});
    }

    // SIGSTOP and SIGCONT to the client's daemon; false when there is none
    // to signal. The stop comes at a moment when every call the client
    // made has its answer (an answer the daemon wrote just before could
    // otherwise still reach a question asked after the stop: asks of the
    // library list share a read that is out), and returns once the system
    // reports the daemon stopped, without running the event loop
    // meanwhile: a signal takes effect a moment after it was sent, and a
    // question asked in between could still be answered. From then on
    // nothing the client asks is answered until the daemon runs again.
    bool stopDaemon()
    {
        const DaemonService *daemon = m_services->daemonService();
        if (!QTest::qWaitFor([daemon] { return !daemon->hasCallsOut(); }, 10000))
            return failed(QStringLiteral("the client's daemon calls never all came back"));
        m_stoppedPid = daemonPid();
        if (m_stoppedPid <= 0 || ::kill(pid_t(m_stoppedPid), SIGSTOP) != 0)
            return failed(QStringLiteral("no daemon to stop"));
        m_watchdog = std::jthread([pid = m_stoppedPid](std::stop_token stop) {
            std::mutex mutex;
            std::condition_variable_any wake;
            std::unique_lock<std::mutex> lock(mutex);
            wake.wait_for(lock, stop, std::chrono::seconds(kWatchdogSeconds), [] { return false; });
            if (!stop.stop_requested())
                ::kill(pid_t(pid), SIGCONT);
        });
        const QString stat = QStringLiteral("/proc/%1/stat").arg(m_stoppedPid);
        const auto isStopped = [&stat] {
            QFile file(stat);
            // "PID (NAME) STATE ...": the state after the name's closing
            // parenthesis.
            const QByteArray line = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
            const qsizetype end = line.lastIndexOf(')');
            return end > 0 && line.mid(end + 2, 1) == "T";
        };
        QElapsedTimer waited;
        waited.start();
        while (!isStopped()) {
            if (waited.hasExpired(2000))
                return failed(QStringLiteral("the daemon did not stop"));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }
    bool resumeDaemon()
    {
        // Stops and joins the watchdog.
        m_watchdog = std::jthread();
        if (m_stoppedPid <= 0)
            return false;
        const bool resumed = ::kill(pid_t(m_stoppedPid), SIGCONT) == 0;
        m_stoppedPid = 0;
        return resumed;
    }

    // How long `action` (input to the client) kept the GUI thread blocked,
    // and the longest turn of the event loop in the `watchMs` after it.
    struct Stall
    {
        tvtest::ThreadTimes input;
        tvtest::ThreadTimes loop;
    };
    Stall measure(const std::function<void()> &action, int watchMs = 300)
    {
        tvtest::LatencyProbe loop;
        loop.start();
        tvtest::OwnTime input;
        input.start();
        action();
        Stall stall;
        stall.input = input.times();
        pump(watchMs);
        stall.loop = loop.worstTimes();
        return stall;
    }
    // True when `action` and each turn of the event loop in the `watchMs`
    // after it were blocked less than `ms` (measure()).
    bool expectResponsive(const std::function<void()> &action, qint64 ms = 100, int watchMs = 300)
    {
        const Stall stall = measure(action, watchMs);
        if (stall.input.blockedMs() < ms && stall.loop.blockedMs() < ms)
            return true;
        return failed(QStringLiteral("not answered within %1 ms: the input was %2; the event "
                                     "loop stood %3")
                              .arg(ms)
                              .arg(stall.input.describe(), stall.loop.describe()));
    }
    // Runs the event loop for `ms`: unlike QTest::qWait, which sleeps
    // between its rounds, it waits for events in the loop's own poll.
    static void pump(int ms)
    {
        QEventLoop loop;
        QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
        loop.exec();
    }

    // Quits the client as its main does and gives the milliseconds that
    // took: the event loop ends (the application's aboutToQuit), the
    // controller and then the services go (the daemon manager kills the
    // daemon, stopped or not), and Qt's global thread pool is waited for,
    // as the application object does on its way out. A stopped daemon is
    // not let run again first, but the watchdog still lets it run after its
    // seconds: a quit that waits for it ends then. Nothing of the client is
    // left afterwards.
    qint64 quit()
    {
        QElapsedTimer clock;
        QTimer::singleShot(0, qApp, [&clock] {
            clock.start();
            QCoreApplication::exit(0);
        });
        QCoreApplication::exec();
        m_applet.reset();
        m_services.reset();
        QThreadPool::globalInstance()->waitForDone();
        const qint64 ms = clock.elapsed();
        // The daemon is gone: nothing to let run again.
        m_watchdog = std::jthread();
        m_stoppedPid = 0;
        return ms;
    }

    ClientServices &services() { return *m_services; }
    LumivarApplet &applet() { return *m_applet; }
    MainWindow *mainWindow() { return m_applet->mainWindow(); }
    // The main window's libraries tab (null: none).
    ReposTab *librariesTab()
    {
        return qobject_cast<ReposTab *>(mainWindow()->cloudView()->page(0));
    }
    // Refreshes the libraries tab and returns the server's library `name`
    // once its tree lists it; an invalid one when it does not within 20 s.
    ServerRepo listedLibrary(const QString &name)
    {
        ReposTab *tab = librariesTab();
        if (!tab) {
            failed(QStringLiteral("no libraries tab"));
            return ServerRepo();
        }
        mainWindow()->cloudView()->onRefreshClicked();
        ServerRepo listed;
        const bool found = QTest::qWaitFor(
                [&] {
                    tab->model()->forEachRepoItem([&](RepoItem *item) {
                        if (item->repo().name == name)
                            listed = item->repo();
                    });
                    return listed.isValid();
                },
                20000);
        if (!found)
            failed(QStringLiteral("the library tree does not list ") + name);
        return listed;
    }
    tvtest::TestServer &server() { return m_server; }
    // The signed-in account (its server and sync token).
    const Account &account() const { return m_account; }
    // The synced libraries' ids, "Documents" first.
    const QStringList &syncedRepoIds() const { return m_repoIds; }
    qint64 daemonPid() const { return m_services->daemonManager()->daemonProcessId(); }
    // The texts of the message boxes shown so far.
    const QStringList &boxes() const { return m_boxes; }

private:
    static constexpr const char *kEmail = "frozen@example.com";
    static constexpr int kWatchdogSeconds = 25;

    // Warns in the test's output, not the client's log.
    bool failed(const QString &why) const
    {
        const QString text = QStringLiteral("FrozenClientFixture: ") + why;
        if (m_testHandler)
            m_testHandler(QtWarningMsg, QMessageLogContext(), text);
        else
            qWarning("%s", qUtf8Printable(text));
        return false;
    }

    // Has the client's daemon clone each library (made on the server with
    // one file) into the client's worktree folder, and waits until it holds
    // them all.
    bool syncLibraries(const QStringList &names)
    {
        LumivarRpcClient rpc;
        if (!rpc.tryConnectDaemon())
            return failed(QStringLiteral("the daemon's pipe did not accept a test client"));
        std::vector<RepoCloneOptions> clones;
        for (const QString &name : names) {
            const QJsonObject repo = m_server.addRepo(
                    {{"owner", kEmail},
                     {"name", name},
                     {"tree", QJsonObject{{"files", QJsonObject{{"readme.txt", "aGVsbG8="}}}}}});
            clones.push_back(tvtest::serverCloneOptions(
                    m_server, repo, name, QString::fromLatin1(kEmail),
                    QDir(m_services->configurator()->worktreeDir()).filePath(name)));
            m_repoIds.append(clones.back().repoId);
        }
        const bool synced = QTest::qWaitFor(
                [&] {
                    bool all = true;
                    for (const RepoCloneOptions &options : clones)
                        all = tvtest::cloneTaken(rpc, options) && all;
                    return all;
                },
                60000);
        return synced ? true : failed(QStringLiteral("the daemon did not sync the libraries"));
    }

    // The client's folders: on a memory file system where there is one.
    static QString folderTemplate()
    {
        const QFileInfo shm(QStringLiteral("/dev/shm"));
        const QString base = shm.isDir() && shm.isWritable() ? shm.filePath() : QDir::tempPath();
        return base + QStringLiteral("/tv-frozen-XXXXXX");
    }

    QTemporaryDir m_dir{folderTemplate()};
    tvtest::TestServer m_server;
    Account m_account;
    QStringList m_repoIds;
    QStringList m_boxes;
    QtMessageHandler m_testHandler = nullptr;
    bool m_started = false;
    std::unique_ptr<ClientServices> m_services;
    std::unique_ptr<LumivarApplet> m_applet;
    qint64 m_stoppedPid = 0;
    // Lets a stopped daemon run again after kWatchdogSeconds (above).
    std::jthread m_watchdog;
    LocalFileOpener *m_opener = nullptr;
};

#endif
