// The file sync errors: the shared list's polling and what it announces
// (never the same error twice, nothing when the newest were deleted or
// the list emptied), its rows and column widths, deleting with a failure,
// opening a library's folder, the window's pages and what showing it
// clears, and the tray working with it (opened from its menu and from a
// balloon, its error state raised by news and lowered by the window).
#include "application-context.h"
#include "daemon-service.h"
#include "library-dialog-fakes.h"
#include "lumivar-tray-icon.h"
#include "modal-runner.h"
#include "sync-error-store.h"
#include "sync-errors-dialog.h"
#include "sync-errors-model.h"
#include "sync-errors-tray.h"
#include "sync-errors-view.h"
#include "tray-icon-host.h"

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

namespace {

class Context : public ApplicationContext
{
public:
    QString dataDir() override { return dir; }
    void exitWithError(const QString &) override { }
    QString dir;
};

class QuietTrayHost : public TrayIconHost
{
public:
    bool autoSync() override { return true; }
    QString configDir() override { return dir; }
    QString dataDir() override { return dir; }
    bool allServersConnected() override { return true; }
    bool openUrl(const QUrl &) override { return true; }
    QString dir;
};

} // namespace

class SyncErrorsDialogTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void announcesOnlyNewerErrors();
    void deletingTheNewestAnnouncesNothing();
    void sameLengthChangesRowsInPlace();
    void rowTexts();
    void columnWidths_data();
    void columnWidths();
    void deleteStopsAtTheFirstFailure();
    void captureNeedsARow();
    void doubleClickOpensTheLibraryFolder();
    void pagesAndShowing();
    void trayOpensTheWindowAndFollowsTheErrors();

private:
    QTemporaryDir m_dir;
    Context m_context;
    std::unique_ptr<SyncErrorStore> m_store;
    QStringList m_boxes;
};

void SyncErrorsDialogTest::initTestCase()
{
    m_context.dir = m_dir.path();
    setApplicationContext(&m_context);
}

void SyncErrorsDialogTest::init()
{
    QFile::remove(m_dir.filePath("sync_error.db"));
    m_store = std::make_unique<SyncErrorStore>();
    m_store->setSignatureSource([] { return QStringLiteral("acct"); });
    QVERIFY(m_store->start());
    m_boxes.clear();
    recordBoxes(&m_boxes);
}

void SyncErrorsDialogTest::cleanup()
{
    setModalRunner(nullptr);
    m_store.reset();
}

void SyncErrorsDialogTest::announcesOnlyNewerErrors()
{
    FakeSyncErrorsDaemon daemon;
    daemon.setErrors({syncErrorOf(5, "Docs", "a.txt"), syncErrorOf(4, "Docs", "b.txt")});
    m_store->saveLatestErrorId(4);
    SyncErrorsTableModel model(daemon.service(), m_store.get());
    QSignalSpy news(&model, &SyncErrorsTableModel::sigSyncErrorUpdated);
    // The first round comes at once: 5 is newer than the stored 4.
    QTRY_COMPARE(model.rowCount(), 2);
    QCOMPARE(news.count(), 1);
    QCOMPARE(model.latestErrorId(), 5);
    QCOMPARE(m_store->getLatestErrorId(), 5);

    // The same newest error is not news again.
    model.updateErrors();
    model.updateErrors();
    QVERIFY(daemon.settle());
    QCOMPARE(news.count(), 1);

    daemon.setErrors({syncErrorOf(6, "Pics", "c.jpg"), syncErrorOf(5, "Docs", "a.txt"),
                      syncErrorOf(4, "Docs", "b.txt")});
    model.updateErrors();
    QTRY_COMPARE(news.count(), 2);
    QCOMPARE(model.rowCount(), 3);

    // A failed round keeps the list and announces nothing.
    daemon.tables.fail("lumivar_get_file_sync_errors");
    daemon.setErrors({});
    model.updateErrors();
    QVERIFY(daemon.settle());
    QCOMPARE(model.rowCount(), 3);
    QCOMPARE(news.count(), 2);

    // A second model on the same store (another start) knows what was
    // announced.
    daemon.tables.fail("lumivar_get_file_sync_errors", QString());
    daemon.setErrors({syncErrorOf(6, "Pics", "c.jpg")});
    SyncErrorsTableModel again(daemon.service(), m_store.get());
    QSignalSpy againNews(&again, &SyncErrorsTableModel::sigSyncErrorUpdated);
    again.updateErrors();
    QTRY_COMPARE(again.rowCount(), 1);
    QCOMPARE(againNews.count(), 0);
}

