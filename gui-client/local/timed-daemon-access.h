/*
 * TimedDaemonAccess: the web-API area's DaemonAccess (api/daemon-access.h)
 * for callers on the GUI thread, with a time limit.
 *
 * The account store and the repository service ask the daemon from the
 * GUI thread and wait for the answer. A stopped or hung daemon answers
 * nothing, so each call here runs on a DaemonCallThread of its own (its own
 * connection, made anew after the daemon was restarted) and the caller
 * waits at most the time limit: then the call fails as an unreachable
 * daemon would (-1, false, daemonNotRunningText() as the error). While
 * that call is still out, later calls fail at once instead of waiting
 * again; once it returned, calls go to the daemon again.
 *
 *     m_timedDaemon = std::make_unique<TimedDaemonAccess>();   // 3000 ms
 *     accounts->setDaemonAccess(m_timedDaemon.get());
 *
 * The object lives on the GUI thread; destroying it does not wait for a
 * call in progress.
 */
#ifndef TV_CLIENT_TIMED_DAEMON_ACCESS_H
#define TV_CLIENT_TIMED_DAEMON_ACCESS_H

#include "daemon-access.h"

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class DaemonCallThread;

// "the sync daemon is not running": the text of a call that got no answer.
QString daemonNotRunningText();

class TimedDaemonAccess : public DaemonAccess
{
public:
    explicit TimedDaemonAccess(int timeLimitMs = 3000);
    ~TimedDaemonAccess() override;

    int listLocalRepos(std::vector<DaemonRepo> *repos) override;
    int getLocalRepo(const QString &repoId, DaemonRepo *repo) override;
    int getCloneTasks(std::vector<DaemonCloneTask> *tasks) override;
    int getRepoProperty(const QString &repoId, const QString &name, QString *value) override;
    int removeRepo(const QString &repoId) override;
    int removeRepoTokensByAccount(const QUrl &server, const QString &username,
                                  QString *error) override;
    int updateReposServerHost(const QUrl &oldServer, const QUrl &newServer,
                              QString *error) override;
    int setRepoToken(const QString &repoId, const QString &token) override;
    bool setServerProperty(const QString &serverUrl, const QString &key,
                           const QString &value) override;

    // The next call connects anew (after the daemon was restarted).
    void resetConnection();

    // False from a call that ran out of time until that call returned.
    bool isAnswering() const { return !m_stuck->load(); }

private:
    // `job` over a DaemonAccess of the call thread's client; nothing when
    // the daemon could not be reached or did not answer in time.
    template<typename Result>
    std::optional<Result> call(std::function<Result(DaemonAccess *daemon)> job);

    int m_timeLimitMs;
    std::unique_ptr<DaemonCallThread> m_calls;
    std::shared_ptr<std::atomic<bool>> m_stuck;
};

#endif
