// Path sync statuses of the synced libraries and the file-manager refresh.
#include "sync-status.h"

#include "platform/shell-notify.h"

#include <jansson.h>
#include <sys/stat.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace {

// Indexed by the SYNC_STATUS_* values, so the order must follow that enum; sync_status_to_string,
// lumv_path_status_get and the JSON listing all return these words.
const char *const kStatusWords[N_SYNC_STATUS] = {
    "none", "syncing", "error", "ignored", "synced", "paused", "readonly", "locked", "locked_by_me",
};

/* Sync manager task states that count as syncing at the library root. */
const int kStateCommitting = 1;
// Only these four task states (1, 3, 4, 5) make root_status answer "syncing"; any other state
// while in sync falls through to "synced" or "readonly".
const int kStateDownloading = 3;
const int kStateMerging = 4;
const int kStateUploading = 5;

/* Notifications sent per pass of the refresh loop, and the pause after. */
const int kRefreshBatch = 100;
// One second: each pass sends at most 100 notifications and then pauses, so a long queue drains at
// roughly 100 paths per second.
const gint64 kRefreshPauseUsec = G_USEC_PER_SEC;

struct SyncStatusTreeNode;
// Children are kept sorted by name, and since each node owns its children through unique_ptr,
// erasing an entry frees its whole subtree.
typedef std::map<std::string, std::unique_ptr<SyncStatusTreeNode>> NodeTable;

struct SyncStatusTreeNode {
    // A stat-style mode: parent folders made implicitly get S_IFDIR, and a node has a children
    // table exactly when its mode is a directory.
    int mode;
    /* Folders only. */
    std::unique_ptr<NodeTable> children;
};

struct SyncStatusTree {
    // The top-level components of paths, which are relative to the worktree.
    NodeTable root;
    /* The library's worktree when the tree was made. */
    std::string worktree;
};

/* Hash of texts that also takes a `const char *` or a view, so that a
 * lookup (one per file of every scan) builds no string. */
struct TextHash {
    using is_transparent = void;
    // Hashing through string_view gives std::string, const char * and string_view keys the same
    // hash, as the transparent lookup (is_transparent with std::equal_to<>) requires.
    size_t operator() (std::string_view text) const { return std::hash<std::string_view>{}(text); }
};
template <typename T> using TextMap = std::unordered_map<std::string, T, TextHash, std::equal_to<>>;

// Per library: `paths` holds the exact status of each updated path, and `syncing` and `synced` are
// trees of the paths in that status, so a folder without an entry of its own is still found as an
// ancestor.
struct ActivePathInfo {
    TextMap<int> paths;
    SyncStatusTree syncing;
    SyncStatusTree synced;
};

/* A pointer value that only wakes the refresh loop. */
char g_wake_marker;

// Empty components are dropped: "a//b/" gives {"a", "b"}, and "" or "/" gives an empty vector.
std::vector<std::string> split_path (const char *path)
{
    std::vector<std::string> parts;
    gchar **v = g_strsplit (path, "/", -1);
    for (gchar **p = v; *p; ++p)
        if (**p)
            parts.emplace_back (*p);
    g_strfreev (v);
    return parts;
}

/* Adds `path` with `mode`; with `created` non-NULL, collects the full path
 * of every node made. */