void SyncErrorsDialogTest::deletingTheNewestAnnouncesNothing()
{
    FakeSyncErrorsDaemon daemon;
    daemon.setErrors({syncErrorOf(9, "Docs", "new.txt"), syncErrorOf(8, "Docs", "old.txt")});
    SyncErrorsTableModel model(daemon.service(), m_store.get());
    QSignalSpy news(&model, &SyncErrorsTableModel::sigSyncErrorUpdated);
    QTRY_COMPARE(model.latestErrorId(), 9);
    QCOMPARE(news.count(), 1);

    // The newest is deleted: 8 is not news.
    daemon.setErrors({syncErrorOf(8, "Docs", "old.txt")});
    model.updateErrors();
    QTRY_COMPARE(model.rowCount(), 1);
    QCOMPARE(news.count(), 1);

    // A new error that gets the deleted one's id again is news.
    daemon.setErrors({syncErrorOf(9, "Docs", "again.txt"), syncErrorOf(8, "Docs", "old.txt")});
    model.updateErrors();
    QTRY_COMPARE(news.count(), 2);

    // An emptied list announces nothing; the next error, whatever its id,
    // is news.
    daemon.setErrors({});
    model.updateErrors();
    QTRY_COMPARE(model.rowCount(), 0);
    QCOMPARE(news.count(), 2);
    daemon.setErrors({syncErrorOf(1, "Docs", "first.txt")});
    model.updateErrors();
    QTRY_COMPARE(news.count(), 3);
}

void SyncErrorsDialogTest::sameLengthChangesRowsInPlace()
{
    FakeSyncErrorsDaemon daemon;
    daemon.setErrors({syncErrorOf(2, "Docs", "a.txt"), syncErrorOf(1, "Docs", "b.txt")});
    SyncErrorsTableModel model(daemon.service(), m_store.get());
    QTRY_COMPARE(model.rowCount(), 2);
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);

    daemon.setErrors({syncErrorOf(2, "Docs", "a.txt"), syncErrorOf(1, "Docs", "c.txt")});
    model.updateErrors();
    QTRY_COMPARE(changes.count(), 1);
    QCOMPARE(resets.count(), 0);
    QCOMPARE(changes[0][0].toModelIndex(), model.index(1, 0));
    QCOMPARE(changes[0][1].toModelIndex(), model.index(1, 3));
    QCOMPARE(model.index(1, 1).data().toString(), QString("c.txt"));

    daemon.setErrors({syncErrorOf(2, "Docs", "a.txt")});
    model.updateErrors();
    QTRY_COMPARE(resets.count(), 1);
}

void SyncErrorsDialogTest::rowTexts()
{
    FakeSyncErrorsDaemon daemon;
    daemon.setErrors({syncErrorOf(1, "Docs", "dir/a.txt", 3, 1000)});
    SyncErrorsTableModel model(daemon.service(), nullptr);
    model.setTimeText([](qint64 seconds) { return QString("at %1").arg(seconds); });
    QTRY_COMPARE(model.rowCount(), 1);
    QCOMPARE(model.columnCount(), 4);
    const QStringList headers{"Library", "Path", "Error", "Time"};
    for (int i = 0; i < 4; ++i)
        QCOMPARE(model.headerData(i, Qt::Horizontal).toString(), headers[i]);
    QVERIFY(!model.headerData(4, Qt::Horizontal).isValid());
    QVERIFY(!model.headerData(0, Qt::Vertical).isValid());
    QCOMPARE(model.index(0, 0).data().toString(), QString("Docs"));
    QCOMPARE(model.index(0, 1).data().toString(), QString("dir/a.txt"));
    QCOMPARE(model.index(0, 2).data().toString(), QString("Path is invalid"));
    QCOMPARE(model.index(0, 3).data().toString(), QString("at 1000"));
    QCOMPARE(model.index(0, 2).data(Qt::ToolTipRole).toString(),
             QString("Double click to open the library"));
    QCOMPARE(model.index(0, 3).data(Qt::SizeHintRole).toSize(), QSize(80, 40));
    QCOMPARE(model.index(0, 0).data(Qt::TextAlignmentRole).toInt(),
             int(Qt::AlignLeft | Qt::AlignVCenter));
}

void SyncErrorsDialogTest::columnWidths_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<QList<int>>("widths");
    QTest::newRow("610") << 610 << QList<int>{100, 150, 200};
    QTest::newRow("607") << 607 << QList<int>{99, 149, 199};
    QTest::newRow("605 truncates toward zero") << 605 << QList<int>{99, 149, 199};
    QTest::newRow("700") << 700 << QList<int>{130, 180, 230};
    // A narrow window takes no column below its floor, never below zero.
    QTest::newRow("300 keeps a floor") << 300 << QList<int>{40, 47, 97};
    QTest::newRow("0 keeps a floor") << 0 << QList<int>{40, 40, 40};
}

