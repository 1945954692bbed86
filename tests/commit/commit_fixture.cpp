/*
 * Sets up a session with one library, and gives tests helpers to watch its worktree, queue events,
 * commit and read back the head commit's tree. SetUp opens the session, adds the library and keeps
 * its repo. TearDown releases the status, frees the session's monitor and drops the repo. push and
 * settle use m_status, which only watch sets, so watch must come first. nodes walks the head tree
 * folder by folder through the fs manager, and tree and tree_bytes are built on its result. write
 * creates worktree files, and settle also uses it to make a marker event.
 */
#include "commit_fixture.h"

#include "branch-mgr.h"
#include "commit-mgr.h"
#include "commit.h"
#include "cdc.h"
#include "file-sync-error.h"
#include "fs-mgr.h"
#include "fs-obj.h"
#include "lumivar-file-sync-error.h"
#include "quiet_monitor.h"
#include "repo-commit.h"
#include "wt-events.h"
#include "wt-monitor.h"

#include <errno.h>
#include <utime.h>

#include <chrono>
#include <fstream>
#include <thread>

namespace committest {

const char *const REPO_ID = "7c1d2e3f-4a5b-4c6d-8e7f-9a0b1c2d3e4f";

void CommitFixture::SetUp ()
{
    open_session ();
    ASSERT_NE (nullptr, m_s);
    m_wt = add_library (REPO_ID, "Lib");
    m_repo = lumv_repo_manager_get_repo (m_s->repo_mgr, REPO_ID);
    ASSERT_NE (nullptr, m_repo);
    lumv_repo_manager_set_email (m_s->repo_mgr, m_repo, "me@example.com");
    cdc_init ();
}

void CommitFixture::TearDown ()
{
    // m_status stays null unless the test called watch, so tests that never watch skip the unref.
    if (m_status)
        wt_status_unref (m_status);
    if (m_s && m_s->wt_monitor) {
        // Clearing the pointer keeps the session from holding a freed monitor.
        lumv_wt_monitor_free (m_s->wt_monitor);
        m_s->wt_monitor = nullptr;
    }
    // These ops are set without naming a repo, so they are cleared here rather than carried into
    // the next test.
    lumv_repo_set_multipart_ops (nullptr);
    lumv_repo_unref (m_repo);
}

void CommitFixture::watch (bool quiet)
{
    m_status = tvtest::watch_library (m_s->wt_monitor, REPO_ID, m_wt.c_str (), quiet);
}

void CommitFixture::push (int type, const std::string &path, const std::string &new_path)
{
    wt_status_add_event (m_status, type, path.c_str (),
                         new_path.empty () ? nullptr : new_path.c_str ());
}

void CommitFixture::settle ()
{
    // One inotify instance keeps the order of what happened: once the
    // event of a new file (of an ignored name) is queued, so is everything
    // done before it.
    static int n;
    // The static counter makes each marker name unique: the second call writes "settle-2~".
    std::string name = "settle-" + std::to_string (++n) + "~";
    write (name, "");
    // 600 tries of 50 ms give up after about 30 seconds.
    for (int i = 0; i < 600; i++) {
        bool seen = false;
        // The monitor thread appends to event_q, so the queue is read under q_lock.
        g_mutex_lock (&m_status->q_lock);
        for (GList *p = m_status->event_q->head; p && !seen; p = p->next)
            seen = g_strcmp0 (static_cast<WTEvent *> (p->data)->path, name.c_str ()) == 0;
        g_mutex_unlock (&m_status->q_lock);
        if (seen)
            return;
        std::this_thread::sleep_for (std::chrono::milliseconds (50));
    }
    ADD_FAILURE () << "the monitor did not report " << name;
}

std::string CommitFixture::commit (bool full_scan, const char *id)
{
    LumvRepo *repo = lumv_repo_manager_get_repo (m_s->repo_mgr, id);
    EXPECT_NE (nullptr, repo);
    if (!repo)
        return "";
    GError *error = nullptr;
    char *commit_id = lumv_repo_commit_worktree (repo, full_scan, FALSE, nullptr, &error);
    lumv_repo_unref (repo);
    // gtest builds the streamed message only when the expectation fails, so error->message is read
    // only when error is set.
    EXPECT_EQ (nullptr, error) << error->message << "\n" << m_log.all ();
    g_clear_error (&error);
    // A null id, meaning nothing was committed, becomes "".
    std::string out = commit_id ? commit_id : "";
    g_free (commit_id);
    return out;
}

LumvCommit *CommitFixture::head_commit (const char *id)
{
    LumvRepo *repo = lumv_repo_manager_get_repo (m_s->repo_mgr, id);
    LumvBranch *head = lumv_repo_get_head (repo);
    LumvCommit *commit = lumv_commit_manager_get_commit (m_s->commit_mgr, id, 1, head->commit_id);
    lumv_branch_unref (head);
    lumv_repo_unref (repo);
    return commit;
}

std::map<std::string, CommitFixture::Node> CommitFixture::nodes (const char *id)
{
    std::map<std::string, Node> out;
    LumvCommit *commit = head_commit (id);
    if (!commit) {
        ADD_FAILURE () << "no head commit";
        return out;
    }
    // Each item is a path prefix and a folder id. The root's prefix is "", so top-level paths have
    // no leading slash.
    std::vector<std::pair<std::string, std::string>> todo = {{"", commit->root_id}};
    lumv_commit_unref (commit);
    while (!todo.empty ()) {
        auto item = todo.back ();
        todo.pop_back ();
        LumvDir *dir = lumv_fs_manager_get_dir (m_s->fs_mgr, id, 1, item.second.c_str ());
        if (!dir) {
            ADD_FAILURE () << "missing folder " << item.first;
            // A missing folder fails the test, but the walk goes on with the other folders.
            continue;
        }
        for (GList *p = dir->entries; p; p = p->next) {
            LumvFsDirent *d = (LumvFsDirent *)p->data;
            std::string path = item.first + d->name;
            if (S_ISDIR (d->mode)) {
                // Folders get id "dir" and size 0, so they add nothing to tree_bytes. Their "/"
                // prefix yields child paths such as "a/b.txt".
                out[path + "/"] = {"dir", 0};
                todo.push_back ({path + "/", d->id});
            } else {
                out[path] = {d->id, d->size};
            }
        }
        lumv_dir_free (dir);
    }
    return out;
}

std::map<std::string, std::string> CommitFixture::tree (const char *id)
{
    std::map<std::string, std::string> out;
    for (const auto &n : nodes (id))
        out[n.first] = n.second.id;
    return out;
}

gint64 CommitFixture::tree_bytes (const char *id)
{
    gint64 total = 0;
    for (const auto &n : nodes (id))
        total += n.second.size;
    return total;
}

std::vector<SyncErr> CommitFixture::sync_errors ()
{
    std::vector<SyncErr> out;
    GList *list = lumv_repo_manager_get_file_sync_errors (m_s->repo_mgr, 0, -1);
    for (GList *p = list; p; p = p->next) {
        LumivarFileSyncError *e = LUMIVAR_FILE_SYNC_ERROR (p->data);
        const char *path = lumivar_file_sync_error_get_path (e);
        out.push_back ({path ? path : "", lumivar_file_sync_error_get_err_id (e)});
    }
    g_list_free_full (list, g_object_unref);
    return out;
}

void CommitFixture::write (const std::string &rel, const std::string &content, time_t mtime)
{
    std::string path = abs (rel);
    // abs always puts a "/" before rel, so rfind finds one and dir is the file's folder.
    std::string dir = path.substr (0, path.rfind ('/'));
    g_mkdir_with_parents (dir.c_str (), 0755);
    {
        // The inner scope closes the stream before utime. A flush on close would otherwise write
        // after the times were set.
        std::ofstream out (path, std::ios::binary | std::ios::trunc);
        out << content;
    }
    // An mtime of 0 leaves the time the write gave the file.
    if (mtime) {
        struct utimbuf times = {mtime, mtime};
        utime (path.c_str (), &times);
    }
}

} // namespace committest
