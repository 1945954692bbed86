/*
 * CloneTasksTableModel: the daemon's download tasks as a table of three
 * columns (library, local folder, state or error), read every second,
 * with the commands that change a task.
 *
 *     auto *model = new CloneTasksTableModel(daemonService, dialog);
 *     view->setModel(model);
 *     connect(model, &CloneTasksTableModel::taskCallFailed, ...);  // a box
 *
 * For as long as it exists the model follows the DaemonService's download
 * tasks (a round at once, then every 1000 ms, shared with every other view
 * that follows them); every round that changed the list replaces it inside
 * one model reset, and a round that failed keeps what is shown. The
 * service handed in must outlive the model. GUI thread.
 */
#ifndef TV_CLIENT_CLONE_TASKS_MODEL_H
#define TV_CLIENT_CLONE_TASKS_MODEL_H

#include "clone-task.h"

#include <QAbstractTableModel>
#include <QStringList>

#include <vector>

class DaemonService;

class CloneTasksTableModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    static constexpr int kPollIntervalMs = 1000;

    explicit CloneTasksTableModel(DaemonService *daemon, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

    // A copy of the row's task; an invalid one below no row.
    CloneTask taskAt(int row) const;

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
    // Asks for the list now.
    void updateTasks();

private:
    void onTasksChanged();
    // Removes the tasks of `ids` one after the other, collecting failures.
    void removeNext(QStringList ids, QStringList names, QStringList failures);

    DaemonService *m_daemon;
    std::vector<CloneTask> m_tasks;
};

#endif
