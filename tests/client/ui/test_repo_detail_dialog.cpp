// The library details: the rows of the record given, the status line and
// the sync interval as the daemon's answers make them, the local-folder row
// decided once, and a daemon that cannot be asked.
#include "focus-chain.h"
#include "repo-detail-dialog.h"
#include "repo-tree-fakes.h"
#include "timed-daemon-access.h"

#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>

Q_DECLARE_METATYPE(RepoDetailReply)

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

RepoDetailReply syncedReply(LocalRepo::SyncState state, const QString &stateText)
{
    RepoDetailReply reply;
    reply.state = syncedState("a", state, stateText);
    reply.intervalRead = true;
    return reply;
}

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
    void keyboardAndScreenReader();
    void serverNamesShowAsTyped();
};

void RepoDetailDialogTest::recordRows()
{
    FakeRepoTreeDaemon daemon;
    ServerRepo repo = serverRepo("a", "Docs");
    repo.size = 2500000;
    repo.mtime = 0;
    RepoDetailDialog dialog(repo, &daemon);
    QCOMPARE(dialog.windowTitle(), QString("Library \"Docs\""));
    QCOMPARE(text(dialog, "mRepoName"), QString("Docs"));
    QCOMPARE(text(dialog, "mOwnerLabel"), QString("Me (me@x.test)"));
    QCOMPARE(text(dialog, "mSizeLabel"), QString("2.5MB"));
    QVERIFY(!(dialog.windowFlags() & Qt::WindowContextHelpButtonHint));
    // Asked at once, then every second.
    QCOMPARE(daemon.detailReads, 1);
    QCOMPARE(dialog.refreshTimer()->interval(), 1000);
    QVERIFY(dialog.refreshTimer()->isActive());
}

void RepoDetailDialogTest::status_data()
{
    QTest::addColumn<RepoDetailReply>("reply");
    QTest::addColumn<QString>("status");
    QTest::addColumn<bool>("intervalShown");
    QTest::addColumn<QString>("interval");

    QTest::newRow("not synced, no download")
            << RepoDetailReply() << "This library is not downloaded yet" << false << QString();
    RepoDetailReply downloading;
    downloading.cloneTask = cloneTask("a", "fetch", "Downloading files...40%");
    QTest::newRow("downloading") << downloading << "Downloading files...40%" << false << QString();
    RepoDetailReply downloadFailed;
    downloadFailed.cloneTask = cloneTask("a", "error", QString(), "Network error");
    QTest::newRow("download failed") << downloadFailed << "Network error" << false << QString();
    RepoDetailReply downloadDone;
    downloadDone.cloneTask = cloneTask("a", "done", "Done");
    QTest::newRow("download done, not synced")
            << downloadDone << "This library is not downloaded yet" << false << QString();

    RepoDetailReply syncing = syncedReply(LocalRepo::SyncStateSyncing, "uploading");
    syncing.state.transfer = {true, 122880, 35};
    syncing.syncInterval = "300";
    QTest::newRow("syncing with transfer")
            << syncing << "uploading, 35%, 120 kB/s" << true << "every 300 seconds";
    RepoDetailReply noTransfer = syncedReply(LocalRepo::SyncStateSyncing, "uploading");
    noTransfer.syncInterval = "0";
    QTest::newRow("syncing, no transfer read, interval 0")
            << noTransfer << "uploading" << false << QString();
    RepoDetailReply failed = syncedReply(LocalRepo::SyncStateError, "error");
    failed.state.local.syncErrorStr = "Server <error>";
    failed.syncInterval = "abc";
    QTest::newRow("error in red, interval not a number")
            << failed << "<p style='color:red'>Error: Server &lt;error&gt;</p>" << false
            << QString();
}

void RepoDetailDialogTest::status()
{
    QFETCH(RepoDetailReply, reply);
    QFETCH(QString, status);
    QFETCH(bool, intervalShown);
    QFETCH(QString, interval);

    FakeRepoTreeDaemon daemon;
    daemon.detail = reply;
    RepoDetailDialog dialog(serverRepo("a", "Docs"), &daemon);
    QCOMPARE(text(dialog, "mStatus"), status);
    QCOMPARE(shown(dialog, "mSyncIntervalLabel"), intervalShown);
    QCOMPARE(shown(dialog, "mSyncInterval"), intervalShown);
    if (intervalShown)
        QCOMPARE(text(dialog, "mSyncInterval"), interval);
    const bool synced = reply.state.local.isValid();
    QCOMPARE(shown(dialog, "mLpathLabel"), synced);
    if (synced)
        QCOMPARE(text(dialog, "mLpathLabel"), QString("/home/u/a"));
}

