/*
 * CopyMoveRunner: one copy or move of entries between server folders at a
 * time, within a library or across two, as the file browser pastes them.
 *
 * Within a library one request does the whole batch. Across libraries the
 * server runs a task, started by one batch request and asked about once per
 * second; a server without that batch request (HTTP 404) gets one task per
 * entry instead, in ascending order of name, each asked about until it ends
 * before the next starts.
 *
 *     CopyMoveRunner runner;
 *     connect(&runner, &CopyMoveRunner::succeeded, ...);   // once per batch
 *     connect(&runner, &CopyMoveRunner::failed, ...);      // once, the rest abandoned
 *     connect(&runner, &CopyMoveRunner::sourceChanged, ...); // a move emptied entries out
 *     if (!runner.start(batch))
 *         ...   // another one runs
 *
 * Every batch ends: in `succeeded` (when at least one entry was handled),
 * in `failed`, or silently when the server had no batch task and there was
 * no entry. A request or server task that has not ended within the time
 * limit (default 30 minutes each; a server answering "still running"
 * forever, or with answers that cannot be read) fails the batch with a
 * network time-out. At most one progress
 * question is out at a time; answers that come after the end are dropped
 * with their requests. A move reports `sourceChanged` after each part the
 * server finished, so that the source folder's listing is fetched afresh.
 *
 * GUI thread only, no thread of its own.
 */
#ifndef TV_CLIENT_COPY_MOVE_RUNNER_H
#define TV_CLIENT_COPY_MOVE_RUNNER_H

#include "account.h"
#include "api-error.h"

#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

class LumivarApiRequest;
class QueryAsyncOperationProgress;

class CopyMoveRunner : public QObject
{
    Q_OBJECT

public:
    enum class Operation { Copy, Move };
    Q_ENUM(Operation)

    struct Batch
    {
        // Sent with this account (the browser window's).
        Account account;
        Operation operation = Operation::Copy;
        QString srcRepoId;
        QString srcPath;
        // Entry name -> 1 for a folder, 0 for a file.
        QMap<QString, int> entries;
        QString dstRepoId;
        QString dstPath;
    };

    explicit CopyMoveRunner(QObject *parent = nullptr);
    ~CopyMoveRunner() override;

    // Starts `batch`; false, with nothing changed, while another one runs.
    bool start(const Batch &batch);
    bool isRunning() const { return m_running; }
    // The batch running now, or the last one (also while its end is
    // reported).
    const Batch &batch() const { return m_batch; }

    // For tests: the gap between progress questions (1000 ms) and the time
    // limit of a batch (30 minutes).
    void setPollInterval(int milliseconds);
    void setTimeLimit(int milliseconds);

signals:
    // Emitted once when the batch was done, with the destination library.
    void succeeded(CopyMoveRunner::Operation operation, const QString &dst_repo_id);
    // Emitted once when the batch failed or timed out.
    void failed(CopyMoveRunner::Operation operation, const ApiError &error);
    // Emitted when a move took entries out of `path` of library `repo_id`.
    void sourceChanged(const QString &repo_id, const QString &path);

private:
    void startSameLibrary();
    void startServerTask();
    void startNextItem();
    void onTaskStarted(LumivarApiRequest *request, const QString &taskId);
    void onTaskStartFailed(LumivarApiRequest *request, const ApiError &error);
    void askProgress();
    void onTaskDone();
    // Sends `request` as the current one, after dropping the previous one.
    void sendCurrent(LumivarApiRequest *request);
    void dropRequests();
    void finishWithSuccess();
    void finishWithFailure(const ApiError &error);
    void onTimeLimit();
    const char *what() const;

    Batch m_batch;
    bool m_running = false;
    // The server's batch task runs (not one task per entry).
    bool m_batchTask = false;
    // Entries the per-entry tasks finished.
    int m_itemsDone = 0;
    QString m_taskId;
    QPointer<LumivarApiRequest> m_request;
    QPointer<QueryAsyncOperationProgress> m_query;
    QTimer m_pollTimer;
    QTimer m_limitTimer;
};

#endif
