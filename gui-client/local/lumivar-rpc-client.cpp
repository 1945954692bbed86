/*
 * Wraps the daemon's RPC interface over a per-user named pipe for the GUI. connectDaemon opens two
 * clients, a main one for ordinary calls and a threaded one for commit diffs, and retries until
 * both connect. Every call follows the same pattern: convert text with Utf8 and pass a CallError
 * slot. Then it turns the daemon's error, absent object or negative result into -1, false or a
 * message for the caller. m_mutex guards the threaded client, which getCommitDiff and the
 * destructor use. interrupt deliberately skips that lock so it can break a call that is waiting.
 */
#include "lumivar-rpc-client.h"

#include "activity-requests.h"
#include "application-context.h"
#include "desktop-helpers.h"
#include "system-helpers.h"
#include "transfer-progress.h"

#include <lumivar-rpc-objects.h>
#include <zendel-connection.h>

namespace {

// Attempts after the first one, and the wait before each.
constexpr int kConnectRetries = 21;
// With 21 retries of 500 ms, a daemon that never answers is tried 22 times over about 10.5 seconds
// of waiting.
constexpr int kConnectWaitMs = 500;

// A QString as a text argument: its UTF-8 while the full expression lasts;
// a null QString is an absent text.
class Utf8
{
public:
    // The null flag is kept separately, so a null QString becomes nullptr while an empty one
    // becomes "".
    explicit Utf8(const QString &text) : m_null(text.isNull()), m_bytes(text.toUtf8()) { }
    // The pointer is valid only while this temporary lives, which is until the end of the call
    // expression it is written in.
    operator const char *() const { return m_null ? nullptr : m_bytes.constData(); }

private:
    bool m_null;
    QByteArray m_bytes;
};

// The error slot of one call.
class CallError
{
public:
    CallError() = default;
    CallError(const CallError &) = delete;
    CallError &operator=(const CallError &) = delete;
    // The error is released exactly once; copying is deleted so that no two objects free the same
    // GError.
    ~CallError() { g_clear_error(&m_error); }

    GError **slot() { return &m_error; }
    explicit operator bool() const { return m_error != nullptr; }
    // The daemon's (or the RPC library's) message; empty without one.
    QString message() const
    {
        return m_error && m_error->message ? QString::fromUtf8(m_error->message) : QString();
    }
    // Never returns null, so it can be passed straight to a printf-style "%s".
    const char *text() const { return m_error && m_error->message ? m_error->message : ""; }

private:
    GError *m_error = nullptr;
};

QString utf8Text(const char *value)
{
    // A null pointer gives a null QString, which getConfig relies on to report "never stored".
    return QString::fromUtf8(value);
}

// What the callers that show a failure get: the daemon's message, or
// "Unknown error" when it gave none.
void setErrorText(QString *out, const CallError &error)
{
    if (!out)
        return;
    const QString message = error.message();
    *out = message.isEmpty() ? LumivarRpcClient::tr("Unknown error") : message;
}

} // namespace

// Waits between connection attempts use msleep unless setConnectWait replaces it.
LumivarRpcClient::LumivarRpcClient(QObject *parent) : QObject(parent), m_wait(msleep) { }

LumivarRpcClient::~LumivarRpcClient()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    zendel_free_client_with_pipe_transport(m_threadedClient);
    zendel_free_client_with_pipe_transport(m_mainClient);
}

QString LumivarRpcClient::getDaemonPipeName()
{
    return QString::fromUtf8(pipeNameForCurrentUser(platform::kDaemonPipePrefix));
}

void LumivarRpcClient::setConnectWait(WaitFunction wait)
{
    // An empty function restores msleep, so m_wait is always callable.
    m_wait = wait ? std::move(wait) : WaitFunction(msleep);
}

// Each call opens its own connection on the daemon pipe for one named service. If the connection
// fails, the client and its pipe transport are freed together and nullptr is returned.
ZendelClient *LumivarRpcClient::createRpcClient(const char *service)
{
    const QByteArray pipe = getDaemonPipeName().toUtf8();
    ZendelNamedPipeClient *pipeClient = zendel_create_named_pipe_client(pipe.constData());
    ZendelClient *client = zendel_client_with_named_pipe_transport(pipeClient, service);
    if (zendel_named_pipe_client_connect(pipeClient) < 0) {
        zendel_free_client_with_pipe_transport(client);
        return nullptr;
    }
    return client;
}

