/*
 * Stands in for the sync daemon inside the test process, answering each RPC function from one
 * process-wide set of tables. Every handler starts by building a Serving, which takes the tables'
 * lock, logs the call with its arguments and thread, then waits if the function is held, sleeps if
 * it is slowed, and sets a GError if a failure is configured. The handler then reads or changes
 * the state while still holding the lock. DaemonTables registers the handlers and starts the
 * daemon, and gives tests the state, the failure, delay and hold switches, and queries over the
 * call log. Because the tables are a single static, every DaemonTables instance shares them.
 */
#include "daemon-tables.h"

#include "in-process-daemon.h"

#include <lumivar-rpc-objects.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>

namespace tvtest {

namespace {

// Every field is guarded by `mutex`. `released` is woken by hold() and is used both for held calls
// and for slow calls. `log` keeps every call in order of arrival, `held` names the one function
// whose calls must wait, and `heldCalls` counts the calls waiting on it right now.
struct Tables
{
    std::mutex mutex;
    std::condition_variable released;
    DaemonTables::State state;
    std::vector<DaemonTables::Call> log;
    QString held;
    int heldCalls = 0;
};

Tables &tables()
{
    // A function-local static, built on first use: one set of tables for the whole process, shared
    // by the test thread and the daemon's serving threads.
    static Tables t;
    return t;
}

QString text(const char *value)
{
    // Maps a null C string to a null QString instead of reading through the pointer.
    return value ? QString::fromUtf8(value) : QString();
}

char *copy(const QString &value)
{
    // The result is allocated by g_strdup, so whoever receives it frees it with g_free.
    return g_strdup(value.toUtf8().constData());
}

// One served call: recorded on arrival, held while its function is, then
// answered under the tables' lock. failed(): the function is set to fail,
// and `error` says so.
class Serving
{
public:
    // The lock is taken in the initializer and held for the object's lifetime, so the handler's
    // whole body runs under it. The call is logged before any wait, which means a held or slowed
    // call already shows up in calls() and connections().
    Serving(const char *function, GError **error, QStringList args = {}) : m_lock(tables().mutex)
    {
        Tables &t = tables();
        const QString name = QString::fromLatin1(function);
        t.log.push_back({name, args, std::this_thread::get_id()});
        // wait() lets go of the mutex. heldCalls rises while the call waits, so a test can see
        // through heldCalls() that the call reached the daemon. The call goes on only once hold()
        // names a different function.
        if (t.held == name) {
            ++t.heldCalls;
            t.released.wait(m_lock, [&t, &name] { return t.held != name; });
            --t.heldCalls;
        }
        // A slow function answers late without holding the other
        // connections' calls: the lock is let go while it waits.
        const auto slow = t.state.delaysMs.find(name);
        if (slow != t.state.delaysMs.end() && slow->second > 0) {
            const auto until
                    = std::chrono::steady_clock::now() + std::chrono::milliseconds(slow->second);
            // The predicate is always false, so this only sleeps until the deadline with the lock
            // released. A notify_all from hold() wakes the thread, but it goes back to waiting, so
            // release() never cuts a delay short.
            t.released.wait_until(m_lock, until, [] { return false; });
        }
        // A failure for a single first argument takes precedence over one for the whole function.
        // For example, fail("lumivar_get_repo", "gone", "repo-1") stores
        // "lumivar_get_repo(repo-1)", so only calls for repo-1 fail. A call with no arguments
        // looks up "name()" first, because value(0) then gives an empty string.
        auto failing
                = t.state.failing.find(name + QLatin1Char('(') + args.value(0) + QLatin1Char(')'));
        if (failing == t.state.failing.end())
            failing = t.state.failing.find(name);
        // The message is passed as the argument to "%s", so any percent signs in it are not read
        // as format directives. Note that a failing call has still been logged and delayed.
        if (failing != t.state.failing.end()) {
            g_set_error(error, g_quark_from_static_string("lumivar"), 1, "%s",
                        failing->second.toUtf8().constData());
            m_failed = true;
        }
    }
    bool failed() const { return m_failed; }
    DaemonTables::State &state() { return tables().state; }

    // The pointer points into the libraries vector. It is usable only while this call's lock is
    // held and the vector is not resized. It is nullptr for an unknown id.
    TableLibrary *library(const QString &id)
    {
        auto &list = state().libraries;
        auto it = std::find_if(list.begin(), list.end(),
                               [&id](const TableLibrary &l) { return l.id == id; });
        return it == list.end() ? nullptr : &*it;
    }

