// The download tasks window against the daemon's tables: the table's texts,
// the empty page, the context menu's commands by state, and the failures
// of Cancel, Remove and Clear shown to the user.
#include "clone-tasks-dialog.h"
#include "clone-tasks-model.h"
#include "clone-tasks-view.h"
#include "library-dialog-fakes.h"
#include "modal-runner.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>

class CloneTasksDialogTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup() { setModalRunner(nullptr); }
    void tableTexts();
    void emptyListThenFirstTask();
    void failedPollKeepsTheTable();
    void menuByState_data();
    void menuByState();
    void noMenuBelowTheLastRow();
    void cancelAndRemove();
    void clearRemovesOnlyDoneTasksAndShowsFailures();

private:
    QStringList m_boxes;
};

void CloneTasksDialogTest::init()
{
    m_boxes.clear();
    recordBoxes(&m_boxes);
}

// Four tasks cover four kinds of third column: a fetch with transfer figures, a fetch without
// them, an error, and a finished task. The rest of the test checks the dialog's fixed texts and
// sizes, and how the model answers out-of-range requests.
void CloneTasksDialogTest::tableTexts()
{
    FakeCloneTasksDaemon daemon;
    CloneTask fetching = cloneTaskOf("a", "Docs", "fetch", "/home/ann/sync/Docs");
    // rtState "data" with 45 of 100 blocks gives the text checked below, "Downloading
    // files...45%"; updateStateStr must run after the fields are set, or the shown text stays the
    // one built for the bare "fetch" state.
    fetching.rtState = "data";
    fetching.blockDone = 45;
    fetching.blockTotal = 100;
    fetching.updateStateStr();
    CloneTask unknownProgress = cloneTaskOf("b", "Pics", "fetch");
    CloneTask failed = cloneTaskOf("c", "Old", "error");
    failed.error = 13;
    // Setting a nonzero error code and then calling updateStateStr again rebuilds the display
    // string, so the row shows an error text instead of the plain "error" state.
    failed.updateStateStr();
    daemon.setTasks({fetching, unknownProgress, failed, cloneTaskOf("e", "Done", "done")});
    CloneTasksDialog dialog(daemon.service());
    CloneTasksTableModel *model = dialog.model();
    // QTRY_COMPARE polls because the dialog fills its model from the daemon's reply after
    // construction, not during it.
    QTRY_COMPARE(model->rowCount(), 4);

    QCOMPARE(dialog.windowTitle(), QString("Download tasks"));
    // The window must not carry the context help button hint in its title bar.
    QVERIFY(!(dialog.windowFlags() & Qt::WindowContextHelpButtonHint));
    QCOMPARE(dialog.minimumSize(), QSize(600, 300));
    QCOMPARE(model->columnCount(), 3);
    QCOMPARE(model->headerData(0, Qt::Horizontal).toString(), QString("Library"));
    QCOMPARE(model->headerData(1, Qt::Horizontal).toString(), QString("Path"));
    // Only the first two columns have headers; the state column returns an invalid QVariant rather
    // than an empty string.
    QVERIFY(!model->headerData(2, Qt::Horizontal).isValid());
    QVERIFY(!model->headerData(0, Qt::Vertical).isValid());
    QCOMPARE(model->rowCount(), 4);
    QCOMPARE(model->index(0, 0).data().toString(), QString("Docs"));
    QCOMPARE(model->index(0, 1).data().toString(), QString("/home/ann/sync/Docs"));
    QCOMPARE(model->index(0, 2).data().toString(), QString("Downloading files...45%"));
    // No transfer figures: no percentage, and no text at all.
    QCOMPARE(model->index(1, 2).data().toString(), QString());
    // The error text takes the state's place.
    QCOMPARE(model->index(2, 2).data().toString(), QString("Network error"));
    QCOMPARE(model->index(3, 2).data().toString(), QString("Done"));
    QVERIFY(!model->index(0, 0).data(Qt::ToolTipRole).isValid());
    // Rows run 0 to 3 here, so row 4 is past the end and taskAt must return an invalid task rather
    // than fail.
    QVERIFY(!model->taskAt(4).isValid());
    QCOMPARE(dialog.clearButton()->toolTip(), QString("remove all successful tasks"));
    // The table view needs a non-empty accessible name so screen readers can announce it.
    QVERIFY(!dialog.view()->accessibleName().isEmpty());
}

