// The library details: the rows of the record given, the status line and
// the sync interval as the daemon's answers make them, the local-folder row
// decided once, and a daemon that cannot be asked.
#include "focus-chain.h"
#include "repo-detail-dialog.h"
#include "repo-tree-fakes.h"
#include "sync-error-texts.h"

#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>

namespace {

QString text(const QDialog &dialog, const char *name)
{
    auto *label = dialog.findChild<QLabel *>(name);
    return label ? label->text() : QString("<no %1>").arg(name);
}

bool shown(const QDialog &dialog, const char *name)
{
    auto *label = dialog.findChild<QLabel *>(name);
    return label && !label->isHidden();
}

constexpr int kLibraryError = 1;

} // namespace

class RepoDetailDialogTest : public QObject
{
    Q_OBJECT

private slots:
    void recordRows();
    void status_data();
    void status();
    void localPathDecidedOnce();
    void unreachableDaemonKeepsTheStatus();
    void silentDaemonReadsAsNotRunning();
    void keyboardAndScreenReader();
    void serverNamesShowAsTyped();
};

void RepoDetailDialogTest::recordRows()
{
    FakeRepoTreeDaemon daemon;
    ServerRepo repo = serverRepo("a", "Docs");
    repo.size = 2500000;
    repo.mtime = 0;
    RepoDetailDialog dialog(repo, daemon.service());
    QCOMPARE(dialog.windowTitle(), QString("Library \"Docs\""));
    QCOMPARE(text(dialog, "mRepoName"), QString("Docs"));
    QCOMPARE(text(dialog, "mOwnerLabel"), QString("Me (me@x.test)"));
    QCOMPARE(text(dialog, "mSizeLabel"), QString("2.5MB"));
    QVERIFY(!(dialog.windowFlags() & Qt::WindowContextHelpButtonHint));
    // Asked at once, then followed every second.
    QVERIFY(daemon.settle());
    QCOMPARE(daemon.asked("lumivar_get_repo", "a"), 1);
    QCOMPARE(dialog.refreshTimer()->interval(), 1000);
    QVERIFY(dialog.refreshTimer()->isActive());
}

void RepoDetailDialogTest::status_data()
{
    // The daemon's state word of the library ("" not synced), its download
    // task's state, the percentage of a transfer (-1 none), its sync
    // interval property.
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("task");
    QTest::addColumn<int>("percent");
    QTest::addColumn<QString>("intervalProperty");
    QTest::addColumn<QString>("status");
    QTest::addColumn<bool>("intervalShown");
    QTest::addColumn<QString>("interval");

    QTest::newRow("not synced, no download") << ""
                                             << "" << -1 << ""
                                             << "This library is not "
                                                "downloaded yet"
                                             << false << QString();
    QTest::newRow("downloading") << ""
                                 << "fetch" << 40 << ""
                                 << "Downloading files...40%" << false << QString();
    QTest::newRow("download failed")
            << ""
            << "error" << -1 << "" << syncErrorText(kLibraryError) << false << QString();
    QTest::newRow("download done, not synced")
            << ""
            << "done" << -1 << ""
            << "This library is not downloaded yet" << false << QString();
    QTest::newRow("syncing with transfer")
            << "uploading"
            << "" << 35 << "300"
            << "uploading, 35%, 120 kB/s" << true << "every 300 seconds";
    QTest::newRow("syncing, no transfer read, interval 0") << "uploading"
                                                           << "" << -1 << "0"
                                                           << "uploading" << false << QString();
    QTest::newRow("error in red, interval not a number")
            << "error"
            << "" << -1 << "abc"
            << "<p style='color:red'>Error: " + syncErrorText(kLibraryError).toHtmlEscaped()
                       + "</p>"
            << false << QString();
}

