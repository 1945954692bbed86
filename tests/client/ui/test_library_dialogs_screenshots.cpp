// The download-library dialog in each mode, the download tasks window with
// running, failed and finished tasks and the sync errors window with rows
// (at the size it opens at by itself and wider), in a real X server with the
// application's style sheets.
#include "application-context.h"
#include "clone-tasks-dialog.h"
#include "download-repo-dialog.h"
#include "library-dialog-fakes.h"
#include "lumivar-proxy-style.h"
#include "screenshot.h"
#include "style-sheets.h"
#include "sync-errors-dialog.h"
#include "sync-errors-model.h"
#include "sync-errors-view.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QHeaderView>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>

// Each slot builds a widget over a fake daemon and saves a screenshot of it under the given name.
// The check passes only when tvtest::saveScreenshot returns a non-null result.
class LibraryDialogsScreenshots : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // The style and the sheet are set once for the whole process, before any slot builds a
        // widget, so every screenshot below is drawn with both.
        QApplication::setStyle(new LumivarProxyStyle);
        QString sheet;
        loadStyleSheets(QStringLiteral("/nonexistent"), &sheet);
        qApp->setStyleSheet(sheet);
    }
    void downloadDialogModes();
    void cloneTasks();
    void syncErrors();
};

void LibraryDialogsScreenshots::downloadDialogModes()
{
    // The temporary folder is removed when the slot returns. The base folder is only a path inside
    // it and is handed to each dialog through the collaborators.
    QTemporaryDir dir;
    FakeDownloadRepoDaemon daemon;
    DownloadRepoCollaborators with;
    // Every dialog in this slot shares one fake daemon and one base folder through `with`.
    with.daemon = daemon.service();
    with.baseFolder = QDir(dir.path()).filePath("Tindervale");
    Account account(QUrl("https://files.example.test"), "ann@example.test", "token");
    ServerRepo repo;
    repo.id = "a";
    repo.name = "Projects";

    DownloadRepoDialog newFolder(account, repo, QString(), with);
    QVERIFY(!tvtest::saveScreenshot(&newFolder, "download-new-folder").isNull());

    DownloadRepoDialog existing(account, repo, QString(), with);
    // One call to switchMode moves this dialog out of the mode it opens in, into the one the
    // screenshot name calls the existing-folder mode.
    existing.switchMode();
    QVERIFY(!tvtest::saveScreenshot(&existing, "download-existing-folder").isNull());

    // The copy keeps the id of `repo`, so only the name and the encrypted flag differ from the
    // plain case.
    ServerRepo encrypted = repo;
    encrypted.name = "Private";
    encrypted.encrypted = true;
    DownloadRepoDialog password(account, encrypted, QString(), with);
    QVERIFY(!tvtest::saveScreenshot(&password, "download-encrypted").isNull());

    DownloadRepoDialog resync(account, repo, QString(), with);
    // The merge folder is set before resync mode is switched on, and the screenshot shows both
    // together.
    resync.setMergeWithExisting(QDir(dir.path()).filePath("Old Projects"));
    resync.setResyncMode();
    QVERIFY(!tvtest::saveScreenshot(&resync, "download-resync").isNull());

    // A server name that cannot be a folder name, on a server that keeps
    // libraries in the base folder (no mode link).
    Account restricted = account;
    restricted.serverInfo.disableSyncWithAnyFolder = true;
    ServerRepo odd = repo;
    // The name holds '/', ':' and '?', which a folder name cannot carry.
    odd.name = "Q1/Q2: plans?";
    DownloadRepoDialog renamed(restricted, odd, QString(), with);
    QVERIFY(!tvtest::saveScreenshot(&renamed, "download-renamed-restricted").isNull());
}

