/*
 * Serves thumbnails from Qt's pixmap cache and fetches missing ones one at a time. getThumbnail
 * records the asking account, answers from the cache or with a placeholder, and queues the
 * request. On each timer tick, checkPendingRequests advances the queue. When nothing is in flight,
 * sendRequest starts a GetThumbnailRequest. The success and failure handlers ignore any reply not
 * from m_current; they file or re-queue the request and clear the in-flight slot for a later tick.
 */
#include "thumbnail-service.h"

#include "image-requests.h"
#include "text-helpers.h"

#include <QIcon>
#include <QPixmapCache>
#include <QTimer>

namespace {

constexpr int kTickMs = 1000;
constexpr int kPlaceholderSize = 24;

// The key of m_accounts: the decoded host and the user name with a newline between them.
QString accountId(const Account &account)
{
    return account.serverUrl.host(QUrl::FullyDecoded) + QLatin1Char('\n') + account.username;
}

} // namespace

bool PendingThumbnailRequest::operator==(const PendingThumbnailRequest &other) const
{
    return account == other.account && repo_id == other.repo_id && path == other.path
           && dirent_id == other.dirent_id && size == other.size;
}

size_t qHash(const PendingThumbnailRequest &request, size_t seed)
{
    // The fields are joined without separators, so unequal requests may share a hash; operator==
    // tells them apart.
    return qHash(request.account.username + request.repo_id + request.path + request.dirent_id
                         + QString::number(request.size),
                 seed);
}

ThumbnailService::ThumbnailService(QObject *parent) : QObject(parent), m_timer(new QTimer(this))
{
    m_queue.setLimits(kQueueLimit, kTableLimit);
    m_timer->setInterval(kTickMs);
    connect(m_timer, &QTimer::timeout, this, &ThumbnailService::checkPendingRequests);
}

ThumbnailService::~ThumbnailService()
{
    // The request in flight is created without a parent, so it is scheduled for deletion here.
    // QPointer leaves m_current null if it is already gone.
    if (m_current)
        m_current->deleteLater();
}

void ThumbnailService::start()
{
    m_timer->start();
}

void ThumbnailService::setTickInterval(int milliseconds)
{
    m_timer->setInterval(milliseconds);
}

QString ThumbnailService::cacheKey(const PendingThumbnailRequest &request)
{
    return md5Hex(request.account.serverUrl.host(QUrl::FullyDecoded) + request.account.username
                  + request.repo_id + request.path + request.dirent_id
                  + QString::number(request.size));
}

QPixmap ThumbnailService::getThumbnail(const Account &account, const QString &repoId,
                                       const QString &path, const QString &direntId, int size)
{
    const PendingThumbnailRequest request{account, repoId, path, direntId, size};
    // Stored before the cache check, so even a cache hit refreshes the account that a later fetch
    // will use.
    m_accounts.insert(accountId(account), account);
    QPixmap cached;
    if (QPixmapCache::find(cacheKey(request), &cached))
        return cached;
    // The request already in flight is not queued a second time.
    if (!m_current || m_currentRequest != request)
        m_queue.enqueue(request);
    return QIcon(QStringLiteral(":/images/files_v2/file_image.png"))
            .pixmap(kPlaceholderSize, kPlaceholderSize);
}

void ThumbnailService::checkPendingRequests()
{
    // The queue is ticked even while a fetch runs, so its waits keep counting down.
    m_queue.tick();
    if (m_current)
        return;
    const PendingThumbnailRequest next = m_queue.dequeue();
    // An empty repo_id means the queue had nothing to give.
    if (!next.repo_id.isEmpty())
        sendRequest(next);
}

void ThumbnailService::sendRequest(const PendingThumbnailRequest &request)
{
    if (m_current) {
        if (m_currentRequest != request)
            m_queue.enqueue(request);
        return;
    }
    // Uses the latest stored copy of the account and falls back to the copy inside the request.
    const Account account = m_accounts.value(accountId(request.account), request.account);
    auto *fetch = new GetThumbnailRequest(account, request.repo_id, request.path, request.dirent_id,
                                          unsigned(request.size));
    m_current = fetch;
    m_currentRequest = request;
    connect(fetch, &GetThumbnailRequest::success, this, &ThumbnailService::onGetThumbnailSuccess);
    connect(fetch, &LumivarApiRequest::failed, this, &ThumbnailService::onGetThumbnailFailed);
    fetch->send();
}

void ThumbnailService::finishCurrent()
{
    // Uses deleteLater, not delete, because this runs from inside the request's own signal.
    if (m_current)
        m_current->deleteLater();
    m_current = nullptr;
    // Reset so that getThumbnail no longer treats the finished request as in flight.
    m_currentRequest = PendingThumbnailRequest();
}

void ThumbnailService::onGetThumbnailSuccess(const QPixmap &thumbnail)
{
    if (!m_current || sender() != m_current)
        return;
    // Filed under the account that asked: the user may have switched
    // accounts while it was on its way.
    const PendingThumbnailRequest done = m_currentRequest;
    QPixmapCache::insert(cacheKey(done), thumbnail);
    finishCurrent();
    m_queue.clearBackoff(done);
    // Emitted after the cache insert, so a receiver that calls getThumbnail again gets the new
    // pixmap.
    emit thumbnailUpdated(thumbnail, done.path);
}

void ThumbnailService::onGetThumbnailFailed(const ApiError &)
{
    if (!m_current || sender() != m_current)
        return;
    const PendingThumbnailRequest failed = m_currentRequest;
    finishCurrent();
    // Re-queued with a longer wait rather than dropped.
    m_queue.enqueueAndBackoff(failed);
}
