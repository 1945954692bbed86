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

#include "repo-commands-daemon.h"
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
        if (detailFromState) {
            reply.state = synced.value(repoId);
            for (const CloneTask &task : cloneTasks) {
                if (task.repoId == repoId && !reply.state.local.isValid()) {
                    reply.cloneTask = task;
                    break;
                }
            }
        }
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
    // True: the details come from `synced` and `cloneTasks` instead.
    bool detailFromState = false;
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
    void discardRepoSyncError(const QString &repoId) override { errors.remove(repoId); }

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

// A daemon for the library commands: each call is recorded as one line
// ("remove id", "set id key=value", ...) and answered with the result set
// for its function (by default success), at once.
class FakeRepoCommandsDaemon : public RepoCommandsDaemon
{
public:
    void removeRepo(const QString &repoId, Done done) override
    {
        reply("remove " + repoId, "remove", std::move(done));
    }
    void getRepoProperty(const QString &repoId, const QString &key, Done done) override
    {
        DaemonCommandResult result = resultFor("get");
        result.value = properties.value(repoId + "/" + key);
        calls.append("get " + repoId + " " + key);
        done(result);
    }
    void setRepoProperty(const QString &repoId, const QString &key, const QString &value,
                         Done done) override
    {
        if (resultFor("set").succeeded())
            properties.insert(repoId + "/" + key, value);
        reply("set " + repoId + " " + key + "=" + value, "set", std::move(done));
    }
    void syncRepoNow(const QString &repoId, Done done) override
    {
        reply("sync " + repoId, "sync", std::move(done));
    }
    void cancelCloneTask(const QString &repoId, Done done) override
    {
        reply("cancel " + repoId, "cancel", std::move(done));
    }
    void checkPathForClone(const QString &path, Done done) override
    {
        reply("check " + path, "check", std::move(done));
    }
    void generateKeyMaterial(int encVersion, const QString &repoId, const QString &,
                             const QString &pwdHashAlgo, const QString &,
                             std::function<void(const RepoKeyMaterial &)> done) override
    {
        calls.append(QStringLiteral("keys v%1 %2 %3")
                             .arg(encVersion)
                             .arg(repoId.size())
                             .arg(pwdHashAlgo));
        done(keys);
    }
    void cloneRepo(const RepoCloneOptions &options, Done done) override
    {
        cloned.push_back(options);
        reply("clone " + options.repoId + " into " + options.folder, "clone", std::move(done));
    }

    // A refusal with the daemon's text for `function` ("remove", "set", ...).
    void refuse(const QString &function, const QString &error = "refused")
    {
        DaemonCommandResult result;
        result.answered = true;
        result.result = -1;
        result.error = error;
        results.insert(function, result);
    }

    QStringList calls;
    QHash<QString, QString> properties;
    QHash<QString, DaemonCommandResult> results;
    std::vector<RepoCloneOptions> cloned;
    RepoKeyMaterial keys;

private:
    DaemonCommandResult resultFor(const QString &function) const
    {
        DaemonCommandResult ok;
        ok.answered = true;
        ok.result = 0;
        return results.value(function, ok);
    }
    void reply(const QString &call, const QString &function, Done done)
    {
        calls.append(call);
        done(resultFor(function));
    }
};

#endif