void RepoDetailDialogTest::status()
{
    QFETCH(QString, state);
    QFETCH(QString, task);
    QFETCH(int, percent);
    QFETCH(QString, intervalProperty);
    QFETCH(QString, status);
    QFETCH(bool, intervalShown);
    QFETCH(QString, interval);

    FakeRepoTreeDaemon daemon;
    const bool synced = !state.isEmpty();
    if (synced) {
        daemon.sync("a", state, state == "error" ? kLibraryError : 29);
        daemon.setProperty("a", "sync-interval", intervalProperty);
    }
    if (!task.isEmpty()) {
        daemon.addCloneTask("a", task);
        if (task == "error")
            daemon.tables.set([](tvtest::DaemonTables::State &s) { s.cloneTasks[0].error = 1; });
    }
    if (percent >= 0)
        daemon.tables.setTransfer("a", {"data", 122880, percent, 100});
    RepoDetailDialog dialog(serverRepo("a", "Docs"), daemon.service());
    QTRY_COMPARE(text(dialog, "mStatus"), status);
    QVERIFY(daemon.refresh());
    QTest::qWait(1100);
    QCOMPARE(text(dialog, "mStatus"), status);
    QCOMPARE(shown(dialog, "mSyncIntervalLabel"), intervalShown);
    QCOMPARE(shown(dialog, "mSyncInterval"), intervalShown);
    if (intervalShown)
        QCOMPARE(text(dialog, "mSyncInterval"), interval);
    QCOMPARE(shown(dialog, "mLpathLabel"), synced);
    if (synced)
        QCOMPARE(text(dialog, "mLpathLabel"), QString("/home/u/a"));
}

void RepoDetailDialogTest::localPathDecidedOnce()
{
    FakeRepoTreeDaemon daemon;
    RepoDetailDialog dialog(serverRepo("a", "Docs"), daemon.service());
    QTRY_COMPARE(text(dialog, "mStatus"), QString("This library is not downloaded yet"));
    QVERIFY(!shown(dialog, "mLpathLabel"));

    // Synced while the dialog is open: the status follows, the path row
    // stays hidden.
    daemon.sync("a");
    daemon.setProperty("a", "sync-interval", "60");
    QTRY_COMPARE(text(dialog, "mStatus"), QString("synchronized"));
    QVERIFY(!shown(dialog, "mLpathLabel"));
    QVERIFY(!shown(dialog, "lpathLabel"));
    QTRY_COMPARE(text(dialog, "mSyncInterval"), QString("every 60 seconds"));

    // A failed interval read leaves the row as it was.
    daemon.refuse("get");
    daemon.setProperty("a", "sync-interval", "0");
    const int reads = daemon.asked("lumivar_get_repo_property", "a");
    QTRY_VERIFY(daemon.asked("lumivar_get_repo_property", "a") > reads);
    QVERIFY(daemon.settle());
    QCOMPARE(text(dialog, "mSyncInterval"), QString("every 60 seconds"));
    QVERIFY(shown(dialog, "mSyncInterval"));
}

void RepoDetailDialogTest::unreachableDaemonKeepsTheStatus()
{
    FakeRepoTreeDaemon daemon(300, 1000);
    daemon.sync("a");
    RepoDetailDialog dialog(serverRepo("a", "Docs"), daemon.service());
    QTRY_COMPARE(text(dialog, "mStatus"), QString("synchronized"));

    // The daemon stops answering, then stops syncing the library: nothing
    // read, nothing changed. (Unsynced only once the held list call is
    // out: a round that read its list before the hold would still read
    // the library's sync task, and find none.)
    daemon.tables.hold("lumivar_get_repo_list");
    QTRY_VERIFY(!daemon.service()->isAnswering());
    daemon.unsync("a");
    QTest::qWait(1200);
    QCOMPARE(text(dialog, "mStatus"), QString("synchronized"));
    daemon.tables.release();
    QTRY_COMPARE(text(dialog, "mStatus"), QString("This library is not downloaded yet"));
}

