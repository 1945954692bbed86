/*
 * CloneTasksDaemon: what the download tasks list asks of the sync daemon,
 * never holding the GUI thread.
 *
 * The list reads the daemon's clone tasks every second, cancels a running
 * task and removes ended ones. A stopped or hung daemon answers nothing,
 * so every question is asynchronous: the answer comes to `done` on the GUI
 * thread, or, once the time limit passed without one, an answer that says
 * the daemon did not answer (`answered` false, "the sync daemon is not
 * running" as the error). A late answer is dropped.
 *
 *     CloneTasksDaemon *daemon = ...;            // handed in by the builder
 *     QPointer<QObject> self(this);
 *     daemon->cancelTask(repoId, [self](const DaemonCallResult &r) {
 *         if (self && !r.succeeded()) ...show r.error;
 *     });
 *
 * Callers guard their own lifetime in `done` (a QPointer). The base class
 * answers every question at once as a daemon that is not running;
 * RpcCloneTasksDaemon asks on a DaemonCallThread of its own, one question
 * after another. GUI thread.
 */
#ifndef TV_CLIENT_CLONE_TASKS_DAEMON_H
#define TV_CLIENT_CLONE_TASKS_DAEMON_H

#include "clone-task.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

class DaemonCallThread;

// The answer to one call that changes something in the daemon.
struct DaemonCallResult
{
    // False: no answer within the time limit, or no daemon to ask.
    bool answered = false;
    // The daemon's result: 0 or more, negative on failure.
    int result = -1;
    // The daemon's message on failure ("Unknown error" when it gave none),
    // or what kept it from answering.
    QString error;

    bool succeeded() const { return answered && result >= 0; }
    // The answer of a daemon that is not running.
    static DaemonCallResult notAnswered();
};

struct CloneTasksReply
{
    // False: the list could not be read (the last one shown stays).
    bool ok = false;
    // In the daemon's order, with their texts.
    std::vector<CloneTask> tasks;
};

class CloneTasksDaemon : public QObject
{
    Q_OBJECT

public:
    explicit CloneTasksDaemon(QObject *parent = nullptr);

    virtual void readTasks(std::function<void(const CloneTasksReply &)> done);
    virtual void cancelTask(const QString &repoId,
                            std::function<void(const DaemonCallResult &)> done);
    virtual void removeTask(const QString &repoId,
                            std::function<void(const DaemonCallResult &)> done);
    // Removes each task in order; `done` gets one result per id.
    virtual void removeTasks(const QStringList &repoIds,
                             std::function<void(const std::vector<DaemonCallResult> &)> done);
};

class RpcCloneTasksDaemon : public CloneTasksDaemon
{
    Q_OBJECT

public:
    // `timeLimitMs`: how long a question may stay unanswered.
    explicit RpcCloneTasksDaemon(int timeLimitMs = 3000, QObject *parent = nullptr);

    void readTasks(std::function<void(const CloneTasksReply &)> done) override;
    void cancelTask(const QString &repoId,
                    std::function<void(const DaemonCallResult &)> done) override;
    void removeTask(const QString &repoId,
                    std::function<void(const DaemonCallResult &)> done) override;
    void removeTasks(const QStringList &repoIds,
                     std::function<void(const std::vector<DaemonCallResult> &)> done) override;

private:
    int m_timeLimitMs;
    DaemonCallThread *m_calls;
};

#endif