bool LumivarRpcClient::connectDaemon(bool exitOnFailure)
{
    // Connecting happens only once. After success, later calls return at once without re-checking
    // the pipe.
    if (m_connected)
        return true;
    for (int attempt = 0;; ++attempt) {
        ZendelClient *mainClient = createRpcClient(DaemonRpc::Main::name);
        ZendelClient *threadedClient
                = mainClient ? createRpcClient(DaemonRpc::Threaded::name) : nullptr;
        if (threadedClient) {
            m_mainClient = mainClient;
            {
                // Assigned under the lock that getCommitDiff and the destructor take before they
                // touch the threaded client.
                std::lock_guard<std::mutex> lock(m_mutex);
                m_threadedClient = threadedClient;
            }
            m_connected = true;
            qWarning("[Rpc Client] connected to daemon");
            return true;
        }
        // A pipe that took the first connection and refused the second
        // counts as a failed attempt too, so a half-working daemon cannot
        // keep the caller spinning.
        zendel_free_client_with_pipe_transport(mainClient);
        if (attempt >= kConnectRetries)
            break;
        m_wait(kConnectWaitMs);
    }
    // exitOnFailure ends the application with an error. tryConnectDaemon passes false and only
    // gets the result.
    if (exitOnFailure)
        applicationContext()->exitWithError(tr("internal error: failed to connect to daemon"));
    return false;
}

bool LumivarRpcClient::tryConnectDaemon()
{
    return connectDaemon(false);
}

bool LumivarRpcClient::isConnectionOpen() const
{
    // m_connected stays true after a drop, so the live state of the main client is checked as
    // well.
    return m_connected && zendel_client_is_connected(m_mainClient);
}

void LumivarRpcClient::interrupt()
{
    // Without the mutex, which a commit diff holds while it waits.
    zendel_client_interrupt(m_mainClient);
    zendel_client_interrupt(m_threadedClient);
}

int LumivarRpcClient::listLocalRepos(std::vector<LocalRepo> *repos)
{
    CallError error;
    const DaemonRpc::ObjectList<LumivarRepo> objects
            = DaemonRpc::lumivar_get_repo_list(main(), error.slot(), 0, 0);
    if (error) {
        qWarning("failed to get repo list: %s", error.text());
        return -1;
    }
    // Cleared only on success; on failure the caller's list is left as it was.
    repos->clear();
    for (LumivarRepo *object : objects)
        repos->emplace_back(object);
    return 0;
}

int LumivarRpcClient::getLocalRepo(const QString &repoId, LocalRepo *repo)
{
    CallError error;
    const DaemonRpc::Object<LumivarRepo> object
            = DaemonRpc::lumivar_get_repo(main(), error.slot(), Utf8(repoId));
    if (error || !object)
        return -1;
    *repo = LocalRepo(object.get());
    // Fills the sync state and any transfer figures too, so one lookup costs several daemon calls.
    getSyncStatus(*repo);
    return 0;
}

bool LumivarRpcClient::hasLocalRepo(const QString &repoId)
{
    LocalRepo repo;
    return getLocalRepo(repoId, &repo) == 0;
}

void LumivarRpcClient::getSyncStatus(LocalRepo &repo)
{
    // A library whose worktree is invalid keeps whatever sync info it had.
    if (repo.worktreeInvalid) {
        qWarning("get a invalid worktree when getting sync status");
        return;
    }
    CallError error;
    const DaemonRpc::Object<LumivarSyncTask> task
            = DaemonRpc::lumivar_get_repo_sync_task(main(), error.slot(), Utf8(repo.id));
    if (error) {
        repo.setSyncInfo(QStringLiteral("unknown"), kNoSyncError);
        return;
    }
    if (!task) {
        repo.setSyncInfo(QStringLiteral("waiting for sync"), kNoSyncError);
        return;
    }
    const QString state = utf8Text(lumivar_sync_task_get_state(task.get()));
    repo.setSyncInfo(state, lumivar_sync_task_get_error(task.get()));
    // Transfer rate, percentage and phase are asked for only while syncing. They are what the
    // uploading check below reads.
    if (repo.syncState == LocalRepo::SyncStateSyncing)
        getRepoTransferInfo(repo.id, &repo.transferRate, &repo.transferPercentage, &repo.rtState);
    // Before an upload sends data it sends the file list.
    if (state == QLatin1String("uploading") && repo.rtState == QLatin1String("fs")) {
        repo.syncStateStr = QObject::tr("uploading file list");
        repo.hasDataTransfer = false;
    }
}