void CloneTasksDialogTest::emptyListThenFirstTask()
{
    FakeCloneTasksDaemon daemon;
    CloneTasksDialog dialog(daemon.service());
    // settle waits for the daemon's pending replies, so the page checked next reflects the first,
    // empty read.
    QVERIFY(daemon.settle());
    // Stack page 0 is the empty-list label and page 1 is the table; the dialog picks the page from
    // the row count after each read.
    QCOMPARE(dialog.stack()->currentIndex(), 0);
    auto *label = dialog.stack()->widget(0)->findChild<QLabel *>();
    QVERIFY(label);
    QCOMPARE(label->text(), QString("No download tasks right now."));
    QCOMPARE(label->alignment(), Qt::AlignCenter);

    // Read every second, shown or not.
    QCOMPARE(daemon.taskReads(), 1);
    daemon.setTasks({cloneTaskOf("a", "Docs", "init")});
    // The 3000 ms timeout spans more than one of the once-a-second reads, so the periodic poll
    // alone, with no updateTasks call, must pick up the new task.
    QTRY_COMPARE_WITH_TIMEOUT(dialog.stack()->currentIndex(), 1, 3000);
    QVERIFY(daemon.taskReads() >= 2);
    daemon.setTasks({});
    // updateTasks asks for a read at once instead of waiting for the next poll, which keeps the
    // switch back to page 0 quick.
    dialog.updateTasks();
    QTRY_COMPARE(dialog.stack()->currentIndex(), 0);
}

void CloneTasksDialogTest::failedPollKeepsTheTable()
{
    FakeCloneTasksDaemon daemon;
    daemon.setTasks({cloneTaskOf("a", "Docs", "init")});
    CloneTasksDialog dialog(daemon.service());
    QTRY_COMPARE(dialog.model()->rowCount(), 1);
    // From here the daemon answers the task read with a failure; the empty list set next would
    // only be seen if the read succeeded.
    daemon.tables.fail("lumivar_get_clone_tasks");
    daemon.setTasks({});
    dialog.updateTasks();
    QVERIFY(daemon.settle());
    // A failed read leaves the last good list in place; treating the failure as an empty list
    // would drop the row and flip to the empty page.
    QCOMPARE(dialog.model()->rowCount(), 1);
    QCOMPARE(dialog.stack()->currentIndex(), 1);
}

void CloneTasksDialogTest::menuByState_data()
{
    // Each row gives a task state and whether its context menu shows Cancel and Remove; the two
    // are never both true, and some states offer neither.
    QTest::addColumn<QString>("state");
    QTest::addColumn<bool>("cancel");
    QTest::addColumn<bool>("remove");
    // clang-format off
    QTest::newRow("init")         << "init"         << true  << false;
    QTest::newRow("connect")      << "connect"      << true  << false;
    QTest::newRow("index")        << "index"        << true  << false;
    QTest::newRow("fetch")        << "fetch"        << true  << false;
    QTest::newRow("error")        << "error"        << true  << false;
    // Only finished states, done and canceled, offer Remove, while every state up to and including
    // error offers Cancel.
    QTest::newRow("done")         << "done"         << false << true;
    QTest::newRow("canceled")     << "canceled"     << false << true;
    // These four states offer no command at all, so prepareMenu still succeeds but both actions
    // are hidden.
    QTest::newRow("check server") << "check server" << false << false;
    QTest::newRow("canceling")    << "canceling"    << false << false;
    QTest::newRow("checkout")     << "checkout"     << false << false;
    QTest::newRow("merge")        << "merge"        << false << false;
    // clang-format on
}

