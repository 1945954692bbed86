#include "image-requests.h"

#include "api-paths.h"
#include "log-safe-url.h"

#include <QMetaObject>
#include <QRegularExpression>

namespace {

// The picture in a reply body, format detected from the data; null when
// no reader understands it (an empty body among others).
template<typename Picture>
Picture readPicture(QNetworkReply &reply)
{
    Picture picture;
    picture.loadFromData(reply.readAll());
    return picture;
}

bool isHttpUrl(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

// The avatar address with its percent-encoding decoded (as UTF-8), except
// where the decoded byte would be a delimiter ('/', '?', '#') or '%': an
// e-mail placed in the address by the server stays one path segment.
QString decodeAvatarUrl(QString text)
{
    // Their '%' encoded once more, those survive the decoding as they were.
    static const QRegularExpression delimiter(QStringLiteral("%(2[fF5]|3[fF]|23)"));
    text.replace(delimiter, QStringLiteral("%25\\1"));
    return QUrl::fromPercentEncoding(text.toUtf8());
}

} // namespace

FetchImageRequest::FetchImageRequest(const QString &url)
    : LumivarApiRequest(QUrl(url, QUrl::TolerantMode), Get)
{ }

void FetchImageRequest::send()
{
    if (isHttpUrl(url())) {
        LumivarApiRequest::send();
        return;
    }
    // The address comes from a server: a "file:" or "qrc:" one would read
    // something of this machine.
    qWarning("FetchImageRequest: refusing to fetch %s", qUtf8Printable(logSafeUrl(url())));
    const ApiError error = ApiError::fromNetworkError(QNetworkReply::ProtocolUnknownError,
                                                      QStringLiteral("not a web address"));
    QMetaObject::invokeMethod(
            this, [this, error] { emit failed(error); }, Qt::QueuedConnection);
}

void FetchImageRequest::requestSuccess(QNetworkReply &reply)
{
    const QImage image = readPicture<QImage>(reply);
    if (image.isNull()) {
        qWarning("FetchImageRequest: invalid image data");
        emit failed(ApiError::fromHttpError(400));
        return;
    }
    emit success(image);
}

GetAvatarRequest::GetAvatarRequest(const Account &account, const QString &email, qint64 mtime,
                                   int size)
    // The size goes in first: the encoded e-mail may hold "%2" and the like.
    : LumivarApiRequest(apiUrlForId(account,
                                    "api2/avatars/user/%1/resized/" + QString::number(size) + "/",
                                    email),
                        Get, account.token),
      m_email(email),
      m_account(account),
      m_mtime(mtime)
{ }

GetAvatarRequest::~GetAvatarRequest()
{
    if (m_imageRequest)
        m_imageRequest->deleteLater();
}

void GetAvatarRequest::requestSuccess(QNetworkReply &reply)
{
    JsonRef json = parseJsonReply(reply, "GetAvatarRequest: ");
    if (!json)
        return;
    const json_t *url = json_object_get(json.get(), "url");
    const json_t *mtime = json_object_get(json.get(), "mtime");

    if (mtime) {
        const qint64 serverMtime = json_is_integer(mtime) ? json_integer_value(mtime) : 0;
        if (m_mtime >= 0 && m_mtime == serverMtime) {
            emit success(QImage());
            return;
        }
        m_mtime = serverMtime;
    } else {
        qWarning("GetAvatarRequest: no 'mtime' value in response");
    }

    if (!json_is_string(url)) {
        qWarning("GetAvatarRequest: no 'url' value in response");
        emit failed(ApiError::fromJsonError());
        return;
    }

    const QString address = decodeAvatarUrl(QString::fromUtf8(json_string_value(url)));
    m_imageRequest = new FetchImageRequest(address);
    connect(m_imageRequest, &LumivarApiRequest::failed, this, &LumivarApiRequest::failed);
    connect(m_imageRequest, &FetchImageRequest::success, this, &GetAvatarRequest::success);
    m_imageRequest->send();
}

GetThumbnailRequest::GetThumbnailRequest(const Account &account, const QString &repoId,
                                         const QString &path, const QString &direntId,
                                         unsigned int size)
    : LumivarApiRequest(apiUrlForId(account, QStringLiteral("api2/repos/%1/thumbnail/"), repoId),
                        Get, account.token),
      m_account(account),
      m_repoId(repoId),
      m_path(path),
      m_direntId(direntId),
      m_size(size)
{
    setUrlParam(QStringLiteral("p"), path);
    setUrlParam(QStringLiteral("size"), QString::number(size));
    setUseCache(true);
}

void GetThumbnailRequest::requestSuccess(QNetworkReply &reply)
{
    const QPixmap thumbnail = readPicture<QPixmap>(reply);
    if (thumbnail.isNull()) {
        qWarning("GetThumbnailRequest: invalid image data");
        emit failed(ApiError::fromHttpError(400));
        return;
    }
    emit success(thumbnail);
}

FetchCustomLogoRequest::FetchCustomLogoRequest(const QUrl &url) : LumivarApiRequest(url, Get)
{
    setUseCache(true);
}

void FetchCustomLogoRequest::requestSuccess(QNetworkReply &reply)
{
    if (readPicture<QPixmap>(reply).isNull()) {
        qWarning("FetchCustomLogoRequest: invalid image data");
        emit failed(ApiError::fromHttpError(400));
        return;
    }
    emit success(url());
}

#include "moc_image-requests.cpp"
