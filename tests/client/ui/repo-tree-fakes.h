/*
 * Stand-ins for the library tree's tests: a daemon whose answers the test
 * sets (at once, or held until answer()), row sources with settable
 * answers, and record builders.
 *
 *     FakeRepoTreeDaemon daemon;
 *     daemon.synced.insert("id-1", syncedState("id-1", LocalRepo::SyncStateDone));
 *     RepoTreeModel model(&daemon, nullptr);
 *     model.setRepos({serverRepo("id-1", "Docs")});
 */
#ifndef TV_CLIENT_TEST_REPO_TREE_FAKES_H
#define TV_CLIENT_TEST_REPO_TREE_FAKES_H

#include "repo-row-sources.h"
#include "repo-tree-daemon.h"

#include <QHash>
#include <QStringList>

#include <functional>
#include <vector>

class FakeRepoTreeDaemon : public RepoTreeDaemon
{
public:
    void readRepoStates(const QStringList &repoIds, bool withCloneTasks,
                        std::function<void(const RepoStatesReply &)> done) override
    {
        asked.append(repoIds);
        RepoStatesReply reply;
        reply.answered = answering;
        for (const QString &id : repoIds) {
            if (synced.contains(id))
                reply.repos.insert(id, synced.value(id));
        }
        if (withCloneTasks)
            reply.cloneTasks = cloneTasks;
        if (hold)
            m_held.push_back([done, reply] { done(reply); });
        else
            done(reply);
    }

    void updateReadonlyProperties(const std::vector<ReadonlyMark> &list) override
    {
        marks.insert(marks.end(), list.begin(), list.end());
    }

    void readRepoDetail(const QString &repoId,
                        std::function<void(const RepoDetailReply &)> done) override
    {
        ++detailReads;
        RepoDetailReply reply = detail;
        reply.answered = answering;
        Q_UNUSED(repoId);
        if (hold)
            m_held.push_back([done, reply] { done(reply); });
        else
            done(reply);
    }

    // Answers what was held back, in order.
    void answer()
    {
        auto held = std::move(m_held);
        m_held.clear();
        for (auto &reply : held)
            reply();
    }

    // The libraries the daemon syncs, by id.
    QHash<QString, RepoDaemonState> synced;
    std::vector<CloneTask> cloneTasks;
    RepoDetailReply detail;
    bool answering = true;
    bool hold = false;

    // The ids of each state question, in order.
    QList<QStringList> asked;
    std::vector<ReadonlyMark> marks;
    int detailReads = 0;

private:
    std::vector<std::function<void()>> m_held;
};

class FakeRowSources : public RepoRowSources
{
public:
    bool autoSync() const override { return sync; }
    int repoSyncError(const QString &repoId) const override { return errors.value(repoId, -1); }
    QString libraryName(const QString &repoId) const override { return names.value(repoId); }

    bool sync = true;
    QHash<QString, int> errors;
    QHash<QString, QString> names;
};

inline ServerRepo serverRepo(const QString &id, const QString &name, const QString &type = "repo",
                             qint64 mtime = 1000)
{
    ServerRepo repo;
    repo.id = id;
    repo.name = name;
    repo.type = type;
    repo.mtime = mtime;
    repo.permission = "rw";
    repo.owner = "me@x.test";
    repo.ownerName = "Me";
    return repo;
}

inline ServerRepo groupRepo(const QString &id, const QString &name, int groupId,
                            const QString &groupName, qint64 mtime = 1000)
{
    ServerRepo repo = serverRepo(id, name, "grepo", mtime);
    repo.groupId = groupId;
    repo.groupName = groupName;
    repo.owner = "boss@x.test";
    repo.ownerName = "Boss";
    return repo;
}

inline LocalRepo localRepo(const QString &id, LocalRepo::SyncState state,
                           const QString &stateText = QString())
{
    LocalRepo local;
    local.id = id;
    local.name = id;
    local.worktree = "/home/u/" + id;
    local.autoSync = true;
    local.syncState = state;
    local.syncStateStr = stateText;
    return local;
}

inline RepoDaemonState syncedState(const QString &id, LocalRepo::SyncState state,
                                   const QString &stateText = QString())
{
    RepoDaemonState s;
    s.local = localRepo(id, state, stateText);
    return s;
}

inline CloneTask cloneTask(const QString &repoId, const QString &state,
                           const QString &stateText = QString(), const QString &error = QString())
{
    CloneTask task;
    task.repoId = repoId;
    task.state = state;
    task.stateStr = stateText;
    task.errorStr = error;
    return task;
}

#endif
