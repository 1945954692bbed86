// Path rules, link-safe folder tests and status refreshes of the pass over
// the worktree change events.
#include "wt-events-priv.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>

#include "filelock-mgr.h"
#include "folder-perms.h"
#include "index.h"
#include "lumivar-session.h"
#include "name-case.h"
#include "path-utils.h"
#include "repo-mgr.h"
#include "sync-error.h"
#include "sync-status.h"
#include "wt-ignore.h"
#include "wt-scan.h"
#include "wt-walk.h"

namespace {

// Maps the Windows name test of one path component to a refusal: a trailing space or period gives
// WT_PATH_END_SPACE_PERIOD, any other failing kind gives WT_PATH_INVALID_NAME. No folder listing
// is needed, so letter case is not tested here.
int name_refusal (const std::string &name)
{
    int kind = 0;
    if (!check_windows_invalid_path (name.c_str (), &kind))
        return WT_PATH_OK;
    return kind == LUMV_INVALID_PATH_TRAILING ? WT_PATH_END_SPACE_PERIOD : WT_PATH_INVALID_NAME;
}

// Walks the folder through descriptors, each subfolder opened from its parent's, and sets the
// status of every regular file below it. `ignored` passes down, so everything below an ignored
// folder is ignored. A folder that cannot be listed gets no status at all.
void refresh_folder_at (WtEventPass *pass, int dir_fd, const std::string &path, bool ignored)
{
    std::string full = wt_child_path (pass->worktree, path);
    std::vector<WtDirEntry> entries;
    if (wt_list_dir (pass->fs, dir_fd, entries, nullptr) < 0)
        return;
    for (const WtDirEntry &e : entries) {
        bool is_dir = S_ISDIR (e.st.st_mode);
        if (!is_dir && !S_ISREG (e.st.st_mode))
            continue; // links and special files are not part of a library
        bool entry_ignored =
            ignored || worktree_name_is_ignored_typed (full.c_str (), e.name.c_str (),
                                                       pass->ignore_list, is_dir);
        std::string rel = wt_child_path (path, e.name);
        if (is_dir) {
            WtFd sub (pass->fs, wt_open_subdir (pass->fs, dir_fd, e.name.c_str ()));
            if (sub.fd >= 0)
                refresh_folder_at (pass, sub.fd, rel, entry_ignored);
        } else {
            wt_refresh_file_status (pass, rel, &e.st, entry_ignored);
        }
    }
    // The folder counts as empty only when the listing returned no entry, links and special files
    // included. The worktree itself and read-only folders get no folder status.
    if (!entries.empty () || path.empty () || !wt_event_path_writable (pass, path))
        return;
    // An empty folder that the index holds (an empty-folder entry) is synced; one it lacks is
    // still to be added, so it is syncing.
    if (ignored)
        wt_event_set_status (pass, path, S_IFDIR, SYNC_STATUS_IGNORED, FALSE);
    else if (index_lookup_name (pass->istate, path.c_str (), 0, FALSE))
        wt_event_set_status (pass, path, S_IFDIR, SYNC_STATUS_SYNCED, FALSE);
    else
        wt_event_set_status (pass, path, S_IFDIR, SYNC_STATUS_SYNCING, FALSE);
}

} // namespace

void wt_event_set_status (WtEventPass *pass, const std::string &path, int mode, int status,
                          gboolean refresh)
{
    // The worktree itself has no path status; its state is the library's.
    if (path.empty () || !lumv || !lumv->path_status)
        return;
    lumv_path_status_update (lumv->path_status, pass->repo_id, path.c_str (), mode, status,
                             refresh);
}

bool wt_event_path_writable (WtEventPass *pass, const std::string &path)
{
    return lumv_repo_path_is_writable (pass->repo_id, pass->options.is_repo_ro, path.c_str ());
}

// Every value other than the two name refusals maps to the case-conflict id, WT_PATH_CASE_CONFLICT
// among them.
int wt_path_refusal_error_id (int refusal)
{
    switch (refusal) {
    case WT_PATH_END_SPACE_PERIOD:
        return SYNC_ERROR_ID_PATH_END_SPACE_PERIOD;
    case WT_PATH_INVALID_NAME:
        return SYNC_ERROR_ID_PATH_INVALID_CHARACTER;
    default:
        return SYNC_ERROR_ID_CASE_CONFLICT;
    }
}