void CloneTasksDialogTest::menuByState()
{
    QFETCH(QString, state);
    QFETCH(bool, cancel);
    QFETCH(bool, remove);
    FakeCloneTasksDaemon daemon;
    daemon.setTasks({cloneTaskOf("a", "Docs", state)});
    CloneTasksDialog dialog(daemon.service());
    QTRY_COMPARE(dialog.model()->rowCount(), 1);
    CloneTasksTableView *view = dialog.view();
    // prepareMenu returns true for a row that exists and sets each action's visibility from that
    // row's state.
    QVERIFY(view->prepareMenu(0));
    QCOMPARE(view->cancelAction()->isVisible(), cancel);
    QCOMPARE(view->removeAction()->isVisible(), remove);
    QCOMPARE(view->cancelAction()->text(), QString("Cancel this task"));
    QCOMPARE(view->cancelAction()->statusTip(), QString("cancel this task"));
    QCOMPARE(view->removeAction()->text(), QString("Remove this task"));
    QVERIFY(!view->cancelAction()->icon().isNull());
    // Both actions carry the task id in their data, so a later trigger acts on the task the menu
    // was prepared for, even after the list is re-read.
    QCOMPARE(view->cancelAction()->data().toString(), QString("a"));
    QCOMPARE(view->removeAction()->data().toString(), QString("a"));
}

void CloneTasksDialogTest::noMenuBelowTheLastRow()
{
    FakeCloneTasksDaemon daemon;
    daemon.setTasks({cloneTaskOf("a", "Docs", "done")});
    CloneTasksDialog dialog(daemon.service());
    QTRY_COMPARE(dialog.model()->rowCount(), 1);
    // The dialog is shown and exposed so that row geometry is real; rowViewportPosition and
    // rowHeight are meaningless on a hidden view.
    dialog.resize(600, 300);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    CloneTasksTableView *view = dialog.view();
    // A point 20 px below the only row's bottom edge; with the row at 0 and 30 px high it is y =
    // 50, where rowAt finds no row.
    const int below = view->rowViewportPosition(0) + view->rowHeight(0) + 20;
    QCOMPARE(view->rowAt(below), -1);
    // The event is handled without opening a menu (which would block here).
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(10, below),
                            view->viewport()->mapToGlobal(QPoint(10, below)));
    QApplication::sendEvent(view->viewport(), &event);
    // Both -1 (no row under the pointer) and 1 (one past the only row) must make prepareMenu
    // return false, which is what keeps the menu from opening.
    QVERIFY(!view->prepareMenu(-1));
    QVERIFY(!view->prepareMenu(1));
}

