/*
 * Runs one copy or move batch at a time through server requests and two timers. start picks the
 * route: the same library gets one synchronous batch request, and two libraries get an
 * asynchronous batch task; on HTTP 404 the runner falls back to one task per entry, taken from the
 * front of the entry map. Once a task id arrives, the poll timer calls askProgress until the
 * server reports success, then onTaskDone either ends the batch or starts the next entry.
 * m_request and m_query hold the only live requests, and each reply handler compares its sender
 * with them, so replies from dropped requests do nothing. Every end passes through
 * finishWithSuccess or finishWithFailure, which stop both timers and drop all requests before
 * emitting.
 */
#include "copy-move-runner.h"

#include "copy-move-requests.h"

namespace {

constexpr int kPollIntervalMs = 1000;
// This is 30 × 60 × 1000 = 1,800,000 ms. It is restarted for each request sent and each task
// started, so it limits each step, not the batch as a whole.
constexpr int kTimeLimitMs = 30 * 60 * 1000;

// Disconnecting first means a signal the request still emits before its deferred deletion reaches
// none of the runner's lambdas. A null pointer, such as a QPointer whose request is already gone,
// is ignored. deleteLater lets this be called from inside one of the request's own signal
// handlers, as askProgress's handlers do.
void dropRequest(LumivarApiRequest *request, QObject *receiver)
{
    if (!request)
        return;
    QObject::disconnect(request, nullptr, receiver, nullptr);
    // Deleting a request in flight drops its reply: nothing comes after.
    request->deleteLater();
}

} // namespace

// The poll timer repeats, while the limit timer is single-shot and fires once per start.
CopyMoveRunner::CopyMoveRunner(QObject *parent) : QObject(parent)
{
    m_pollTimer.setInterval(kPollIntervalMs);
    connect(&m_pollTimer, &QTimer::timeout, this, &CopyMoveRunner::askProgress);
    m_limitTimer.setSingleShot(true);
    m_limitTimer.setInterval(kTimeLimitMs);
    connect(&m_limitTimer, &QTimer::timeout, this, &CopyMoveRunner::onTimeLimit);
}

// Dropping the live request and query here keeps a late reply from reaching a runner that is being
// destroyed.
CopyMoveRunner::~CopyMoveRunner()
{
    dropRequests();
}

void CopyMoveRunner::setPollInterval(int milliseconds)
{
    m_pollTimer.setInterval(milliseconds);
}

void CopyMoveRunner::setTimeLimit(int milliseconds)
{
    m_limitTimer.setInterval(milliseconds);
}

// The returned literal goes into log lines and, in startNextItem, is sent to the server as the
// operation name of a per-entry task.
const char *CopyMoveRunner::what() const
{
    return m_batch.operation == Operation::Copy ? "copy" : "move";
}

// The per-batch state is reset here because a runner is reused. For example, srcRepoId "A" and
// dstRepoId "A" take the single request, while "A" to "B" takes the server task. The return value
// says only that the batch was taken; its outcome always comes later through the signals.
bool CopyMoveRunner::start(const Batch &batch)
{
    if (m_running)
        return false;
    m_batch = batch;
    m_running = true;
    m_batchTask = false;
    m_itemsDone = 0;
    m_taskId.clear();
    if (m_batch.srcRepoId == m_batch.dstRepoId)
        startSameLibrary();
    else
        startServerTask();
    return true;
}

// Dropping the previous current request first means at most one start request is live. Restarting
// the limit timer gives the new request the full limit, whatever the previous step used.
void CopyMoveRunner::sendCurrent(LumivarApiRequest *request)
{
    dropRequest(m_request, this);
    m_request = request;
    m_limitTimer.start();
    request->send();
}

// Only the entry names are sent (keys() yields them in ascending order); the folder-or-file flags
// are left out. On success, a move reports the request's own source folder as changed before the
// batch ends.
void CopyMoveRunner::startSameLibrary()
{
    const Batch &b = m_batch;
    SyncBatchRequest *request;
    if (b.operation == Operation::Copy)
        request = new CopyMultipleFilesRequest(b.account, b.srcRepoId, b.srcPath, b.entries.keys(),
                                               b.dstRepoId, b.dstPath);
    else
        request = new MoveMultipleFilesRequest(b.account, b.srcRepoId, b.srcPath, b.entries.keys(),
                                               b.dstRepoId, b.dstPath);
    connect(request, &SyncBatchRequest::success, this, [this, request](const QString &) {
        // This is a reply from a request that is no longer current, because it was replaced or
        // dropped, so it is ignored.
        if (request != m_request)
            return;
        if (m_batch.operation == Operation::Move)
            emit sourceChanged(request->srcRepoId(), request->srcPath());
        finishWithSuccess();
    });
    connect(request, &LumivarApiRequest::failed, this, [this, request](const ApiError &error) {
        if (request == m_request)
            finishWithFailure(error);
    });
    sendCurrent(request);
}

void CopyMoveRunner::startServerTask()
{
    const Batch &b = m_batch;
    AsyncTaskStartRequest *request;
    if (b.operation == Operation::Copy)
        request = new AsyncCopyMultipleItemsRequest(b.account, b.srcRepoId, b.srcPath, b.entries,
                                                    b.dstRepoId, b.dstPath);
    else
        request = new AsyncMoveMultipleItemsRequest(b.account, b.srcRepoId, b.srcPath, b.entries,
                                                    b.dstRepoId, b.dstPath);
    connect(request, &AsyncTaskStartRequest::success, this, [this, request](const QString &taskId) {
        if (request != m_request)
            return;
        // Setting this makes onTaskDone end the batch after this single task, instead of counting
        // entries.
        m_batchTask = true;
        onTaskStarted(request, taskId);
    });
    connect(request, &LumivarApiRequest::failed, this, [this, request](const ApiError &error) {
        if (request != m_request)
            return;
        // Only a 404 counts as a missing batch API. Any other error, such as 403 or 500, ends the
        // batch at once.
        if (error.httpErrorCode() != 404) {
            finishWithFailure(error);
            return;
        }
        qWarning("new async %s API is not available on server, use old async %s single item API",
                 what(), what());
        m_batchTask = false;
        // The failed request is still m_request here. sendCurrent in startNextItem drops it, and
        // the deferred deletion is what makes that possible inside its own failed handler.
        startNextItem();
    });
    sendCurrent(request);
}