std::string wt_child_path (const std::string &dir, const std::string &name)
{
    return dir.empty () ? name : dir + "/" + name;
}

std::string wt_parent_path (const std::string &path)
{
    // "a/b/c" gives "a/b" here and "c" from wt_base_name; "c" gives "" and "c".
    size_t slash = path.rfind ('/');
    return slash == std::string::npos ? std::string () : path.substr (0, slash);
}

std::string wt_base_name (const std::string &path)
{
    size_t slash = path.rfind ('/');
    return slash == std::string::npos ? path : path.substr (slash + 1);
}

WtPathRules::WtPathRules (LumvFs *fs, const char *worktree, IndexState *istate, GList *ignore_list)
    : m_fs (fs), m_worktree (worktree), m_istate (istate), m_ignore_list (ignore_list)
{
    // Opened once per pass; every listing and folder test opens paths relative to this descriptor.
    // It stays -1 when the worktree cannot be opened, and then every listing comes back empty.
    m_root = wt_open_root (fs, worktree);
}

WtPathRules::~WtPathRules ()
{
    if (m_root >= 0)
        m_fs->close (m_fs, m_root);
}

// Each folder is read at most twice per pass. The first call caches it. A call with `reread` reads
// it again only once, and `fresh` marks that copy so later rereads reuse it.
WtPathRules::Listing *WtPathRules::listing (const std::string &dir, bool reread)
{
    auto it = m_listings.find (dir);
    if (it != m_listings.end () && !reread)
        return &it->second;
    if (it != m_listings.end () && it->second.fresh)
        return &it->second; // already read again after a miss

    Listing fresh;
    // Set only when this read replaces an earlier one.
    fresh.fresh = it != m_listings.end ();
    // Names and types only: no stat per entry, links never followed.
    WtFd fd (m_fs, m_root < 0 ? -1 : wt_open_dir_at (m_fs, m_root, dir.c_str ()));
    // A folder that cannot be opened is cached as empty, so `group` finds no name in it and
    // reports no case conflict there.
    if (fd.fd < 0)
        return &(m_listings[dir] = std::move (fresh));
    struct Collect {
        WtPathRules *rules;
        std::string full;
        Listing *listing;
    } c = {this, wt_child_path (m_worktree, dir), &fresh};
    // Returning TRUE keeps the listing going. Skipped names (links, special files, ignored or
    // badly named entries) never join a group, so they cannot win or lose a case conflict.
    auto add = [] (const char *name, int kind, void *data) -> gboolean {
        auto *c = static_cast<Collect *> (data);
        // Links and special files are not synced.
        if (kind == LUMV_FS_OTHER)
            return TRUE;
        if (worktree_name_is_ignored_typed (c->full.c_str (), name, c->rules->m_ignore_list,
                                            kind == LUMV_FS_DIR) ||
            name_refusal (name) != WT_PATH_OK)
            return TRUE;
        c->listing->groups[lumv_name_case_key (name)].push_back (name);
        return TRUE;
    };
    m_fs->list (m_fs, fd.fd, add, &c);
    // `group` relies on this byte order for binary_search, and `winner` relies on it for its
    // fallback to the first member.
    for (auto &entry : fresh.groups)
        std::sort (entry.second.begin (), entry.second.end ());
    return &(m_listings[dir] = std::move (fresh));
}

// A name missing from the cached listing may have been created after the cache was filled. The
// second round rereads the folder once before giving up and returning nullptr.
const std::vector<std::string> *WtPathRules::group (const std::string &dir, const std::string &name)
{
    std::string key = lumv_name_case_key (name);
    for (int pass = 0; pass < 2; pass++) {
        Listing *l = listing (dir, pass == 1);
        auto it = l->groups.find (key);
        if (it != l->groups.end () &&
            std::binary_search (it->second.begin (), it->second.end (), name))
            return &it->second;
    }
    return nullptr;
}

// With members {"README", "Readme"} and only "Readme" in the index, "Readme" wins; with neither
// indexed, "README" wins as the first in byte order.
std::string WtPathRules::winner (const std::string &dir, const std::vector<std::string> &members)
{
    for (const std::string &m : members)
        if (wt_index_knows (m_istate, wt_child_path (dir, m)))
            return m;
    return members.front ();
}

