/*
 * CloneTasksTableView: the table of the download tasks list, over a
 * CloneTasksTableModel, with its context menu: "Cancel this task" for a
 * task that can still be cancelled, "Remove this task" for one that has
 * ended (done or cancelled). The menu opens on a row with the right mouse
 * button or the menu key (for the current row); below the last row it does
 * not open. The commands go to the model, which reports failures.
 *
 *     auto *view = new CloneTasksTableView;
 *     view->setModel(model);               // a CloneTasksTableModel
 *
 * CloneTasksTableHeader is its horizontal header: left-aligned titles, no
 * highlighted sections. GUI thread.
 */
#ifndef TV_CLIENT_CLONE_TASKS_VIEW_H
#define TV_CLIENT_CLONE_TASKS_VIEW_H

#include <QHeaderView>
#include <QTableView>

class CloneTasksTableModel;
class QAction;
class QMenu;

class CloneTasksTableHeader : public QHeaderView
{
    Q_OBJECT

public:
    explicit CloneTasksTableHeader(QWidget *parent = nullptr);
};

class CloneTasksTableView : public QTableView
{
    Q_OBJECT

public:
    explicit CloneTasksTableView(QWidget *parent = nullptr);

    // The menu as it was prepared for a row, for tests.
    QMenu *contextMenu() const { return m_menu; }
    QAction *cancelAction() const { return m_cancelAction; }
    QAction *removeAction() const { return m_removeAction; }

    // Prepares the menu's actions for the task of `row`; false (nothing
    // prepared) when there is no task there.
    bool prepareMenu(int row);

public slots:
    void cancelTask();
    void removeTask();

protected:
    void contextMenuEvent(QContextMenuEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    CloneTasksTableModel *tasksModel() const;

    QMenu *m_menu;
    QAction *m_cancelAction;
    QAction *m_removeAction;
};

#endif