// Each call removes the smallest remaining name from m_batch.entries, so batch() then shows only
// the entries still waiting. For example, {"a": 1, "b.txt": 0} runs "a" as DIR, then "b.txt" as
// FILE, and then finds the map empty with m_itemsDone 2 and succeeds.
void CopyMoveRunner::startNextItem()
{
    qWarning(m_batch.operation == Operation::Copy ? "use old sync copy task api"
                                                  : "use async move one item API");
    if (m_batch.entries.isEmpty()) {
        // Zero finished entries with an empty map means the fallback started on an empty batch.
        // That batch ends with no signal at all.
        if (m_itemsDone > 0) {
            finishWithSuccess();
        } else {
            // Nothing was asked for: nothing to report.
            m_running = false;
            m_limitTimer.stop();
            dropRequests();
        }
        return;
    }
    const auto first = m_batch.entries.constBegin();
    const QString name = first.key();
    // Only the value 1 means a folder; any other value, 2 for example, is sent as FILE.
    const QString type = first.value() == 1 ? QStringLiteral("DIR") : QStringLiteral("FILE");
    m_batch.entries.erase(first);
    const Batch &b = m_batch;
    auto *request = new AsyncCopyAndMoveOneItemRequest(b.account, b.srcRepoId, b.srcPath, name,
                                                       b.dstRepoId, b.dstPath,
                                                       QString::fromLatin1(what()), type);
    connect(request, &AsyncTaskStartRequest::success, this, [this, request](const QString &taskId) {
        if (request == m_request)
            onTaskStarted(request, taskId);
    });
    connect(request, &LumivarApiRequest::failed, this, [this, request](const ApiError &error) {
        if (request == m_request)
            finishWithFailure(error);
    });
    sendCurrent(request);
}

// From here on the task is followed by its id, so the start request is dropped and m_request
// cleared. The first progress question comes one poll interval later, not at once.
void CopyMoveRunner::onTaskStarted(LumivarApiRequest *request, const QString &taskId)
{
    dropRequest(request, this);
    m_request = nullptr;
    m_taskId = taskId;
    // The task gets a time limit of its own.
    m_limitTimer.start();
    m_pollTimer.start();
}

// A timer tick that arrives after the batch ended finds m_running false and sends nothing.
void CopyMoveRunner::askProgress()
{
    // One question at a time: a slow server is not asked again before it
    // answered.
    if (m_query || !m_running)
        return;
    auto *query = new QueryAsyncOperationProgress(m_batch.account, m_taskId);
    m_query = query;
    connect(query, &QueryAsyncOperationProgress::success, this, [this, query] {
        if (query != m_query)
            return;
        // m_query is cleared before onTaskDone, so the next entry's task can be polled. It also
        // means finishWithSuccess has no query left to drop.
        dropRequest(query, this);
        m_query = nullptr;
        onTaskDone();
    });
    connect(query, &QueryAsyncOperationProgress::running, this, [this, query] {
        if (query != m_query)
            return;
        // A "still running" answer only frees the slot; the next timer tick asks again, until the
        // limit timer ends the batch.
        dropRequest(query, this);
        m_query = nullptr;
    });
    connect(query, &LumivarApiRequest::failed, this, [this, query](const ApiError &error) {
        // A failed query stays m_query until finishWithFailure drops it through dropRequests.
        if (query == m_query)
            finishWithFailure(error);
    });
    query->send();
}

// The poll timer stops first, so no question about the finished task goes out while the next
// entry's task is being started.
void CopyMoveRunner::onTaskDone()
{
    m_pollTimer.stop();
    if (m_batch.operation == Operation::Move)
        emit sourceChanged(m_batch.srcRepoId, m_batch.srcPath);
    if (m_batchTask) {
        finishWithSuccess();
        return;
    }
    ++m_itemsDone;
    startNextItem();
}

// The limit timer is left running here; every caller that ends the batch stops it itself.
void CopyMoveRunner::dropRequests()
{
    m_pollTimer.stop();
    dropRequest(m_request, this);
    m_request = nullptr;
    dropRequest(m_query, this);
    m_query = nullptr;
}

// m_running is cleared and the timers stopped before the emit, so a slot connected to succeeded
// may call start again. m_batch stays the finished batch until then.
void CopyMoveRunner::finishWithSuccess()
{
    m_running = false;
    m_limitTimer.stop();
    dropRequests();
    emit succeeded(m_batch.operation, m_batch.dstRepoId);
}

void CopyMoveRunner::finishWithFailure(const ApiError &error)
{
    m_running = false;
    m_limitTimer.stop();
    dropRequests();
    emit failed(m_batch.operation, error);
}

// The guard covers a timeout already queued when the batch ended. The expiry is reported as a
// network timeout, through the same failed signal as any other failure.
void CopyMoveRunner::onTimeLimit()
{
    if (!m_running)
        return;
    qWarning("the server did not finish the %s in time", what());
    finishWithFailure(ApiError::fromNetworkError(
            QNetworkReply::TimeoutError, tr("The server did not finish the operation in time")));
}