void RepoDetailDialogTest::silentDaemonReadsAsNotRunning()
{
    // No first answer at all: after the time limit the daemon reads as not
    // running.
    FakeRepoTreeDaemon silent(300, 1000);
    silent.sync("a");
    silent.tables.hold("lumivar_get_repo");
    RepoDetailDialog waiting(serverRepo("a", "Docs"), silent.service());
    QCOMPARE(text(waiting, "mStatus"), QString());
    QTRY_COMPARE(text(waiting, "mStatus"), DaemonService::notRunningText());
    QVERIFY(!shown(waiting, "mLpathLabel"));
    // Answering again: the first answer still decides the path row.
    silent.tables.release();
    QTRY_COMPARE(text(waiting, "mStatus"), QString("synchronized"));
    QVERIFY(shown(waiting, "mLpathLabel"));
}

// Tab walks the controls that take the focus, in reading order, and comes
// back round; each says what it is to a screen reader.
void RepoDetailDialogTest::keyboardAndScreenReader()
{
    FakeRepoTreeDaemon daemon;
    daemon.sync("a");
    RepoDetailDialog dialog(serverRepo("a", "Docs"), daemon.service());
    dialog.show();
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    QTRY_VERIFY(shown(dialog, "mLpathLabel"));

    auto *path = dialog.findChild<QLabel *>("mLpathLabel");
    auto *close = dialog.findChild<QPushButton *>("pushButton");
    QVERIFY(path && close);
    QVERIFY(path->isVisible());
    QCOMPARE(path->text(), QString("/home/u/a"));
    // What a screen reader says: the button's action, and what the
    // selectable value is (not only the path itself).
    for (QWidget *control : {static_cast<QWidget *>(path), static_cast<QWidget *>(close)}) {
        QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(control);
        QVERIFY(accessible);
        QVERIFY2(!accessible->text(QAccessible::Name).isEmpty(), qPrintable(control->objectName()));
    }
    QVERIFY(path->accessibleName() != path->text());

    // Tab goes round the path and the button, each by the name a screen
    // reader says.
    QCOMPARE(tvtest::tabChain(&dialog, path), (QStringList{"Local path", "Close"}));

    // Not synced here: no path to reach, only the button.
    RepoDetailDialog other(serverRepo("b", "Photos"), daemon.service());
    other.show();
    QVERIFY(QTest::qWaitForWindowActive(&other));
    QTRY_COMPARE(text(other, "mStatus"), QString("This library is not downloaded yet"));
    QCOMPARE(tvtest::tabChain(&other, other.findChild<QPushButton *>("pushButton")),
             QStringList{"Close"});
    other.hide();
    dialog.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&dialog));

    // Space on the focused button closes the dialog.
    close->setFocus();
    QTest::keyClick(close, Qt::Key_Space);
    QVERIFY(!dialog.isVisible());
}

void RepoDetailDialogTest::serverNamesShowAsTyped()
{
    // Markup in a name from the server is shown, not rendered.
    FakeRepoTreeDaemon daemon;
    tvtest::TableLibrary library;
    library.id = "a";
    library.name = "a";
    library.worktree = "/home/u/<i>a</i>";
    daemon.tables.addLibrary(library);
    ServerRepo repo = serverRepo("a", "<b>Docs</b> & co");
    repo.ownerName = "<u>Ann</u>";
    RepoDetailDialog dialog(repo, daemon.service());
    QCOMPARE(text(dialog, "mRepoName"), QString("<b>Docs</b> & co"));
    QTRY_COMPARE(text(dialog, "mLpathLabel"), QString("/home/u/<i>a</i>"));
    for (const char *name : {"mRepoName", "mOwnerLabel", "mLpathLabel", "mStatus"}) {
        auto *label = dialog.findChild<QLabel *>(name);
        QVERIFY2(label && label->textFormat() == Qt::PlainText, name);
    }
}

QTEST_MAIN(RepoDetailDialogTest)
#include "test_repo_detail_dialog.moc"
