// Applying the worktree monitor's change events to the index and the
// change set.
#include "wt-events.h"

#include <errno.h>
#include <string.h>

#include "changeset.h"
#include "file-sync-error.h"
#include "filelock-mgr.h"
#include "folder-perms.h"
#include "index.h"
#include "log.h"
#include "lumivar-session.h"
#include "office-lock.h"
#include "repo-mgr.h"
#include "sync-error.h"
#include "sync-status.h"
#include "wt-events-priv.h"
#include "wt-ignore.h"
#include "wt-monitor.h"
#include "wt-walk.h"

#undef DEBUG_FLAG
#define DEBUG_FLAG LUMIVAR_DEBUG_SYNC

namespace {

const LumvMultipartOps *g_multipart_ops;

// What the loop does after an event.
enum Next {
    NEXT_CONTINUE,
    NEXT_STOP,     // commit now; the event is done
    NEXT_REQUEUED, // commit now; the event went back to the queue
};

const LumvMultipartOps *multipart_ops ()
{
    return static_cast<const LumvMultipartOps *> (g_atomic_pointer_get (&g_multipart_ops));
}

bool locked_on_server (WtEventPass *pass, const std::string &path)
{
    return lumv->filelock_mgr &&
           lumv_filelock_manager_is_file_locked (lumv->filelock_mgr, pass->repo_id, path.c_str ());
}

bool ignored (WtEventPass *pass, const std::string &path)
{
    return worktree_path_is_ignored (pass->worktree, path.c_str (), pass->ignore_list);
}

std::string full_path (WtEventPass *pass, const std::string &path)
{
    return wt_child_path (pass->worktree, path);
}

int stat_path (WtEventPass *pass, const std::string &path, LumvStat *st)
{
    int root = pass->rules->root_fd ();
    if (root < 0)
        return -1;
    return wt_stat_at (pass->fs, root, path.c_str (), st);
}

void delete_status (WtEventPass *pass, const std::string &path)
{
    if (lumv->path_status)
        lumv_path_status_delete (lumv->path_status, pass->repo_id, path.c_str ());
}

ChangeSet *changeset (WtEventPass *pass)
{
    return pass->options.changeset;
}

bool is_under (const std::string &path, const std::string &dir)
{
    return path == dir || (path.size () > dir.size () && path.compare (0, dir.size (), dir) == 0 &&
                           path[dir.size ()] == '/');
}

/* The ignore file changed: the monitor reloads its rules. The rules of
 * this commit were loaded before, so the whole worktree is scanned again by
 * the next commit: files that the old rules hid are then added. */
void refresh_ignore_rules (WtEventPass *pass)
{
    if (pass->ignore_refreshed)
        return;
    pass->ignore_refreshed = true;
    if (!lumv->wt_monitor || lumv_wt_monitor_refresh_repo (lumv->wt_monitor, pass->repo_id) < 0) {
        g_warning ("Failed to refresh watch for repo %s.\n", pass->repo_id);
        send_file_sync_error (pass->repo_id, NULL, "/", SYNC_ERROR_ID_WATCH_FAILED);
    }
    wt_status_add_event (pass->status, WT_EVENT_SCAN_DIR, "", NULL);
    wt_status_touch (pass->status);
}

/* Entries of a path that Windows would show under its short 8.3 name are
 * indexed under the long one; when a deleted or renamed path containing "~"
 * is not found, its deepest existing folder is checked for deleted
 * entries. */
void rescan_short_name_parent (WtEventPass *pass, const std::string &path)
{
    if (path.empty () || path.find ('~') == std::string::npos || path.back () == '~')
        return;
    std::string prefix = path;
    LumvStat st;
    do {
        prefix = wt_parent_path (prefix);
    } while (!prefix.empty () && (stat_path (pass, prefix, &st) < 0 || !S_ISDIR (st.st_mode)));

    for (const std::string &done : pass->rescanned_dirs)
        if (done.empty () || done == path || is_under (prefix, done))
            return;
    pass->rescanned_dirs.push_back (prefix);
    worktree_mark_deleted_paths (pass->fs, pass->istate, pass->worktree, prefix.c_str (),
                                 pass->ignore_list, pass->fset, pass->repo_id,
                                 pass->options.is_repo_ro, changeset (pass));
}

/* Folder `dir`, empty on disk, that the index holds nothing at or below
 * gets an empty-folder entry, and the tree gets the folder too. The tree
 * need not hold it already: the folder may have been emptied by an
 * earlier event of this pass that also took it out of the tree (the
 * deletions found below a moved folder remove emptied folders up to the
 * moved one), and an entry that only the index holds would never reach
 * the library. Adding a folder the tree holds changes nothing there. */
void keep_empty_folder (WtEventPass *pass, const std::string &dir)
{
    if (dir.empty ())
        return;
    LumvStat st;
    if (stat_path (pass, dir, &st) < 0 || !S_ISDIR (st.st_mode))
        return;
    if (!wt_folder_is_empty_at (pass->fs, pass->rules->root_fd (), dir, full_path (pass, dir),
                                pass->ignore_list))
        return;
    if (index_add_empty_dir (pass->istate, dir.c_str (), &st) != 1 || !changeset (pass))
        return;
    static const unsigned char empty_id[20] = {0};
    lumv_changeset_add (changeset (pass), 'B', empty_id, &st, pass->email, dir.c_str (), NULL);
}

/* A folder emptied by a deletion or a move keeps an empty-folder entry, so
 * that it stays in the library. */
void keep_empty_parent (WtEventPass *pass, const std::string &path)
{
    if (index_lookup_name (pass->istate, path.c_str (), 0, FALSE))
        return;
    keep_empty_folder (pass, wt_parent_path (path));
}

/* Asks the office auto-lock worker to lock (`created`) or unlock the
 * document of an office lock file. Only for lock files whose folder is
 * reached without a link. */
void queue_office_lock (WtEventPass *pass, const std::string &path, gboolean created)
{
    if (!office_lock_file_name (wt_base_name (path).c_str ()))
        return;
    LumvStat st;
    std::string dir = wt_parent_path (path);
    if (stat_path (pass, dir, &st) < 0 || !S_ISDIR (st.st_mode))
        return;
    lumv_office_lock_queue_event (lumv->repo_mgr, pass->repo_id, path.c_str (), created);
}

void remove_path (WtEventPass *pass, const std::string &path)
{
    gboolean not_found = FALSE;
    index_remove_path (pass->istate, path.c_str (), &not_found);
    if (not_found)
        rescan_short_name_parent (pass, path);
    if (changeset (pass))
        lumv_changeset_remove (changeset (pass), 'D', path.c_str (), FALSE, "");
}

void add_path (WtEventPass *pass, const std::string &path, GQueue **remain, gboolean update_status);

/* An entry whose name differs from `path` only in letter case, while the
 * worktree holds `path` as the one name of its group, is a name that is
 * gone; it goes before something moves to `path`, so that the two never
 * meet in one tree. */
void drop_stale_case_variant (WtEventPass *pass, const std::string &path)
{
    CacheEntry *other = index_lookup_name (pass->istate, path.c_str (), 0, TRUE);
    if (!other || path == other->name)
        return;
    std::string name (other->name);
    index_remove_path (pass->istate, name.c_str (), NULL);
    if (changeset (pass))
        lumv_changeset_remove (changeset (pass), 'D', name.c_str (), FALSE, "");
}

/* A path that went away may have held back a name that differs from it
 * only in letter case; that name is synced now. */
void add_case_sibling (WtEventPass *pass, const std::string &path)
{
    std::string dir = wt_parent_path (path);
    std::string name = wt_base_name (path);
    std::string winner = pass->rules->case_group_winner (dir, name);
    if (winner.empty () || winner == name)
        return;
    std::string sibling = wt_child_path (dir, winner);
    if (index_lookup_name (pass->istate, sibling.c_str (), 0, FALSE))
        return;
    add_path (pass, sibling, NULL, FALSE);
}

/* Adds `path` (a file, or a folder with what it holds) with the building
 * blocks of the scan. Returns FALSE when the path is ignored or refused. */
bool add_checked_path (WtEventPass *pass, const std::string &path, GQueue **remain,
                       gboolean update_status)
{
    std::string refused;
    int refusal = pass->rules->refusal (path, &refused);
    if (refusal != WT_PATH_OK) {
        LumvStat st;
        if (stat_path (pass, refused, &st) == 0)
            wt_event_set_status (pass, refused, st.st_mode, SYNC_STATUS_ERROR, TRUE);
        send_file_sync_error (pass->repo_id, NULL, refused.c_str (),
                              wt_path_refusal_error_id (refusal));
        return false;
    }
    ScanOptions options = pass->options;
    options.update_status = update_status;
    worktree_add_path_recursive (pass->fs, pass->repo_id, pass->repo->version, pass->email,
                                 pass->istate, pass->worktree, path.c_str (), pass->crypt, FALSE,
                                 pass->ignore_list, &pass->total_size, remain, &options);
    return true;
}

/* The path of a create or scan event. */
int add_event_path (WtEventPass *pass, const std::string &path, GQueue **remain)
{
    if (path.empty ()) {
        worktree_mark_deleted_paths (pass->fs, pass->istate, pass->worktree, "", pass->ignore_list,
                                     pass->fset, pass->repo_id, pass->options.is_repo_ro,
                                     changeset (pass));
        add_checked_path (pass, path, remain, TRUE);
        return 0;
    }
    for (const std::string &dir : pass->scanned_dirs) {
        if (is_under (path, dir)) {
            lumivar_debug ("%s has been scanned before, skip adding.\n", path.c_str ());
            return 0;
        }
    }
    if (ignored (pass, path))
        return 0;

    LumvStat st;
    if (stat_path (pass, path, &st) < 0) {
        int err = errno;
        if (err != ENOENT)
            send_file_sync_error (pass->repo_id, NULL, path.c_str (), SYNC_ERROR_ID_INDEX_ERROR);
        g_warning ("Failed to stat %s: %s.\n", full_path (pass, path).c_str (), strerror (err));
        return -1;
    }
    if (!add_checked_path (pass, path, remain, FALSE))
        return 0;
    if (S_ISDIR (st.st_mode))
        pass->scanned_dirs.insert (pass->scanned_dirs.begin (), path);
    return 0;
}

void add_path (WtEventPass *pass, const std::string &path, GQueue **remain, gboolean update_status)
{
    if (ignored (pass, path))
        return;
    add_checked_path (pass, path, remain, update_status);
}

void requeue (WtEventPass *pass, WTEvent *event)
{
    g_mutex_lock (&pass->status->q_lock);
    g_queue_push_head (pass->status->event_q, event);
    g_mutex_unlock (&pass->status->q_lock);
}

/* Adds the files that an earlier partial commit left queued on the event,
 * with the tests of the first part, until the threshold is reached again. */
void add_queued_files (WtEventPass *pass, GQueue *files)
{
    ScanOptions options = pass->options;
    options.update_status = FALSE;
    while (pass->total_size < PARTIAL_COMMIT_THRESHOLD) {
        char *p = static_cast<char *> (g_queue_pop_head (files));
        if (!p)
            break;
        std::string path (p);
        g_free (p);
        if (ignored (pass, path) || pass->rules->refusal (path, NULL) != WT_PATH_OK)
            continue;
        std::string full = full_path (pass, path);
        LumvStat st;
        if (stat_path (pass, path, &st) < 0) {
            g_warning ("Failed to stat %s: %s.\n", full.c_str (), strerror (errno));
            continue;
        }
        if (S_ISREG (st.st_mode)) {
            worktree_add_file (pass->fs, pass->repo_id, pass->repo->version, pass->email,
                               pass->istate, path.c_str (), full.c_str (), &st, pass->crypt,
                               &pass->total_size, NULL, &options);
        } else if (S_ISDIR (st.st_mode) && wt_event_path_writable (pass, path) &&
                   wt_folder_is_empty_at (pass->fs, pass->rules->root_fd (), path, full,
                                          pass->ignore_list) &&
                   index_add_empty_dir (pass->istate, path.c_str (), &st) == 1 &&
                   changeset (pass)) {
            static const unsigned char empty_id[20] = {0};
            lumv_changeset_add (changeset (pass), 'B', empty_id, &st, pass->email, path.c_str (),
                                NULL);
        }
    }
}

/* Create and scan events, cut into parts when the library asks for
 * partial commits. */
Next handle_add_event (WtEventPass *pass, WTEvent *event)
{
    std::string path = event->path ? event->path : "";
    const LumvMultipartOps *ops = multipart_ops ();
    if (!pass->repo->create_partial_commit) {
        add_event_path (pass, path, NULL);
        // Adding the whole path also added what an earlier part left.
        if (event->remain_files && ops && ops->set_end_multipart_upload)
            ops->set_end_multipart_upload (pass->repo_id);
        return NEXT_CONTINUE;
    }

    if (event->remain_files) {
        g_message ("Adding remaining files for %s.\n", path.c_str ());
        add_queued_files (pass, event->remain_files);
        if (!g_queue_is_empty (event->remain_files)) {
            requeue (pass, event);
            return NEXT_REQUEUED;
        }
        if (ops && ops->set_end_multipart_upload)
            ops->set_end_multipart_upload (pass->repo_id);
        return NEXT_STOP;
    }

    GQueue *remain = NULL;
    add_event_path (pass, path, &remain);
    if (pass->total_size < PARTIAL_COMMIT_THRESHOLD) {
        if (remain)
            g_queue_free_full (remain, g_free);
        return NEXT_CONTINUE;
    }
    g_message ("Creating partial commit after adding %s.\n", path.c_str ());
    g_atomic_int_set (&pass->status->partial_commit, 1);
    if (!remain || g_queue_is_empty (remain)) {
        if (remain)
            g_queue_free (remain);
        return NEXT_STOP;
    }
    g_message ("Remain files for %s.\n", path.c_str ());
    event->remain_files = remain;
    requeue (pass, event);
    if (ops && ops->set_multipart_upload)
        ops->set_multipart_upload (pass->repo_id, pass->total_size);
    return NEXT_REQUEUED;
}

Next handle_create (WtEventPass *pass, WTEvent *event, WTEvent *next)
{
    if (!event->path)
        return NEXT_CONTINUE;
    std::string path = event->path;
    // Each change of a file is one more event; the last of a run adds it.
    if (next && next->ev_type == WT_EVENT_CREATE_OR_UPDATE &&
        g_strcmp0 (next->path, event->path) == 0)
        return NEXT_CONTINUE;
    if (path == IGNORE_FILE_NAME)
        refresh_ignore_rules (pass);

    if (wt_event_path_writable (pass, path)) {
        queue_office_lock (pass, path, TRUE);
        return handle_add_event (pass, event);
    }

    if (name_matches_fixed_ignore_patterns (wt_base_name (path).c_str ()) || ignored (pass, path))
        return NEXT_CONTINUE;
    CacheEntry *ce = index_lookup_name (pass->istate, path.c_str (), 0, FALSE);
    LumvStat st;
    if (!ce || stat_path (pass, path, &st) < 0 || cache_entry_match_stat (ce, &st, 0) != 0) {
        send_file_sync_error (pass->repo_id, NULL, path.c_str (),
                              SYNC_ERROR_ID_UPDATE_TO_READ_ONLY_REPO);
        lumivar_debug ("%s is not writable, ignore.\n", path.c_str ());
    }
    return NEXT_CONTINUE;
}

void handle_delete (WtEventPass *pass, WTEvent *event)
{
    if (!event->path)
        return;
    std::string path = event->path;
    if (path == IGNORE_FILE_NAME)
        refresh_ignore_rules (pass);
    delete_status (pass, path);
    queue_office_lock (pass, path, FALSE);
    if (ignored (pass, path))
        return;
    if (!wt_event_path_writable (pass, path)) {
        lumivar_debug ("%s is not writable, ignore.\n", path.c_str ());
        return;
    }
    if (locked_on_server (pass, path)) {
        lumivar_debug ("Delete: %s is locked on server, ignore.\n", path.c_str ());
        return;
    }
    if (pass->fset && lumv_locked_file_set_lookup (pass->fset, path.c_str ()))
        return;
    remove_path (pass, path);
    keep_empty_parent (pass, path);
    add_case_sibling (pass, path);
}

void handle_rename (WtEventPass *pass, const std::string &old_path, const std::string &new_path)
{
    delete_status (pass, old_path);
    if (!wt_event_path_writable (pass, old_path) || !wt_event_path_writable (pass, new_path)) {
        lumivar_debug ("Rename: %s or %s is not writable, ignore.\n", old_path.c_str (),
                       new_path.c_str ());
        return;
    }
    for (const std::string *p : {&old_path, &new_path}) {
        if (locked_on_server (pass, *p)) {
            lumivar_debug ("Rename: %s is locked on server, ignore.\n", p->c_str ());
            return;
        }
    }

    bool old_ignored = ignored (pass, old_path);
    bool new_ignored = ignored (pass, new_path);
    if (old_ignored && new_ignored)
        return;
    std::string refused;
    int refusal = new_ignored ? WT_PATH_OK : pass->rules->refusal (new_path, &refused);
    if (refusal != WT_PATH_OK) {
        // The new name cannot be synced: to the library the file is gone.
        LumvStat st;
        if (stat_path (pass, refused, &st) == 0)
            wt_event_set_status (pass, refused, st.st_mode, SYNC_STATUS_ERROR, TRUE);
        send_file_sync_error (pass->repo_id, NULL, refused.c_str (),
                              wt_path_refusal_error_id (refusal));
    }
    bool held = pass->fset && lumv_locked_file_set_lookup (pass->fset, old_path.c_str ());
    if (refusal == WT_PATH_OK && !new_ignored)
        drop_stale_case_variant (pass, new_path);

    if (new_ignored || refusal != WT_PATH_OK) {
        if (old_ignored || held ||
            g_pattern_match_simple ("*.sbak", wt_base_name (new_path).c_str ()))
            return;
        remove_path (pass, old_path);
        keep_empty_parent (pass, old_path);
        add_case_sibling (pass, old_path);
        return;
    }

    bool moved = false;
    bool stale = false;
    if (!old_ignored) {
        // Saving a workbook renames a temporary file to the document's
        // name: that is a change of the document, not a move of the
        // temporary file. The old entry goes only when its path is gone.
        bool to_workbook = !g_pattern_match_simple ("*.xlsx", wt_base_name (old_path).c_str ()) &&
                           g_pattern_match_simple ("*.xlsx", wt_base_name (new_path).c_str ());
        LumvStat new_st;
        stale = !held && stat_path (pass, new_path, &new_st) < 0;
        if (stale) {
            // The new path was moved on or removed after this event was
            // queued (or a download's own move is seen late): nothing there
            // takes the old path's entries, and moving them would put the
            // new path's folders into the tree with nothing in them. What
            // is at the old path now decides.
            worktree_mark_deleted_paths (pass->fs, pass->istate, pass->worktree, old_path.c_str (),
                                         pass->ignore_list, pass->fset, pass->repo_id,
                                         pass->options.is_repo_ro, changeset (pass));
            keep_empty_parent (pass, old_path);
        } else if (!to_workbook && !held) {
            gboolean not_found = FALSE;
            index_rename_path (pass->istate, old_path.c_str (), new_path.c_str (), &not_found, NULL,
                               NULL);
            moved = true;
            if (not_found)
                rescan_short_name_parent (pass, old_path);
            keep_empty_parent (pass, old_path);
            // The tree moves only what the index moved. A move the index
            // did not hold (a download's own move seen late, after the
            // index already took it) would carry whatever the tree still
            // has at the old path over what the library holds at the new
            // one; the new path is added from the disk below instead.
            if (changeset (pass) && !not_found)
                lumv_changeset_add (changeset (pass), 'R', NULL, NULL, NULL, old_path.c_str (),
                                    new_path.c_str ());
        } else if (to_workbook && !held) {
            worktree_mark_deleted_paths (pass->fs, pass->istate, pass->worktree, old_path.c_str (),
                                         pass->ignore_list, pass->fset, pass->repo_id,
                                         pass->options.is_repo_ro, changeset (pass));
        }
        add_case_sibling (pass, old_path);
    }
    ScanOptions options = pass->options;
    options.update_status = FALSE;
    LumvStat st;
    if (stale) {
        if (stat_path (pass, old_path, &st) == 0)
            worktree_add_path_recursive (pass->fs, pass->repo_id, pass->repo->version, pass->email,
                                         pass->istate, pass->worktree, old_path.c_str (),
                                         pass->crypt, FALSE, pass->ignore_list, &pass->total_size,
                                         NULL, &options);
        return;
    }
    // A download may have written below the old path after the move was
    // queued: the index then moved entries that are not at the new path,
    // and what is at the old path again is not recorded. The disk decides
    // for both, deletions first (as in a scan), so that the add pass finds
    // the folders they emptied and keeps them.
    if (moved)
        worktree_mark_deleted_paths (pass->fs, pass->istate, pass->worktree, new_path.c_str (),
                                     pass->ignore_list, pass->fset, pass->repo_id,
                                     pass->options.is_repo_ro, changeset (pass));
    worktree_add_path_recursive (pass->fs, pass->repo_id, pass->repo->version, pass->email,
                                 pass->istate, pass->worktree, new_path.c_str (), pass->crypt,
                                 FALSE, pass->ignore_list, &pass->total_size, NULL, &options);
    if (moved) {
        // Entries that went there may have emptied the moved folder, which
        // then left the tree with them.
        keep_empty_folder (pass, new_path);
        if (stat_path (pass, old_path, &st) == 0)
            worktree_add_path_recursive (pass->fs, pass->repo_id, pass->repo->version, pass->email,
                                         pass->istate, pass->worktree, old_path.c_str (),
                                         pass->crypt, FALSE, pass->ignore_list, &pass->total_size,
                                         NULL, &options);
    }
}

void handle_attrib (WtEventPass *pass, WTEvent *event)
{
    if (!event->path)
        return;
    std::string path = event->path;
    if (!wt_event_path_writable (pass, path)) {
        lumivar_debug ("%s is not writable, ignore.\n", path.c_str ());
        return;
    }
    CacheEntry *ce = index_lookup_name (pass->istate, path.c_str (), 0, FALSE);
    if (!ce)
        return;
    LumvStat st;
    if (stat_path (pass, path, &st) < 0) {
        g_warning ("Failed to stat %s: %s.\n", full_path (pass, path).c_str (), strerror (errno));
        return;
    }
    // Stat records carry no permission bits here (as on the machines the
    // library is shared with), so an entry keeps its mode; only the time
    // can change.
    if ((guint64)st.st_mtime == ce->ce_mtime_sec)
        return;
    ce->ce_mtime_sec = (guint64)st.st_mtime;
    pass->istate->changed = 1;
    if (changeset (pass) && S_ISREG (st.st_mode))
        lumv_changeset_add (changeset (pass), 'M', ce->sha1, &st, pass->email, path.c_str (), NULL);
}

/* Handles one event; `next` is the event now at the head of the queue. */
Next handle_event (WtEventPass *pass, WTEvent *event, WTEvent *next)
{
    switch (event->ev_type) {
    case WT_EVENT_CREATE_OR_UPDATE:
        return handle_create (pass, event, next);
    case WT_EVENT_DELETE:
        handle_delete (pass, event);
        return NEXT_CONTINUE;
    case WT_EVENT_RENAME:
        if (!event->path || !event->new_path)
            return NEXT_CONTINUE;
        if (strcmp (event->path, IGNORE_FILE_NAME) == 0 ||
            strcmp (event->new_path, IGNORE_FILE_NAME) == 0)
            refresh_ignore_rules (pass);
        handle_rename (pass, event->path, event->new_path);
        return NEXT_CONTINUE;
    case WT_EVENT_ATTRIB:
        handle_attrib (pass, event);
        return NEXT_CONTINUE;
    case WT_EVENT_OVERFLOW:
        g_warning ("Kernel event queue overflowed, fall back to scan.\n");
        if (lumv_repo_scan_worktree (pass->fs, pass->istate, pass->repo, pass->crypt,
                                     pass->ignore_list, pass->fset) == WT_ADD_DISK_FAULT)
            pass->disk_failed = TRUE;
        return NEXT_CONTINUE;
    case WT_EVENT_SCAN_DIR:
        return handle_add_event (pass, event);
    case WT_EVENT_WATCH_ERROR:
        g_warning ("Worktree watch failed for repo %s at %s.\n", pass->repo_id,
                   event->path ? event->path : "");
        send_file_sync_error (pass->repo_id, NULL, event->path ? event->path : "",
                              SYNC_ERROR_ID_WATCH_FAILED);
        return NEXT_STOP;
    default:
        return NEXT_CONTINUE;
    }
}

/* The paths the monitor reported changed get a fresh sync status. */
void refresh_changed_paths (WtEventPass *pass)
{
    for (;;) {
        g_mutex_lock (&pass->status->ap_q_lock);
        char *p = static_cast<char *> (g_queue_pop_head (pass->status->active_paths));
        g_mutex_unlock (&pass->status->ap_q_lock);
        if (!p)
            break;
        std::string path (p);
        g_free (p);
        LumvStat st;
        if (stat_path (pass, path, &st) < 0)
            continue;
        bool is_ignored = ignored (pass, path);
        if (S_ISREG (st.st_mode) && !locked_on_server (pass, path))
            wt_refresh_file_status (pass, path, &st, is_ignored);
        else if (S_ISDIR (st.st_mode))
            wt_refresh_folder_status (pass, path, is_ignored);
    }
}

bool same_base_name (const char *a, const char *b)
{
    if (!a || !b)
        return false;
    return wt_base_name (a) == wt_base_name (b);
}

void all_processed (WtEventPass *pass)
{
    g_message ("All events are processed for repo %s.\n", pass->repo_id);
    g_atomic_int_set (&pass->status->partial_commit, 0);
}

} // namespace

