/*
 * Stand-ins for the library tree's tests: the daemon as tables in the test
 * process behind the client's own DaemonService (FakeRepoTreeDaemon), row
 * sources with settable answers, and record builders.
 *
 *     FakeRepoTreeDaemon daemon;                    // serves, connected
 *     daemon.sync("id-1");                          // synced, "synchronized"
 *     RepoTreeModel model(daemon.service(), nullptr);
 *     model.setRepos({serverRepo("id-1", "Docs")});
 *     QVERIFY(daemon.refresh());                    // a round, answered
 *
 * The library commands are read back from the tables' call log, one line
 * per call as the commands name them (commands()); a function made to fail
 * answers with the given text (refuse()).
 */
#ifndef TV_CLIENT_TEST_REPO_TREE_FAKES_H
#define TV_CLIENT_TEST_REPO_TREE_FAKES_H

#include "clone-task.h"
#include "local-repo.h"
#include "repo-row-sources.h"
#include "server-repo.h"
#include "table-daemon-service.h"

#include <QHash>
#include <QStringList>

class FakeRepoTreeDaemon : public tvtest::TableDaemonService
{
public:
    using TableDaemonService::TableDaemonService;

    // The daemon syncs `id` (into /home/u/ID, automatic sync on) in
    // `state`, the daemon's word ("synchronized", "uploading", "error"
    // with `error`; empty: no sync task, read as waiting).
    void sync(const QString &id, const QString &state = QStringLiteral("synchronized"),
              int error = 29)
    {
        if (!isSynced(id)) {
            tvtest::TableLibrary library;
            library.id = id;
            library.name = id;
            library.worktree = "/home/u/" + id;
            tables.addLibrary(library);
        }
        tables.setLibraryState(id, state, error);
    }
    // The daemon forgets `id` (unsynced).
    void unsync(const QString &id)
    {
        tables.set([&id](tvtest::DaemonTables::State &state) {
            std::erase_if(state.libraries,
                          [&id](const tvtest::TableLibrary &l) { return l.id == id; });
        });
    }
    bool isSynced(const QString &id) const
    {
        for (const tvtest::TableLibrary &library : tables.get().libraries)
            if (library.id == id)
                return true;
        return false;
    }
    // A download task of `repoId` in `state` ("fetch", "done", "error", ...);
    // one of the same library is replaced.
    void addCloneTask(const QString &repoId, const QString &state, const QString &name = QString())
    {
        tables.set([&](tvtest::DaemonTables::State &s) {
            std::erase_if(s.cloneTasks, [&repoId](const tvtest::TableCloneTask &t) {
                return t.repoId == repoId;
            });
        });
        tvtest::TableCloneTask task;
        task.repoId = repoId;
        task.repoName = name.isEmpty() ? repoId : name;
        task.worktree = "/home/u/" + task.repoName;
        task.state = state;
        tables.addCloneTask(task);
    }
    void clearCloneTasks()
    {
        tables.set([](tvtest::DaemonTables::State &s) { s.cloneTasks.clear(); });
    }
    // A property of a synced library ("sync-interval", "is-readonly", ...).
    QString property(const QString &id, const QString &key) const
    {
        for (const tvtest::TableLibrary &library : tables.get().libraries) {
            if (library.id != id)
                continue;
            const auto value = library.properties.find(key);
            return value == library.properties.end() ? QString() : value->second;
        }
        return QString();
    }
    void setProperty(const QString &id, const QString &key, const QString &value)
    {
        tables.set([&](tvtest::DaemonTables::State &s) {
            for (tvtest::TableLibrary &library : s.libraries)
                if (library.id == id)
                    library.properties[key] = value;
        });
    }

    // The library commands the daemon received, in order: "remove ID",
    // "get ID KEY", "set ID KEY=VALUE", "sync ID", "cancel ID", "check
    // PATH", "keys vVERSION ID-LENGTH ALGO", "clone ID into FOLDER",
    // "download ID into FOLDER". The tree's own read-only marks
    // ("is-readonly") and settle()'s folder checks are left out.
    QStringList commands() const
    {
        QStringList lines;
        for (const tvtest::DaemonTables::Call &call : tables.callLog()) {
            const QStringList &a = call.args;
            if (a.value(1) == "is-readonly" || a.value(0) == tvtest::kAnsweredSoFar)
                continue;
            if (call.function == "lumivar_destroy_repo")
                lines.append("remove " + a.value(0));
            else if (call.function == "lumivar_get_repo_property")
                lines.append("get " + a.value(0) + " " + a.value(1));
            else if (call.function == "lumivar_set_repo_property")
                lines.append("set " + a.value(0) + " " + a.value(1) + "=" + a.value(2));
            else if (call.function == "lumivar_sync")
                lines.append("sync " + a.value(0));
            else if (call.function == "lumivar_cancel_clone_task")
                lines.append("cancel " + a.value(0));
            else if (call.function == "lumivar_check_path_for_clone")
                lines.append("check " + a.value(0));
            else if (call.function == "lumivar_generate_magic_and_random_key")
                lines.append(QStringLiteral("keys v%1 %2 %3")
                                     .arg(a.value(0))
                                     .arg(a.value(1).size())
                                     .arg(a.value(3)));
            else if (call.function == "lumivar_clone")
                lines.append("clone " + a.value(0) + " into " + a.value(3));
            else if (call.function == "lumivar_download")
                lines.append("download " + a.value(0) + " into " + a.value(3));
        }
        return lines;
    }
    // Calls of `function` (the daemon's name) about library `id`.
    int asked(const QString &function, const QString &id) const
    {
        return tables.calls(function, id);
    }
    // Makes a command fail with the daemon's `error`: "remove", "get",
    // "set", "sync", "cancel", "check", "keys", "clone", "download".
    void refuse(const QString &command, const QString &error = "refused")
    {
        tables.fail(functionOf(command), error);
    }
    void accept(const QString &command) { tables.fail(functionOf(command), QString()); }
    // Every command answers again.
    void acceptAll()
    {
        tables.set([](tvtest::DaemonTables::State &s) { s.failing.clear(); });
    }

private:
    static QString functionOf(const QString &command)
    {
        static const QHash<QString, QString> functions{
                {"remove", "lumivar_destroy_repo"},
                {"get", "lumivar_get_repo_property"},
                {"set", "lumivar_set_repo_property"},
                {"sync", "lumivar_sync"},
                {"cancel", "lumivar_cancel_clone_task"},
                {"check", "lumivar_check_path_for_clone"},
                {"keys", "lumivar_generate_magic_and_random_key"},
                {"clone", "lumivar_clone"},
                {"download", "lumivar_download"}};
        return functions.value(command, command);
    }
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

// A record as the daemon would give it, for the tests that set rows
// themselves (the row painter's).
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
