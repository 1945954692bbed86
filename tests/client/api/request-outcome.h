/*
 * Sends a web-API request of any class and waits for its one outcome, for
 * the tests of the request classes: the arguments of its `success` signal,
 * or the ApiError of `failed`.
 *
 *     auto outcome = sendAndWait<LoginRequest>(request, &LoginRequest::success);
 *     QVERIFY(outcome.ok);
 *     outcome.arguments[0].toString();
 */
#ifndef TV_CLIENT_TEST_REQUEST_OUTCOME_H
#define TV_CLIENT_TEST_REQUEST_OUTCOME_H

#include "lumivar-api-request.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

struct RequestOutcome
{
    // Signals received in all: one, unless the request misbehaves or timed
    // out (none).
    int signalCount = 0;
    bool ok = false;
    QList<QVariant> arguments;
    ApiError error;
};

template<typename Request, typename Signal>
RequestOutcome sendAndWait(Request *request, Signal success, int timeoutMs = 15000)
{
    QSignalSpy succeeded(request, success);
    QSignalSpy failed(request, &LumivarApiRequest::failed);
    request->send();
    QElapsedTimer timer;
    timer.start();
    while (succeeded.size() + failed.size() == 0 && timer.elapsed() < timeoutMs)
        QTest::qWait(10);
    // A second signal would be a fault; give it a moment to show.
    QTest::qWait(30);
    RequestOutcome outcome;
    outcome.signalCount = int(succeeded.size() + failed.size());
    outcome.ok = !succeeded.isEmpty();
    if (outcome.ok)
        outcome.arguments = succeeded.first();
    else if (!failed.isEmpty())
        outcome.error = failed.first().first().value<ApiError>();
    return outcome;
}

#endif
