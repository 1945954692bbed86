/*
 * Builds the link requests declared in share-link-requests.h. Each constructor picks the endpoint
 * and the method, and puts the library id and the path into the query or the form. Each
 * requestSuccess reads one member of the JSON reply and emits it. When parseJsonReply rejects a
 * reply, the handler returns without emitting success. Only the two share-link requests decode the
 * caller's percent-encoded path before sending it; the smart-link and upload-link requests send
 * the path as given.
 */
#include "share-link-requests.h"

#include "json-helpers.h"
#include "urls.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

namespace {

// Reads `path` as UTF-8 percent-encoding, so "a%20b" becomes "a b". Characters that are not
// escapes pass through unchanged.
QString percentDecoded(const QString &path)
{
    return QUrl::fromPercentEncoding(path.toUtf8());
}

} // namespace

GetSharedLinkRequest::GetSharedLinkRequest(const Account &account, const QString &repoId,
                                           const QString &path)
    : LumivarApiRequest(account.getAbsoluteUrl("api/v2.1/share-links/"), Get, account.token),
      m_repoId(repoId),
      m_path(path)
{
    // Decoded and encoded again, so that the query names this entry even
    // when the path was not (or not fully) encoded: a raw "&" or "#" stays
    // part of the path.
    setUrlParam("repo_id", repoId);
    setUrlParam("path", percentDecoded(path));
}

void GetSharedLinkRequest::requestSuccess(QNetworkReply &reply)
{
    JsonRef json = parseJsonReply(reply, "");
    if (!json)
        return;
    // This reply is a JSON array, and only its first element is read, so when there are several
    // links the first one is emitted. An empty array has no element at index 0, and the link then
    // reads as empty text.
    emit success(JsonReader(json_array_get(json.get(), 0)).getString("link"));
}

CreateSharedLinkRequest::CreateSharedLinkRequest(const Account &account, const QString &repoId,
                                                 const QString &path, const QString &password,
                                                 const QString &expireDays, const QDateTime &now)
    : LumivarApiRequest(account.getAbsoluteUrl("api/v2.1/share-links/"), Post, account.token)
{
    setFormParam("repo_id", repoId);
    setFormParam("path", percentDecoded(path));
    if (!password.isEmpty())
        setFormParam("password", password);
    if (!expireDays.isEmpty())
        setFormParam("expiration_time", expirationTime(now, expireDays));
}

QString CreateSharedLinkRequest::expirationTime(const QDateTime &now, const QString &days)
{
    // Calendar days keep the time of day; the offset is the one in force on
    // the expiry date, so that a daylight-saving switch in between does not
    // move the expiry by an hour.
    const QDateTime expiry = now.addDays(days.toInt());
    // Example: a `now` at +01:00 whose expiry falls after a switch to +02:00 keeps its local time
    // of day and is written with +02:00.
    const QDateTime withOffset(expiry.date(), expiry.time(), Qt::OffsetFromUTC,
                               expiry.offsetFromUtc());
    return withOffset.toString(Qt::ISODate);
}

void CreateSharedLinkRequest::requestSuccess(QNetworkReply &reply)
{
    JsonRef json = parseJsonReply(reply, "");
    if (!json)
        return;
    // Unlike the lookup reply, this reply is a single object.
    emit success(JsonReader(json.get()).getString("link"));
}

void CreateSharedLinkRequest::onHttpError(int code)
{
    // The message is stored before failed is emitted, so a handler connected to failed can already
    // read it. A body that is not JSON, or that has no text "error_msg", leaves it empty.
    m_errorMsg = QJsonDocument::fromJson(errorBody()).object().value("error_msg").toString();
    emit failed(ApiError::fromHttpError(code));
}

// The protocol link is built here from the arguments, before any reply arrives. It is fully
// encoded.
GetSmartLinkRequest::GetSmartLinkRequest(const Account &account, const QString &repoId,
                                         const QString &path, bool isDir)
    : LumivarApiRequest(account.getAbsoluteUrl("api/v2.1/smart-link/"), Get, account.token),
      m_repoId(repoId),
      m_path(path),
      m_protocolLink(makeOpenLocalFileUrl(repoId, path).toString(QUrl::FullyEncoded))
{
    setUrlParam("repo_id", repoId);
    // Unlike the share-link requests, the path is sent as given, with no decoding.
    setUrlParam("path", path);
    setUrlParam("is_dir", isDir ? "true" : "false");
}

void GetSmartLinkRequest::requestSuccess(QNetworkReply &reply)
{
    JsonRef json = parseJsonReply(reply, "");
    if (!json)
        return;
    emit success(JsonReader(json.get()).getString("smart_link"), m_protocolLink);
}

GetUploadLinkRequest::GetUploadLinkRequest(const Account &account, const QString &repoId,
                                           const QString &path)
    : LumivarApiRequest(account.getAbsoluteUrl("api/v2.1/upload-links/"), Post, account.token),
      m_path(path)
{
    setFormParam("repo_id", repoId);
    setFormParam("path", path);
}

void GetUploadLinkRequest::requestSuccess(QNetworkReply &reply)
{
    JsonRef json = parseJsonReply(reply, "");
    if (!json)
        return;
    // A missing "link" member reads as empty text and is still emitted as success.
    emit success(mapFromJson(json.get()).value("link").toString());
}

// No token is passed, so this request carries no account credentials; `linkUrl` is the full
// address.
GetUploadFileLinkRequest::GetUploadFileLinkRequest(const QString &linkUrl)
    : LumivarApiRequest(QUrl(linkUrl, QUrl::TolerantMode), Get)
{ }

void GetUploadFileLinkRequest::requestSuccess(QNetworkReply &reply)
{
    JsonRef json = parseJsonReply(reply, "");
    if (!json)
        return;
    const QString url = mapFromJson(json.get()).value("upload_link").toString();
    // Only a value of three characters or more that parses as a valid URL is accepted. For
    // example, "ab" is refused. Anything else is reported as an HTTP 500 error.
    if (url.size() <= 2 || !QUrl(url, QUrl::TolerantMode).isValid()) {
        emit failed(ApiError::fromHttpError(500));
        return;
    }
    emit success(url);
}

#include "moc_share-link-requests.cpp"
