/*
 * CloneTasksDialog: the "Download tasks" window, a modeless list of the
 * daemon's library downloads (starting, running, failed, finished or
 * cancelled) with the library, its local folder and its state, where the
 * user cancels a running task, removes an ended one (context menu) or
 * removes every finished one ("Clear").
 *
 * One per main window, made on first use without a parent and kept; it
 * follows the daemon service's download tasks (every second) from then on,
 * shown or hidden:
 *
 *     m_tasks = new CloneTasksDialog(daemonService);
 *     m_tasks->updateTasks();
 *     m_tasks->show(); m_tasks->raise(); m_tasks->activateWindow();
 *
 * Without tasks it shows "No download tasks right now." in place of the
 * table. A failed command shows a warning box over the table. "Close"
 * hides it. GUI thread.
 */
#ifndef TV_CLIENT_CLONE_TASKS_DIALOG_H
#define TV_CLIENT_CLONE_TASKS_DIALOG_H

#include <QDialog>

class DaemonService;
class CloneTasksTableModel;
class CloneTasksTableView;
class QPushButton;
class QStackedWidget;

class CloneTasksDialog : public QDialog
{
    Q_OBJECT

public:
    // `daemon` must outlive the dialog.
    explicit CloneTasksDialog(DaemonService *daemon, QWidget *parent = nullptr);

    // Reads the task list again at once.
    void updateTasks();

    CloneTasksTableModel *model() const { return m_model; }
    CloneTasksTableView *view() const { return m_view; }
    QStackedWidget *stack() const { return m_stack; }
    QPushButton *clearButton() const { return m_clearButton; }
    QPushButton *closeButton() const { return m_closeButton; }

private slots:
    void onModelReset();

private:
    QWidget *m_emptyPage;
    CloneTasksTableView *m_view;
    CloneTasksTableModel *m_model;
    QStackedWidget *m_stack;
    QPushButton *m_clearButton;
    QPushButton *m_closeButton;
};

#endif
