/*
 * The daemon service for tests, over whatever serves this process's daemon
 * pipe (an in-process daemon, DaemonTables, the real daemon): its client
 * connects without the 500 ms waits between attempts.
 *
 *     tvtest::DaemonTables daemon;
 *     std::unique_ptr<DaemonService> service = tvtest::connectedService();
 *     QVERIFY(service);
 *     settings.setNotify(false);                   // answered later
 *     QVERIFY(tvtest::answeredSoFar(*service));    // ... now
 *
 * GUI thread.
 */
#ifndef TV_CLIENT_TEST_SERVICE_CONNECTION_H
#define TV_CLIENT_TEST_SERVICE_CONNECTION_H

#include "daemon-service.h"
#include "lumivar-rpc-client.h"

#include <QObject>
#include <QSignalSpy>
#include <QTest>

#include <memory>

namespace tvtest {

// A service following `manager` (may be null), connected; null when it
// did not connect within `waitMs`.
inline std::unique_ptr<DaemonService> connectedService(DaemonManager *manager = nullptr,
                                                       int waitMs = 5000)
{
    auto service = std::make_unique<DaemonService>(manager, [] {
        auto client = std::make_unique<LumivarRpcClient>();
        client->setConnectWait([](int) {});
        return client;
    });
    QSignalSpy connected(service.get(), &DaemonService::connected);
    service->connectDaemon();
    if (!QTest::qWaitFor([&] { return connected.count() == 1; }, waitMs))
        return nullptr;
    return service;
}

// Waits until every call made on `service` so far was answered: a question
// sent now comes back after all of them on the questions lane. With
// `longLane`, also after those of the long lane (library commands), by a
// folder check of kAnsweredSoFar there. False when they did not within
// `waitMs`.
inline const QString kAnsweredSoFar = QStringLiteral("tvtest-answered-so-far");
inline bool answeredSoFar(DaemonService &service, int waitMs = 5000, bool longLane = false)
{
    bool question = false;
    bool longCall = !longLane;
    QObject context;
    service.getConfigInt(kAnsweredSoFar, &context,
                         [&question](const DaemonReply<int> &) { question = true; });
    if (longLane)
        service.checkPathForClone(kAnsweredSoFar, &context,
                                  [&longCall](const DaemonAnswer &) { longCall = true; });
    return QTest::qWaitFor([&] { return question && longCall; }, waitMs);
}

} // namespace tvtest

#endif
