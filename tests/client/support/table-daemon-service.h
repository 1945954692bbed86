/*
 * TableDaemonService: the client's DaemonService over the daemon in the
 * test process (daemon-tables.h), connected, for the tests of the views
 * that ask the daemon through the service.
 *
 *     tvtest::TableDaemonService daemon;            // serves, connects
 *     QVERIFY(daemon.connected());
 *     daemon.tables.addLibrary({"id-1", "Docs", "/home/ann/Docs"});
 *     RepoTreeModel model(daemon.service(), nullptr);
 *     ...
 *     daemon.refresh();                             // a round of every feed, answered
 *     QCOMPARE(daemon.tables.calls("lumivar_get_repo_sync_task", "id-1"), 1);
 *
 * The service's answers come later, never inside a call: tests wait for
 * them (QTRY_*, or settle(): everything asked so far answered, since the
 * service answers each lane in the order asked). One at a time per
 * process, as the tables are. The time limits may be shortened for tests
 * of a daemon that does not answer (tables.hold()). Over the built daemon
 * (tvtest::TestDaemon) tests make theirs with connectedService()
 * (service-connection.h).
 */
#ifndef TV_CLIENT_TEST_TABLE_DAEMON_SERVICE_H
#define TV_CLIENT_TEST_TABLE_DAEMON_SERVICE_H

#include "daemon-service.h"
#include "daemon-tables.h"
#include "service-connection.h"

#include <QTest>

#include <memory>
#include <vector>

namespace tvtest {

class TableDaemonService
{
public:
    explicit TableDaemonService(int questionMs = DaemonService::kQuestionLimitMs,
                                int commandMs = DaemonService::kCommandLimitMs)
        : m_service(tables.started() ? connectedService() : nullptr)
    {
        // Never connected: answers every call as not running.
        if (!m_service)
            m_service = std::make_unique<DaemonService>(nullptr);
        m_service->setTimeLimits(questionMs, commandMs);
    }
    TableDaemonService(const TableDaemonService &) = delete;
    TableDaemonService &operator=(const TableDaemonService &) = delete;

    // Serving, and the service connected to it.
    bool connected() const { return tables.started() && m_service->isAnswering(); }
    DaemonService *service() const { return m_service.get(); }

    // True once every call made of the service so far was answered, on
    // both lanes (one more call on each, answered after them; the folder
    // check of kAnsweredSoFar shows in the tables' log).
    bool settle(int timeoutMs = 5000) { return answeredSoFar(*m_service, timeoutMs, true); }

    // A round of every feed now, and its answers taken in (a round that was
    // out when asked is followed by one more, which settles too).
    bool refresh()
    {
        for (DaemonService::Feed feed :
             {DaemonService::Feed::Libraries, DaemonService::Feed::CloneTasks,
              DaemonService::Feed::TransferRates, DaemonService::Feed::SyncErrors})
            m_service->refreshNow(feed);
        return settle() && settle();
    }

    // A library handed to the daemon: `clone` (into the folder itself) or
    // a download (into a new folder below it).
    struct Download
    {
        bool clone = false;
        QString repoId;
        int repoVersion = 0;
        QString repoName;
        QString folder;
        bool token = false;
        // "(password)" when one was given, else empty.
        QString password;
        QString magic;
        QString email;
        int encVersion = 0;
        QString moreInfo;
    };
    std::vector<Download> downloads() const
    {
        std::vector<Download> out;
        for (const tvtest::DaemonTables::Call &call : tables.callLog()) {
            const bool clone = call.function == "lumivar_clone";
            if (!clone && call.function != "lumivar_download")
                continue;
            const QStringList &a = call.args;
            out.push_back({clone, a.value(0), a.value(1).toInt(), a.value(2), a.value(3),
                           !a.value(4).isEmpty(), a.value(5), a.value(6), a.value(7),
                           a.value(9).toInt(), a.value(10)});
        }
        return out;
    }

    // The daemon's side: declared first, so that it serves before the
    // service connects and outlives it.
    DaemonTables tables;

private:
    std::unique_ptr<DaemonService> m_service;
};

} // namespace tvtest

#endif