void SyncErrorsDialogTest::columnWidths()
{
    QFETCH(int, width);
    QFETCH(QList<int>, widths);
    FakeSyncErrorsDaemon daemon;
    daemon.setErrors({syncErrorOf(1, "Docs", "a.txt")});
    SyncErrorsTableModel model(daemon.service(), nullptr);
    QTRY_COMPARE(model.rowCount(), 1);
    QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);
    model.setViewWidth(width);
    for (int column = 0; column < 3; ++column)
        QCOMPARE(model.index(0, column).data(Qt::SizeHintRole).toSize(), QSize(widths[column], 40));
    QCOMPARE(changes.count(), 1);
    QCOMPARE(changes[0][0].toModelIndex(), model.index(0, 2));
}

void SyncErrorsDialogTest::deleteStopsAtTheFirstFailure()
{
    FakeSyncErrorsDaemon daemon;
    daemon.setErrors({syncErrorOf(3, "Docs", "c"), syncErrorOf(2, "Docs", "b"),
                      syncErrorOf(1, "Docs", "a")});
    daemon.tables.fail("lumivar_del_file_sync_error_by_id", "failed", "2");
    SyncErrorsTableModel model(daemon.service(), m_store.get());
    SyncErrorsDialog dialog(&model, m_store.get());
    QTRY_COMPARE(model.rowCount(), 3);
    SyncErrorsTableView *view = dialog.view();
    view->selectAll();
    QVERIFY(view->captureSelection(0));
    QCOMPARE(view->capturedErrors().size(), size_t(3));

    view->deleteAction()->trigger();
    QTRY_COMPARE(m_boxes, QStringList{"Delete file sync error failed"});
    QCOMPARE(daemon.deleteAttempts(), (QList<int>{3, 2}));
    // The third stays.
    QCOMPARE(daemon.errors().size(), size_t(2));

    // All deleted: read again at once, no box.
    daemon.tables.fail("lumivar_del_file_sync_error_by_id", QString(), "2");
    m_boxes.clear();
    view->selectAll();
    QVERIFY(view->captureSelection(0));
    view->deleteAction()->trigger();
    QTRY_COMPARE(model.rowCount(), 0);
    QVERIFY(m_boxes.isEmpty());
    QCOMPARE(dialog.stack()->currentIndex(), 0);
}

void SyncErrorsDialogTest::captureNeedsARow()
{
    FakeSyncErrorsDaemon daemon;
    daemon.setErrors({syncErrorOf(2, "Docs", "b"), syncErrorOf(1, "Docs", "a")});
    SyncErrorsTableModel model(daemon.service(), nullptr);
    SyncErrorsDialog dialog(&model, nullptr);
    QTRY_COMPARE(model.rowCount(), 2);
    dialog.resize(700, 400);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    SyncErrorsTableView *view = dialog.view();
    view->selectRow(1);
    QVERIFY(view->captureSelection(1));
    QCOMPARE(view->capturedErrors().size(), size_t(1));

    // Below the last row: no menu, and the capture stays.
    view->selectAll();
    const int below = view->rowViewportPosition(1) + view->rowHeight(1) + 20;
    QCOMPARE(view->rowAt(below), -1);
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(10, below),
                            view->viewport()->mapToGlobal(QPoint(10, below)));
    QApplication::sendEvent(view->viewport(), &event);
    QCOMPARE(view->capturedErrors().size(), size_t(1));
    QCOMPARE(view->capturedErrors()[0].id, 1);
}

void SyncErrorsDialogTest::doubleClickOpensTheLibraryFolder()
{
    FakeSyncErrorsDaemon daemon;
    daemon.setErrors({syncErrorOf(2, "Docs", "b"), syncErrorOf(1, "Gone", "a")});
    daemon.addLibrary("repo-Docs", "/home/ann/Docs");
    SyncErrorsTableModel model(daemon.service(), nullptr);
    SyncErrorsDialog dialog(&model, nullptr);
    QTRY_COMPARE(model.rowCount(), 2);
    QList<QUrl> opened;
    dialog.setUrlOpener([&](const QUrl &url) { opened.append(url); });
    dialog.view()->onItemDoubleClicked(model.index(0, 2));
    QTRY_COMPARE(opened, QList<QUrl>{QUrl::fromLocalFile("/home/ann/Docs")});
    // Not synced here: nothing.
    dialog.view()->onItemDoubleClicked(model.index(1, 0));
    QVERIFY(daemon.settle());
    QCOMPARE(opened.size(), 1);

    // No help page on the errors exists: the window links to none.
    for (QLabel *label : dialog.findChildren<QLabel *>())
        QVERIFY2(!label->text().contains("href") && label->text().indexOf("http") < 0,
                 qPrintable(label->text()));
}

