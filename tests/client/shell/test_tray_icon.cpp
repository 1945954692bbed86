// The tray icon with a recording host and the daemon service over a daemon
// in the test process: its states and tooltips (refresh rules, transfer
// animation, the rates it follows), balloon clicks, the path a commit's
// balloon shows, the menu, the clicks on the icon, the about box and the
// repair of the file-manager extension.
#include "tray-fakes.h"

#include "about-dialog.h"
#include "activity-requests.h"
#include "lumivar-tray-icon.h"
#include "modal-runner.h"
#include "text-helpers.h"
#include "tray-diff-reader.h"

#include <QAction>
#include <QDir>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

class TrayIconTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void construction();
    void setStateKeepsUnchangedState();
    void refreshRules_data();
    void refreshRules();
    void rateToolTips_data();
    void rateToolTips();
    void transferAnimation();
    void autoSyncOff();
    void ratesFollowedWhileShown();
    void balloonClicks();
    void balloonClickRacingQuit();
    void changedItemPath_data();
    void changedItemPath();
    void menu_data();
    void menu();
    void activation_data();
    void activation();
    void menuRequests();
    void aboutBox();
    void shellExtFix_data();
    void shellExtFix();

private:
    // Shows the next balloon at `time` (ms) and returns its title, or an
    // empty text when none was shown.
    QString tick(qint64 time);
    // The service reads the rates the tables hold, then the tray's tick
    // shows them.
    void refreshRates()
    {
        QVERIFY(m_daemon->readRates());
        m_tray->refreshTrayIconToolTip();
    }
    void setRates(int upload, int download) { m_daemon->tables().setRates(upload, download); }

    std::unique_ptr<TrayDaemon> m_daemon;
    FakeTrayHost m_host;
    std::unique_ptr<LumivarTrayIcon> m_tray;
    qint64 m_now = 0;
    QStringList m_balloons;
};

void TrayIconTest::initTestCase()
{
    m_daemon = std::make_unique<TrayDaemon>();
    QVERIFY(m_daemon->started());
}

void TrayIconTest::init()
{
    m_daemon->reset();
    m_host.autoSyncOn = true;
    m_host.serversConnected = true;
    m_host.opened.clear();
    m_host.elevated.clear();
    m_tray = std::make_unique<LumivarTrayIcon>(&m_host, m_daemon->service());
    m_now = 1'000'000;
    m_tray->setClock([this] { return m_now; });
    m_balloons.clear();
    m_tray->setBalloonDisplay([this](const TrayMessage &message, int displayMs) {
        QCOMPARE(displayMs, 5000);
        m_balloons << message.title;
    });
}

void TrayIconTest::cleanup()
{
    m_tray.reset();
    setModalRunner(nullptr);
}

QString TrayIconTest::tick(qint64 time)
{
    m_now = time;
    const qsizetype before = m_balloons.size();
    m_tray->checkTrayIconMessageQueue();
    return m_balloons.size() > before ? m_balloons.last() : QString();
}

// A new tray waits hidden for the daemon, with the brand as its tooltip.
void TrayIconTest::construction()
{
    QCOMPARE(m_tray->state(), int(LumivarTrayIcon::DaemonDown));
    QCOMPARE(m_tray->toolTip(), QStringLiteral("Tindervale"));
    QVERIFY(!m_tray->isVisible());
    QVERIFY(!m_tray->icon().isNull());
    for (int state = LumivarTrayIcon::DaemonUp; state <= LumivarTrayIcon::Warning; ++state)
        QVERIFY2(!QIcon(LumivarTrayIcon::stateIconPath(state)).pixmap(32).isNull(),
                 qPrintable(LumivarTrayIcon::stateIconPath(state)));
}

// Setting the current state again changes neither the picture nor the
// tooltip; an empty tooltip shows the brand.
void TrayIconTest::setStateKeepsUnchangedState()
{
    m_tray->setState(LumivarTrayIcon::Warning, "first");
    const qint64 picture = m_tray->icon().cacheKey();
    m_tray->setState(LumivarTrayIcon::Warning, "second");
    QCOMPARE(m_tray->toolTip(), QStringLiteral("first"));
    QCOMPARE(m_tray->icon().cacheKey(), picture);
    m_tray->setState(LumivarTrayIcon::DaemonUp);
    QCOMPARE(m_tray->toolTip(), QStringLiteral("Tindervale"));
    QVERIFY(m_tray->icon().cacheKey() != picture);
    // The icon cache hands out the same picture again.
    m_tray->setState(LumivarTrayIcon::Warning);
    QCOMPARE(m_tray->icon().cacheKey(), picture);
}

