/*
 * ThumbnailService: the small pictures of server image files that the file
 * browser's table shows in place of their type icon.
 *
 *     ThumbnailService service;   // the application root owns the client's one
 *     service.start();            // once the daemon runs
 *     connect(&service, &ThumbnailService::thumbnailUpdated, model, ...);
 *     QPixmap shown = service.getThumbnail(account, repoId, "/a.png", direntId, 28);
 *
 * getThumbnail answers at once, from Qt's pixmap cache or with a 24 x 24
 * placeholder, and queues what it lacks. Behind it the service fetches one
 * thumbnail at a time from the server of the account that asked, taking at
 * most one request from the queue per tick of its 1000 ms timer. A
 * thumbnail (account, library, path, object id, size) enters the queue at
 * most once every 300000 ms; one that failed waits 2, 4, 8 ... ticks in the
 * queue before its next try (pending-request-queue.h). A fetched thumbnail
 * is cached under the key of the account that asked for it, whichever
 * account the user looks at when it arrives, and announced with
 * thumbnailUpdated (its path only: receivers compare it with their rows).
 *
 * Memory stays bounded over a long session: the pixmap cache has Qt's
 * limit, the queue keeps the 200 thumbnails asked for last and each table
 * of the queue 2000 entries (least recently used go first). Nothing is
 * written to disk. GUI thread only.
 */
#ifndef TV_CLIENT_THUMBNAIL_SERVICE_H
#define TV_CLIENT_THUMBNAIL_SERVICE_H

#include "account.h"
#include "api-error.h"
#include "pending-request-queue.h"

#include <QHash>
#include <QObject>
#include <QPixmap>
#include <QPointer>
#include <QString>

class GetThumbnailRequest;
class QTimer;

// The identity of one thumbnail: whose server, which file version, how big.
struct PendingThumbnailRequest
{
    // Only the server address and user name of the account count.
    Account account;
    QString repo_id;
    QString path;
    // The object id of the file's version (a new version is a new picture).
    QString dirent_id;
    int size = 0;

    bool operator==(const PendingThumbnailRequest &other) const;
    bool operator!=(const PendingThumbnailRequest &other) const { return !(*this == other); }
};

size_t qHash(const PendingThumbnailRequest &request, size_t seed = 0);

using PendingThumbnailRequestQueue = PendingRequestQueue<PendingThumbnailRequest>;

class ThumbnailService : public QObject
{
    Q_OBJECT

public:
    static constexpr int kQueueLimit = 200;
    static constexpr int kTableLimit = 2000;

    explicit ThumbnailService(QObject *parent = nullptr);
    ~ThumbnailService() override;

    // Starts the 1000 ms timer; until then thumbnails are queued, not fetched.
    void start();

    // The thumbnail of that file version, else the placeholder; never waits.
    QPixmap getThumbnail(const Account &account, const QString &repoId, const QString &path,
                         const QString &direntId, int size);

    // The pixmap-cache key: MD5 hex of the server's host (decoded), the user
    // name, library id, path, object id and size in decimal.
    static QString cacheKey(const PendingThumbnailRequest &request);

    // For tests: the queue (and its clock), the request in flight, the
    // timer's period, one tick by hand.
    PendingThumbnailRequestQueue &queue() { return m_queue; }
    bool isFetching() const { return !m_current.isNull(); }
    PendingThumbnailRequest fetching() const { return m_currentRequest; }
    void setTickInterval(int milliseconds);

signals:
    // Emitted when a fetched thumbnail was put into the pixmap cache; `path`
    // is the file's path in its library.
    void thumbnailUpdated(const QPixmap &thumbnail, const QString &path);

public slots:
    void onGetThumbnailSuccess(const QPixmap &thumbnail);
    void onGetThumbnailFailed(const ApiError &error);
    void checkPendingRequests();

private:
    void sendRequest(const PendingThumbnailRequest &request);
    void finishCurrent();

    QPointer<GetThumbnailRequest> m_current;
    PendingThumbnailRequest m_currentRequest;
    PendingThumbnailRequestQueue m_queue;
    // The latest copy of each account that asked (a new token replaces an
    // old one), by server and user name.
    QHash<QString, Account> m_accounts;
    QTimer *m_timer;
};

#endif
