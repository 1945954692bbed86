#include "clone-tasks-model.h"

#include "clone-tasks-daemon.h"

#include <QDir>
#include <QPointer>
#include <QTimer>

CloneTasksTableModel::CloneTasksTableModel(CloneTasksDaemon *daemon, QObject *parent)
    : QAbstractTableModel(parent), m_daemon(daemon), m_timer(new QTimer(this))
{
    m_timer->setInterval(kPollIntervalMs);
    connect(m_timer, &QTimer::timeout, this, &CloneTasksTableModel::updateTasks);
    m_timer->start();
    updateTasks();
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
    if (!index.isValid() || role != Qt::DisplayRole || index.row() >= rowCount())
        return QVariant();
    const CloneTask &task = m_tasks[size_t(index.row())];
    switch (index.column()) {
    case 0:
        return task.repoName;
    case 1:
        return QDir::toNativeSeparators(task.worktree);
    case 2:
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
    return QVariant();
}

CloneTask CloneTasksTableModel::taskAt(int row) const
{
    if (row < 0 || row >= rowCount())
        return CloneTask();
    return m_tasks[size_t(row)];
}

void CloneTasksTableModel::updateTasks()
{
    if (m_reading)
        return;
    m_reading = true;
    QPointer<CloneTasksTableModel> self(this);
    m_daemon->readTasks([self](const CloneTasksReply &reply) {
        if (!self)
            return;
        self->m_reading = false;
        if (!reply.ok) {
            qDebug("failed to get clone tasks");
            return;
        }
        self->beginResetModel();
        self->m_tasks = reply.tasks;
        self->endResetModel();
    });
}

void CloneTasksTableModel::cancelTask(const QString &repoId)
{
    QPointer<CloneTasksTableModel> self(this);
    m_daemon->cancelTask(repoId, [self](const DaemonCallResult &result) {
        if (self && !result.succeeded())
            emit self->taskCallFailed(tr("Failed to cancel this task:\n\n %1").arg(result.error));
    });
}

void CloneTasksTableModel::removeTask(const QString &repoId)
{
    QPointer<CloneTasksTableModel> self(this);
    m_daemon->removeTask(repoId, [self](const DaemonCallResult &result) {
        if (!self)
            return;
        if (!result.succeeded()) {
            emit self->taskCallFailed(tr("Failed to remove this task:\n\n %1").arg(result.error));
            return;
        }
        self->updateTasks();
    });
}

void CloneTasksTableModel::clearSuccessfulTasks()
{
    QStringList ids;
    QStringList names;
    for (const CloneTask &task : m_tasks) {
        if (task.state == QLatin1String("done")) {
            ids.append(task.repoId);
            names.append(task.repoName);
        }
    }
    if (ids.isEmpty())
        return;
    QPointer<CloneTasksTableModel> self(this);
    m_daemon->removeTasks(ids, [self, names](const std::vector<DaemonCallResult> &results) {
        if (!self)
            return;
        QStringList failures;
        for (size_t i = 0; i < results.size() && i < size_t(names.size()); ++i) {
            if (!results[i].succeeded())
                failures.append(QStringLiteral("%1: %2").arg(names[int(i)], results[i].error));
        }
        self->updateTasks();
        if (!failures.isEmpty())
            emit self->taskCallFailed(
                    tr("Failed to remove %n finished task(s):\n\n%1", "", int(failures.size()))
                            .arg(failures.join(QLatin1Char('\n'))));
    });
}