void TrayIconTest::refreshRules_data()
{
    // Each step: auto sync, servers connected, sync-error flag; then the
    // state and tooltip after the refresh.
    QTest::addColumn<QList<QVariantList>>("steps");
    using Steps = QList<QVariantList>;
    const QString brand = "Tindervale";
    // clang-format off
    QTest::newRow("idle") << Steps{{true, true, false, 0, brand}};
    QTest::newRow("auto sync off first")
            << Steps{{false, false, true, 2, "auto sync is disabled"}};
    QTest::newRow("servers before sync errors")
            << Steps{{true, false, true, 5, "some servers not connected"}};
    QTest::newRow("sync errors") << Steps{{true, true, true, 5, "have some sync error"}};
    QTest::newRow("a warning keeps its first tooltip")
            << Steps{{true, false, false, 5, "some servers not connected"},
                     {true, true, true, 5, "some servers not connected"},
                     {true, true, false, 0, brand},
                     {true, true, true, 5, "have some sync error"}};
    // clang-format on
}

// The 1000 ms refresh: first match wins, and an unchanged state keeps its
// tooltip.
void TrayIconTest::refreshRules()
{
    QFETCH(QList<QVariantList>, steps);
    m_tray->setState(LumivarTrayIcon::DaemonUp);
    for (const QVariantList &step : steps) {
        m_host.autoSyncOn = step[0].toBool();
        m_host.serversConnected = step[1].toBool();
        m_tray->setSyncErrorFlag(step[2].toBool());
        m_tray->refreshTrayIcon();
        QCOMPARE(m_tray->state(), step[3].toInt());
        QCOMPARE(m_tray->toolTip(), step[4].toString());
    }
}

void TrayIconTest::rateToolTips_data()
{
    QTest::addColumn<int>("upload");
    QTest::addColumn<int>("download");
    QTest::addColumn<bool>("fails");
    QTest::addColumn<QString>("toolTip"); // empty: left as the state set it

    // clang-format off
    QTest::newRow("both")          << 2000 << 1500000 << false << "Uploading 2KB/s, Downloading 1.5MB/s\n";
    QTest::newRow("download only") << 0    << 999     << false << "Downloading 999B/s\n";
    QTest::newRow("upload only")   << 1    << 0       << false << "Uploading 1B/s\n";
    QTest::newRow("both 0")        << 0    << 0       << false << "";
    QTest::newRow("request fails") << 5000 << 5000    << true  << "";
    // clang-format on
}

// The rates as tooltip, each line ending in a line feed; the animation
// starts with them, and not without them.
void TrayIconTest::rateToolTips()
{
    QFETCH(int, upload);
    QFETCH(int, download);
    QFETCH(bool, fails);
    QFETCH(QString, toolTip);

    setRates(upload, download);
    if (fails)
        m_daemon->tables().fail("lumivar_get_upload_rate", "rates failed");
    m_tray->setState(LumivarTrayIcon::DaemonUp);
    refreshRates();
    QCOMPARE(m_tray->toolTip(), toolTip.isEmpty() ? QStringLiteral("Tindervale") : toolTip);
    QCOMPARE(m_tray->isRotating(), !toolTip.isEmpty());
    QCOMPARE(m_tray->state(), int(LumivarTrayIcon::DaemonUp));
}

// The frames alternate while the daemon reports rates; each report grants
// 8 more frames; warnings wait until the animation has stopped.
void TrayIconTest::transferAnimation()
{
    m_tray->setState(LumivarTrayIcon::DaemonUp);
    setRates(0, 4000);
    refreshRates();
    QVERIFY(m_tray->isRotating());
    const QString rates = m_tray->toolTip();
    QCOMPARE(rates, QStringLiteral("Downloading 4KB/s\n"));

    QList<int> frames;
    auto frame = [&] {
        m_tray->rotateTrayIcon();
        frames << m_tray->state();
    };
    for (int i = 0; i < 5; ++i)
        frame();
    // A server drops meanwhile: not shown while data moves.
    m_host.serversConnected = false;
    m_tray->refreshTrayIcon();
    QCOMPARE(m_tray->state(), frames.last());
    // Another report: 8 frames from here, the frame order goes on.
    refreshRates();
    for (int i = 0; i < 8; ++i)
        frame();
    QCOMPARE(frames, (QList<int>{3, 4, 3, 4, 3, 4, 3, 4, 3, 4, 3, 4, 3}));
    QCOMPARE(m_tray->toolTip(), rates);
    QVERIFY(m_tray->isRotating());

    // No report for 8 frames: the animation stops and gives up its tooltip.
    setRates(0, 0);
    refreshRates();
    frame();
    QVERIFY(!m_tray->isRotating());
    QCOMPARE(m_tray->state(), int(LumivarTrayIcon::DaemonUp));
    QCOMPARE(m_tray->toolTip(), QStringLiteral("Tindervale"));

    m_tray->refreshTrayIcon();
    QCOMPARE(m_tray->state(), int(LumivarTrayIcon::Warning));
    QCOMPARE(m_tray->toolTip(), QStringLiteral("some servers not connected"));
}

