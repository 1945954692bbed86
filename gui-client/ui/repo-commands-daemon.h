/*
 * RepoCommandsDaemon: what the user's commands on libraries ask of the sync
 * daemon: the library tree's menu (unsync, sync now, automatic sync, the
 * sync interval, cancelling a download) and the create-library dialog
 * (checking a folder, making the key material of an encrypted library,
 * handing the new library to the daemon).
 *
 * Every call answers once, on the GUI thread, through `done`: the daemon's
 * result, or `answered` false when it could not be asked or did not answer
 * within the time limit (a hung daemon never holds a window). Callers guard
 * their own lifetime in `done` (a QPointer); nothing is answered after this
 * object is gone.
 *
 *     RepoCommandsDaemon *daemon = ...;            // handed in by the builder
 *     daemon->removeRepo(id, [self](const DaemonCommandResult &r) {
 *         if (self && !r.succeeded()) ...;         // r.error says why
 *     });
 *
 * The base class answers at once "the sync daemon is not running".
 * RpcRepoCommandsDaemon asks on a DaemonCallThread of its own, one call
 * after another in the order asked. GUI thread.
 */
#ifndef TV_CLIENT_REPO_COMMANDS_DAEMON_H
#define TV_CLIENT_REPO_COMMANDS_DAEMON_H

#include "repo-clone-options.h"

#include <QObject>
#include <QString>

#include <functional>

class DaemonCallThread;
class LumivarRpcClient;

struct DaemonCommandResult
{
    // False: no answer (daemon not running, connection lost, time limit).
    bool answered = false;
    // The daemon's result; negative on failure.
    int result = -1;
    // The daemon's reason for a failure, or why it could not be asked.
    QString error;
    // A property's value, when one was read.
    QString value;

    bool succeeded() const { return answered && result >= 0; }
};

// The key material of a library encrypted here.
struct RepoKeyMaterial
{
    bool ok = false;
    QString magic;
    QString pwdHash;
    QString randomKey;
    // Encryption versions 3 and 4 only.
    QString salt;
};

class RepoCommandsDaemon : public QObject
{
    Q_OBJECT

public:
    using Done = std::function<void(const DaemonCommandResult &)>;

    explicit RepoCommandsDaemon(QObject *parent = nullptr);

    // Stops syncing the library (its folder stays).
    virtual void removeRepo(const QString &repoId, Done done);
    // Reads or writes a library property ("sync-interval", "auto-sync").
    virtual void getRepoProperty(const QString &repoId, const QString &key, Done done);
    virtual void setRepoProperty(const QString &repoId, const QString &key, const QString &value,
                                 Done done);
    // Asks for a sync of the library now; the daemon gives no result.
    virtual void syncRepoNow(const QString &repoId, Done done);
    virtual void cancelCloneTask(const QString &repoId, Done done);
    // Whether a library may be synced into `path` (result 0).
    virtual void checkPathForClone(const QString &path, Done done);
    virtual void generateKeyMaterial(int encVersion, const QString &repoId, const QString &password,
                                     const QString &pwdHashAlgo, const QString &pwdHashParams,
                                     std::function<void(const RepoKeyMaterial &)> done);
    // Syncs the library into `options.folder` itself.
    virtual void cloneRepo(const RepoCloneOptions &options, Done done);
};

class RpcRepoCommandsDaemon : public RepoCommandsDaemon
{
    Q_OBJECT

public:
    explicit RpcRepoCommandsDaemon(int timeLimitMs = 10000, QObject *parent = nullptr);

    void removeRepo(const QString &repoId, Done done) override;
    void getRepoProperty(const QString &repoId, const QString &key, Done done) override;
    void setRepoProperty(const QString &repoId, const QString &key, const QString &value,
                         Done done) override;
    void syncRepoNow(const QString &repoId, Done done) override;
    void cancelCloneTask(const QString &repoId, Done done) override;
    void checkPathForClone(const QString &path, Done done) override;
    void generateKeyMaterial(int encVersion, const QString &repoId, const QString &password,
                             const QString &pwdHashAlgo, const QString &pwdHashParams,
                             std::function<void(const RepoKeyMaterial &)> done) override;
    void cloneRepo(const RepoCloneOptions &options, Done done) override;

private:
    void call(std::function<DaemonCommandResult(LumivarRpcClient *)> job, Done done);

    int m_timeLimitMs;
    DaemonCallThread *m_calls;
};

#endif
