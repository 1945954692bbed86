/*
 * StatusCaches: what the overlays and the context menu know of the synced
 * libraries and of each path's state, asked of the desktop client (and the
 * virtual-drive program) through two caches that keep the pipe traffic
 * down.
 *
 *   library list   refreshed at most every kListTtlMs; a failed refresh
 *                  keeps the old list but hands none to that caller
 *   path states    each answer reused for kStatusTtlMs; a miss while more
 *                  than kMaxStatusEntries are held drops them all
 *
 *     StatusCaches &caches = StatusCaches::instance ();
 *     std::string inRepo;
 *     RepoInfo repo;
 *     if (caches.findRepoForPath (path, &inRepo, &repo))
 *         SyncStatus s = caches.getFileStatus (path, repo.repoId, inRepo, false);
 *
 * Paths are normalised (ext-utils.h). Whether a path lies in a library is
 * the rule the client applies too (ext-pipe/library-path.h): the library's
 * folder matched component by component as the file system keeps it, so
 * "/Lib2/x" and "/lib/x" are not inside "/Lib".
 *
 * No cache lock is held while a question is on the pipe: a client that
 * stalls delays only the callers that wait for its answer; every other
 * path is answered from the cache meanwhile. One list refresh runs at a
 * time; while it runs, callers that have a list (even an old one) get it
 * at once, and only callers without any list wait for the refresh.
 */
#ifndef TV_EXT_STATUS_CACHES_H
#define TV_EXT_STATUS_CACHES_H

#include "commands.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace lumivar {

class StatusCaches {
public:
    static constexpr uint64_t kListTtlMs = 7000;
    static constexpr uint64_t kStatusTtlMs = 3000;
    static constexpr size_t kMaxStatusEntries = 10000;

    using Clock = uint64_t (*) ();

    // Tests name their own connections and clock.
    explicit StatusCaches (CommandTargets targets = {}, Clock clock = nullptr);
    StatusCaches (const StatusCaches &) = delete;
    StatusCaches &operator= (const StatusCaches &) = delete;

    // The process's caches, over the process's two connections.
    static StatusCaches &instance ();

    // The synced libraries, the client's first; false when no current list
    // could be had.
    bool getReposList (std::vector<RepoInfo> *repos);

    // True when `path` lies in a library (the first of the list that holds
    // it); `pathInRepo` gets the rest of the path ("" for the library's own
    // folder, else "/..."), `repo` the library.
    bool findRepoForPath (const std::string &path, std::string *pathInRepo = nullptr,
                          RepoInfo *repo = nullptr);

    // The state of `path`; NoStatus when nobody answered, and then
    // `answered` (when given) is false: nothing was stored, the next call
    // asks again.
    SyncStatus getFileStatus (const std::string &path, const std::string &repoId,
                              const std::string &pathInRepo, bool isFolder,
                              bool *answered = nullptr);

    // True when `path` lies below the virtual drive's root (the root
    // itself does not count).
    bool isUnderDriveRoot (const std::string &path);

    // Where `path` lies, from one look at the library list (asked at most
    // once): what an overlay question needs.
    struct Place {
        // False when no list could be had: nothing else is known.
        bool listKnown = false;
        bool underDriveRoot = false;
        bool inRepo = false;
        std::string pathInRepo;
        RepoInfo repo;
    };
    Place locate (const std::string &path);

    // Drops the cached state of `path`: a command is about to change it,
    // and the next question must see the change.
    void forgetFileStatus (const std::string &path);

    // Cached states, for tests.
    size_t statusEntryCount ();

private:
    struct StatusEntry {
        uint64_t time = 0;
        SyncStatus status = NoStatus;
    };

    uint64_t now () const;

    const CommandTargets m_targets;
    const Clock m_clock;

    // Held only to read or replace the list, never across a question.
    std::mutex m_listMutex;
    std::optional<std::vector<RepoInfo>> m_list;
    uint64_t m_listTime = 0;
    std::string m_driveRoot;
    // Held for the length of one list refresh.
    std::mutex m_refreshMutex;

    std::mutex m_statusMutex;
    std::map<std::string, StatusEntry> m_statuses;
};

} // namespace lumivar

#endif
