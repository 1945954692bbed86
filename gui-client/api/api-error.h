/*
 * ApiError: why a web-API request failed, as its `failed` signal carries it.
 *
 * One of three kinds: a network error (no HTTP answer; Qt's error code and
 * the reply's error text), an HTTP error (the server answered 4xx or 5xx, a
 * redirect loop, or a reply the request could not read, all with a status
 * code) or a TLS error (kept for the sign-in dialog; the exchange itself
 * reports TLS problems as network errors). A default-constructed value is
 * "not set". toString gives the translated text that dialogs and tray
 * messages show.
 *
 *     connect(request, &LumivarApiRequest::failed, this, [](const ApiError &error) {
 *         if (error.type() == ApiError::Http && error.httpErrorCode() == 401)
 *             ...  // sign in again
 *         showWarning(error.toString());
 *     });
 */
#ifndef TV_CLIENT_API_ERROR_H
#define TV_CLIENT_API_ERROR_H

#include <QCoreApplication>
#include <QList>
#include <QMetaType>
#include <QNetworkReply>
#include <QSslError>
#include <QString>

class ApiError
{
    Q_DECLARE_TR_FUNCTIONS(ApiError)

public:
    enum Type {
        NotSet = 0,
        Network = 1,
        Ssl = 2,
        Http = 3,
    };

    ApiError() = default;

    // Kind Network with Qt's code and the reply's error text.
    static ApiError fromNetworkError(QNetworkReply::NetworkError error, const QString &text);
    // Kind Http with the status code.
    static ApiError fromHttpError(int code);
    // Kind Http with code 500: the reply could not be read (not JSON, or a
    // value the request needs is missing).
    static ApiError fromJsonError();
    // Kind Ssl with the reply (not owned) and its TLS errors.
    static ApiError fromSslErrors(QNetworkReply *reply, const QList<QSslError> &errors);

    Type type() const { return m_type; }
    int httpErrorCode() const { return m_httpErrorCode; }
    QNetworkReply::NetworkError networkError() const { return m_networkError; }
    QString networkErrorString() const { return m_networkErrorString; }
    QNetworkReply *sslReply() const { return m_sslReply; }
    QList<QSslError> sslErrors() const { return m_sslErrors; }

    // The user's text: "Network Error: <text>", "SSL Error", "Permission
    // denied" (HTTP 403), "The storage quota has been used up" (HTTP 443),
    // "Server Error" (other HTTP codes), empty when not set.
    QString toString() const;

private:
    Type m_type = NotSet;
    int m_httpErrorCode = 0;
    QNetworkReply::NetworkError m_networkError = QNetworkReply::NoError;
    QString m_networkErrorString;
    QNetworkReply *m_sslReply = nullptr;
    QList<QSslError> m_sslErrors;
};

Q_DECLARE_METATYPE(ApiError)

#endif