int LumivarRpcClient::removeRepo(const QString &repoId)
{
    CallError error;
    // The daemon's message is discarded; only its result reaches the caller.
    return DaemonRpc::lumivar_destroy_repo(main(), error.slot(), Utf8(repoId));
}

int LumivarRpcClient::getRepoProperty(const QString &repoId, const QString &key, QString *value)
{
    CallError error;
    const DaemonRpc::String ret
            = DaemonRpc::lumivar_get_repo_property(main(), error.slot(), Utf8(repoId), Utf8(key));
    if (error)
        return -1;
    *value = utf8Text(ret.get());
    return 0;
}

int LumivarRpcClient::setRepoProperty(const QString &repoId, const QString &key,
                                      const QString &value)
{
    CallError error;
    const int ret = DaemonRpc::lumivar_set_repo_property(main(), error.slot(), Utf8(repoId),
                                                         Utf8(key), Utf8(value));
    return error ? -1 : ret;
}

int LumivarRpcClient::setRepoToken(const QString &repoId, const QString &token)
{
    CallError error;
    const int ret
            = DaemonRpc::lumivar_set_repo_token(main(), error.slot(), Utf8(repoId), Utf8(token));
    return error ? -1 : ret;
}

void LumivarRpcClient::setRepoAutoSync(const QString &repoId, bool autoSync)
{
    setRepoProperty(repoId, QStringLiteral("auto-sync"),
                    autoSync ? QStringLiteral("true") : QStringLiteral("false"));
}

void LumivarRpcClient::syncRepoImmediately(const QString &repoId)
{
    // Sent without an error slot, and its result is ignored.
    DaemonRpc::lumivar_sync(main(), nullptr, Utf8(repoId), nullptr);
}

int LumivarRpcClient::callAccountFunction(bool unsync, const QUrl &serverUrl,
                                          const QString &username, QString *error)
{
    const auto &function = unsync ? DaemonRpc::lumivar_unsync_repos_by_account
                                  : DaemonRpc::lumivar_remove_repo_tokens_by_account;
    CallError failure;
    const int ret = function(main(), failure.slot(), Utf8(serverUrl.toString()), Utf8(username));
    // The message is set only on a negative result. An error that comes with a non-negative result
    // is passed on as that result.
    if (ret < 0)
        setErrorText(error, failure);
    return ret;
}

int LumivarRpcClient::unsyncReposByAccount(const QUrl &serverUrl, const QString &username,
                                           QString *error)
{
    return callAccountFunction(true, serverUrl, username, error);
}

int LumivarRpcClient::removeRepoTokensByAccount(const QUrl &serverUrl, const QString &username,
                                                QString *error)
{
    return callAccountFunction(false, serverUrl, username, error);
}

int LumivarRpcClient::updateReposServerHost(const QUrl &oldServerUrl, const QString &newServerUrl,
                                            QString *error)
{
    CallError failure;
    const int ret = DaemonRpc::lumivar_update_repos_server_host(
            main(), failure.slot(), Utf8(oldServerUrl.toString()), Utf8(newServerUrl));
    // Any error, even one with a non-negative result, counts as failure. Without a daemon message
    // the caller gets "Unknown error".
    if (!failure && ret >= 0)
        return ret;
    setErrorText(error, failure);
    return -1;
}

bool LumivarRpcClient::setServerProperty(const QString &serverUrl, const QString &key,
                                         const QString &value)
{
    CallError error;
    const int ret = DaemonRpc::lumivar_set_server_property(main(), error.slot(), Utf8(serverUrl),
                                                           Utf8(key), Utf8(value));
    if (error || ret < 0) {
        qWarning("Unable to set server property %s %s", qUtf8Printable(serverUrl),
                 qUtf8Printable(key));
        return false;
    }
    return true;
}

int LumivarRpcClient::getConfig(const QString &key, QString *value)
{
    CallError error;
    const DaemonRpc::String ret = DaemonRpc::lumivar_get_config(main(), error.slot(), Utf8(key));
    if (error)
        return -1;
    // Null when the key was never stored, which the settings read as "no
    // choice made yet".
    *value = utf8Text(ret.get());
    return 0;
}

int LumivarRpcClient::getConfigInt(const QString &key, int *value)
{
    CallError error;
    *value = DaemonRpc::lumivar_get_config_int(main(), error.slot(), Utf8(key));
    return error ? -1 : 0;
}