// With auto sync off the rates are not asked for and nothing animates; an
// animation that runs when auto sync goes off falls back to state 2; the
// switch itself sets state 2 with the brand as tooltip.
void TrayIconTest::autoSyncOff()
{
    setRates(100, 0);
    m_tray->setState(LumivarTrayIcon::DaemonUp);
    refreshRates();
    QVERIFY(m_tray->isRotating());

    m_host.autoSyncOn = false;
    refreshRates();
    m_tray->rotateTrayIcon();
    QVERIFY(!m_tray->isRotating());
    QCOMPARE(m_tray->state(), int(LumivarTrayIcon::AutoSyncDisabled));
    QCOMPARE(m_tray->toolTip(), QStringLiteral("Tindervale"));
    refreshRates();
    QVERIFY(!m_tray->isRotating());

    // Switched from the menu: the settings manager's signal sets state 2
    // with the brand at once, so the refresh's own text does not show ...
    m_tray->onAutoSyncChanged(true);
    QCOMPARE(m_tray->state(), int(LumivarTrayIcon::DaemonUp));
    m_tray->onAutoSyncChanged(false);
    m_tray->refreshTrayIcon();
    QCOMPARE(m_tray->state(), int(LumivarTrayIcon::AutoSyncDisabled));
    QCOMPARE(m_tray->toolTip(), QStringLiteral("Tindervale"));
    // ... until something else set another state in between.
    m_tray->showSyncErrorsDialog();
    m_tray->refreshTrayIcon();
    QCOMPARE(m_tray->toolTip(), QStringLiteral("auto sync is disabled"));
}

// Once started, the tray follows the service's rates while automatic sync
// is on, and the service reads them while any follower wants them: each
// tick then shows what the last round read, without a call of its own. A
// service that does not answer knows no rates, and nothing shows.
void TrayIconTest::ratesFollowedWhileShown()
{
    tvtest::DaemonTables &tables = m_daemon->tables();
    setRates(2000, 0);
    m_tray->start();
    m_tray->setState(LumivarTrayIcon::DaemonUp);
    QTRY_COMPARE(m_daemon->service()->transferRates(), (DaemonService::Rates{true, 2000, 0}));
    const int rounds = tables.calls("lumivar_get_upload_rate");
    m_tray->refreshTrayIconToolTip();
    QCOMPARE(m_tray->toolTip(), QStringLiteral("Uploading 2KB/s\n"));
    QTRY_VERIFY_WITH_TIMEOUT(tables.calls("lumivar_get_upload_rate") >= rounds + 2, 3000);

    // Automatic sync off: the service stops asking.
    m_host.autoSyncOn = false;
    QTest::qWait(1100);
    const int off = tables.calls("lumivar_get_upload_rate");
    QTest::qWait(1500);
    QCOMPARE(tables.calls("lumivar_get_upload_rate"), off);

    // Back on, and a daemon that holds the call: the service gives the
    // call up and forgets the rates; the tray shows none.
    m_host.autoSyncOn = true;
    m_daemon->service()->setTimeLimits(300, 300);
    tables.hold("lumivar_get_upload_rate");
    QTRY_VERIFY_WITH_TIMEOUT(!m_daemon->service()->transferRates().known, 5000);
    m_tray->rotate(false);
    m_tray->setState(LumivarTrayIcon::Warning);
    m_tray->setState(LumivarTrayIcon::DaemonUp);
    m_tray->refreshTrayIconToolTip();
    QCOMPARE(m_tray->toolTip(), QStringLiteral("Tindervale"));
    QVERIFY(!m_tray->isRotating());
    tables.release();
    QTRY_COMPARE_WITH_TIMEOUT(m_daemon->service()->transferRates(),
                              (DaemonService::Rates{true, 2000, 0}), 5000);
    m_daemon->service()->setTimeLimits(DaemonService::kQuestionLimitMs,
                                       DaemonService::kCommandLimitMs);
}

