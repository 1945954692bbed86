/*
 * Keeps a copy of the DaemonService's download-task list and shows it as a three-column table.
 * Each cloneTasksChanged replaces the whole copy inside one model reset. Commands go to the
 * service asynchronously; their callbacks, run with this model as context, report failures through
 * taskCallFailed and ask for a fresh list. Clearing finished tasks chains one removal after
 * another instead of sending them all together.
 */
#include "clone-tasks-model.h"

#include "daemon-service.h"

#include <QDir>

CloneTasksTableModel::CloneTasksTableModel(DaemonService *daemon, QObject *parent)
    : QAbstractTableModel(parent), m_daemon(daemon)
{
    // Connected before follow, so a change announced by the first round is not missed.
    connect(m_daemon, &DaemonService::cloneTasksChanged, this,
            &CloneTasksTableModel::onTasksChanged);
    m_daemon->follow(DaemonService::Feed::CloneTasks, this, kPollIntervalMs);
    // If the service has already read the list for another follower, the model takes it at once
    // instead of staying empty until the next change.
    if (m_daemon->cloneTasksRead())
        m_tasks = m_daemon->cloneTasks();
}

int CloneTasksTableModel::rowCount(const QModelIndex &) const
{
    return int(m_tasks.size());
}

int CloneTasksTableModel::columnCount(const QModelIndex &) const
{
    return 3;
}

QVariant CloneTasksTableModel::data(const QModelIndex &index, int role) const
{
    // The row check keeps a stale index from reading past the copied list.
    if (!index.isValid() || role != Qt::DisplayRole || index.row() >= rowCount())
        return QVariant();
    const CloneTask &task = m_tasks[size_t(index.row())];
    switch (index.column()) {
    case 0:
        return task.repoName;
    case 1:
        return QDir::toNativeSeparators(task.worktree);
    case 2:
        // A task's error text, when it has one, is shown in place of its state.
        return task.errorStr.isEmpty() ? task.stateStr : task.errorStr;
    default:
        return QVariant();
    }
}

QVariant CloneTasksTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QVariant();
    if (section == 0)
        return tr("Library");
    if (section == 1)
        return tr("Path");
    // The third column gets no title.
    return QVariant();
}

CloneTask CloneTasksTableModel::taskAt(int row) const
{
    // An out-of-range row gives a default-made task, which the view rejects through isValid.
    if (row < 0 || row >= rowCount())
        return CloneTask();
    return m_tasks[size_t(row)];
}

void CloneTasksTableModel::updateTasks()
{
    m_daemon->refreshNow(DaemonService::Feed::CloneTasks);
}

void CloneTasksTableModel::onTasksChanged()
{
    beginResetModel();
    m_tasks = m_daemon->cloneTasks();
    endResetModel();
}

void CloneTasksTableModel::cancelTask(const QString &repoId)
{
    m_daemon->cancelCloneTask(repoId, this, [this](const DaemonAnswer &result) {
        if (!result.succeeded())
            emit taskCallFailed(tr("Failed to cancel this task:\n\n %1").arg(result.error));
        // Refreshes whether or not the cancel succeeded.
        updateTasks();
    });
}

void CloneTasksTableModel::removeTask(const QString &repoId)
{
    m_daemon->removeCloneTask(repoId, this, [this](const DaemonAnswer &result) {
        if (!result.succeeded()) {
            emit taskCallFailed(tr("Failed to remove this task:\n\n %1").arg(result.error));
            // On failure no refresh is asked for here; the list changes only with the next poll.
            return;
        }
        updateTasks();
    });
}

void CloneTasksTableModel::clearSuccessfulTasks()
{
    QStringList ids;
    QStringList names;
    for (const CloneTask &task : m_tasks) {
        // Only tasks in the "done" state qualify; with none, nothing is sent and no refresh is
        // asked for.
        if (task.state == QLatin1String("done")) {
            ids.append(task.repoId);
            names.append(task.repoName);
        }
    }
    if (!ids.isEmpty())
        removeNext(ids, names, QStringList());
}

void CloneTasksTableModel::removeNext(QStringList ids, QStringList names, QStringList failures)
{
    // The end of the chain: one refresh, then a single message for all failures; for example, two
    // failed ids give a count of 2 and two "name: error" lines.
    if (ids.isEmpty()) {
        updateTasks();
        if (!failures.isEmpty())
            emit taskCallFailed(
                    tr("Failed to remove %n finished task(s):\n\n%1", "", int(failures.size()))
                            .arg(failures.join(QLatin1Char('\n'))));
        return;
    }
    // ids and names are parallel lists, taken from the front together. Each callback carries the
    // rest by value and starts the next removal, so only one removal is pending at a time.
    const QString id = ids.takeFirst();
    const QString name = names.takeFirst();
    m_daemon->removeCloneTask(
            id, this, [this, ids, names, failures, name](const DaemonAnswer &result) mutable {
                if (!result.succeeded())
                    failures.append(QStringLiteral("%1: %2").arg(name, result.error));
                removeNext(ids, names, failures);
            });
}
