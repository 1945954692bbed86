/*
 * Builds the server requests that copy or move entries and reads their answers. Synchronous
 * batches post one JSON body and, on success, emit the target library id they were given. Task
 * starters post JSON or form fields and emit the task id read from the reply.
 * QueryAsyncOperationProgress reads a task's flags and ends in one of success, failed or running.
 * The caller chains them: a starter's task id feeds a new progress query each time one ends in
 * running.
 */
#include "copy-move-requests.h"

#include "batch-bodies.h"
#include "json-helpers.h"

// The JSON body is built at once. Only the source library, the source folder and the target id are
// kept, the last one for the success signal.
SyncBatchRequest::SyncBatchRequest(const Account &account, const char *path,
                                   const QString &srcRepoId, const QString &srcPath,
                                   const QStringList &srcNames, const QString &dstRepoId,
                                   const QString &dstPath)
    : LumivarApiRequest(account.getAbsoluteUrl(path), Post, account.token),
      m_srcRepoId(srcRepoId),
      m_srcPath(srcPath),
      m_dstRepoId(dstRepoId)
{
    setJsonBody(this, batchCopyMoveBody(srcRepoId, srcPath, srcNames, dstRepoId, dstPath));
}

void SyncBatchRequest::requestSuccess(QNetworkReply &)
{
    // The target library id comes from the constructor, not from the reply, whose body is not
    // read.
    emit success(m_dstRepoId);
}

CopyMultipleFilesRequest::CopyMultipleFilesRequest(const Account &account, const QString &srcRepoId,
                                                   const QString &srcPath,
                                                   const QStringList &srcNames,
                                                   const QString &dstRepoId, const QString &dstPath)
    : SyncBatchRequest(account, "api/v2.1/repos/sync-batch-copy-item/", srcRepoId, srcPath,
                       srcNames, dstRepoId, dstPath)
{ }

MoveMultipleFilesRequest::MoveMultipleFilesRequest(const Account &account, const QString &srcRepoId,
                                                   const QString &srcPath,
                                                   const QStringList &srcNames,
                                                   const QString &dstRepoId, const QString &dstPath)
    : SyncBatchRequest(account, "api/v2.1/repos/sync-batch-move-item/", srcRepoId, srcPath,
                       srcNames, dstRepoId, dstPath)
{ }

AsyncTaskStartRequest::AsyncTaskStartRequest(const Account &account, const char *path)
    : LumivarApiRequest(account.getAbsoluteUrl(path), Post, account.token)
{ }

void AsyncTaskStartRequest::requestSuccess(QNetworkReply &reply)
{
    // The reply's task_id is emitted as it is; this code does not check whether the reply holds
    // one.
    JsonRef json = parseJsonReply(reply, "");
    if (!json)
        return;
    emit success(JsonReader(json.get()).getString("task_id"));
}

// QMap keys come in ascending order of UTF-16 code units, case-sensitive:
// "B" before "a" before "b".
AsyncCopyMultipleItemsRequest::AsyncCopyMultipleItemsRequest(
        const Account &account, const QString &srcRepoId, const QString &srcPath,
        const QMap<QString, int> &srcNames, const QString &dstRepoId, const QString &dstPath)
    : AsyncTaskStartRequest(account, "api/v2.1/repos/async-batch-copy-item/")
{
    // keys() hands over the names in the map's key order. The folder or file values are not passed
    // to the body builder.
    setJsonBody(this, batchCopyMoveBody(srcRepoId, srcPath, srcNames.keys(), dstRepoId, dstPath));
}

AsyncMoveMultipleItemsRequest::AsyncMoveMultipleItemsRequest(
        const Account &account, const QString &srcRepoId, const QString &srcPath,
        const QMap<QString, int> &srcNames, const QString &dstRepoId, const QString &dstPath)
    : AsyncTaskStartRequest(account, "api/v2.1/repos/async-batch-move-item/")
{
    setJsonBody(this, batchCopyMoveBody(srcRepoId, srcPath, srcNames.keys(), dstRepoId, dstPath));
}

AsyncCopyAndMoveOneItemRequest::AsyncCopyAndMoveOneItemRequest(
        const Account &account, const QString &srcRepoId, const QString &srcParentDir,
        const QString &srcDirentName, const QString &dstRepoId, const QString &dstParentDir,
        const QString &operation, const QString &direntType)
    : AsyncTaskStartRequest(account, "api/v2.1/copy-move-task/")
{
    // This request sends form fields, not JSON, one per parameter.
    setFormParam("src_repo_id", srcRepoId);
    setFormParam("src_parent_dir", srcParentDir);
    setFormParam("src_dirent_name", srcDirentName);
    setFormParam("dst_repo_id", dstRepoId);
    setFormParam("dst_parent_dir", dstParentDir);
    setFormParam("operation", operation);
    setFormParam("dirent_type", direntType);
}

QueryAsyncOperationProgress::QueryAsyncOperationProgress(const Account &account,
                                                         const QString &taskId)
    : LumivarApiRequest(account.getAbsoluteUrl("api/v2.1/query-copy-move-progress/"), Get,
                        account.token)
{
    // The task id travels as a query parameter of the GET.
    setUrlParam("task_id", taskId);
}

void QueryAsyncOperationProgress::requestSuccess(QNetworkReply &reply)
{
    json_error_t error;
    // Unlike the task starters, this parses the reply itself, so that unreadable JSON counts as
    // still running.
    JsonRef json(parseJSON(reply, &error));
    if (!json) {
        // Not a failure of the task: the caller asks again.
        qWarning("failed to parse json at line %d, column %d", error.line, error.column);
        emit running();
        return;
    }
    const JsonReader progress(json.get());
    // successful is tested first, so a reply that flags both successful and failed emits success.
    // With neither flag set, the task counts as running.
    if (progress.getBool("successful")) {
        emit success();
    } else if (progress.getBool("failed")) {
        qWarning("operation failed");
        // A failed task reaches the caller as an HTTP 500 error.
        emit failed(ApiError::fromHttpError(500));
    } else {
        emit running();
    }
}

#include "moc_copy-move-requests.cpp"