void path_tree_add (SyncStatusTree &tree, const char *path, int mode,
                    std::vector<std::string> *created)
{
    // Walks the components, reusing existing nodes and creating missing ones; parents get S_IFDIR
    // and only the last gets `mode`. An existing last node keeps its old mode, and meeting an
    // existing non-folder before the end adds nothing. Example: "a/b/c" added to an empty tree
    // with worktree "/w" creates three nodes and collects "/w/a", "/w/a/b" and "/w/a/b/c".
    std::vector<std::string> parts = split_path (path);
    NodeTable *table = &tree.root;
    std::string full = tree.worktree;
    for (size_t i = 0; i < parts.size (); ++i) {
        bool last = i + 1 == parts.size ();
        full += "/" + parts[i];
        auto it = table->find (parts[i]);
        if (it != table->end ()) {
            if (last || !it->second->children)
                return;
            table = it->second->children.get ();
            continue;
        }
        auto node = std::make_unique<SyncStatusTreeNode> ();
        node->mode = last ? mode : S_IFDIR;
        if (S_ISDIR (node->mode))
            node->children = std::make_unique<NodeTable> ();
        // Taken before the move, because `node` is empty after it; NULL when the new node is not a
        // folder.
        NodeTable *next = node->children.get ();
        (*table)[parts[i]] = std::move (node);
        if (created)
            created->push_back (full);
        if (last)
            return;
        table = next;
    }
}

// Removes the node for parts[i..] and prunes each ancestor whose table became empty on the way
// back. A last node that is a folder with children is kept, so removing "a" while "a/b" is present
// changes nothing.
void remove_components (NodeTable &table, const std::vector<std::string> &parts, size_t i)
{
    auto it = table.find (parts[i]);
    if (it == table.end ())
        return;
    SyncStatusTreeNode *node = it->second.get ();
    if (i + 1 == parts.size ()) {
        if (!node->children || node->children->empty ())
            table.erase (it);
        return;
    }
    if (!node->children)
        return;
    remove_components (*node->children, parts, i + 1);
    // Example: with only "a/b" in the tree, removing "a/b" erases b, which leaves a's table empty,
    // so a is erased too.
    if (node->children->empty ())
        table.erase (it);
}

void path_tree_remove (SyncStatusTree &tree, const char *path)
{
    std::vector<std::string> parts = split_path (path);
    if (!parts.empty ())
        remove_components (tree.root, parts, 0);
}

// True when every component exists, the last one being a file or a folder; an empty path is never
// contained.
bool path_tree_contains (const SyncStatusTree &tree, const char *path)
{
    std::vector<std::string> parts = split_path (path);
    if (parts.empty ())
        return false;
    const NodeTable *table = &tree.root;
    for (size_t i = 0; i < parts.size (); ++i) {
        auto it = table->find (parts[i]);
        if (it == table->end ())
            return false;
        if (i + 1 == parts.size ())
            return true;
        if (!it->second->children)
            return false;
        table = it->second->children.get ();
    }
    // Not reached for a non-empty path, since the loop returns on its last component.
    return false;
}

void unknown_root_state (const char *, LumvSyncRootState *state)
{
    *state = LumvSyncRootState{};
}

char *unknown_worktree (const char *)
{
    return nullptr;
}

int plain_synced_file_status (const char *, const char *)
{
    return SYNC_STATUS_SYNCED;
}

// The table in use until lumv_path_status_set_ops: a zeroed root state (known false, so the root
// reads "none"), no worktree (so updates record nothing), and every synced path reported as
// synced.
const LumvPathStatusOps kDefaultOps = {unknown_root_state, unknown_worktree,
                                       plain_synced_file_status};

} // namespace

// `lock` guards `infos`; the queue does its own locking, and `ops` and `stop_refresh` are atomics
// read without the lock.
struct LumvPathStatus {
    /* The path lock: guards `infos` and everything below it. */
    std::mutex lock;
    TextMap<ActivePathInfo> infos;
    GAsyncQueue *refresh_queue;
    // Swapped whole by lumv_path_status_set_ops; each call loads it once, so a single call uses
    // one table throughout.
    std::atomic<const LumvPathStatusOps *> ops{&kDefaultOps};
    std::atomic<bool> stop_refresh{false};
};

LumvPathStatus *lumv_path_status_new (void)
{
    LumvPathStatus *ps = new LumvPathStatus;
    // Queued paths are owned copies, freed by the refresh loop after notifying or by the queue's
    // g_free when it is destroyed.
    ps->refresh_queue = g_async_queue_new_full (g_free);
    return ps;
}