// The setters below count a negative result of the daemon as a failure
// too: the daemon reports a store it could not write without a message.

int LumivarRpcClient::setConfig(const QString &key, const QString &value)
{
    CallError error;
    const int ret = DaemonRpc::lumivar_set_config(main(), error.slot(), Utf8(key), Utf8(value));
    if (error || ret < 0) {
        qWarning("Unable to set config value %s", qUtf8Printable(key));
        return -1;
    }
    return 0;
}

int LumivarRpcClient::setConfigInt(const QString &key, int value)
{
    CallError error;
    const int ret = DaemonRpc::lumivar_set_config_int(main(), error.slot(), Utf8(key), value);
    return error || ret < 0 ? -1 : 0;
}

int LumivarRpcClient::setAutoSync(bool autoSync)
{
    CallError error;
    const int ret = autoSync ? DaemonRpc::lumivar_enable_auto_sync(main(), error.slot())
                             : DaemonRpc::lumivar_disable_auto_sync(main(), error.slot());
    // The failure is only logged; the caller gets the daemon's result unchanged.
    if (error)
        qWarning("failed to set auto_sync: %s", error.text());
    return ret;
}

int LumivarRpcClient::getUploadRate(int *rate)
{
    CallError error;
    const int ret = DaemonRpc::lumivar_get_upload_rate(main(), error.slot());
    if (error)
        return -1;
    *rate = ret;
    return 0;
}

int LumivarRpcClient::getDownloadRate(int *rate)
{
    CallError error;
    const int ret = DaemonRpc::lumivar_get_download_rate(main(), error.slot());
    if (error)
        return -1;
    *rate = ret;
    return 0;
}

int LumivarRpcClient::setUploadRateLimit(int limit)
{
    CallError error;
    const int ret = DaemonRpc::lumivar_set_upload_rate_limit(main(), error.slot(), limit);
    return error || ret < 0 ? -1 : 0;
}

int LumivarRpcClient::setDownloadRateLimit(int limit)
{
    CallError error;
    const int ret = DaemonRpc::lumivar_set_download_rate_limit(main(), error.slot(), limit);
    return error || ret < 0 ? -1 : 0;
}

int LumivarRpcClient::getRepoTransferInfo(const QString &repoId, int *rate, int *percentage,
                                          QString *rtState)
{
    CallError error;
    const DaemonRpc::Object<LumivarTask> task
            = DaemonRpc::lumivar_find_transfer_task(main(), error.slot(), Utf8(repoId));
    // No transfer task for the library also counts as failure, and then none of the outputs is
    // touched.
    if (error || !task)
        return -1;
    *rate = lumivar_task_get_rate(task.get());
    *percentage = transferPercentage(lumivar_task_get_block_done(task.get()),
                                     lumivar_task_get_block_total(task.get()));
    const char *kind = lumivar_task_get_rt_state(task.get());
    // rtState is optional, and it is set only when the task reports a phase.
    if (rtState && kind)
        *rtState = utf8Text(kind);
    return 0;
}

int LumivarRpcClient::addCloneTask(bool download, const RepoCloneOptions &options, QString *error)
{
    const auto &function = download ? DaemonRpc::lumivar_download : DaemonRpc::lumivar_clone;
    CallError failure;
    // The task id the daemon answers with is the library id again.
    function(main(), failure.slot(), Utf8(options.repoId), options.repoVersion,
             Utf8(options.repoName), Utf8(options.folder), Utf8(options.token),
             Utf8(options.password), Utf8(options.magic), Utf8(options.email),
             Utf8(options.randomKey), options.encVersion, Utf8(options.moreInfo));
    // Only a daemon message marks failure here, not the result value.
    if (failure) {
        if (error)
            *error = failure.message();
        return -1;
    }
    return 0;
}

int LumivarRpcClient::downloadRepo(const RepoCloneOptions &options, QString *error)
{
    return addCloneTask(true, options, error);
}

int LumivarRpcClient::cloneRepo(const RepoCloneOptions &options, QString *error)
{
    return addCloneTask(false, options, error);
}

int LumivarRpcClient::checkPathForClone(const QString &path, QString *error)
{
    CallError failure;
    // Only the result decides: a message that comes with 0 is ignored.
    if (DaemonRpc::lumivar_check_path_for_clone(main(), failure.slot(), Utf8(path)) == 0)
        return 0;
    if (failure && error)
        *error = failure.message();
    return -1;
}

