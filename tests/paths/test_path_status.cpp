// Path sync statuses: the trees behind folder answers, the refinement of
// "synced", the library root, the refresh queue and the RPC wrappers.
#include "paths_fixture.h"

#include "folder-perms.h"
#include "lumivar-error.h"
#include "platform/shell-notify.h"
#include "rpc-functions.h"
#include "sync-status.h"

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string status (LumvSyncManager *mgr, const char *path, bool is_dir, const char *id = REPO_A)
{
    char *s = lumv_sync_manager_get_path_sync_status (mgr, id, path, is_dir);
    std::string out = s ? s : "(null)";
    g_free (s);
    return out;
}

std::vector<std::string> attribute_paths ()
{
    std::vector<std::string> out;
    for (const auto &call : platform::shell_notify_calls ())
        if (call.event == platform::ShellEvent::Attributes)
            out.push_back (call.path);
    return out;
}

/* Sends what the queue holds through the refresh loop, then stops it. */
std::vector<std::string> drain_refresh_queue (LumvSyncManager *mgr)
{
    platform::shell_notify_clear ();
    GThread *thread = g_thread_new ("refresh", refresh_windows_explorer_thread, mgr);
    std::this_thread::sleep_for (std::chrono::milliseconds (200));
    lumv_sync_manager_stop_refresh (mgr);
    g_thread_join (thread);
    return attribute_paths ();
}

class PathStatus : public PathsFixture {
protected:
    void SetUp () override
    {
        PathsFixture::SetUp ();
        add_repo (REPO_A);
        mgr = session->sync_mgr;
        wt = dir.join ("worktrees/lib");
    }

    void set (const char *path, int st, bool refresh = true, int mode = S_IFREG)
    {
        lumv_sync_manager_update_active_path (mgr, REPO_A, path, mode, st, refresh);
    }

    LumvSyncManager *mgr = nullptr;
    std::string wt;
};

TEST_F (PathStatus, TreesFollowFilesThroughSyncingAndSynced)
{
    set ("a/b/c.txt", SYNC_STATUS_SYNCING);
    EXPECT_EQ (drain_refresh_queue (mgr),
               (std::vector<std::string>{wt + "/a", wt + "/a/b", wt + "/a/b/c.txt"}));

    struct Row {
        const char *name;
        const char *path;
        bool is_dir;
        const char *expected;
    };
    const Row syncing[] = {
        {"folder inherits syncing", "a", true, "syncing"},
        {"inner folder too", "a/b", true, "syncing"},
        {"the file itself", "a/b/c.txt", false, "syncing"},
        {"a folder asked as a file has no status", "a", false, "none"},
        {"unrelated folder", "x", true, "none"},
    };
    for (const Row &r : syncing)
        EXPECT_EQ (status (mgr, r.path, r.is_dir), r.expected) << r.name;

    set ("a/b/c.txt", SYNC_STATUS_SYNCED);
    /* Only the synced tree's new nodes are refreshed. */
    EXPECT_EQ (drain_refresh_queue (mgr),
               (std::vector<std::string>{wt + "/a", wt + "/a/b", wt + "/a/b/c.txt"}));
    /* The syncing tree lost a and a/b, or the folder would still sync. */
    EXPECT_EQ (status (mgr, "a", true), "synced");
    EXPECT_EQ (status (mgr, "a/b", true), "synced");

    set ("a/d.txt", SYNC_STATUS_SYNCING);
    EXPECT_EQ (status (mgr, "a", true), "syncing") << "one syncing and one synced child";
    EXPECT_EQ (status (mgr, "a/b", true), "synced");

    lumv_sync_manager_delete_active_path (mgr, REPO_A, "a/d.txt");
    EXPECT_EQ (status (mgr, "a", true), "synced");
    EXPECT_EQ (status (mgr, "a/d.txt", false), "none");
    lumv_sync_manager_delete_active_path (mgr, REPO_A, "a/b/c.txt");
    EXPECT_EQ (status (mgr, "a", true), "none") << "empty folder nodes are pruned";
    EXPECT_EQ (lumv_sync_manager_active_paths_number (mgr), 0);
}

TEST_F (PathStatus, RefusedAndRepeatedUpdatesChangeNothing)
{
    set ("f.txt", SYNC_STATUS_ERROR);
    EXPECT_EQ (drain_refresh_queue (mgr), (std::vector<std::string>{wt + "/f.txt"}));

    set ("f.txt", SYNC_STATUS_ERROR);
    set ("f.txt", 0);
    set ("f.txt", 9);
    lumv_sync_manager_update_active_path (mgr, REPO_B, "f.txt", S_IFREG, SYNC_STATUS_SYNCING, TRUE);
    lumv_sync_manager_update_active_path (mgr, REPO_A, nullptr, S_IFREG, SYNC_STATUS_SYNCING, TRUE);
    EXPECT_TRUE (drain_refresh_queue (mgr).empty ());
    EXPECT_EQ (status (mgr, "f.txt", false), "error");
    EXPECT_EQ (lumv_sync_manager_active_paths_number (mgr), 1) << "unknown library dropped";
    EXPECT_EQ (lumv_sync_manager_get_path_sync_status (mgr, REPO_A, nullptr, FALSE), nullptr);

    char *json = lumv_sync_manager_list_active_paths_json (mgr);
    ASSERT_NE (json, nullptr);
    EXPECT_NE (std::string (json).find ("\"status\": \"error\""), std::string::npos) << json;
    g_free (json);
}