void RepoDetailDialogTest::localPathDecidedOnce()
{
    FakeRepoTreeDaemon daemon;
    RepoDetailDialog dialog(serverRepo("a", "Docs"), &daemon);
    QVERIFY(!shown(dialog, "mLpathLabel"));

    // Synced while the dialog is open: the status follows, the path row
    // stays hidden.
    daemon.detail = syncedReply(LocalRepo::SyncStateDone, "synchronized");
    daemon.detail.syncInterval = "60";
    dialog.updateRepoStatus();
    QCOMPARE(text(dialog, "mStatus"), QString("synchronized"));
    QVERIFY(!shown(dialog, "mLpathLabel"));
    QVERIFY(!shown(dialog, "lpathLabel"));
    QCOMPARE(text(dialog, "mSyncInterval"), QString("every 60 seconds"));

    // A failed interval read leaves the row as it was.
    daemon.detail.intervalRead = false;
    daemon.detail.syncInterval = "0";
    dialog.updateRepoStatus();
    QCOMPARE(text(dialog, "mSyncInterval"), QString("every 60 seconds"));
    QVERIFY(shown(dialog, "mSyncInterval"));
}

void RepoDetailDialogTest::unreachableDaemonKeepsTheStatus()
{
    FakeRepoTreeDaemon daemon;
    daemon.detail = syncedReply(LocalRepo::SyncStateDone, "synchronized");
    RepoDetailDialog dialog(serverRepo("a", "Docs"), &daemon);
    QCOMPARE(text(dialog, "mStatus"), QString("synchronized"));

    daemon.answering = false;
    dialog.updateRepoStatus();
    QCOMPARE(text(dialog, "mStatus"), QString("synchronized"));

    // A question still out: no second one behind it.
    daemon.hold = true;
    dialog.updateRepoStatus();
    dialog.updateRepoStatus();
    QCOMPARE(daemon.detailReads, 3);

    // No first answer at all: after the time limit the daemon reads as not
    // running.
    FakeRepoTreeDaemon silent;
    silent.hold = true;
    RepoDetailDialog waiting(serverRepo("a", "Docs"), &silent);
    waiting.refreshTimer()->stop();
    QCOMPARE(text(waiting, "mStatus"), QString());
    QTRY_COMPARE_WITH_TIMEOUT(text(waiting, "mStatus"), daemonNotRunningText(), 5000);
}

// Tab walks the controls that take the focus, in reading order, and comes
// back round; each says what it is to a screen reader.
void RepoDetailDialogTest::keyboardAndScreenReader()
{
    FakeRepoTreeDaemon daemon;
    daemon.detail = syncedReply(LocalRepo::SyncStateDone, "synchronized");
    RepoDetailDialog dialog(serverRepo("a", "Docs"), &daemon);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowActive(&dialog));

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
    FakeRepoTreeDaemon cloudOnly;
    RepoDetailDialog other(serverRepo("b", "Photos"), &cloudOnly);
    other.show();
    QVERIFY(QTest::qWaitForWindowActive(&other));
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
    daemon.detailFromState = true;
    LocalRepo local = localRepo("a", LocalRepo::SyncStateDone, "synced");
    local.worktree = "/home/u/<i>a</i>";
    daemon.synced.insert("a", RepoDaemonState{local, RepoTransfer()});
    ServerRepo repo = serverRepo("a", "<b>Docs</b> & co");
    repo.ownerName = "<u>Ann</u>";
    RepoDetailDialog dialog(repo, &daemon);
    QCOMPARE(text(dialog, "mRepoName"), QString("<b>Docs</b> & co"));
    for (const char *name : {"mRepoName", "mOwnerLabel", "mLpathLabel", "mStatus"}) {
        auto *label = dialog.findChild<QLabel *>(name);
        QVERIFY2(label && label->textFormat() == Qt::PlainText, name);
    }
}

QTEST_MAIN(RepoDetailDialogTest)
#include "test_repo_detail_dialog.moc"