// A click does what the balloon shown last was about, whatever was queued
// after it: the sync-errors list for an error, the changed file for a
// commit, nothing for a balloon without a library, a library the daemon
// does not have or one whose folder is gone.
void TrayIconTest::balloonClicks()
{
    QTemporaryDir worktree;
    m_daemon->tables().set([&](tvtest::DaemonTables::State &s) {
        s.libraries[0].worktree = worktree.path();
        s.diffs["repo-1"] = {{"mod", "docs/b.txt"}, {"add", "docs/a.txt"}};
    });
    QSignalSpy errorsRequested(m_tray.get(), &LumivarTrayIcon::syncErrorsDialogRequested);

    m_tray->showMessage("Photos", "locked", "repo-1", {}, {}, TrayMessage::Information, true);
    m_tray->showMessage("\"Photos\" is synchronized", "Added", "repo-1", "c2", "c1");
    m_tray->showMessage("Tindervale", "removed");
    m_tray->showMessage("\"Gone\" is synchronized", "Added", "repo-2", "c2", "c1");

    QCOMPARE(tick(0), QStringLiteral("Photos"));
    m_tray->setState(LumivarTrayIcon::Warning);
    emit m_tray->messageClicked();
    QCOMPARE(errorsRequested.count(), 1);
    QCOMPARE(m_tray->state(), int(LumivarTrayIcon::DaemonUp));

    QCOMPARE(tick(5000), QStringLiteral("\"Photos\" is synchronized"));
    emit m_tray->messageClicked();
    QTRY_COMPARE(m_host.shownPaths(), QStringList{worktree.filePath("docs/a.txt")});
    QCOMPARE(errorsRequested.count(), 1);

    QCOMPARE(tick(10000), QStringLiteral("Tindervale"));
    emit m_tray->messageClicked();
    QCOMPARE(tick(15000), QStringLiteral("\"Gone\" is synchronized"));
    emit m_tray->messageClicked();

    // A library whose folder is invalid.
    m_daemon->tables().set(
            [](tvtest::DaemonTables::State &s) { s.libraries[0].worktreeInvalid = true; });
    m_tray->showMessage("\"Photos\" is synchronized", "Added", "repo-1", "c2", "c1");
    QCOMPARE(tick(20000), QStringLiteral("\"Photos\" is synchronized"));
    QTest::ignoreMessage(QtWarningMsg, "get a invalid worktree when getting sync status");
    emit m_tray->messageClicked();

    QTRY_VERIFY(!m_tray->daemonBusy());
    QCOMPARE(m_host.shownPaths().size(), 1);
    QCOMPARE(errorsRequested.count(), 1);
}

// The tray ends (the client quits) while a click's question is still with
// the daemon: the late answer reaches neither the tray nor its host.
void TrayIconTest::balloonClickRacingQuit()
{
    QTemporaryDir worktree;
    tvtest::DaemonTables &tables = m_daemon->tables();
    tables.set([&](tvtest::DaemonTables::State &s) {
        s.libraries[0].worktree = worktree.path();
        s.diffs["repo-1"] = {{"add", "a.txt"}};
    });
    tables.hold("lumivar_diff");
    m_tray->showMessage("\"Photos\" is synchronized", "Added", "repo-1", "c2", "c1");
    QCOMPARE(tick(0), QStringLiteral("\"Photos\" is synchronized"));
    const QStringList shownBefore = m_host.shownPaths();
    emit m_tray->messageClicked();
    QTRY_COMPARE(tables.heldCalls(), 1);
    m_tray.reset();
    tables.release();
    QVERIFY(tvtest::answeredSoFar(*m_daemon->service()));
    QCOMPARE(m_host.shownPaths(), shownBefore);
}

