/*
 * LumivarApiRequest: the base of every web-API request of the client.
 *
 * One object per call. A request class derives from it, builds the URL in
 * its constructor and hands it over with the method and the token, sets its
 * query, form fields, body, extra headers and cache flag, declares its own
 * `success` signal and reads the reply in requestSuccess:
 *
 *     class PingServerRequest : public LumivarApiRequest
 *     {
 *         Q_OBJECT
 *     public:
 *         explicit PingServerRequest(const QUrl &serverUrl)
 *             : LumivarApiRequest(urlJoin(serverUrl, "api2/ping/"), Get)
 *         {
 *         }
 *     signals:
 *         void success();
 *     protected slots:
 *         void requestSuccess(QNetworkReply &reply) override { emit success(); }
 *     };
 *
 * The creator connects `success` and `failed`, calls send() once, and
 * deletes the request (deleteLater) once one of them has arrived. Every sent
 * request ends in exactly one `success` or one `failed`, unless it is
 * deleted first; deleting a request in flight drops its exchange and reply
 * and no signal comes afterwards.
 *
 * requestSuccess must emit exactly one signal: `success` with what it read,
 * or `failed`. A body that is not JSON, or JSON lacking a value the class
 * needs, is a warning and failed(ApiError::fromJsonError()) (HTTP 500);
 * parseJsonReply does the first case in one call.
 *
 * Bodies by method: GET sends none; POST and PUT send the explicit body when
 * one is set, else the form fields form-encoded (an empty form when there
 * are none); DELETE sends the explicit body (may be empty). A form field on a
 * GET or DELETE, or a body on a GET, is stored but never sent (with a
 * warning). The query parameters replace any query of the URL.
 *
 * GUI thread only.
 */
#ifndef TV_CLIENT_LUMIVAR_API_REQUEST_H
#define TV_CLIENT_LUMIVAR_API_REQUEST_H

#include "api-error.h"

#include <QByteArray>
#include <QHash>
#include <QNetworkReply>
#include <QObject>
#include <QString>
#include <QUrl>

#include <jansson.h>

#include <memory>

class LumivarApiClient;

// Owns one reference to a jansson value and releases it when it goes.
struct JsonDecref
{
    void operator()(json_t *value) const { json_decref(value); }
};
using JsonRef = std::unique_ptr<json_t, JsonDecref>;

class LumivarApiRequest : public QObject
{
    Q_OBJECT

public:
    // The method codes; their numbers appear in log lines. Any int converts
    // (an unknown one fails the request at send).
    enum Method : int {
        Post = 0,
        Get = 1,
        Put = 2,
        Delete = 3,
    };

    ~LumivarApiRequest() override;

    // Adds or replaces a query parameter.
    void setUrlParam(const QString &name, const QString &value);
    // Adds or replaces a form field of a POST or PUT.
    void setFormParam(const QString &name, const QString &value);
    // The explicit body of a POST, PUT or DELETE (JSON of batch calls); it
    // takes the place of the form fields.
    void setRequestBody(const QByteArray &body);
    // Adds or replaces an extra request header ("Content-Type" replaces the
    // form type).
    void setHeader(const QString &name, const QString &value);
    // Whether the reply may come from, and be stored in, the reply cache.
    void setUseCache(bool useCache);

    // Sends the request, once, after the signals are connected. A second
    // call is ignored with a warning. An unknown method code fails the
    // request (a network error "invalid operation") right after send returns.
    virtual void send();

    // The request's URL; after send, with its query.
    const QUrl &url() const { return m_url; }
    Method method() const { return m_method; }
    // The exchange's current reply (null before send), for reading the
    // headers of a failed reply.
    QNetworkReply *reply() const;
    // The body of the 4xx/5xx reply that failed the request; empty
    // otherwise.
    QByteArray errorBody() const;

    // The reply's whole body parsed as JSON: a new reference, or null with
    // the parser's message in `error`.
    static json_t *parseJSON(QNetworkReply &reply, json_error_t *error);

signals:
    // Emitted when the request failed: no HTTP answer, a 4xx/5xx status (or
    // a redirect loop), or a reply the request could not read.
    void failed(const ApiError &error);

protected:
    // `url` absolute; `token` empty for calls made before sign-in.
    LumivarApiRequest(const QUrl &url, Method method, const QString &token = QString());

    // For requestSuccess: the reply as JSON, or, when it is not JSON, null
    // after the warning "<logPrefix>failed to parse json:<parser's message>"
    // and failed(ApiError::fromJsonError()).
    JsonRef parseJsonReply(QNetworkReply &reply, const char *logPrefix);

protected slots:
    // Reads the successful reply; emits `success` or `failed`, once.
    virtual void requestSuccess(QNetworkReply &reply) = 0;
    void onNetworkError(QNetworkReply::NetworkError error, const QString &errorString);
    // A class that reads the body of an error reply (errorBody) replaces
    // this; it must still end in `failed`.
    virtual void onHttpError(int code);

private:
    void failUnknownMethod();

    QUrl m_url;
    QHash<QString, QString> m_urlParams;
    QHash<QString, QString> m_formParams;
    Method m_method;
    QString m_token;
    QByteArray m_body;
    LumivarApiClient *m_client;
    bool m_sent = false;
};

#endif
