/*
 * Requests that fetch pictures: a user's avatar, a file's thumbnail, the
 * server's custom logo, and any picture by its full URL.
 *
 * Like every request (lumivar-api-request.h) each is made per call, sent
 * once and kept alive by keepWhileRunning (request-lifetime.h):
 *
 *     auto *request = keepWhileRunning(
 *             new GetAvatarRequest(account, email, storedMtime, 256), this);
 *     connect(request, &GetAvatarRequest::success, this, [=](const QImage &avatar) {
 *         if (!avatar.isNull())            // null: unchanged since storedMtime
 *             store(request->email(), avatar, request->mtime());
 *     });
 *     request->send();
 *
 * A picture body that no image reader understands (or an empty one) fails
 * with HTTP 400. Thumbnails and logos ask for reply caching, so that the
 * disk cache of the access manager (customization-service.h) answers them
 * when it can; a cached answer reads like a fresh one.
 *
 * Values placed in a request path (the e-mail, the library id) go in as
 * one encoded segment (api-paths.h): nothing in them can change which
 * resource is asked for. Pictures are fetched only over http and https, so
 * an address taken from a server never reads a local file.
 *
 * GUI thread only (pixmaps).
 */
#ifndef TV_CLIENT_IMAGE_REQUESTS_H
#define TV_CLIENT_IMAGE_REQUESTS_H

#include "account.h"
#include "lumivar-api-request.h"

#include <QImage>
#include <QPixmap>
#include <QPointer>

// GET of a full picture URL (read in tolerant mode), without a token.
class FetchImageRequest : public LumivarApiRequest
{
    Q_OBJECT

public:
    explicit FetchImageRequest(const QString &url);

    // A URL that is not http or https fails (a network error "protocol
    // unknown") right after send returns, with nothing fetched.
    void send() override;

signals:
    // Emitted with the decoded picture.
    void success(const QImage &avatar);

protected slots:
    void requestSuccess(QNetworkReply &reply) override;
};

// GET api2/avatars/user/<e-mail>/resized/<size>/ with the account's token:
// the avatar's address and modification time; then, when the avatar
// changed, the picture itself through a FetchImageRequest whose outcome
// becomes this request's outcome. The reply's address is percent-decoded
// first, all but an encoded '/', '?', '#' or '%', which stay encoded so that
// an e-mail the server placed in it remains one path segment.
class GetAvatarRequest : public LumivarApiRequest
{
    Q_OBJECT

public:
    // `mtime`: the modification time of the avatar the caller holds, -1
    // when it holds none (the picture is then always downloaded).
    GetAvatarRequest(const Account &account, const QString &email, qint64 mtime, int size);
    // Schedules the picture request for deletion.
    ~GetAvatarRequest() override;

    const QString &email() const { return m_email; }
    const Account &account() const { return m_account; }
    // The server's modification time once its reply named one, else the
    // value given.
    qint64 mtime() const { return m_mtime; }

signals:
    // Emitted with the new picture, or with a null image when the server's
    // modification time equals the one given (the avatar is unchanged).
    void success(const QImage &avatar);

protected slots:
    void requestSuccess(QNetworkReply &reply) override;

private:
    QPointer<FetchImageRequest> m_imageRequest;
    QString m_email;
    Account m_account;
    qint64 m_mtime;
};

// GET api2/repos/<id>/thumbnail/?p=<path>&size=<size> with the account's
// token, cached. Keeps its arguments, so that the caller can tell which
// file an answer belongs to.
class GetThumbnailRequest : public LumivarApiRequest
{
    Q_OBJECT

public:
    GetThumbnailRequest(const Account &account, const QString &repoId, const QString &path,
                        const QString &direntId, unsigned int size);

    const Account &account() const { return m_account; }
    const QString &repoId() const { return m_repoId; }
    const QString &path() const { return m_path; }
    const QString &direntId() const { return m_direntId; }
    unsigned int size() const { return m_size; }

signals:
    // Emitted with the decoded thumbnail.
    void success(const QPixmap &thumbnail);

protected slots:
    void requestSuccess(QNetworkReply &reply) override;

private:
    Account m_account;
    QString m_repoId;
    QString m_path;
    QString m_direntId;
    unsigned int m_size;
};

// GET of the server's custom logo (an absolute URL), without a token,
// cached: its purpose is to fill the disk cache, from which the logo is
// read (customization-service.h).
class FetchCustomLogoRequest : public LumivarApiRequest
{
    Q_OBJECT

public:
    explicit FetchCustomLogoRequest(const QUrl &url);

signals:
    // Emitted with the logo's URL when the reply is a picture.
    void success(const QUrl &url);

protected slots:
    void requestSuccess(QNetworkReply &reply) override;
};

#endif