// Tests components from the top, each in its parent's listing. "a/B/c" tests "a" in "", "B" in
// "a", then "c" in "a/B". Empty components, as from "a//b" or a trailing slash, are skipped; "" is
// WT_PATH_OK.
int WtPathRules::refusal (const std::string &path, std::string *refused)
{
    std::string dir;
    size_t start = 0;
    while (start <= path.size ()) {
        size_t slash = path.find ('/', start);
        size_t end = slash == std::string::npos ? path.size () : slash;
        std::string name = path.substr (start, end - start);
        std::string child = wt_child_path (dir, name);
        int r = name.empty () ? WT_PATH_OK : name_refusal (name);
        if (r == WT_PATH_OK && !name.empty ()) {
            // A name missing from the listing is gone: adding it fails on
            // its own, nothing conflicts with it.
            const std::vector<std::string> *members = group (dir, name);
            // A lone name in its group never conflicts; in a larger group, every member other than
            // the winner is refused.
            if (members && members->size () > 1 && winner (dir, *members) != name)
                r = WT_PATH_CASE_CONFLICT;
        }
        if (r != WT_PATH_OK) {
            // The refused prefix ends at the failing component, such as "a/B" for "a/B/c", so
            // callers mark that folder rather than the file.
            if (refused)
                *refused = child;
            return r;
        }
        if (slash == std::string::npos)
            break;
        dir = child;
        start = slash + 1;
    }
    return WT_PATH_OK;
}

// Uses the cached listing without rereading, so a name missing from it yields "".
std::string WtPathRules::case_group_winner (const std::string &dir, const std::string &name)
{
    Listing *l = listing (dir, false);
    auto it = l->groups.find (lumv_name_case_key (name));
    if (it == l->groups.end () || it->second.empty ())
        return std::string ();
    return winner (dir, it->second);
}

gboolean wt_folder_is_empty_at (LumvFs *fs, int root_fd, const std::string &rel,
                                const std::string &full, GList *ignore_list)
{
    // Opening from the root descriptor keeps links on the way unfollowed. A missing root or an
    // unopenable folder makes the folder count as not empty.
    WtFd dir (fs, root_fd < 0 ? -1 : wt_open_dir_at (fs, root_fd, rel.c_str ()));
    if (dir.fd < 0) {
        g_warning ("FindFirstFile failed %s: %lu.\n", full.c_str (), (unsigned long)errno);
        return FALSE;
    }
    return worktree_folder_is_empty_fd (fs, dir.fd, full.c_str (), ignore_list);
}

void wt_refresh_file_status (WtEventPass *pass, const std::string &path, const LumvStat *st,
                             bool ignored)
{
    // Ignoring is tested before the path rules, so an ignored path never shows a refusal error.
    if (ignored) {
        wt_event_set_status (pass, path, st->st_mode, SYNC_STATUS_IGNORED, TRUE);
        return;
    }
    if (pass->rules->refusal (path, nullptr) != WT_PATH_OK) {
        wt_event_set_status (pass, path, st->st_mode, SYNC_STATUS_ERROR, TRUE);
        return;
    }
    CacheEntry *ce = index_lookup_name (pass->istate, path.c_str (), 0, FALSE);
    // No index entry, or an entry whose recorded stat data differs from `st`, means the file still
    // has to be synced.
    if (!ce || cache_entry_match_stat (ce, st, 0) != 0) {
        // A changed file that cannot be uploaded has its status dropped rather than shown as
        // syncing.
        if (!wt_event_path_writable (pass, path)) {
            if (lumv && lumv->path_status)
                lumv_path_status_delete (lumv->path_status, pass->repo_id, path.c_str ());
            return;
        }
        wt_event_set_status (pass, path, st->st_mode, SYNC_STATUS_SYNCING, FALSE);
    } else {
        wt_event_set_status (pass, path, st->st_mode, SYNC_STATUS_SYNCED, FALSE);
    }
}

void wt_refresh_folder_status (WtEventPass *pass, const std::string &path, bool ignored)
{
    // When the root or the folder cannot be opened, nothing below it is refreshed.
    int root = pass->rules->root_fd ();
    WtFd dir (pass->fs, root < 0 ? -1 : wt_open_dir_at (pass->fs, root, path.c_str ()));
    if (dir.fd >= 0)
        refresh_folder_at (pass, dir.fd, path, ignored);
}