TEST_F (PathStatus, SyncedIsRefinedByFolderPermissionsAndLocks)
{
    LumvRepoManager *repo_mgr = session->repo_mgr;
    FolderPerm ro = {(char *)"/ro", (char *)"r"};
    ASSERT_EQ (lumv_repo_manager_update_folder_perm (repo_mgr, REPO_A, FOLDER_PERM_TYPE_USER, &ro),
               0);
    LumvFilelockManager *locks = session->filelock_mgr;
    ASSERT_EQ (lumv_filelock_manager_mark_file_locked (locks, REPO_A, "mine.docx", LOCKED_BY_ME),
               0);
    ASSERT_EQ (
        lumv_filelock_manager_mark_file_locked (locks, REPO_A, "auto.docx", LOCKED_BY_ME_AUTO), 0);
    ASSERT_EQ (
        lumv_filelock_manager_mark_file_locked (locks, REPO_A, "theirs.docx", LOCKED_BY_OTHERS), 0);

    struct Row {
        const char *path;
        int stored;
        const char *expected;
    };
    const Row rows[] = {
        {"ro/f.txt", SYNC_STATUS_SYNCED, "readonly"},
        {"ro/mine.docx", SYNC_STATUS_SYNCED, "readonly"},
        {"mine.docx", SYNC_STATUS_SYNCED, "locked_by_me"},
        {"auto.docx", SYNC_STATUS_SYNCED, "locked_by_me"},
        {"theirs.docx", SYNC_STATUS_SYNCED, "locked"},
        {"plain.txt", SYNC_STATUS_SYNCED, "synced"},
        {"theirs-syncing.docx", SYNC_STATUS_SYNCING, "syncing"},
        {"ignored.tmp", SYNC_STATUS_IGNORED, "ignored"},
    };
    for (const Row &r : rows) {
        set (r.path, r.stored, false);
        EXPECT_EQ (status (mgr, r.path, false), r.expected) << r.path;
    }
}

struct FakeRoot {
    LumvSyncRootState state;
};
FakeRoot g_root;

void fake_root_state (LumvSyncManager *, const char *, LumvSyncRootState *state)
{
    *state = g_root.state;
}

TEST_F (PathStatus, LibraryRootFollowsTheSyncState)
{
    lumv_sync_manager_set_root_state_func (mgr, fake_root_state);
    LumvRepo *repo = lumv_repo_manager_get_repo (session->repo_mgr, REPO_A);
    ASSERT_NE (repo, nullptr);
    set ("f.txt", SYNC_STATUS_SYNCED, false);

    struct Row {
        const char *name;
        LumvSyncRootState state;
        int repo_auto_sync;
        gboolean readonly;
        const char *root;
        const char *file;
    };
    const Row rows[] = {
        {"error wins over paused", {TRUE, TRUE, FALSE, 0, TRUE}, 0, FALSE, "error", "none"},
        {"library auto sync off", {FALSE, TRUE, FALSE, 0, TRUE}, 0, FALSE, "paused", "synced"},
        {"manager auto sync off", {FALSE, FALSE, FALSE, 0, TRUE}, 1, FALSE, "paused", "synced"},
        {"committing", {FALSE, TRUE, TRUE, 1, FALSE}, 1, FALSE, "syncing", "synced"},
        {"uploading", {FALSE, TRUE, TRUE, 5, TRUE}, 1, FALSE, "syncing", "synced"},
        {"initializing falls through", {FALSE, TRUE, TRUE, 2, FALSE}, 1, FALSE, "synced", "synced"},
        {"no server head yet", {FALSE, TRUE, FALSE, 0, FALSE}, 1, FALSE, "none", "synced"},
        {"read-only library", {FALSE, TRUE, FALSE, 0, TRUE}, 1, TRUE, "readonly", "readonly"},
        {"in step", {FALSE, TRUE, FALSE, 0, TRUE}, 1, FALSE, "synced", "synced"},
    };
    for (const Row &r : rows) {
        g_root.state = r.state;
        repo->auto_sync = r.repo_auto_sync;
        repo->is_readonly = r.readonly;
        EXPECT_EQ (status (mgr, "", true), r.root) << r.name;
        EXPECT_EQ (status (mgr, "f.txt", false), r.file) << r.name;
    }
    g_root.state = rows[0].state;
    EXPECT_EQ (status (mgr, "", true, REPO_B), "error") << "in error is asked before the library";
    g_root.state = rows[1].state;
    EXPECT_EQ (status (mgr, "", true, REPO_B), "none");
    lumv_repo_unref (repo);
}