int LumivarRpcClient::getCloneTasks(std::vector<CloneTask> *tasks)
{
    CallError error;
    const DaemonRpc::ObjectList<LumivarCloneTask> objects
            = DaemonRpc::lumivar_get_clone_tasks(main(), error.slot());
    if (error)
        return -1;
    // Entries are appended; the vector is not cleared first.
    for (LumivarCloneTask *object : objects) {
        CloneTask task(object);
        // Transfer figures are fetched only for tasks in the "fetch" state.
        if (task.state == QLatin1String("fetch"))
            getCloneTaskTransferInfo(&task);
        task.updateStateStr();
        tasks->push_back(task);
    }
    return 0;
}

int LumivarRpcClient::getCloneTasksCount(int *count)
{
    CallError error;
    const DaemonRpc::ObjectList<LumivarCloneTask> objects
            = DaemonRpc::lumivar_get_clone_tasks(main(), error.slot());
    if (error)
        return -1;
    *count = objects.size();
    return 0;
}

void LumivarRpcClient::getCloneTaskTransferInfo(CloneTask *task)
{
    CallError error;
    const DaemonRpc::Object<LumivarTask> transfer
            = DaemonRpc::lumivar_find_transfer_task(main(), error.slot(), Utf8(task->repoId));
    if (error || !transfer || task->state != QLatin1String("fetch"))
        return;
    task->rtState = utf8Text(lumivar_task_get_rt_state(transfer.get()));
    // Only the counters of the current phase are filled: blocks during "data", file-system objects
    // during "fs". Any other phase leaves both pairs as they were.
    if (task->rtState == QLatin1String("data")) {
        task->blockDone = lumivar_task_get_block_done(transfer.get());
        task->blockTotal = lumivar_task_get_block_total(transfer.get());
    } else if (task->rtState == QLatin1String("fs")) {
        task->fsObjectsDone = lumivar_task_get_fs_objects_done(transfer.get());
        task->fsObjectsTotal = lumivar_task_get_fs_objects_total(transfer.get());
    }
}

int LumivarRpcClient::cancelCloneTask(const QString &repoId, QString *error)
{
    CallError failure;
    const int ret = DaemonRpc::lumivar_cancel_clone_task(main(), failure.slot(), Utf8(repoId));
    // Like callAccountFunction, only a negative result fills the message.
    if (ret < 0)
        setErrorText(error, failure);
    return ret;
}

int LumivarRpcClient::removeCloneTask(const QString &repoId, QString *error)
{
    CallError failure;
    const int ret = DaemonRpc::lumivar_remove_clone_task(main(), failure.slot(), Utf8(repoId));
    if (ret < 0)
        setErrorText(error, failure);
    return ret;
}

int LumivarRpcClient::getRepoFileStatus(const QString &repoId, const QString &path, bool isDir,
                                        QString *status)
{
    CallError error;
    const DaemonRpc::String ret = DaemonRpc::lumivar_get_path_sync_status(
            main(), error.slot(), Utf8(repoId), Utf8(path), isDir ? 1 : 0);
    if (error) {
        qWarning("failed to get path status: %s", error.text());
        return -1;
    }
    *status = utf8Text(ret.get());
    return 0;
}

int LumivarRpcClient::markFileLockState(const QString &repoId, const QString &path, bool lock)
{
    const auto &function
            = lock ? DaemonRpc::lumivar_mark_file_locked : DaemonRpc::lumivar_mark_file_unlocked;
    CallError error;
    const int ret = function(main(), error.slot(), Utf8(repoId), Utf8(path));
    if (error) {
        qWarning("failed to mark file lock state: %s", error.text());
        return -1;
    }
    // The daemon's result is reduced to 0 or -1.
    return ret < 0 ? -1 : 0;
}