void TrayIconTest::changedItemPath_data()
{
    QTest::addColumn<QStringList>("changes"); // "kind:path" or "mov:old>new"
    QTest::addColumn<QString>("shown"); // below the worktree; "" is the worktree

    // clang-format off
    QTest::newRow("added file first")   << QStringList{"deldir:x", "del:y/z", "mov:a>b", "newdir:d", "mod:m.txt", "add:n.txt"} << "n.txt";
    QTest::newRow("then modified")      << QStringList{"deldir:x", "mov:a>b", "newdir:d", "mod:m.txt"} << "m.txt";
    QTest::newRow("then added folder")  << QStringList{"deldir:x", "mov:a>b", "newdir:d/e"} << "d/e";
    QTest::newRow("then moved: new path") << QStringList{"deldir:x", "del:y/z", "mov:a>b/c"} << "b/c";
    QTest::newRow("deleted file: its folder") << QStringList{"deldir:x/w", "del:y/z"} << "y";
    QTest::newRow("deleted folder: its parent") << QStringList{"deldir:x/w"} << "x";
    QTest::newRow("deleted at the top: the library") << QStringList{"del:z"} << "";
    QTest::newRow("no changes: the library") << QStringList{} << "";
    QTest::newRow("a way out is no change") << QStringList{"add:../../etc/passwd", "mod:m.txt"} << "m.txt";
    // clang-format on
}

// What a commit's balloon shows, first match wins.
void TrayIconTest::changedItemPath()
{
    QFETCH(QStringList, changes);
    QFETCH(QString, shown);
    QTemporaryDir worktree;
    CommitDetails details;
    for (const QString &change : changes) {
        const QString kind = change.section(':', 0, 0);
        const QString path = change.section(':', 1);
        if (kind == "add")
            details.addedFiles.push_back(path);
        else if (kind == "del")
            details.deletedFiles.push_back(path);
        else if (kind == "mod")
            details.modifiedFiles.push_back(path);
        else if (kind == "newdir")
            details.addedDirs.push_back(path);
        else if (kind == "deldir")
            details.deletedDirs.push_back(path);
        else
            details.renamedFiles.emplace_back(path.section('>', 0, 0), path.section('>', 1));
    }
    QCOMPARE(::changedItemPath(worktree.path(), details),
             shown.isEmpty() ? worktree.path() : worktree.filePath(shown));
}

void TrayIconTest::menu_data()
{
    QTest::addColumn<bool>("autoSync");
    QTest::addColumn<bool>("listed");

    QTest::newRow("auto sync on, no errors listed") << true << false;
    QTest::newRow("auto sync off, errors listed") << false << true;
}

// The auto-sync entry that fits, and "Show file sync errors" only while the
// client's sync-errors list holds one: the opening menu asks the daemon
// nothing (here it lists the opposite).
void TrayIconTest::menu()
{
    QFETCH(bool, autoSync);
    QFETCH(bool, listed);

    m_host.autoSyncOn = autoSync;
    if (!listed)
        for (int id = 1; id <= 3; ++id)
            m_daemon->tables().addSyncError({id, "repo-1", "Photos", "a.txt", 2, 0});
    m_tray->setSyncErrorsListed(listed);
    m_tray->showSyncErrorsAction()->setEnabled(!listed);
    m_daemon->tables().clearCalls();
    emit m_tray->contextMenu()->aboutToShow();
    QVERIFY(tvtest::answeredSoFar(*m_daemon->service()));
    QCOMPARE(m_daemon->tables().calls("lumivar_get_file_sync_errors"), 0);

    QCOMPARE(m_tray->enableAutoSyncAction()->isVisible(), !autoSync);
    QCOMPARE(m_tray->disableAutoSyncAction()->isVisible(), autoSync);
    QCOMPARE(m_tray->showSyncErrorsAction()->isEnabled(), listed);

    // The list changing while the menu is open changes the entry.
    m_tray->setSyncErrorsListed(!listed);
    QCOMPARE(m_tray->showSyncErrorsAction()->isEnabled(), !listed);
}

void TrayIconTest::activation_data()
{
    QTest::addColumn<int>("reason");
    QTest::addColumn<bool>("opens");
    QTest::newRow("unknown") << int(QSystemTrayIcon::Unknown) << false;
    QTest::newRow("context menu") << int(QSystemTrayIcon::Context) << false;
    QTest::newRow("double click") << int(QSystemTrayIcon::DoubleClick) << true;
    QTest::newRow("click") << int(QSystemTrayIcon::Trigger) << true;
    QTest::newRow("middle click") << int(QSystemTrayIcon::MiddleClick) << true;
}