    // Finds the clone task by its repo id, with the same rules as library().
    TableCloneTask *cloneTask(const QString &id)
    {
        auto &list = state().cloneTasks;
        auto it = std::find_if(list.begin(), list.end(),
                               [&id](const TableCloneTask &t) { return t.repoId == id; });
        return it == list.end() ? nullptr : &*it;
    }

private:
    std::unique_lock<std::mutex> m_lock;
    bool m_failed = false;
};

// Sets the error and returns -1, so int handlers can simply write `return refuse(...)`. Handlers
// that return pointers call it and then return nullptr.
int refuse(GError **error, const char *message)
{
    g_set_error(error, g_quark_from_static_string("lumivar"), 1, "%s", message);
    return -1;
}

QString number(qint64 value)
{
    return QString::number(value);
}

GObject *repoObject(const TableLibrary &l)
{
    // Builds a new object on every call, filled from the table row, so the reply is never tied to
    // the table entry itself.
    LumivarRepo *repo = lumivar_repo_new();
    lumivar_repo_set_id(repo, l.id.toUtf8().constData());
    lumivar_repo_set_name(repo, l.name.toUtf8().constData());
    lumivar_repo_set_desc(repo, l.description.toUtf8().constData());
    lumivar_repo_set_worktree(repo, l.worktree.toUtf8().constData());
    lumivar_repo_set_encrypted(repo, l.encrypted);
    lumivar_repo_set_auto_sync(repo, l.autoSync);
    lumivar_repo_set_worktree_invalid(repo, l.worktreeInvalid);
    return G_OBJECT(repo);
}

// --- Libraries ----------------------------------------------------------

GList *getRepoList(int start, int limit, GError **error)
{
    // start and limit are only logged: every library is returned in table order. No libraries give
    // a null GList, which GLib treats as the empty list.
    Serving call("lumivar_get_repo_list", error, {number(start), number(limit)});
    if (call.failed())
        return nullptr;
    GList *list = nullptr;
    for (const TableLibrary &l : call.state().libraries)
        list = g_list_append(list, repoObject(l));
    return list;
}

GObject *getRepo(const char *id, GError **error)
{
    // An unknown id returns nullptr without setting an error; only a configured failure sets one.
    Serving call("lumivar_get_repo", error, {text(id)});
    if (call.failed())
        return nullptr;
    const TableLibrary *l = call.library(text(id));
    return l ? repoObject(*l) : nullptr;
}

GObject *getRepoSyncTask(const char *id, GError **error)
{
    Serving call("lumivar_get_repo_sync_task", error, {text(id)});
    // There is no task if the call failed, the id is unknown, or syncState is empty. So calling
    // setLibraryState with an empty state makes the library read as having no sync task.
    const TableLibrary *l = call.failed() ? nullptr : call.library(text(id));
    if (!l || l->syncState.isEmpty())
        return nullptr;
    LumivarSyncTask *task = lumivar_sync_task_new();
    lumivar_sync_task_set_repo_id(task, id);
    lumivar_sync_task_set_state(task, l->syncState.toUtf8().constData());
    lumivar_sync_task_set_error(task, l->syncError);
    return G_OBJECT(task);
}

GObject *findTransferTask(const char *id, GError **error)
{
    Serving call("lumivar_find_transfer_task", error, {text(id)});
    if (call.failed())
        return nullptr;
    // Transfers are keyed by repo id and come only from setTransfer(); there is none for any other
    // repo.
    const auto found = call.state().transfers.find(text(id));
    if (found == call.state().transfers.end())
        return nullptr;
    return transferObject(text(id), found->second);
}

int destroyRepo(const char *id, GError **error)
{
    Serving call("lumivar_destroy_repo", error, {text(id)});
    if (call.failed())
        return -1;
    // An unknown id is refused with an error, unlike the getters, which return nothing without
    // one.
    if (!call.library(text(id)))
        return refuse(error, "Repo does not exist");
    std::erase_if(call.state().libraries, [id](const TableLibrary &l) { return l.id == id; });
    return 0;
}

char *getRepoProperty(const char *id, const char *key, GError **error)
{
    Serving call("lumivar_get_repo_property", error, {text(id), text(key)});
    if (call.failed())
        return nullptr;
    // An unknown library is an error. A missing key on a known library returns nullptr with no
    // error.
    const TableLibrary *l = call.library(text(id));
    if (!l) {
        refuse(error, "Repo does not exist");
        return nullptr;
    }
    const auto value = l->properties.find(text(key));
    return value == l->properties.end() ? nullptr : copy(value->second);
}

int setRepoProperty(const char *id, const char *key, const char *value, GError **error)
{
    Serving call("lumivar_set_repo_property", error, {text(id), text(key), text(value)});
    if (call.failed())
        return -1;
    TableLibrary *l = call.library(text(id));
    if (!l)
        return refuse(error, "Repo does not exist");
    l->properties[text(key)] = text(value);
    // Writing "auto-sync" also sets the library's autoSync flag, which is true only for the exact
    // text "true". Later repo objects report that flag.
    if (text(key) == QLatin1String("auto-sync"))
        l->autoSync = text(value) == QLatin1String("true");
    return 0;
}

int setRepoToken(const char *id, const char *token, GError **error)
{
    Serving call("lumivar_set_repo_token", error, {text(id), text(token)});
    if (call.failed())
        return -1;
    TableLibrary *l = call.library(text(id));
    if (!l)
        return refuse(error, "Repo does not exist");
    // The token is stored as the "token" property, which removeRepoTokensByAccount erases again.
    l->properties[QStringLiteral("token")] = text(token);
    return 0;
}

int syncRepo(const char *id, const char *token, GError **error)
{
    Serving call("lumivar_sync", error, {text(id), text(token)});
    // Only logged: it changes no state.
    return call.failed() ? -1 : 0;
}

// The libraries synced from `server` by `username`.
bool ofAccount(const TableLibrary &l, const QString &server, const QString &username)
{
    // A missing property reads as an empty string, so a library lacking "server-url" or "username"
    // matches an empty argument for that property.
    const auto get = [&l](const char *key) {
        const auto it = l.properties.find(QString::fromLatin1(key));
        return it == l.properties.end() ? QString() : it->second;
    };
    return get("server-url") == server && get("username") == username;
}

int unsyncReposByAccount(const char *server, const char *username, GError **error)
{
    Serving call("lumivar_unsync_repos_by_account", error, {text(server), text(username)});
    if (call.failed())
        return -1;
    // Removes every library whose server-url and username both match exactly.
    std::erase_if(call.state().libraries, [&](const TableLibrary &l) {
        return ofAccount(l, text(server), text(username));
    });
    return 0;
}

int removeRepoTokensByAccount(const char *server, const char *username, GError **error)
{
    Serving call("lumivar_remove_repo_tokens_by_account", error, {text(server), text(username)});
    if (call.failed())
        return -1;
    for (TableLibrary &l : call.state().libraries) {
        if (ofAccount(l, text(server), text(username)))
            l.properties.erase(QStringLiteral("token"));
    }
    return 0;
}

int updateReposServerHost(const char *oldServer, const char *newServer, GError **error)
{
    Serving call("lumivar_update_repos_server_host", error, {text(oldServer), text(newServer)});
    if (call.failed())
        return -1;
    for (TableLibrary &l : call.state().libraries) {
        // operator[] adds an empty "server-url" to any library that lacks one. Only exact matches
        // with oldServer are rewritten.
        QString &url = l.properties[QStringLiteral("server-url")];
        if (url == text(oldServer))
            url = text(newServer);
    }
    return 0;
}

// --- Servers and configuration ------------------------------------------

char *getServerProperty(const char *server, const char *key, GError **error)
{
    Serving call("lumivar_get_server_property", error, {text(server), text(key)});
    if (call.failed())
        return nullptr;
    // operator[] adds an empty entry for an unknown server. A missing key returns nullptr without
    // an error.
    const auto &keys = call.state().serverProperties[text(server)];
    const auto value = keys.find(text(key));
    return value == keys.end() ? nullptr : copy(value->second);
}

int setServerProperty(const char *server, const char *key, const char *value, GError **error)
{
    Serving call("lumivar_set_server_property", error, {text(server), text(key), text(value)});
    if (call.failed())
        return -1;
    call.state().serverProperties[text(server)][text(key)] = text(value);
    return 0;
}

char *getConfig(const char *key, GError **error)
{
    Serving call("lumivar_get_config", error, {text(key)});
    if (call.failed())
        return nullptr;
    const auto value = call.state().config.find(text(key));
    // A missing key returns nullptr with no error, unlike getConfigInt.
    return value == call.state().config.end() ? nullptr : copy(value->second);
}

int setConfig(const char *key, const char *value, GError **error)
{
    Serving call("lumivar_set_config", error, {text(key), text(value)});
    if (call.failed())
        return -1;
    call.state().config[text(key)] = text(value);
    return 0;
}

int getConfigInt(const char *key, GError **error)
{
    Serving call("lumivar_get_config_int", error, {text(key)});
    if (call.failed())
        return -1;
    const auto value = call.state().configInt.find(text(key));
    // A missing integer key is refused with "No such key" and the call returns -1.
    if (value == call.state().configInt.end())
        return refuse(error, "No such key");
    return value->second;
}

int setConfigInt(const char *key, int value, GError **error)
{
    Serving call("lumivar_set_config_int", error, {text(key), number(value)});
    if (call.failed())
        return -1;
    call.state().configInt[text(key)] = value;
    return 0;
}

// Shared by the four integer setters. Only the value is logged, under the caller's function name,
// and it is stored in configInt under `key`. So getConfigInt("upload_limit") reads back what
// setUploadRateLimit wrote, and "auto_sync" holds 1 or 0.
int setIntKey(const char *function, const char *key, int value, GError **error)
{
    Serving call(function, error, {number(value)});
    if (call.failed())
        return -1;
    call.state().configInt[QString::fromLatin1(key)] = value;
    return 0;
}

int setUploadRateLimit(int limit, GError **error)
{
    return setIntKey("lumivar_set_upload_rate_limit", "upload_limit", limit, error);
}

int setDownloadRateLimit(int limit, GError **error)
{
    return setIntKey("lumivar_set_download_rate_limit", "download_limit", limit, error);
}

int enableAutoSync(GError **error)
{
    return setIntKey("lumivar_enable_auto_sync", "auto_sync", 1, error);
}

int disableAutoSync(GError **error)
{
    return setIntKey("lumivar_disable_auto_sync", "auto_sync", 0, error);
}

int isAutoSyncEnabled(GError **error)
{
    Serving call("lumivar_is_auto_sync_enabled", error);
    if (call.failed())
        return -1;
    const auto value = call.state().configInt.find(QStringLiteral("auto_sync"));
    // With no "auto_sync" key in the table, auto sync reads as enabled (1).
    return value == call.state().configInt.end() ? 1 : value->second;
}

int uploadRate(GError **error)
{
    Serving call("lumivar_get_upload_rate", error);
    // The call is logged before the failure check, so calls() counts a failing round as well.
    return call.failed() ? -1 : call.state().uploadRate;
}

int downloadRate(GError **error)
{
    Serving call("lumivar_get_download_rate", error);
    return call.failed() ? -1 : call.state().downloadRate;
}

// --- Downloads ----------------------------------------------------------

int checkPathForClone(const char *path, GError **error)
{
    Serving call("lumivar_check_path_for_clone", error, {text(path)});
    if (call.failed())
        return -1;
    // refusedPaths maps a path to the refusal message. Any other path is accepted with 0.
    const auto refused = call.state().refusedPaths.find(text(path));
    if (refused == call.state().refusedPaths.end())
        return 0;
    return refuse(error, refused->second.toUtf8().constData());
}

char *addCloneTask(const char *function, bool download, const char *id, int version,
                   const char *name, const char *folder, const char *token, const char *password,
                   const char *magic, const char *email, const char *randomKey, int encVersion,
                   const char *moreInfo, GError **error)
{
    // The token and password are logged only as "(token)" and "(password)" placeholders, or as an
    // empty string when null, so the call log never holds their values. The foldDirs-style extras
    // are logged as given.
    Serving call(function, error,
                 {text(id), number(version), text(name), text(folder), token ? "(token)" : "",
                  password ? "(password)" : "", text(magic), text(email), text(randomKey),
                  number(encVersion), text(moreInfo)});
    if (call.failed())
        return nullptr;
    TableCloneTask task;
    task.repoId = text(id);
    task.repoName = text(name);
    // A download puts the library in a subfolder named after it, while a clone uses the folder as
    // given. For example, folder "/home/ann" with name "Photos" gives "/home/ann/Photos" for a
    // download and "/home/ann" for a clone.
    task.worktree = download ? text(folder) + QLatin1Char('/') + text(name) : text(folder);
    task.state = QStringLiteral("init");
    // A new task replaces any existing task for the same repo id, so each repo has at most one
    // task, starting in "init".
    std::erase_if(call.state().cloneTasks,
                  [&task](const TableCloneTask &t) { return t.repoId == task.repoId; });
    call.state().cloneTasks.push_back(task);
    return copy(task.repoId);
}

char *serveDownload(const char *id, int version, const char *name, const char *folder,
                    const char *token, const char *password, const char *magic, const char *email,
                    const char *randomKey, int encVersion, const char *moreInfo, GError **error)
{
    return addCloneTask("lumivar_download", true, id, version, name, folder, token, password, magic,
                        email, randomKey, encVersion, moreInfo, error);
}

char *serveClone(const char *id, int version, const char *name, const char *folder,
                 const char *token, const char *password, const char *magic, const char *email,
                 const char *randomKey, int encVersion, const char *moreInfo, GError **error)
{
    return addCloneTask("lumivar_clone", false, id, version, name, folder, token, password, magic,
                        email, randomKey, encVersion, moreInfo, error);
}

GList *getCloneTasks(GError **error)
{
    Serving call("lumivar_get_clone_tasks", error);
    if (call.failed())
        return nullptr;
    GList *list = nullptr;
    // Tasks are returned in table order, including canceled and done ones.
    for (const TableCloneTask &t : call.state().cloneTasks)
        list = g_list_append(list, cloneTaskObject(t));
    return list;
}

int cancelCloneTask(const char *id, GError **error)
{
    Serving call("lumivar_cancel_clone_task", error, {text(id)});
    if (call.failed())
        return -1;
    TableCloneTask *task = call.cloneTask(text(id));
    if (!task)
        return refuse(error, "No such task");
    // A canceled task stays in the list with the state "canceled" until removeCloneTask removes
    // it.
    task->state = QStringLiteral("canceled");
    return 0;
}

int removeCloneTask(const char *id, GError **error)
{
    Serving call("lumivar_remove_clone_task", error, {text(id)});
    if (call.failed())
        return -1;
    const TableCloneTask *task = call.cloneTask(text(id));
    // Only tasks that are "done" or "canceled" can be removed. An unknown id is refused with the
    // same "Task is running" message.
    if (!task || (task->state != QLatin1String("done") && task->state != QLatin1String("canceled")))
        return refuse(error, "Task is running");
    std::erase_if(call.state().cloneTasks,
                  [id](const TableCloneTask &t) { return t.repoId == text(id); });
    return 0;
}

GObject *generateKeys(int encVersion, const char *id, const char *password, const char *algo,
                      const char *params, GError **error)
{
    // The password is logged only as a placeholder. The keys returned are fixed strings, and a
    // salt is added only when encVersion is 3 or higher.
    Serving call(
            "lumivar_generate_magic_and_random_key", error,
            {number(encVersion), text(id), password ? "(password)" : "", text(algo), text(params)});
    if (call.failed())
        return nullptr;
    LumivarEncryptionInfo *info = lumivar_encryption_info_new();
    lumivar_encryption_info_set_repo_id(info, id);
    lumivar_encryption_info_set_enc_version(info, encVersion);
    lumivar_encryption_info_set_magic(info, "magic");
    lumivar_encryption_info_set_random_key(info, "random-key");
    if (encVersion >= 3)
        lumivar_encryption_info_set_salt(info, "salt");
    return G_OBJECT(info);
}

// --- Files, errors, notifications ---------------------------------------

char *pathSyncStatus(const char *id, const char *path, int isDir, GError **error)
{
    Serving call("lumivar_get_path_sync_status", error, {text(id), text(path), number(isDir)});
    // Every path reads as "synced" unless the function is set to fail.
    return call.failed() ? nullptr : g_strdup("synced");
}

int markFileLocked(const char *id, const char *path, GError **error)
{
    Serving call("lumivar_mark_file_locked", error, {text(id), text(path)});
    return call.failed() ? -1 : 0;
}

int markFileUnlocked(const char *id, const char *path, GError **error)
{
    Serving call("lumivar_mark_file_unlocked", error, {text(id), text(path)});
    return call.failed() ? -1 : 0;
}

GList *fileSyncErrors(int offset, int limit, GError **error)
{
    Serving call("lumivar_get_file_sync_errors", error, {number(offset), number(limit)});
    if (call.failed())
        return nullptr;
    GList *list = nullptr;
    const auto &errors = call.state().syncErrors;
    // Yields the window [offset, offset + limit) clipped to the list. For example, with 5 errors,
    // offset 3 and limit 10 give errors 3 and 4. A negative offset fails `i >= 0` at once and
    // gives an empty list.
    for (int i = offset; i >= 0 && i < int(errors.size()) && i < offset + limit; ++i) {
        const TableSyncError &e = errors[size_t(i)];
        LumivarFileSyncError *item = lumivar_file_sync_error_new();
        lumivar_file_sync_error_set_id(item, e.id);
        lumivar_file_sync_error_set_repo_id(item, e.repoId.toUtf8().constData());
        lumivar_file_sync_error_set_repo_name(item, e.repoName.toUtf8().constData());
        lumivar_file_sync_error_set_path(item, e.path.toUtf8().constData());
        lumivar_file_sync_error_set_err_id(item, e.errorId);
        lumivar_file_sync_error_set_timestamp(item, e.timestamp);
        list = g_list_append(list, item);
    }
    return list;
}

int deleteFileSyncError(int id, GError **error)
{
    Serving call("lumivar_del_file_sync_error_by_id", error, {number(id)});
    if (call.failed())
        return -1;
    // Removes every error with that id. An unknown id is not an error.
    std::erase_if(call.state().syncErrors, [id](const TableSyncError &e) { return e.id == id; });
    return 0;
}

json_t *syncNotification(GError **error)
{
    Serving call("lumivar_get_sync_notification", error);
    auto &queue = call.state().notifications;
    // Each call pops at most one notification, so each is delivered once. A failing call leaves
    // the queue untouched.
    if (call.failed() || queue.empty())
        return nullptr;
    const auto next = queue.front();
    queue.pop_front();
    // The reply is a JSON object with string members "type" and "content".
    return json_pack("{s:s, s:s}", "type", next.first.toUtf8().constData(), "content",
                     next.second.toUtf8().constData());
}

int addDelConfirmation(const char *id, int resync, GError **error)
{
    Serving call("lumivar_add_del_confirmation", error, {text(id), number(resync)});
    // Only logged: it changes no state.
    return call.failed() ? -1 : 0;
}

GList *diff(const char *id, const char *oldCommit, const char *newCommit, int foldDirs,
            GError **error)
{
    // foldDirs is neither logged nor used.
    Serving call("lumivar_diff", error, {text(id), text(oldCommit), text(newCommit)});
    if (call.failed())
        return nullptr;
    GList *list = nullptr;
    // operator[] adds an empty diff list for an unknown repo, which yields an empty reply.
    for (const TableDiffEntry &e : call.state().diffs[text(id)]) {
        LumivarDiffEntry *entry = lumivar_diff_entry_new();
        lumivar_diff_entry_set_status(entry, e.status.toUtf8().constData());
        lumivar_diff_entry_set_name(entry, e.name.toUtf8().constData());
        // new_name is set only for entries that carry one, such as renames.
        if (!e.newName.isEmpty())
            lumivar_diff_entry_set_new_name(entry, e.newName.toUtf8().constData());
        list = g_list_append(list, entry);
    }
    return list;
}

} // namespace

// Defined outside the anonymous namespace so that code beyond this file can build the same
// transfer objects that findTransferTask returns.
GObject *transferObject(const QString &repoId, const TableTransfer &transfer)
{
    LumivarTask *task = lumivar_task_new();
    lumivar_task_set_repo_id(task, repoId.toUtf8().constData());
    lumivar_task_set_rt_state(task, transfer.rtState.toUtf8().constData());
    lumivar_task_set_rate(task, transfer.rate);
    lumivar_task_set_block_done(task, transfer.blockDone);
    lumivar_task_set_block_total(task, transfer.blockTotal);
    lumivar_task_set_fs_objects_done(task, transfer.fsObjectsDone);
    lumivar_task_set_fs_objects_total(task, transfer.fsObjectsTotal);
    return G_OBJECT(task);
}

// Builds the same clone-task objects that getCloneTasks returns, for use by code outside this
// file.
GObject *cloneTaskObject(const TableCloneTask &task)
{
    LumivarCloneTask *object = lumivar_clone_task_new();
    lumivar_clone_task_set_repo_id(object, task.repoId.toUtf8().constData());
    lumivar_clone_task_set_repo_name(object, task.repoName.toUtf8().constData());
    lumivar_clone_task_set_worktree(object, task.worktree.toUtf8().constData());
    lumivar_clone_task_set_state(object, task.state.toUtf8().constData());
    lumivar_clone_task_set_error(object, task.error);
    return G_OBJECT(object);
}

// Holds the in-process daemon that DaemonTables owns through m_server.
struct DaemonTables::Server
{
    InProcessDaemon daemon;
};

// start() runs only after every function has been served, so the daemon does not run before all
// the handlers are registered.
DaemonTables::DaemonTables() : m_server(std::make_unique<Server>())
{
    // As the daemon does before its RPC threads run: the object types'
    // classes are made once, here.
    lumivar_rpc_objects_register_types();
    using namespace DaemonRpc;
    InProcessDaemon &d = m_server->daemon;
    d.serve(lumivar_get_repo_list, getRepoList);
    d.serve(lumivar_get_repo, getRepo);
    d.serve(lumivar_get_repo_sync_task, getRepoSyncTask);
    d.serve(lumivar_find_transfer_task, findTransferTask);
    d.serve(lumivar_destroy_repo, destroyRepo);
    d.serve(lumivar_get_repo_property, getRepoProperty);
    d.serve(lumivar_set_repo_property, setRepoProperty);
    d.serve(lumivar_set_repo_token, setRepoToken);
    d.serve(lumivar_sync, syncRepo);
    d.serve(lumivar_unsync_repos_by_account, unsyncReposByAccount);
    d.serve(lumivar_remove_repo_tokens_by_account, removeRepoTokensByAccount);
    d.serve(lumivar_update_repos_server_host, updateReposServerHost);
    d.serve(lumivar_get_server_property, getServerProperty);
    d.serve(lumivar_set_server_property, setServerProperty);
    d.serve(lumivar_get_config, getConfig);
    d.serve(lumivar_set_config, setConfig);
    d.serve(lumivar_get_config_int, getConfigInt);
    d.serve(lumivar_set_config_int, setConfigInt);
    d.serve(lumivar_set_upload_rate_limit, setUploadRateLimit);
    d.serve(lumivar_set_download_rate_limit, setDownloadRateLimit);
    d.serve(lumivar_enable_auto_sync, enableAutoSync);
    d.serve(lumivar_disable_auto_sync, disableAutoSync);
    d.serve(lumivar_is_auto_sync_enabled, isAutoSyncEnabled);
    d.serve(lumivar_get_upload_rate, uploadRate);
    d.serve(lumivar_get_download_rate, downloadRate);
    d.serve(lumivar_check_path_for_clone, checkPathForClone);
    d.serve(lumivar_download, serveDownload);
    d.serve(lumivar_clone, serveClone);
    d.serve(lumivar_get_clone_tasks, getCloneTasks);
    d.serve(lumivar_cancel_clone_task, cancelCloneTask);
    d.serve(lumivar_remove_clone_task, removeCloneTask);
    d.serve(lumivar_generate_magic_and_random_key, generateKeys);
    d.serve(lumivar_get_path_sync_status, pathSyncStatus);
    d.serve(lumivar_mark_file_locked, markFileLocked);
    d.serve(lumivar_mark_file_unlocked, markFileUnlocked);
    d.serve(lumivar_get_file_sync_errors, fileSyncErrors);
    d.serve(lumivar_del_file_sync_error_by_id, deleteFileSyncError);
    d.serve(lumivar_get_sync_notification, syncNotification);
    d.serve(lumivar_add_del_confirmation, addDelConfirmation);
    d.serve(lumivar_diff, diff);
    start();
}

DaemonTables::~DaemonTables()
{
    // release() first wakes any held call, so no serving thread is still waiting on the tables
    // when stop() runs. The state and log are then reset because they are process-wide: the next
    // DaemonTables starts from empty tables.
    release();
    stop();
    Tables &t = tables();
    std::lock_guard<std::mutex> lock(t.mutex);
    t.state = State();
    t.log.clear();
}

bool DaemonTables::start()
{
    // Records whether the daemon came up, which the fake's started() reports.
    m_started = m_server->daemon.start();
    return m_started;
}

void DaemonTables::stop()
{
    m_server->daemon.stop();
    m_started = false;
}

// `change` runs under the tables' lock. It must not call any other DaemonTables method that locks,
// because std::mutex is not recursive and the thread would deadlock.
void DaemonTables::set(const std::function<void(State &)> &change)
{
    std::lock_guard<std::mutex> lock(tables().mutex);
    change(tables().state);
}

// Returns a copy, taken under the lock, that stays consistent while daemon threads change the
// tables.
DaemonTables::State DaemonTables::get() const
{
    std::lock_guard<std::mutex> lock(tables().mutex);
    return tables().state;
}

void DaemonTables::addLibrary(const TableLibrary &library)
{
    set([&library](State &s) { s.libraries.push_back(library); });
}

// Updates every library with that id. An unknown id changes nothing.
void DaemonTables::setLibraryState(const QString &repoId, const QString &state, int error)
{
    set([&](State &s) {
        for (TableLibrary &l : s.libraries) {
            if (l.id == repoId) {
                l.syncState = state;
                l.syncError = error;
            }
        }
    });
}

void DaemonTables::setTransfer(const QString &repoId, const TableTransfer &transfer)
{
    set([&](State &s) { s.transfers[repoId] = transfer; });
}

void DaemonTables::addCloneTask(const TableCloneTask &task)
{
    set([&task](State &s) { s.cloneTasks.push_back(task); });
}

// New errors go to the front, so fileSyncErrors lists the newest first.
void DaemonTables::addSyncError(const TableSyncError &error)
{
    set([&error](State &s) { s.syncErrors.insert(s.syncErrors.begin(), error); });
}

void DaemonTables::setRates(int upload, int download)
{
    set([=](State &s) {
        s.uploadRate = upload;
        s.downloadRate = download;
    });
}

// A delay of zero or less removes the slowdown.
void DaemonTables::slow(const QString &function, int delayMs)
{
    set([&](State &s) {
        if (delayMs > 0)
            s.delaysMs[function] = delayMs;
        else
            s.delaysMs.erase(function);
    });
}

// A null firstArgument makes the failure apply to the whole function. An empty but non-null
// firstArgument gives "name()", which matches calls with an empty first argument or no arguments
// at all. An empty message removes the failure.
void DaemonTables::fail(const QString &function, const QString &message,
                        const QString &firstArgument)
{
    const QString key = firstArgument.isNull()
                                ? function
                                : function + QLatin1Char('(') + firstArgument + QLatin1Char(')');
    set([&](State &s) {
        if (message.isEmpty())
            s.failing.erase(key);
        else
            s.failing[key] = message;
    });
}

// Returns a copy of the log, taken under the lock.
std::vector<DaemonTables::Call> DaemonTables::callLog() const
{
    std::lock_guard<std::mutex> lock(tables().mutex);
    return tables().log;
}

int DaemonTables::calls(const QString &function) const
{
    std::lock_guard<std::mutex> lock(tables().mutex);
    return int(std::count_if(tables().log.begin(), tables().log.end(),
                             [&function](const Call &c) { return c.function == function; }));
}

// Counts only the calls whose first logged argument is repoId. Calls that logged no arguments
// never match.
int DaemonTables::calls(const QString &function, const QString &repoId) const
{
    std::lock_guard<std::mutex> lock(tables().mutex);
    return int(std::count_if(tables().log.begin(), tables().log.end(), [&](const Call &c) {
        return c.function == function && !c.args.isEmpty() && c.args.first() == repoId;
    }));
}

// Counts the distinct threads that appear in the log.
int DaemonTables::connections() const
{
    std::lock_guard<std::mutex> lock(tables().mutex);
    std::set<std::thread::id> seen;
    for (const Call &c : tables().log)
        seen.insert(c.connection);
    return int(seen.size());
}

// Clears only the log; the state is left as it is.
void DaemonTables::clearCalls()
{
    std::lock_guard<std::mutex> lock(tables().mutex);
    tables().log.clear();
}

// Only one function can be held at a time. Holding another one, or an empty name, wakes every
// waiting call of the old function, and those calls then go on. Slowed calls are woken as well but
// keep sleeping until their deadline.
void DaemonTables::hold(const QString &function)
{
    std::lock_guard<std::mutex> lock(tables().mutex);
    tables().held = function;
    tables().released.notify_all();
}

int DaemonTables::heldCalls() const
{
    std::lock_guard<std::mutex> lock(tables().mutex);
    return tables().heldCalls;
}

void DaemonTables::release()
{
    // Holding the empty name matches no real function, so every held call goes on.
    hold(QString());
}

} // namespace tvtest
