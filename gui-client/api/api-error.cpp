/*
 * Builds an ApiError of one kind, setting only that kind's fields and leaving the others at their
 * defaults, and turns it into the text shown to the user.
 */
#include "api-error.h"

ApiError ApiError::fromNetworkError(QNetworkReply::NetworkError error, const QString &text)
{
    ApiError result;
    result.m_type = Network;
    result.m_networkError = error;
    result.m_networkErrorString = text;
    return result;
}

ApiError ApiError::fromHttpError(int code)
{
    ApiError result;
    result.m_type = Http;
    result.m_httpErrorCode = code;
    return result;
}

ApiError ApiError::fromJsonError()
{
    // An unreadable reply is reported as HTTP 500, so toString gives "Server Error".
    return fromHttpError(500);
}

ApiError ApiError::fromSslErrors(QNetworkReply *reply, const QList<QSslError> &errors)
{
    ApiError result;
    result.m_type = Ssl;
    result.m_sslReply = reply;
    result.m_sslErrors = errors;
    return result;
}

QString ApiError::toString() const
{
    switch (m_type) {
    case Network:
        return tr("Network Error: %1").arg(m_networkErrorString);
    case Ssl:
        return tr("SSL Error");
    case Http:
        if (m_httpErrorCode == 403)
            return tr("Permission denied");
        // Checked before the generic text, so 443 gets the quota message.
        if (m_httpErrorCode == 443)
            return tr("The storage quota has been used up");
        return tr("Server Error");
    case NotSet:
        break;
    }
    // Only NotSet reaches here, giving empty text.
    return QString();
}