TEST_F (PathStatus, RemovingALibraryForgetsItAndRedrawsEverything)
{
    set ("a/f.txt", SYNC_STATUS_SYNCED, false);
    platform::shell_notify_clear ();
    lumv_sync_manager_remove_active_path_info (mgr, REPO_A);
    auto calls = platform::shell_notify_calls ();
    ASSERT_EQ (calls.size (), 1u);
    EXPECT_EQ (calls[0].event, platform::ShellEvent::AssocChanged);
    EXPECT_EQ (status (mgr, "a", true), "none");
    EXPECT_EQ (status (mgr, "a/f.txt", false), "none");
}

TEST_F (PathStatus, RefreshLoopSendsAtMostAHundredPathsASecond)
{
    for (int i = 0; i < 250; ++i)
        lumv_sync_manager_add_refresh_path (mgr, (wt + "/f" + std::to_string (i)).c_str ());
    platform::shell_notify_clear ();
    auto start = std::chrono::steady_clock::now ();
    GThread *thread = g_thread_new ("refresh", refresh_windows_explorer_thread, mgr);

    std::this_thread::sleep_for (std::chrono::milliseconds (500));
    EXPECT_EQ (attribute_paths ().size (), 100u);
    while (attribute_paths ().size () < 250 &&
           std::chrono::steady_clock::now () - start < std::chrono::seconds (10))
        std::this_thread::sleep_for (std::chrono::milliseconds (20));
    auto elapsed = std::chrono::steady_clock::now () - start;
    lumv_sync_manager_stop_refresh (mgr);
    g_thread_join (thread);

    auto paths = attribute_paths ();
    ASSERT_EQ (paths.size (), 250u);
    EXPECT_EQ (paths.front (), wt + "/f0");
    EXPECT_EQ (paths.back (), wt + "/f249");
    EXPECT_GE (elapsed, std::chrono::milliseconds (1900)) << "two pauses of a second";
}

TEST_F (PathStatus, RpcNormalisesPathsAndChecksArguments)
{
    set ("a/b", SYNC_STATUS_ERROR, false);
    GError *error = nullptr;
    struct Row {
        const char *path;
        const char *expected;
    };
    /* The root without a server head answers "none". */
    const Row rows[] = {
        {"", "none"}, {"/", "none"}, {"/a/b/", "error"}, {"a/b", "error"}, {"a/b//", "none"}};
    for (const Row &r : rows) {
        char *s = lumivar_get_path_sync_status (REPO_A, r.path, 0, &error);
        EXPECT_STREQ (s, r.expected) << r.path;
        EXPECT_EQ (error, nullptr);
        g_free (s);
    }
    EXPECT_EQ (lumivar_get_path_sync_status (REPO_A, nullptr, 0, &error), nullptr);
    ASSERT_NE (error, nullptr);
    EXPECT_EQ (error->code, LUMIVAR_ERR_BAD_ARGS);
    EXPECT_STREQ (error->message, "Argument should not be null");
    g_clear_error (&error);

    for (const char *bad : {"", "/"}) {
        EXPECT_EQ (lumivar_mark_file_locked (REPO_A, bad, &error), -1);
        ASSERT_NE (error, nullptr);
        EXPECT_STREQ (error->message, "Invalid path");
        g_clear_error (&error);
        EXPECT_EQ (lumivar_mark_file_unlocked (REPO_A, bad, &error), -1);
        EXPECT_STREQ (error->message, "Invalid path");
        g_clear_error (&error);
    }
    EXPECT_EQ (lumivar_mark_file_locked (nullptr, "a", &error), -1);
    EXPECT_STREQ (error->message, "Argument should not be null");
    g_clear_error (&error);

    LumvFilelockManager *locks = session->filelock_mgr;
    EXPECT_EQ (lumivar_mark_file_locked (REPO_A, "/a.txt", &error), 0);
    EXPECT_EQ (lumivar_mark_file_locked (REPO_A, "dir/", &error), 0);
    EXPECT_EQ (lumv_filelock_manager_get_lock_status (locks, REPO_A, "a.txt"),
               FILE_LOCKED_BY_ME_MANUAL);
    EXPECT_EQ (lumv_filelock_manager_get_lock_status (locks, REPO_A, "dir"),
               FILE_LOCKED_BY_ME_MANUAL);
    EXPECT_EQ (lumivar_mark_file_unlocked (REPO_A, "a.txt", &error), 0);
    EXPECT_EQ (lumv_filelock_manager_get_lock_status (locks, REPO_A, "a.txt"), FILE_NOT_LOCKED);
    EXPECT_EQ (error, nullptr);
}

} // namespace
