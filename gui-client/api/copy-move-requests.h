/*
 * Copying and moving entries on the server, between folders of one library
 * or of two.
 *
 * Two ways. Synchronous batches answer when the work is done:
 *
 *     CopyMultipleFilesRequest   POST api/v2.1/repos/sync-batch-copy-item/  -> success(dst_repo_id)
 *     MoveMultipleFilesRequest   POST api/v2.1/repos/sync-batch-move-item/  -> success(dst_repo_id)
 *
 * Server tasks answer with a task id at once; the caller then asks for the
 * task's progress with a new QueryAsyncOperationProgress each time, until
 * one emits `success` or `failed`:
 *
 *     AsyncCopyMultipleItemsRequest   POST api/v2.1/repos/async-batch-copy-item/  ->
 * success(task_id) AsyncMoveMultipleItemsRequest   POST api/v2.1/repos/async-batch-move-item/  ->
 * success(task_id) AsyncCopyAndMoveOneItemRequest  POST api/v2.1/copy-move-task/ (form)        ->
 * success(task_id) QueryAsyncOperationProgress     GET  api/v2.1/query-copy-move-progress/?task_id=
 *
 * The batches send one JSON body (batch-bodies.h): the synchronous ones
 * with the names in list order, the task batches with the names of their
 * map (name -> 1 for a folder, 0 for a file) in ascending key order.
 *
 * A progress question ends in one of three signals: `success()` when the
 * task succeeded (also when the server flags it failed as well), `failed`
 * with HTTP 500 when it failed (or with the transport or HTTP error of the
 * question), and `running()` when the task is still running or the reply
 * was no JSON: the caller deletes the question and asks again later.
 */
#ifndef TV_CLIENT_COPY_MOVE_REQUESTS_H
#define TV_CLIENT_COPY_MOVE_REQUESTS_H

#include "account.h"
#include "lumivar-api-request.h"

#include <QMap>
#include <QString>
#include <QStringList>

// The common part of the two batches at once.
class SyncBatchRequest : public LumivarApiRequest
{
    Q_OBJECT

public:
    // Where the entries came from (the file browser drops that listing after
    // a move).
    const QString &srcRepoId() const { return m_srcRepoId; }
    const QString &srcPath() const { return m_srcPath; }

signals:
    // Emitted with the target library id when the work is done.
    void success(const QString &dst_repo_id);

protected:
    SyncBatchRequest(const Account &account, const char *path, const QString &srcRepoId,
                     const QString &srcPath, const QStringList &srcNames, const QString &dstRepoId,
                     const QString &dstPath);

protected slots:
    void requestSuccess(QNetworkReply &reply) override;

private:
    QString m_srcRepoId;
    QString m_srcPath;
    QString m_dstRepoId;
};

class CopyMultipleFilesRequest : public SyncBatchRequest
{
    Q_OBJECT

public:
    CopyMultipleFilesRequest(const Account &account, const QString &srcRepoId,
                             const QString &srcPath, const QStringList &srcNames,
                             const QString &dstRepoId, const QString &dstPath);
};

class MoveMultipleFilesRequest : public SyncBatchRequest
{
    Q_OBJECT

public:
    MoveMultipleFilesRequest(const Account &account, const QString &srcRepoId,
                             const QString &srcPath, const QStringList &srcNames,
                             const QString &dstRepoId, const QString &dstPath);
};

// The common part of the task starters: reads {"task_id": ...}.
class AsyncTaskStartRequest : public LumivarApiRequest
{
    Q_OBJECT

signals:
    // Emitted with the server's task id (empty when the reply names none).
    void success(const QString &task_id);

protected:
    AsyncTaskStartRequest(const Account &account, const char *path);

protected slots:
    void requestSuccess(QNetworkReply &reply) override;
};

// `srcNames` maps each entry name to 1 for a folder, 0 for a file.
class AsyncCopyMultipleItemsRequest : public AsyncTaskStartRequest
{
    Q_OBJECT

public:
    AsyncCopyMultipleItemsRequest(const Account &account, const QString &srcRepoId,
                                  const QString &srcPath, const QMap<QString, int> &srcNames,
                                  const QString &dstRepoId, const QString &dstPath);
};

class AsyncMoveMultipleItemsRequest : public AsyncTaskStartRequest
{
    Q_OBJECT

public:
    AsyncMoveMultipleItemsRequest(const Account &account, const QString &srcRepoId,
                                  const QString &srcPath, const QMap<QString, int> &srcNames,
                                  const QString &dstRepoId, const QString &dstPath);
};

// One entry: `operation` "copy" or "move", `direntType` "DIR" or "FILE".
class AsyncCopyAndMoveOneItemRequest : public AsyncTaskStartRequest
{
    Q_OBJECT

public:
    AsyncCopyAndMoveOneItemRequest(const Account &account, const QString &srcRepoId,
                                   const QString &srcParentDir, const QString &srcDirentName,
                                   const QString &dstRepoId, const QString &dstParentDir,
                                   const QString &operation, const QString &direntType);
};

class QueryAsyncOperationProgress : public LumivarApiRequest
{
    Q_OBJECT

public:
    QueryAsyncOperationProgress(const Account &account, const QString &taskId);

signals:
    // Emitted when the task has succeeded.
    void success();
    // Emitted when the task is still running, or the reply could not be
    // read: ask again with a new question.
    void running();

protected slots:
    void requestSuccess(QNetworkReply &reply) override;
};

#endif