const char *sync_status_to_string (int status)
{
    if (status < 0 || status >= N_SYNC_STATUS)
        return nullptr;
    return kStatusWords[status];
}

void lumv_path_status_set_ops (LumvPathStatus *ps, const LumvPathStatusOps *ops)
{
    g_return_if_fail (ps != nullptr);
    // NULL restores the defaults. Only the pointer is stored, so the table must outlive its use.
    ps->ops = ops ? ops : &kDefaultOps;
}

void lumv_path_status_update (LumvPathStatus *ps, const char *repo_id, const char *path, int mode,
                              int status, gboolean refresh)
{
    g_return_if_fail (ps != nullptr);
    if (!repo_id || !path) {
        g_warning ("BUG: empty repo_id or path.\n");
        return;
    }
    // SYNC_STATUS_NONE is rejected along with out-of-range values; a path leaves the table only
    // through lumv_path_status_delete.
    if (status <= SYNC_STATUS_NONE || status >= N_SYNC_STATUS) {
        g_warning ("BUG: invalid sync status %d.\n", status);
        return;
    }

    std::vector<std::string> to_refresh;
    {
        std::lock_guard<std::mutex> guard (ps->lock);
        auto found = ps->infos.find (std::string_view (repo_id));
        // The first update for a library creates its entry, with both trees rooted at the worktree
        // the ops report; when no worktree is known, the update is dropped.
        if (found == ps->infos.end ()) {
            char *worktree = ps->ops.load ()->worktree (repo_id);
            if (!worktree)
                return;
            ActivePathInfo &info = ps->infos[repo_id];
            info.syncing.worktree = worktree;
            info.synced.worktree = info.syncing.worktree;
            g_free (worktree);
            // `found` still equals end(), and the insertion may have rehashed the map, so the
            // entry is looked up again.
            found = ps->infos.find (repo_id);
        }
        ActivePathInfo &info = found->second;

        auto old = info.paths.find (std::string_view (path));
        if (old == info.paths.end ()) {
            info.paths.emplace (path, status);
        } else {
            // The same status again changes nothing and queues no refresh.
            if (old->second == status)
                return;
            // The path leaves the tree of its old status before joining a new one, so it sits in
            // at most one tree.
            if (old->second == SYNC_STATUS_SYNCING)
                path_tree_remove (info.syncing, path);
            else if (old->second == SYNC_STATUS_SYNCED)
                path_tree_remove (info.synced, path);
            old->second = status;
        }

        // With `refresh`, every node created (the path and any new parent folders) is queued, and
        // a node already present queues nothing; other statuses queue only the path itself under
        // the worktree.
        if (status == SYNC_STATUS_SYNCING)
            path_tree_add (info.syncing, path, mode, refresh ? &to_refresh : nullptr);
        else if (status == SYNC_STATUS_SYNCED)
            path_tree_add (info.synced, path, mode, refresh ? &to_refresh : nullptr);
        else if (refresh)
            to_refresh.push_back (info.syncing.worktree + "/" + path);
    }
    // Queued after the lock is released, so the path lock is not held while pushing.
    for (const std::string &p : to_refresh)
        lumv_path_status_add_refresh (ps, p.c_str ());
}

// Forgets the path's status and drops it from both trees, pruning emptied parents; an unknown
// library or path changes nothing, and no refresh is queued.
void lumv_path_status_delete (LumvPathStatus *ps, const char *repo_id, const char *path)
{
    g_return_if_fail (ps != nullptr);
    if (!repo_id || !path) {
        g_warning ("BUG: empty repo_id or path.\n");
        return;
    }

    std::lock_guard<std::mutex> guard (ps->lock);
    auto found = ps->infos.find (repo_id);
    if (found == ps->infos.end ())
        return;
    found->second.paths.erase (path);
    path_tree_remove (found->second.syncing, path);
    path_tree_remove (found->second.synced, path);
}

