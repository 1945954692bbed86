/*
 * Links to a file or folder of a library: the public share link (read or
 * made, with an optional password and expiry), the internal link that only
 * signed-in users can follow, and an upload link to a folder with the
 * file-service URL behind it.
 *
 *     GetSharedLinkRequest     GET  api/v2.1/share-links/?repo_id=&path=   -> success(url), "" when
 * none CreateSharedLinkRequest  POST api/v2.1/share-links/ (form)           -> success(url)
 *     GetSmartLinkRequest      GET  api/v2.1/smart-link/?repo_id=&path=&is_dir=
 *                                                   -> success(smart_link, protocol_link)
 *     GetUploadLinkRequest     POST api/v2.1/upload-links/ (form)          -> success(upload_link)
 *     GetUploadFileLinkRequest GET  <a full upload-link address>, no token -> success(url)
 *
 * GetUploadFileLinkRequest turns an upload link's address (such as
 * "<server>/api/v2.1/upload-links/<token>/upload/", which the log upload
 * is given) into the URL of the file service that files are posted to; a
 * reply without a usable "upload_link" (a valid URL of 3 characters or
 * more) fails with HTTP 500.
 *
 * Paths: the share flows hold a library path in percent-encoded form
 * (UTF-8), read back from GetSharedLinkRequest::path; both share-link
 * requests take that form and send the plain path. The other two take the
 * plain path.
 *
 * A reply that is not JSON fails with HTTP 500; missing members read as
 * empty text. When making a share link fails with an HTTP error, errorMsg()
 * holds the server's "error_msg" (empty when the body has none), which the
 * dialog shows for a 400:
 *
 *     connect(request, &LumivarApiRequest::failed, this, [request](const ApiError &error) {
 *         if (error.httpErrorCode() == 400)
 *             show(tr("Failed to generate share link: %1").arg(request->errorMsg()));
 *     });
 */
#ifndef TV_CLIENT_SHARE_LINK_REQUESTS_H
#define TV_CLIENT_SHARE_LINK_REQUESTS_H

#include "account.h"
#include "lumivar-api-request.h"

#include <QDateTime>
#include <QString>

class GetSharedLinkRequest : public LumivarApiRequest
{
    Q_OBJECT

public:
    // `path` percent-encoded.
    GetSharedLinkRequest(const Account &account, const QString &repoId, const QString &path);

    const QString &repoId() const { return m_repoId; }
    // As given (percent-encoded).
    const QString &path() const { return m_path; }

signals:
    // Emitted with the caller's first share link of the entry; empty when
    // the entry has none yet.
    void success(const QString &url);

protected slots:
    void requestSuccess(QNetworkReply &reply) override;

private:
    QString m_repoId;
    QString m_path;
};

class CreateSharedLinkRequest : public LumivarApiRequest
{
    Q_OBJECT

public:
    // `path` percent-encoded. `password` sent only when not empty.
    // `expireDays` a decimal number of days (a text that is no number counts
    // as 0); when not empty the link expires that many calendar days after
    // `now`, at the same local time of day, with the UTC offset in force on
    // the expiry date.
    CreateSharedLinkRequest(const Account &account, const QString &repoId, const QString &path,
                            const QString &password, const QString &expireDays,
                            const QDateTime &now = QDateTime::currentDateTime());

    // The server's "error_msg" of a failed reply; empty otherwise.
    const QString &errorMsg() const { return m_errorMsg; }

    // "expiration_time" for `days` after `now`: ISO 8601 to the second with
    // the expiry date's offset ("+05:30", or "Z" at offset 0).
    static QString expirationTime(const QDateTime &now, const QString &days);

signals:
    // Emitted with the new link.
    void success(const QString &url);

protected slots:
    void requestSuccess(QNetworkReply &reply) override;
    void onHttpError(int code) override;

private:
    QString m_errorMsg;
};

class GetSmartLinkRequest : public LumivarApiRequest
{
    Q_OBJECT

public:
    GetSmartLinkRequest(const Account &account, const QString &repoId, const QString &path,
                        bool isDir);

signals:
    // Emitted with the server's internal link and the client's own link to
    // the same entry (made from the arguments, whatever the reply holds).
    void success(const QString &smart_link, const QString &protocol_link);

protected slots:
    void requestSuccess(QNetworkReply &reply) override;

private:
    QString m_repoId;
    QString m_path;
    QString m_protocolLink;
};

class GetUploadLinkRequest : public LumivarApiRequest
{
    Q_OBJECT

public:
    // `path`: the folder uploads go to.
    GetUploadLinkRequest(const Account &account, const QString &repoId, const QString &path);

    const QString &path() const { return m_path; }

signals:
    // Emitted with the new upload link.
    void success(const QString &upload_link);

protected slots:
    void requestSuccess(QNetworkReply &reply) override;

private:
    QString m_path;
};

class GetUploadFileLinkRequest : public LumivarApiRequest
{
    Q_OBJECT

public:
    // `linkUrl` read in tolerant mode; sent without the account's token.
    explicit GetUploadFileLinkRequest(const QString &linkUrl);

signals:
    // Emitted with the URL to post the files to.
    void success(const QString &url);

protected slots:
    void requestSuccess(QNetworkReply &reply) override;
};

#endif
