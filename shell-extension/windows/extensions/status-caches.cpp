#include "status-caches.h"

#include "../../platform/threads.h"
#include "../common/ext-utils.h"

#include "name-case.h"

namespace lumivar {

namespace {

// The byte offset just past the `count`th '/'-separated component of
// `path` (so path[offset] is '/' or the end); npos when it has fewer.
std::vector<std::string> components (const std::string &path)
{
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t slash = path.find ('/', start);
        parts.push_back (path.substr (start, slash - start));
        if (slash == std::string::npos)
            return parts;
        start = slash + 1;
    }
}

} // namespace

std::optional<std::string> pathBelowFolder (const std::string &path, const std::string &folder)
{
    if (folder.empty ())
        return std::nullopt;
    const std::vector<std::string> folderParts = components (folder);
    size_t offset = 0;
    for (size_t i = 0; i < folderParts.size (); ++i) {
        if (i > 0) {
            if (offset >= path.size () || path[offset] != '/')
                return std::nullopt;
            ++offset;
        }
        size_t end = path.find ('/', offset);
        if (end == std::string::npos)
            end = path.size ();
        const std::string_view name (path.data () + offset, end - offset);
        if (!lumv_names_equal_ignoring_case (name, folderParts[i]))
            return std::nullopt;
        offset = end;
    }
    return path.substr (offset);
}

StatusCaches::StatusCaches (CommandTargets targets, Clock clock)
    : m_targets (targets), m_clock (clock)
{}

StatusCaches &StatusCaches::instance ()
{
    static StatusCaches caches;
    return caches;
}

uint64_t StatusCaches::now () const
{
    return m_clock ? m_clock () : extplatform::current_msec ();
}

bool StatusCaches::getReposList (std::vector<RepoInfo> *repos)
{
    const auto fresh = [this] { return m_list && now () < m_listTime + kListTtlMs; };
    {
        std::lock_guard<std::mutex> lock (m_listMutex);
        if (fresh ()) {
            *repos = *m_list;
            return true;
        }
    }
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
    if (!command.sendAndWait (list, m_targets))
        return false;
    std::lock_guard<std::mutex> lock (m_listMutex);
    m_driveRoot = command.driveRoot ();
    m_listTime = now ();
    m_list = list;
    *repos = std::move (list);
    return true;
}

bool StatusCaches::findRepoForPath (const std::string &path, std::string *pathInRepo,
                                    RepoInfo *repo)
{
    std::vector<RepoInfo> repos;
    if (!getReposList (&repos))
        return false;
    const std::string normalized = normalizedPath (path);
    for (const RepoInfo &candidate : repos) {
        const std::optional<std::string> rest = pathBelowFolder (normalized, candidate.worktree);
        if (!rest)
            continue;
        if (pathInRepo)
            *pathInRepo = *rest;
        if (repo)
            *repo = candidate;
        return true;
    }
    return false;
}

bool StatusCaches::isUnderDriveRoot (const std::string &path)
{
    std::vector<RepoInfo> ignored;
    getReposList (&ignored);
    std::string root;
    {
        std::lock_guard<std::mutex> lock (m_listMutex);
        root = normalizedPath (m_driveRoot);
    }
    const std::optional<std::string> rest = pathBelowFolder (normalizedPath (path), root);
    return rest && !rest->empty ();
}

SyncStatus StatusCaches::getFileStatus (const std::string &path, const std::string &repoId,
                                        const std::string &pathInRepo, bool isFolder)
{
    const std::string key = normalizedPath (path);
    {
        std::lock_guard<std::mutex> lock (m_statusMutex);
        const auto found = m_statuses.find (key);
        if (found != m_statuses.end () && found->second.time + kStatusTtlMs >= now ())
            return found->second.status;
    }
    GetSyncStatusCommand command (key, repoId, pathInRepo, isFolder);
    SyncStatus status = NoStatus;
    if (!command.sendAndWait (status, m_targets))
        return NoStatus;
    std::lock_guard<std::mutex> lock (m_statusMutex);
    if (m_statuses.size () > kMaxStatusEntries && !m_statuses.count (key))
        m_statuses.clear ();
    m_statuses[key] = StatusEntry{now (), status};
    return status;
}

size_t StatusCaches::statusEntryCount ()
{
    std::lock_guard<std::mutex> lock (m_statusMutex);
    return m_statuses.size ();
}

} // namespace lumivar