void LibraryDialogsScreenshots::cloneTasks()
{
    FakeCloneTasksDaemon daemon;
    // cloneTaskOf takes an id, a library name, a state and a local path.
    CloneTask fetching = cloneTaskOf("a", "Projects", "fetch", "/home/ann/Tindervale/Projects");
    fetching.rtState = "data";
    fetching.blockDone = 37;
    fetching.blockTotal = 100;
    // The state text is rebuilt only after the runtime state and the 37 of 100 blocks are set, so
    // the screenshot shows those values.
    fetching.updateStateStr();
    CloneTask failed = cloneTaskOf("b", "Invoices", "error", "/home/ann/Tindervale/Invoices");
    // The state string is likewise recomputed after the error code is set.
    failed.error = 13;
    failed.updateStateStr();
    daemon.setTasks({fetching, failed,
                     cloneTaskOf("c", "Photos", "done", "/home/ann/Tindervale/Photos"),
                     cloneTaskOf("d", "Music", "canceled", "/home/ann/Tindervale/Music")});
    CloneTasksDialog dialog(daemon.service());
    // A fixed size keeps the screenshot the same from run to run.
    dialog.resize(640, 320);
    // The dialog fills its model from the daemon, so this keeps the event loop running until all
    // four rows have arrived.
    QTRY_COMPARE(dialog.model()->rowCount(), 4);
    QVERIFY(!tvtest::saveScreenshot(&dialog, "clone-tasks").isNull());

    daemon.setTasks({});
    CloneTasksDialog empty(daemon.service());
    // The second dialog is asked for its tasks explicitly after the fake's list has been emptied.
    empty.updateTasks();
    QTRY_COMPARE(empty.model()->rowCount(), 0);
    QVERIFY(!tvtest::saveScreenshot(&empty, "clone-tasks-empty").isNull());
}

void LibraryDialogsScreenshots::syncErrors()
{
    FakeSyncErrorsDaemon daemon;
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    // The errors are 30 s, 4000 s and 200000 s old, which gives three different ages in the time
    // column.
    daemon.setErrors({syncErrorOf(3, "Projects", "plans/2024 budget.xlsx", 6, now - 30),
                      syncErrorOf(2, "Photos", "trip/IMG_0001.jpg", 12, now - 4000),
                      syncErrorOf(1, "Invoices", "march.pdf", 0, now - 200000)});
    SyncErrorsTableModel model(daemon.service(), nullptr);
    QTRY_COMPARE(model.rowCount(), 3);

    // At the size it takes by itself every column shows whole at its
    // starting width, without scrolling sideways.
    SyncErrorsDialog opened(&model, nullptr);
    QVERIFY(!tvtest::saveScreenshot(&opened, "sync-errors-opened").isNull());
    auto *view = opened.findChild<SyncErrorsTableView *>();
    QVERIFY(view);
    const QHeaderView *header = view->horizontalHeader();
    // These are the starting widths of the four columns. Each section must be at least this wide
    // and must end inside the viewport.
    const QList<int> starting{100, 150, 200, 80};
    for (int column = 0; column < 4; ++column) {
        const int size = header->sectionSize(column);
        // Position plus size gives the section's right edge in viewport coordinates. For example,
        // a column starting at 350 that is 80 wide ends at 430, and 430 must not exceed the
        // viewport width.
        const int right = header->sectionViewportPosition(column) + size;
        QVERIFY2(size >= starting[column] && right <= view->viewport()->width(),
                 qPrintable(QStringLiteral("column %1: %2 wide, ends at %3 of %4")
                                    .arg(column)
                                    .arg(size)
                                    .arg(right)
                                    .arg(view->viewport()->width())));
    }
    QVERIFY(!view->horizontalScrollBar()->isVisible());
    // Hidden so that it does not sit over the next dialog, which is given an explicit, wider size.
    opened.hide();

    SyncErrorsDialog dialog(&model, nullptr);
    dialog.resize(720, 360);
    QVERIFY(!tvtest::saveScreenshot(&dialog, "sync-errors").isNull());

    daemon.setErrors({});
    SyncErrorsTableModel emptyModel(daemon.service(), nullptr);
    emptyModel.updateErrors();
    // The fake must report that it has settled before the row count is polled.
    QVERIFY(daemon.settle());
    QTRY_COMPARE(emptyModel.rowCount(), 0);
    SyncErrorsDialog empty(&emptyModel, nullptr);
    empty.resize(720, 360);
    QVERIFY(!tvtest::saveScreenshot(&empty, "sync-errors-empty").isNull());
}

QTEST_MAIN(LibraryDialogsScreenshots)
#include "test_library_dialogs_screenshots.moc"