void SyncErrorsDialogTest::pagesAndShowing()
{
    FakeSyncErrorsDaemon daemon;
    SyncErrorsTableModel model(daemon.service(), m_store.get());
    SyncErrorsDialog dialog(&model, m_store.get());
    QVERIFY(daemon.settle());
    QCOMPARE(dialog.windowTitle(), QString("File Sync Errors"));
    QVERIFY(!(dialog.windowFlags() & Qt::WindowContextHelpButtonHint));
    QVERIFY(dialog.windowFlags() & Qt::WindowMaximizeButtonHint);
    QCOMPARE(dialog.stack()->currentIndex(), 0);
    auto *empty = dialog.stack()->widget(0)->findChild<QLabel *>();
    QVERIFY(empty);
    QCOMPARE(empty->text(), QString("No sync errors."));

    // The next round brings errors: the table, without reopening.
    daemon.setErrors({syncErrorOf(1, "Docs", "a")});
    dialog.updateErrors();
    QTRY_COMPARE(dialog.stack()->currentIndex(), 1);

    // Showing forgets the libraries' error marks, even with an empty list.
    daemon.setErrors({});
    dialog.updateErrors();
    QTRY_COMPARE(dialog.stack()->currentIndex(), 0);
    m_store->saveRepoSyncError("repo-Docs", 3);
    QSignalSpy seen(&dialog, &SyncErrorsDialog::errorsSeen);
    dialog.show();
    QCOMPARE(seen.count(), 1);
    QCOMPARE(m_store->getRepoSyncError("repo-Docs"), -1);

    // Closing hides it; it stays for the next show.
    dialog.close();
    QVERIFY(dialog.isHidden());
}

void SyncErrorsDialogTest::trayOpensTheWindowAndFollowsTheErrors()
{
    QuietTrayHost host;
    host.dir = m_dir.path();
    // Never started: the tray asks no daemon.
    DaemonService noDaemon(nullptr);
    LumivarTrayIcon tray(&host, &noDaemon);
    tray.setBalloonDisplay([](const TrayMessage &, int) {});
    FakeSyncErrorsDaemon daemon;
    SyncErrorsTableModel model(daemon.service(), m_store.get());
    SyncErrorsDialog dialog(&model, m_store.get());
    QVERIFY(daemon.settle());
    int opened = 0;
    connectSyncErrorsDialogToTray(&tray, &dialog);
    connectSyncErrorsToTray(&tray, &model, [&] {
        ++opened;
        dialog.updateErrors();
        dialog.show();
    });

    // The tray's menu entry follows the list, asking no daemon of its own.
    QVERIFY(!tray.syncErrorsListed());
    emit tray.contextMenu()->aboutToShow();
    QVERIFY(!tray.showSyncErrorsAction()->isEnabled());

    // News raise the tray's warning state at its next refresh.
    daemon.setErrors({syncErrorOf(1, "Docs", "a")});
    model.updateErrors();
    QTRY_VERIFY(tray.syncErrorFlag());
    QVERIFY(tray.syncErrorsListed());
    emit tray.contextMenu()->aboutToShow();
    QVERIFY(tray.showSyncErrorsAction()->isEnabled());
    tray.refreshTrayIcon();
    QCOMPARE(tray.state(), int(LumivarTrayIcon::Warning));

    // The menu entry opens the window, which lowers the flag.
    tray.showSyncErrorsAction()->trigger();
    QCOMPARE(opened, 1);
    QVERIFY(dialog.isVisible());
    QVERIFY(!tray.syncErrorFlag());
    tray.refreshTrayIcon();
    QCOMPARE(tray.state(), int(LumivarTrayIcon::DaemonUp));
    dialog.hide();

    // A click on a sync-error balloon opens it too.
    qint64 now = 1000000;
    tray.setClock([&now] { return now; });
    tray.showMessage("Error", "a failed", QString(), QString(), QString(), TrayMessage::Warning,
                     true);
    tray.checkTrayIconMessageQueue();
    tray.onMessageClicked();
    QCOMPARE(opened, 2);
    QVERIFY(dialog.isVisible());

    // An emptied list (the user deleted the errors) turns the entry off.
    daemon.setErrors({});
    model.updateErrors();
    QTRY_VERIFY(!tray.syncErrorsListed());
    QVERIFY(!tray.showSyncErrorsAction()->isEnabled());

    // A list that goes (with the main window) leaves nothing to show.
    daemon.setErrors({syncErrorOf(2, "Docs", "b")});
    QVERIFY(daemon.refresh());
    auto *gone = new SyncErrorsTableModel(daemon.service(), m_store.get());
    connectSyncErrorsToTray(&tray, gone, {});
    QTRY_VERIFY(tray.syncErrorsListed());
    delete gone;
    QVERIFY(!tray.syncErrorsListed());
}

QTEST_MAIN(SyncErrorsDialogTest)
#include "test_sync_errors_dialog.moc"