// Checks the root state in a fixed order: error first, then an unknown library gives "none", then
// auto sync off (for the library or overall) gives "paused". Example: known, auto sync on, in sync
// with task_state 3 gives "syncing"; with task_state 0 it gives "synced", or "readonly" for a
// read-only library.
static char *root_status (LumvPathStatus *ps, const char *repo_id)
{
    LumvSyncRootState state;
    ps->ops.load ()->root_state (repo_id, &state);

    if (state.in_error)
        return g_strdup ("error");
    if (!state.known)
        return g_strdup ("none");
    if (!state.repo_auto_sync || !state.auto_sync_enabled)
        return g_strdup ("paused");
    if (state.in_sync) {
        if (state.task_state == kStateCommitting || state.task_state == kStateDownloading ||
            state.task_state == kStateMerging || state.task_state == kStateUploading)
            return g_strdup ("syncing");
    } else if (!state.head_known) {
        return g_strdup ("none");
    }
    return g_strdup (state.readonly ? "readonly" : "synced");
}

// An empty path asks for the library root. Otherwise the path's own entry wins; for a folder
// without one, the syncing tree is checked before the synced tree, so a folder above any syncing
// path reads "syncing".
char *lumv_path_status_get (LumvPathStatus *ps, const char *repo_id, const char *path,
                            gboolean is_dir)
{
    g_return_val_if_fail (ps != nullptr, nullptr);
    if (!repo_id || !path) {
        g_warning ("BUG: empty repo_id or path.\n");
        return nullptr;
    }
    if (*path == '\0')
        return root_status (ps, repo_id);

    // Loaded once, so the root check and the synced-file check use the same table even if
    // lumv_path_status_set_ops runs meanwhile.
    const LumvPathStatusOps *ops = ps->ops;
    LumvSyncRootState state;
    ops->root_state (repo_id, &state);
    // Paths of a library in error read "none"; only the root reads "error".
    if (state.in_error)
        return g_strdup ("none");

    int status = SYNC_STATUS_NONE;
    {
        std::lock_guard<std::mutex> guard (ps->lock);
        auto found = ps->infos.find (repo_id);
        if (found == ps->infos.end ())
            return g_strdup ("none");
        const ActivePathInfo &info = found->second;
        auto stored = info.paths.find (path);
        if (stored != info.paths.end ())
            status = stored->second;
        else if (is_dir && path_tree_contains (info.syncing, path))
            status = SYNC_STATUS_SYNCING;
        else if (is_dir && path_tree_contains (info.synced, path))
            status = SYNC_STATUS_SYNCED;
    }
    // A synced status is passed to the ops after the lock is released, and the status they return
    // is used instead; the default ops return synced.
    if (status == SYNC_STATUS_SYNCED)
        status = ops->synced_file_status (repo_id, path);
    // A status outside the table gives NULL from sync_status_to_string, and g_strdup (NULL)
    // returns NULL.
    return g_strdup (sync_status_to_string (status));
}

void lumv_path_status_remove_repo (LumvPathStatus *ps, const char *repo_id)
{
    g_return_if_fail (ps != nullptr && repo_id != nullptr);

    {
        std::lock_guard<std::mutex> guard (ps->lock);
        // Drops the library's statuses and both trees at once; the shell notification is sent
        // after the lock is released.
        ps->infos.erase (repo_id);
    }
    platform::shell_notify_assoc_changed ();
}

void lumv_path_status_add_refresh (LumvPathStatus *ps, const char *path)
{
    g_return_if_fail (ps != nullptr && path != nullptr);
    // Only queues a copy; the refresh loop sends the notification later.
    g_async_queue_push (ps->refresh_queue, g_strdup (path));
}

