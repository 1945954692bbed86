/*
 * A request class for the exchange's tests: any URL and method, and a
 * runner that sends it and waits for its one outcome.
 */
#ifndef TV_CLIENT_TEST_PROBE_REQUEST_H
#define TV_CLIENT_TEST_PROBE_REQUEST_H

#include "lumivar-api-request.h"

#include <QElapsedTimer>
#include <QTest>

class ProbeRequest : public LumivarApiRequest
{
    Q_OBJECT

public:
    // `readsJson`: the reply must be JSON, as most request classes read it.
    ProbeRequest(const QUrl &url, Method method, const QString &token = QString(),
                 bool readsJson = false)
        : LumivarApiRequest(url, method, token), m_readsJson(readsJson)
    { }

signals:
    // Emitted when the reply arrived (and was JSON when it had to be).
    void success(const QByteArray &body, int status);

protected slots:
    void requestSuccess(QNetworkReply &reply) override
    {
        const int status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (!m_readsJson) {
            emit success(reply.readAll(), status);
            return;
        }
        JsonRef value = parseJsonReply(reply, "ProbeRequest: ");
        if (!value)
            return;
        char *text = json_dumps(value.get(), JSON_ENCODE_ANY | JSON_COMPACT);
        emit success(QByteArray(text), status);
        free(text);
    }

private:
    bool m_readsJson;
};

// What became of a sent request: every signal it emitted until a short
// while after the first.
struct Outcome
{
    int signalCount = 0;
    bool ok = false;
    QByteArray body;
    int status = 0;
    ApiError error;
};

// Sends `request` and waits (at most `timeoutMs`) for its outcome; the
// request stays the caller's.
inline Outcome runRequest(ProbeRequest *request, int timeoutMs = 15000)
{
    Outcome outcome;
    QObject context;
    QObject::connect(request, &ProbeRequest::success, &context,
                     [&outcome](const QByteArray &body, int status) {
                         ++outcome.signalCount;
                         outcome.ok = true;
                         outcome.body = body;
                         outcome.status = status;
                     });
    QObject::connect(request, &LumivarApiRequest::failed, &context,
                     [&outcome](const ApiError &error) {
                         ++outcome.signalCount;
                         outcome.error = error;
                     });
    request->send();
    QElapsedTimer timer;
    timer.start();
    while (outcome.signalCount == 0 && timer.elapsed() < timeoutMs)
        QTest::qWait(10);
    // A second signal would be a fault; give it a moment to show.
    QTest::qWait(50);
    return outcome;
}

#endif