int LumivarRpcClient::generateMagicAndRandomKey(int encVersion, const QString &repoId,
                                                const QString &password, const QString &pwdHashAlgo,
                                                const QString &pwdHashParams, QString *magic,
                                                QString *pwdHash, QString *randomKey, QString *salt)
{
    CallError error;
    const DaemonRpc::Object<LumivarEncryptionInfo> info
            = DaemonRpc::lumivar_generate_magic_and_random_key(
                    main(), error.slot(), encVersion, Utf8(repoId), Utf8(password),
                    Utf8(pwdHashAlgo), Utf8(pwdHashParams));
    if (error) {
        qWarning("failed to generate magic and random_key : %s", error.text());
        return -1;
    }
    // The daemon answers with nothing, and no message, when it could not
    // draw the key or the salt. A library made with empty key material
    // could never be opened again, so that is a failure here.
    LumivarEncryptionInfo *object = info.get();
    // Only these two versions carry a salt. For any other version the salt is neither checked nor
    // written.
    const bool wantsSalt = encVersion == 3 || encVersion == 4;
    // Usable means a non-empty random key, at least one of magic and password hash, and a salt
    // where one is wanted. For example, version 2 with a magic, no hash and a key passes. Version
    // 4 with an empty salt fails.
    const bool usable
            = object && !utf8Text(lumivar_encryption_info_get_random_key(object)).isEmpty()
              && !(utf8Text(lumivar_encryption_info_get_magic(object)).isEmpty()
                   && utf8Text(lumivar_encryption_info_get_pwd_hash(object)).isEmpty())
              && !(wantsSalt && utf8Text(lumivar_encryption_info_get_salt(object)).isEmpty());
    if (!usable) {
        qWarning("failed to generate magic and random_key : %s",
                 object ? "incomplete key material" : "no reply");
        return -1;
    }
    *magic = utf8Text(lumivar_encryption_info_get_magic(object));
    *pwdHash = utf8Text(lumivar_encryption_info_get_pwd_hash(object));
    *randomKey = utf8Text(lumivar_encryption_info_get_random_key(object));
    if (wantsSalt)
        *salt = utf8Text(lumivar_encryption_info_get_salt(object));
    return 0;
}

bool LumivarRpcClient::getSyncErrors(std::vector<FileSyncError> *errors, int offset, int limit)
{
    CallError error;
    const DaemonRpc::ObjectList<LumivarFileSyncError> objects
            = DaemonRpc::lumivar_get_file_sync_errors(main(), error.slot(), offset, limit);
    if (error) {
        // Logged only at debug level, unlike the other failures.
        qDebug("failed to get sync errors: %s", error.text());
        return false;
    }
    // Appended after whatever `errors` already holds, so the caller can gather pages with offset
    // and limit.
    for (LumivarFileSyncError *object : objects)
        errors->emplace_back(object);
    return true;
}

bool LumivarRpcClient::deleteFileSyncError(int id)
{
    CallError error;
    const int ret = DaemonRpc::lumivar_del_file_sync_error_by_id(main(), error.slot(), id);
    // Both a daemon message and a negative result count as failure.
    return !error && ret >= 0;
}

bool LumivarRpcClient::getSyncNotification(DaemonRpc::Json *notification)
{
    CallError error;
    DaemonRpc::Json ret = DaemonRpc::lumivar_get_sync_notification(main(), error.slot());
    if (error) {
        qWarning("failed to get sync notification: %s", error.text());
        return false;
    }
    // No pending notification also gives false, and then `notification` is left untouched.
    if (!ret)
        return false;
    *notification = std::move(ret);
    return true;
}

bool LumivarRpcClient::addDelConfirmation(const QString &confirmationId, bool resync)
{
    CallError error;
    const int ret = DaemonRpc::lumivar_add_del_confirmation(main(), error.slot(),
                                                            Utf8(confirmationId), resync ? 1 : 0);
    if (error) {
        qWarning("failed to add del confirmation: %s", error.text());
        return false;
    }
    // Only an exact 0 from the daemon counts as accepted.
    return ret == 0;
}

bool LumivarRpcClient::getCommitDiff(const QString &repoId, const QString &previousCommitId,
                                     const QString &commitId, CommitDetails *details)
{
    // Held for the whole call, so the destructor cannot free the threaded client while a diff
    // runs. interrupt does not take this lock and can break the wait.
    std::lock_guard<std::mutex> lock(m_mutex);
    const DaemonRpc::Connection<DaemonRpc::Threaded> threaded{m_threadedClient};
    CallError error;
    const DaemonRpc::ObjectList<LumivarDiffEntry> entries = DaemonRpc::lumivar_diff(
            threaded, error.slot(), Utf8(repoId), Utf8(previousCommitId), Utf8(commitId), 1);
    if (error) {
        // "%.7s" logs only the first seven characters of the commit and library ids.
        qWarning("failed to get changes in commit %.7s of repo %.7s",
                 qUtf8Printable(previousCommitId), qUtf8Printable(repoId));
        return false;
    }
    *details = CommitDetails::fromDiffEntries(entries.list());
    return true;
}