// Notifies at once on the caller's thread, bypassing the queue and its batching; `ps` is not used.
void lumv_path_status_refresh (LumvPathStatus *ps, const char *path)
{
    g_return_if_fail (path != nullptr);
    platform::shell_notify_attributes (path);
}

int lumv_path_status_count (LumvPathStatus *ps)
{
    g_return_val_if_fail (ps != nullptr, 0);

    std::lock_guard<std::mutex> guard (ps->lock);
    size_t n = 0;
    for (const auto &entry : ps->infos)
        n += entry.second.paths.size ();
    // Clamped so that a count above G_MAXINT does not wrap into a negative int.
    return n > G_MAXINT ? G_MAXINT : int (n);
}

// Lists each library as {"repo_id", "paths": [{"path", "status"}]} with 4-space indentation, built
// under the lock so the snapshot is consistent; the order follows the hash maps and is
// unspecified.
char *lumv_path_status_list_json (LumvPathStatus *ps)
{
    g_return_val_if_fail (ps != nullptr, nullptr);

    json_t *array = json_array ();
    {
        std::lock_guard<std::mutex> guard (ps->lock);
        for (const auto &entry : ps->infos) {
            json_t *obj = json_object ();
            json_object_set_new (obj, "repo_id", json_string (entry.first.c_str ()));
            json_t *paths = json_array ();
            for (const auto &p : entry.second.paths) {
                json_t *item = json_object ();
                json_object_set_new (item, "path", json_string (p.first.c_str ()));
                json_object_set_new (item, "status",
                                     json_string (sync_status_to_string (p.second)));
                json_array_append_new (paths, item);
            }
            json_object_set_new (obj, "paths", paths);
            json_array_append_new (array, obj);
        }
    }
    char *dumped = json_dumps (array, JSON_INDENT (4));
    json_decref (array);
    if (!dumped) {
        g_warning ("Failed to convert active paths to json\n");
        return nullptr;
    }
    /* jansson's text is freed with free(); callers use g_free. */
    char *ret = g_strdup (dumped);
    free (dumped);
    return ret;
}

// Runs until lumv_path_status_stop_refresh: sends up to kRefreshBatch notifications, blocking on
// the queue while it is empty, then pauses for about a second in 50 ms slices. Example: 250 queued
// paths go out as 100, pause, 100, pause, 50, then the loop waits on the empty queue.
void *refresh_windows_explorer_thread (void *data)
{
    LumvPathStatus *ps = static_cast<LumvPathStatus *> (data);
    g_return_val_if_fail (ps != nullptr, nullptr);

    while (!ps->stop_refresh) {
        for (int i = 0; i < kRefreshBatch && !ps->stop_refresh; ++i) {
            char *path = static_cast<char *> (g_async_queue_pop (ps->refresh_queue));
            if (path == &g_wake_marker) {
                // The marker is not a path: it is not notified or freed and does not count against
                // the batch, and the loop condition then sees the stop flag.
                --i;
                continue;
            }
            platform::shell_notify_attributes (path);
            g_free (path);
        }
        /* Sleep in slices so that a stop does not wait out the pause. */
        for (gint64 slept = 0; slept < kRefreshPauseUsec && !ps->stop_refresh; slept += 50000)
            g_usleep (50000);
    }
    /* The stop is used up: a loop started later runs again. */
    ps->stop_refresh = false;
    return nullptr;
}

void lumv_path_status_stop_refresh (LumvPathStatus *ps)
{
    g_return_if_fail (ps != nullptr);
    // The flag is set before the marker is pushed, so a loop blocked in g_async_queue_pop wakes on
    // the marker and then finds the flag; pushing to the front keeps the marker from waiting
    // behind queued paths.
    ps->stop_refresh = true;
    /* The marker is never freed: the queue's free function is g_free, so it
     * must not be left in the queue at destruction (the manager lives for
     * the process). */
    g_async_queue_push_front (ps->refresh_queue, &g_wake_marker);
}
