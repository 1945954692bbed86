/*
 * CloneTasksTableModel: the daemon's download tasks as a table of three
 * columns (library, local folder, state or error), polled every second,
 * with the commands that change a task.
 *
 *     auto *model = new CloneTasksTableModel(daemon, dialog);   // polls at once
 *     view->setModel(model);
 *     connect(model, &CloneTasksTableModel::taskCallFailed, ...);  // a box
 *
 * Every poll that the daemon answered replaces the list inside one model
 * reset, also when nothing changed; a poll that failed keeps what is shown
 * (a debug line "failed to get clone tasks"). A poll is skipped while the
 * last one is still out. The daemon is asked through the CloneTasksDaemon
 * handed in, which must outlive the model. GUI thread.
 */
#ifndef TV_CLIENT_CLONE_TASKS_MODEL_H
#define TV_CLIENT_CLONE_TASKS_MODEL_H

#include "clone-task.h"

#include <QAbstractTableModel>

#include <vector>

class CloneTasksDaemon;
class QTimer;

class CloneTasksTableModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    static constexpr int kPollIntervalMs = 1000;

    explicit CloneTasksTableModel(CloneTasksDaemon *daemon, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

    // A copy of the row's task; an invalid one below no row.
    CloneTask taskAt(int row) const;
    // A poll is out and has not come back.
    bool isReading() const { return m_reading; }

    // Cancels or removes the library's task; a failure comes as
    // taskCallFailed. The list follows with the next poll.
    void cancelTask(const QString &repoId);
    void removeTask(const QString &repoId);

signals:
    // Emitted when a command on tasks failed, with the text to show.
    void taskCallFailed(const QString &message);

public slots:
    // Removes every task that finished successfully ("done"); cancelled
    // ones stay. The failures come as one taskCallFailed.
    void clearSuccessfulTasks();
    void updateTasks();

private:
    CloneTasksDaemon *m_daemon;
    std::vector<CloneTask> m_tasks;
    QTimer *m_timer;
    bool m_reading = false;
};

#endif
