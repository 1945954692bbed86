/*
 * RepoTreeDaemon: what the library tree and the library details ask of the
 * sync daemon, never holding the GUI thread.
 *
 * The tree refreshes the state of its library rows every second and reads
 * which listed libraries are synced here whenever a new server list comes;
 * the details dialog follows one library. A stopped or hung daemon answers
 * nothing, so every question is asynchronous: the answer comes to `done` on
 * the GUI thread once the daemon answered, or says that it could not be
 * asked (`answered` false). Callers keep what they show until an answer
 * comes and guard their own lifetime in `done` (a QPointer).
 *
 *     RepoTreeDaemon *daemon = ...;               // handed in by the builder
 *     daemon->readRepoStates(ids, true, [self](const RepoStatesReply &reply) {
 *         if (self && reply.answered) ...;
 *     });
 *
 * The base class answers at once that the daemon could not be asked and
 * writes nothing; RpcRepoTreeDaemon asks on a DaemonCallThread of its own
 * (one question after another, in the order asked). GUI thread.
 */
#ifndef TV_CLIENT_REPO_TREE_DAEMON_H
#define TV_CLIENT_REPO_TREE_DAEMON_H

#include "clone-task.h"
#include "local-repo.h"
#include "repo-tree-items.h"

#include <QHash>
#include <QObject>
#include <QStringList>

#include <functional>
#include <vector>

class DaemonCallThread;

// One library the daemon syncs, with its sync state.
struct RepoDaemonState
{
    LocalRepo local;
    // Read only while the library syncs.
    RepoTransfer transfer;
};

struct RepoStatesReply
{
    // False: the daemon could not be reached, or its connection broke
    // during the reads (nothing below is to be believed).
    bool answered = false;
    // The asked-for libraries that the daemon syncs, by id; a library that
    // is missing is not synced here.
    QHash<QString, RepoDaemonState> repos;
    // The daemon's download tasks in its order (when asked for; empty when
    // they could not be read).
    std::vector<CloneTask> cloneTasks;
};

// A synced library and the permission the server gives it now.
struct ReadonlyMark
{
    QString repoId;
    QString name;
    bool readonly = false;
    // The server's permission word, for the log.
    QString permission;
};

struct RepoDetailReply
{
    bool answered = false;
    // Valid when the daemon syncs the library.
    RepoDaemonState state;
    // The "sync-interval" property of a synced library; `intervalRead`
    // false when it could not be read.
    bool intervalRead = false;
    QString syncInterval;
    // The library's first download task, for a library not synced here;
    // invalid when there is none.
    CloneTask cloneTask;
};

class RepoTreeDaemon : public QObject
{
    Q_OBJECT

public:
    explicit RepoTreeDaemon(QObject *parent = nullptr);

    // The sync state of each library of `repoIds` the daemon knows and,
    // with `withCloneTasks`, the download tasks.
    virtual void readRepoStates(const QStringList &repoIds, bool withCloneTasks,
                                std::function<void(const RepoStatesReply &)> done);
    // Makes the daemon's "is-readonly" property of each synced library
    // agree with the server's permission; a change is logged as a warning,
    // and so is a property the daemon did not take.
    virtual void updateReadonlyProperties(const std::vector<ReadonlyMark> &marks);
    // What the details dialog shows of one library.
    virtual void readRepoDetail(const QString &repoId,
                                std::function<void(const RepoDetailReply &)> done);
};

class RpcRepoTreeDaemon : public RepoTreeDaemon
{
    Q_OBJECT

public:
    explicit RpcRepoTreeDaemon(QObject *parent = nullptr);

    void readRepoStates(const QStringList &repoIds, bool withCloneTasks,
                        std::function<void(const RepoStatesReply &)> done) override;
    void updateReadonlyProperties(const std::vector<ReadonlyMark> &marks) override;
    void readRepoDetail(const QString &repoId,
                        std::function<void(const RepoDetailReply &)> done) override;

private:
    DaemonCallThread *m_calls;
};

#endif
