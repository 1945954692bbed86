/*
 * Stand-ins for the tray icon's tests: a host that records what the tray
 * asks of the application and the desktop, and a daemon in the test process
 * (in-process-daemon.h) with transfer rates, file sync errors, one library
 * with its commit changes, a notification queue and the answers to delete
 * confirmations.
 *
 *     TrayDaemon daemon;                 // serves and starts
 *     FakeTrayHost host;
 *     LumivarTrayIcon tray(&host);       // its call thread talks to it
 *     daemon.set([](TrayDaemonState &s) { s.uploadRate = 2000; });
 */
#ifndef TV_CLIENT_TEST_TRAY_FAKES_H
#define TV_CLIENT_TEST_TRAY_FAKES_H

#include "in-process-daemon.h"

#include "tray-icon-host.h"

#include <lumivar-rpc-objects.h>

#include <QStringList>
#include <QTest>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct TrayDaemonState
{
    int uploadRate = 0;
    int downloadRate = 0;
    bool ratesFail = false;
    int fileSyncErrors = 0;
    // The one library the daemon syncs: id "repo-1", folder `worktree`.
    std::string worktree = "/home/ann/Photos";
    bool worktreeInvalid = false;
    // Diff entries: status, name, new name.
    std::vector<std::vector<std::string>> diff;
    // How long the diff takes to answer.
    int diffDelayMs = 0;
    std::deque<std::pair<std::string, std::string>> notifications;
    std::vector<std::pair<std::string, int>> answers;
    int rateCalls = 0;
};

namespace trayfakes {

inline std::mutex g_mutex;
inline TrayDaemonState g_state;

inline int uploadRate(GError **error)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    ++g_state.rateCalls;
    if (g_state.ratesFail) {
        g_set_error(error, g_quark_from_static_string("lumivar"), 500, "rates failed");
        return -1;
    }
    return g_state.uploadRate;
}

inline int downloadRate(GError **error)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    ++g_state.rateCalls;
    return g_state.downloadRate;
}

inline GList *fileSyncErrors(int offset, int limit, GError **)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    GList *list = nullptr;
    for (int i = offset; i < g_state.fileSyncErrors && i < offset + limit; ++i) {
        LumivarFileSyncError *error = lumivar_file_sync_error_new();
        lumivar_file_sync_error_set_id(error, g_state.fileSyncErrors - i);
        lumivar_file_sync_error_set_repo_id(error, "repo-1");
        lumivar_file_sync_error_set_path(error, "a.txt");
        list = g_list_append(list, error);
    }
    return list;
}

inline GObject *getRepo(const char *repoId, GError **)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_strcmp0(repoId, "repo-1") != 0)
        return nullptr;
    LumivarRepo *repo = lumivar_repo_new();
    lumivar_repo_set_id(repo, repoId);
    lumivar_repo_set_name(repo, "Photos");
    lumivar_repo_set_worktree(repo, g_state.worktree.c_str());
    lumivar_repo_set_worktree_invalid(repo, g_state.worktreeInvalid);
    lumivar_repo_set_auto_sync(repo, TRUE);
    return G_OBJECT(repo);
}

inline GObject *syncTask(const char *, GError **)
{
    return nullptr;
}

inline GList *diff(const char *repoId, const char *, const char *, int, GError **error)
{
    int delayMs = 0;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        delayMs = g_state.diffDelayMs;
    }
    if (delayMs > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_strcmp0(repoId, "repo-1") != 0) {
        g_set_error(error, g_quark_from_static_string("lumivar"), 503, "No such repository");
        return nullptr;
    }
    GList *list = nullptr;
    for (const auto &e : g_state.diff) {
        LumivarDiffEntry *entry = lumivar_diff_entry_new();
        lumivar_diff_entry_set_status(entry, e[0].c_str());
        lumivar_diff_entry_set_name(entry, e[1].c_str());
        lumivar_diff_entry_set_new_name(entry, e.size() > 2 ? e[2].c_str() : nullptr);
        list = g_list_append(list, entry);
    }
    return list;
}

inline json_t *notification(GError **)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_state.notifications.empty())
        return nullptr;
    const auto next = g_state.notifications.front();
    g_state.notifications.pop_front();
    return json_pack("{s:s, s:s}", "type", next.first.c_str(), "content", next.second.c_str());
}

inline int addDelConfirmation(const char *id, int resync, GError **)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_state.answers.emplace_back(id ? id : "", resync);
    return 0;
}

} // namespace trayfakes

class TrayDaemon
{
public:
    TrayDaemon()
    {
        using namespace DaemonRpc;
        m_daemon.serve(lumivar_get_upload_rate, trayfakes::uploadRate);
        m_daemon.serve(lumivar_get_download_rate, trayfakes::downloadRate);
        m_daemon.serve(lumivar_get_file_sync_errors, trayfakes::fileSyncErrors);
        m_daemon.serve(lumivar_get_repo, trayfakes::getRepo);
        m_daemon.serve(lumivar_get_repo_sync_task, trayfakes::syncTask);
        m_daemon.serve(lumivar_diff, trayfakes::diff);
        m_daemon.serve(lumivar_get_sync_notification, trayfakes::notification);
        m_daemon.serve(lumivar_add_del_confirmation, trayfakes::addDelConfirmation);
        m_started = m_daemon.start();
    }
    bool started() const { return m_started; }

    // Changes the state under the daemon's lock.
    void set(const std::function<void(TrayDaemonState &)> &change)
    {
        std::lock_guard<std::mutex> lock(trayfakes::g_mutex);
        change(trayfakes::g_state);
    }
    TrayDaemonState get()
    {
        std::lock_guard<std::mutex> lock(trayfakes::g_mutex);
        return trayfakes::g_state;
    }

private:
    tvtest::InProcessDaemon m_daemon;
    bool m_started = false;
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
        std::lock_guard<std::mutex> lock(m_mutex);
        shown << path;
        return true;
    }
    QStringList shownPaths()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return shown;
    }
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
    std::mutex m_mutex;
    QStringList shown;
};

#endif