// Clicks on the icon open the main window; the right click only the menu.
void TrayIconTest::activation()
{
    QFETCH(int, reason);
    QFETCH(bool, opens);
    QSignalSpy spy(m_tray.get(), &LumivarTrayIcon::showMainWindowRequested);
    emit m_tray->activated(QSystemTrayIcon::ActivationReason(reason));
    QCOMPARE(spy.count(), opens ? 1 : 0);
}

// What the menu entries ask for; none of them is a help entry.
void TrayIconTest::menuRequests()
{
    QSignalSpy mainWindow(m_tray.get(), &LumivarTrayIcon::showMainWindowRequested);
    QSignalSpy settings(m_tray.get(), &LumivarTrayIcon::showSettingsRequested);
    QSignalSpy errors(m_tray.get(), &LumivarTrayIcon::syncErrorsDialogRequested);
    QSignalSpy autoSync(m_tray.get(), &LumivarTrayIcon::autoSyncChangeRequested);
    QHash<QString, QAction *> actions;
    for (QAction *action : m_tray->contextMenu()->actions())
        actions.insert(action->text(), action);

    actions["Show main window"]->trigger();
    actions["Settings"]->trigger();
    actions["Show file sync errors"]->trigger();
    actions["Enable auto sync"]->trigger();
    actions["Disable auto sync"]->trigger();
    actions["Open Tindervale &folder"]->trigger();
    actions["Open &logs folder"]->trigger();

    QCOMPARE(mainWindow.count(), 1);
    QCOMPARE(settings.count(), 1);
    QCOMPARE(errors.count(), 1);
    QCOMPARE(autoSync.count(), 2);
    QCOMPARE(autoSync[0][0].toBool(), true);
    QCOMPARE(autoSync[1][0].toBool(), false);
    QCOMPARE(m_host.opened,
             (QStringList{"file:///home/ann/Tindervale", "file:///home/ann/.tovik/logs"}));
    // No help site exists, so no entry leads to one.
    for (const QString &text : actions.keys())
        QVERIFY2(!text.contains("help", Qt::CaseInsensitive), qPrintable(text));
}

// One about box, brought forward on every request; "OK" hides it.
void TrayIconTest::aboutBox()
{
    m_tray->about();
    AboutDialog *dialog = m_tray->aboutDialog();
    QVERIFY(dialog);
    QVERIFY(dialog->isVisible());
    QCOMPARE(dialog->windowTitle(), QStringLiteral("About Tindervale"));
    QCOMPARE(dialog->versionText(), QStringLiteral("<h2>Tindervale Client 9.0.21</h2>"));
    QVERIFY(dialog->windowFlags() & Qt::WindowStaysOnTopHint);

    dialog->findChild<QPushButton *>()->click();
    QVERIFY(!dialog->isVisible());
    m_tray->about();
    QCOMPARE(m_tray->aboutDialog(), dialog);
    QVERIFY(dialog->isVisible());
    QCOMPARE(dialog->findChild<QLabel *>()->text(), dialog->versionText());
}

void TrayIconTest::shellExtFix_data()
{
    QTest::addColumn<uint>("result");
    QTest::addColumn<QString>("box");
    QTest::newRow("repaired") << 0u << "Successfully fixed sync status icons for Explorer";
    QTest::newRow("refused") << 126u << "Failed to fix sync status icons for Explorer";
}

// The repair program beside the client, run elevated with its log path,
// and the outcome in a box.
void TrayIconTest::shellExtFix()
{
    QFETCH(uint, result);
    QFETCH(QString, box);
    m_host.elevatedResult = result;
    QStringList boxes;
    setModalRunner([&boxes](QDialog *dialog) {
        boxes << static_cast<QMessageBox *>(dialog)->text();
        dialog->accept();
        return dialog->result();
    });
    const QString program = QCoreApplication::applicationDirPath() + "/shellext-fix";
    QTest::ignoreMessage(QtWarningMsg, qPrintable("will exec shellext fix command is: \"" + program
                                                  + "\", the log path is: "
                                                  + "/home/ann/.tovik/logs/shellext-fix.log"));
    QTest::ignoreMessage(QtWarningMsg, qPrintable(box));
    if (result != 0)
        QTest::ignoreMessage(QtWarningMsg, "failed to fix sync status icons for explorer");
    m_tray->shellExtFix();
    QCOMPARE(m_host.elevated, QStringList{program + " \"/home/ann/.tovik/logs/shellext-fix.log\""});
    QCOMPARE(boxes, QStringList{box});
}

QTEST_MAIN(TrayIconTest)
#include "test_tray_icon.moc"
