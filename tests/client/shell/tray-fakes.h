/*
 * Stand-ins for the tray icon's tests: a host that records what the tray
 * asks of the application and the desktop, and the daemon in the test
 * process (daemon-tables.h) with the daemon service over it. The daemon
 * syncs one library, "repo-1" ("Photos" in /home/ann/Photos); the tests
 * set its rates, diffs, notifications and sync errors in the tables.
 *
 *     TrayDaemon daemon;                        // serves, and the service connects
 *     FakeTrayHost host;
 *     LumivarTrayIcon tray(&host, daemon.service());
 *     daemon.tables().setRates(2000, 0);
 *     daemon.readRates();                       // the service read them
 */
#ifndef TV_CLIENT_TEST_TRAY_FAKES_H
#define TV_CLIENT_TEST_TRAY_FAKES_H

#include "daemon-service.h"
#include "daemon-tables.h"
#include "service-connection.h"
#include "tray-icon-host.h"

#include <QStringList>
#include <QTest>

#include <memory>

class TrayDaemon
{
public:
    TrayDaemon()
    {
        reset();
        m_service = tvtest::connectedService();
    }
    bool started() const { return m_tables.started() && m_service; }

    tvtest::DaemonTables &tables() { return m_tables; }
    DaemonService *service() { return m_service.get(); }

    // The tables as at the start: the one library, nothing else.
    void reset()
    {
        m_tables.set([](tvtest::DaemonTables::State &s) { s = tvtest::DaemonTables::State(); });
        m_tables.addLibrary({QStringLiteral("repo-1"), QStringLiteral("Photos"),
                             QStringLiteral("/home/ann/Photos")});
        m_tables.clearCalls();
    }

    // A round of the service's transfer rates now, waited for: what the
    // tray shows next is what the tables hold.
    bool readRates()
    {
        // Every round asks for the upload rate first, even one that fails.
        const int asked = m_tables.calls(QStringLiteral("lumivar_get_upload_rate"));
        m_service->refreshNow(DaemonService::Feed::TransferRates);
        return QTest::qWaitFor(
                       [&] {
                           return m_tables.calls(QStringLiteral("lumivar_get_upload_rate")) > asked;
                       },
                       5000)
               && tvtest::answeredSoFar(*m_service);
    }

private:
    tvtest::DaemonTables m_tables;
    std::unique_ptr<DaemonService> m_service;
};

class FakeTrayHost : public TrayIconHost
{
public:
    bool autoSync() override { return autoSyncOn; }
    QString configDir() override { return config; }
    QString dataDir() override { return data; }
    bool allServersConnected() override { return serversConnected; }
    bool openUrl(const QUrl &url) override
    {
        opened << url.toString();
        return true;
    }
    bool showInExplorer(const QString &path) override
    {
        shown << path;
        return true;
    }
    QStringList shownPaths() const { return shown; }
    quint32 runElevated(const QString &program, const QString &parameters) override
    {
        elevated << program + " " + parameters;
        return elevatedResult;
    }

    bool autoSyncOn = true;
    bool serversConnected = true;
    QString config = QStringLiteral("/home/ann/.tovik");
    QString data = QStringLiteral("/home/ann/Tindervale/tindervale-data");
    QStringList opened;
    QStringList elevated;
    quint32 elevatedResult = 0;

private:
    QStringList shown;
};

#endif
