/*
 * SyncErrorsDaemon: what the sync errors list asks of the sync daemon,
 * never holding the GUI thread.
 *
 * The list reads the newest file sync errors every few seconds, deletes the
 * ones the user picked and finds the local folder of an error's library. A
 * stopped or hung daemon answers nothing, so every question is
 * asynchronous: the answer comes to `done` on the GUI thread, or, once the
 * time limit passed without one, a failed answer. A late answer is
 * dropped.
 *
 *     SyncErrorsDaemon *daemon = ...;            // handed in by the builder
 *     daemon->readErrors(50, [self](const SyncErrorsReply &reply) {
 *         if (self && reply.ok) ...;
 *     });
 *
 * Callers guard their own lifetime in `done` (a QPointer). The base class
 * answers every question at once as a daemon that is not running;
 * RpcSyncErrorsDaemon asks on a DaemonCallThread of its own, one question
 * after another. GUI thread.
 */
#ifndef TV_CLIENT_SYNC_ERRORS_DAEMON_H
#define TV_CLIENT_SYNC_ERRORS_DAEMON_H

#include "file-sync-error.h"
#include "local-repo.h"

#include <QList>
#include <QObject>

#include <functional>
#include <vector>

class DaemonCallThread;

struct SyncErrorsReply
{
    // False: the list could not be read.
    bool ok = false;
    // Newest first, with their texts.
    std::vector<FileSyncError> errors;
};

struct SyncErrorsDeleted
{
    // How many of the ids were deleted, from the first on.
    int deleted = 0;
    // True when a deletion failed (the ones after it were not tried).
    bool failed = false;
};

class SyncErrorsDaemon : public QObject
{
    Q_OBJECT

public:
    explicit SyncErrorsDaemon(QObject *parent = nullptr);

    // The newest `limit` errors.
    virtual void readErrors(int limit, std::function<void(const SyncErrorsReply &)> done);
    // Deletes the errors in order and stops at the first failure.
    virtual void deleteErrors(const QList<int> &ids,
                              std::function<void(const SyncErrorsDeleted &)> done);
    // The library as the daemon syncs it; invalid when it does not, or
    // could not be asked.
    virtual void findLocalRepo(const QString &repoId, std::function<void(const LocalRepo &)> done);
};

class RpcSyncErrorsDaemon : public SyncErrorsDaemon
{
    Q_OBJECT

public:
    // `timeLimitMs`: how long a question may stay unanswered.
    explicit RpcSyncErrorsDaemon(int timeLimitMs = 3000, QObject *parent = nullptr);

    void readErrors(int limit, std::function<void(const SyncErrorsReply &)> done) override;
    void deleteErrors(const QList<int> &ids,
                      std::function<void(const SyncErrorsDeleted &)> done) override;
    void findLocalRepo(const QString &repoId, std::function<void(const LocalRepo &)> done) override;

private:
    int m_timeLimitMs;
    DaemonCallThread *m_calls;
};

#endif