void CloneTasksDialogTest::cancelAndRemove()
{
    FakeCloneTasksDaemon daemon;
    daemon.setTasks({cloneTaskOf("a", "Docs", "fetch"), cloneTaskOf("b", "Pics", "done")});
    // Both commands are set to fail with the given texts, so each trigger below must show one box
    // built from that text.
    daemon.tables.fail("lumivar_cancel_clone_task", "Unknown error");
    daemon.tables.fail("lumivar_remove_clone_task",
                       "The download task is still running; cancel it first");
    CloneTasksDialog dialog(daemon.service());
    QTRY_COMPARE(dialog.model()->rowCount(), 2);
    CloneTasksTableView *view = dialog.view();

    QVERIFY(view->prepareMenu(0));
    view->cancelAction()->trigger();
    // The box text is a fixed lead-in, a blank line, then a space and the daemon's message; the
    // daemon was still asked to cancel "a".
    QTRY_COMPARE(m_boxes, QStringList{"Failed to cancel this task:\n\n Unknown error"});
    QCOMPARE(daemon.cancelled(), QStringList{"a"});

    m_boxes.clear();
    // Row 1 is task "b" in the done state, the only one here whose menu shows Remove.
    QVERIFY(view->prepareMenu(1));
    view->removeAction()->trigger();
    QTRY_COMPARE(m_boxes, QStringList{"Failed to remove this task:\n\n The download task is still "
                                      "running; cancel it first"});
    QCOMPARE(daemon.removed(), QStringList{"b"});

    // Accepted: nothing shown, and the list follows.
    m_boxes.clear();
    // With both failure texts replaced by a null QString, the checks that follow expect both
    // commands to go through and show no box.
    daemon.tables.fail("lumivar_cancel_clone_task", QString());
    daemon.tables.fail("lumivar_remove_clone_task", QString());
    // removeAction still holds "b" from the prepareMenu(1) call above, so this removes "b" and
    // leaves only "a", dropping the count from 2 to 1.
    view->removeAction()->trigger();
    QTRY_COMPARE(dialog.model()->rowCount(), 1);
    QVERIFY(view->prepareMenu(0));
    view->cancelAction()->trigger();
    // After the cancel the re-read list must show "a" as canceled; QTRY_COMPARE waits for that
    // read.
    QTRY_COMPARE(dialog.model()->taskAt(0).state, QString("canceled"));
    QVERIFY(m_boxes.isEmpty());
}

void CloneTasksDialogTest::clearRemovesOnlyDoneTasksAndShowsFailures()
{
    FakeCloneTasksDaemon daemon;
    // Two done tasks, one canceled and one still fetching, so Clear must choose by state: canceled
    // tasks are not cleared, even though their menu offers Remove.
    const std::vector<CloneTask> tasks{
            cloneTaskOf("a", "Docs", "done"), cloneTaskOf("b", "Pics", "canceled"),
            cloneTaskOf("c", "Old", "fetch"), cloneTaskOf("d", "Music", "done")};
    daemon.setTasks(tasks);
    CloneTasksDialog dialog(daemon.service());
    QTRY_COMPARE(dialog.model()->rowCount(), 4);
    dialog.clearButton()->click();
    // Only "a" and "d", the done tasks, are removed, in list order; the list then shrinks from 4
    // to 2 rows.
    QTRY_COMPARE(daemon.removed(), (QStringList{"a", "d"}));
    QTRY_COMPARE(dialog.model()->rowCount(), 2);
    QVERIFY(m_boxes.isEmpty());

    // One box names every task that stayed.
    daemon.setTasks(tasks);
    dialog.updateTasks();
    QTRY_COMPARE(dialog.model()->rowCount(), 4);
    // clearCalls empties the daemon's call log, so removed() below holds only this second click's
    // calls.
    daemon.tables.clearCalls();
    daemon.tables.fail("lumivar_remove_clone_task", "disk error");
    dialog.clearButton()->click();
    // The two failed removals are reported together in one box, not one box per task.
    QTRY_COMPARE(m_boxes.size(), 1);
    QCOMPARE(daemon.removed(), (QStringList{"a", "d"}));
    // Each failed task appears as its library name, a colon, and the daemon's error text.
    QVERIFY2(m_boxes[0].contains("Docs: disk error") && m_boxes[0].contains("Music: disk error"),
             qPrintable(m_boxes[0]));

    // Nothing finished: nothing asked.
    daemon.tables.clearCalls();
    daemon.setTasks({cloneTaskOf("b", "Pics", "canceled")});
    dialog.updateTasks();
    QTRY_COMPARE(dialog.model()->rowCount(), 1);
    dialog.clearButton()->click();
    // With no done task in the list, Clear sends no remove at all; settle makes sure no late call
    // is still on its way.
    QVERIFY(daemon.settle());
    QVERIFY(daemon.removed().isEmpty());
}

// QTEST_MAIN supplies main() for the test; the moc include after it is needed because the Q_OBJECT
// class is declared in this .cpp file.
QTEST_MAIN(CloneTasksDialogTest)
#include "test_clone_tasks_dialog.moc"