void lumv_repo_set_multipart_ops (const LumvMultipartOps *ops)
{
    g_atomic_pointer_set (&g_multipart_ops, ops);
}

int lumv_repo_apply_worktree_events (LumvFs *fs, LumvRepo *repo, IndexState *istate,
                                     LumvCrypt *crypt, GList *ignore_list, LockedFileSet *fset,
                                     GList **applied)
{
    g_return_val_if_fail (fs != NULL && repo != NULL && istate != NULL, -1);
    const char *worktree = lumv_repo_get_text (&repo->worktree);
    g_return_val_if_fail (worktree != NULL, -1);

    LumvWTStatus *status =
        lumv->wt_monitor ? lumv_wt_monitor_get_worktree_status (lumv->wt_monitor, repo->id) : NULL;
    if (!status) {
        g_warning ("Can't find worktree status for repo %s(%.8s).\n",
                   lumv_repo_get_text (&repo->name), repo->id);
        return -1;
    }

    WtPathRules rules (fs, worktree, istate, ignore_list);
    WtEventPass pass;
    pass.fs = fs;
    pass.repo = repo;
    pass.repo_id = repo->id;
    pass.worktree = worktree;
    // Every indexed file records who changed it; a library without an
    // account e-mail records what its commits record as their creator.
    const char *email = lumv_repo_get_text (&repo->email);
    pass.email = email ? email : "unknown";
    pass.istate = istate;
    pass.crypt = crypt;
    pass.ignore_list = ignore_list;
    pass.fset = fset;
    pass.status = status;
    pass.options = {fset, repo->changeset, repo->is_readonly, FALSE, &pass.disk_failed};
    pass.rules = &rules;

    refresh_changed_paths (&pass);

    g_mutex_lock (&status->q_lock);
    WTEvent *last = static_cast<WTEvent *> (g_queue_peek_tail (status->event_q));
    g_mutex_unlock (&status->q_lock);
    if (!last) {
        all_processed (&pass);
        wt_status_unref (status);
        return 0;
    }

    for (;;) {
        g_mutex_lock (&status->q_lock);
        WTEvent *event = static_cast<WTEvent *> (g_queue_pop_head (status->event_q));
        WTEvent *next = static_cast<WTEvent *> (g_queue_peek_head (status->event_q));
        // Only this pass takes events off the queue; the monitor appends.
        WTEvent *paired = NULL;
        if (event && event->ev_type == WT_EVENT_DELETE && next &&
            next->ev_type == WT_EVENT_CREATE_OR_UPDATE &&
            same_base_name (event->path, next->path)) {
            paired = static_cast<WTEvent *> (g_queue_pop_head (status->event_q));
            next = static_cast<WTEvent *> (g_queue_peek_head (status->event_q));
        }
        g_mutex_unlock (&status->q_lock);
        if (!event)
            break;

        if (applied)
            *applied = g_list_prepend (*applied,
                                       wt_event_new (event->ev_type, event->path, event->new_path));
        if (event->ev_type != WT_EVENT_CREATE_OR_UPDATE)
            pass.scanned_dirs.clear ();

        bool is_last = event == last || (paired && paired == last);
        Next n;
        if (paired) {
            // A move tied only by the name: the new file is read again.
            lumivar_debug ("Delete %s and create %s taken as a move.\n", event->path, paired->path);
            handle_delete (&pass, event);
            wt_event_free (event);
            event = paired;
        }
        n = handle_event (&pass, event, next);
        if (pass.disk_failed) {
            // The commit fails; what this pass took off the queue is found
            // again by the scan of the whole worktree that follows it.
            if (n != NEXT_REQUEUED)
                wt_event_free (event);
            break;
        }
        if (n == NEXT_REQUEUED)
            break;
        wt_event_free (event);
        if (is_last) {
            all_processed (&pass);
            break;
        }
        if (n == NEXT_STOP)
            break;
    }

    wt_status_unref (status);
    return pass.disk_failed ? WT_ADD_DISK_FAULT : 0;
}
