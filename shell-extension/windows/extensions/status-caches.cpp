/*
 * Answers the library-list and path-state questions about synced libraries over the client pipe,
 * caching both kinds of answer. getReposList refreshes the list through two locks: m_refreshMutex
 * lets one refresh run at a time, and m_listMutex only guards the stored list. locate builds on it
 * to place a path, and getFileStatus keeps a size-bounded map of timed answers.
 */
#include "status-caches.h"

#include "../../platform/threads.h"
#include "../common/ext-utils.h"

#include <ext-pipe/library-path.h>

namespace lumivar {

StatusCaches::StatusCaches (CommandTargets targets, Clock clock)
    : m_targets (targets), m_clock (clock)
{}

// Never destroyed: a thread of the host may still ask while the process's
// static objects go at exit.
StatusCaches &StatusCaches::instance ()
{
    // Leaked on purpose, so the reference stays valid through process exit.
    static StatusCaches *caches = new StatusCaches;
    return *caches;
}

uint64_t StatusCaches::now () const
{
    // Tests pass a clock; otherwise the platform's millisecond clock is used.
    return m_clock ? m_clock () : extplatform::current_msec ();
}

bool StatusCaches::getReposList (std::vector<RepoInfo> *repos)
{
    // Must only be called while m_listMutex is held. A list taken at t=1000 stays fresh while now
    // is below 8000.
    const auto fresh = [this] { return m_list && now () < m_listTime + kListTtlMs; };
    {
        std::lock_guard<std::mutex> lock (m_listMutex);
        if (fresh ()) {
            *repos = *m_list;
            return true;
        }
    }
    // The lock is only tried: a caller that fails to get it may use an old list instead of
    // waiting.
    std::unique_lock<std::mutex> refresh (m_refreshMutex, std::try_to_lock);
    if (!refresh.owns_lock ()) {
        // Another caller is asking: an old list serves until it has the
        // answer; without one, wait for its outcome.
        {
            std::lock_guard<std::mutex> lock (m_listMutex);
            if (m_list) {
                *repos = *m_list;
                return true;
            }
        }
        // Blocks until the running refresh ends, then checks whether it left a fresh list. If it
        // did not, this caller asks itself.
        refresh.lock ();
        std::lock_guard<std::mutex> lock (m_listMutex);
        if (fresh ()) {
            *repos = *m_list;
            return true;
        }
    } else {
        // The list may have come while this caller took the refresh lock.
        std::lock_guard<std::mutex> lock (m_listMutex);
        if (fresh ()) {
            *repos = *m_list;
            return true;
        }
    }

    ListReposCommand command;
    std::vector<RepoInfo> list;
    // On failure the old list and its time stay in place, but this caller gets no list and a false
    // result.
    if (!command.sendAndWait (list, m_targets))
        return false;
    std::lock_guard<std::mutex> lock (m_listMutex);
    // The drive root is stored with the list, so the two come from the same answer.
    m_driveRoot = command.driveRoot ();
    m_listTime = now ();
    m_list = list;
    *repos = std::move (list);
    return true;
}

StatusCaches::Place StatusCaches::locate (const std::string &path)
{
    Place place;
    std::vector<RepoInfo> repos;
    // The lookup goes on even without a list: with no repos there is no library match, and the
    // drive root is the one stored last.
    place.listKnown = getReposList (&repos);
    std::string root;
    {
        std::lock_guard<std::mutex> lock (m_listMutex);
        root = normalizedPath (m_driveRoot);
    }
    const std::string normalized = normalizedPath (path);
    const std::optional<std::string> belowRoot = extpipe::pathInLibrary (normalized, root);
    // The root itself gives an empty rest and does not count: "/drive" is not under "/drive", but
    // "/drive/a" is.
    place.underDriveRoot = belowRoot && !belowRoot->empty ();
    // The first library in list order that holds the path wins.
    for (const RepoInfo &candidate : repos) {
        std::optional<std::string> rest = extpipe::pathInLibrary (normalized, candidate.worktree);
        if (!rest)
            continue;
        place.inRepo = true;
        place.pathInRepo = std::move (*rest);
        place.repo = candidate;
        break;
    }
    return place;
}

bool StatusCaches::findRepoForPath (const std::string &path, std::string *pathInRepo,
                                    RepoInfo *repo)
{
    Place place = locate (path);
    if (!place.inRepo)
        return false;
    if (pathInRepo)
        *pathInRepo = std::move (place.pathInRepo);
    if (repo)
        *repo = std::move (place.repo);
    return true;
}

bool StatusCaches::isUnderDriveRoot (const std::string &path)
{
    return locate (path).underDriveRoot;
}

SyncStatus StatusCaches::getFileStatus (const std::string &path, const std::string &repoId,
                                        const std::string &pathInRepo, bool isFolder,
                                        bool *answered)
{
    if (answered)
        *answered = true;
    const std::string key = normalizedPath (path);
    {
        std::lock_guard<std::mutex> lock (m_statusMutex);
        const auto found = m_statuses.find (key);
        // Entries are valid up to and including the limit: an answer stored at 1000 is served
        // while now is at most 4000.
        if (found != m_statuses.end () && found->second.time + kStatusTtlMs >= now ())
            return found->second.status;
    }
    GetSyncStatusCommand command (key, repoId, pathInRepo, isFolder);
    SyncStatus status = NoStatus;
    if (!command.sendAndWait (status, m_targets)) {
        if (answered)
            *answered = false;
        return NoStatus;
    }
    std::lock_guard<std::mutex> lock (m_statusMutex);
    // Over the limit, a new key clears the whole map; a key already present is only overwritten.
    if (m_statuses.size () > kMaxStatusEntries && !m_statuses.count (key))
        m_statuses.clear ();
    // The entry is stamped with the time the answer arrived, not the time the question was sent.
    m_statuses[key] = StatusEntry{now (), status};
    return status;
}

void StatusCaches::forgetFileStatus (const std::string &path)
{
    std::lock_guard<std::mutex> lock (m_statusMutex);
    m_statuses.erase (normalizedPath (path));
}

size_t StatusCaches::statusEntryCount ()
{
    std::lock_guard<std::mutex> lock (m_statusMutex);
    return m_statuses.size ();
}

} // namespace lumivar
