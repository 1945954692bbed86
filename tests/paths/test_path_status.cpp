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

// A null result becomes "(null)" so it can be compared as a string; the library defaults to
// REPO_A.
std::string status (LumvPathStatus *ps, const char *path, bool is_dir, const char *id = REPO_A)
{
    char *s = lumv_path_status_get (ps, id, path, is_dir);
    std::string out = s ? s : "(null)";
    g_free (s);
    return out;
}

// Keeps only Attributes notifications, in the order they were sent.
std::vector<std::string> attribute_paths ()
{
    std::vector<std::string> out;
    for (const auto &call : platform::shell_notify_calls ())
        if (call.event == platform::ShellEvent::Attributes)
            out.push_back (call.path);
    return out;
}

/* Sends what the queue holds through the refresh loop, then stops it. */
std::vector<std::string> drain_refresh_queue (LumvPathStatus *ps)
{
    // Recorded calls are cleared first so only this drain's paths are returned. The loop runs for
    // 200 ms, enough for the first batch of up to 100 paths (see the hundred-a-second test), and
    // is stopped through lumv->path_status, so ps must be that same object.
    platform::shell_notify_clear ();
    GThread *thread = g_thread_new ("refresh", refresh_windows_explorer_thread, ps);
    std::this_thread::sleep_for (std::chrono::milliseconds (200));
    lumv_path_status_stop_refresh (lumv->path_status);
    g_thread_join (thread);
    return attribute_paths ();
}

class PathStatus : public PathsFixture {
protected:
    void SetUp () override
    {
        PathsFixture::SetUp ();
        add_repo (REPO_A);
        ps = session->path_status;
        wt = dir.join ("worktrees/lib");
    }

    // refresh decides whether changed paths are queued for redraw; the mode defaults to a regular
    // file.
    void set (const char *path, int st, bool refresh = true, int mode = S_IFREG)
    {
        lumv_path_status_update (ps, REPO_A, path, mode, st, refresh);
    }

    LumvPathStatus *ps = nullptr;
    std::string wt;
};

TEST_F (PathStatus, TreesFollowFilesThroughSyncingAndSynced)
{
    // A syncing file queues each folder above it and then the file itself, parents first.
    set ("a/b/c.txt", SYNC_STATUS_SYNCING);
    EXPECT_EQ (drain_refresh_queue (ps),
               (std::vector<std::string>{wt + "/a", wt + "/a/b", wt + "/a/b/c.txt"}));

    struct Row {
        const char *name;
        const char *path;
        bool is_dir;
        const char *expected;
    };
    // is_dir picks the tree that is searched, so a folder asked as a file finds nothing.
    const Row syncing[] = {
        {"folder inherits syncing", "a", true, "syncing"},
        {"inner folder too", "a/b", true, "syncing"},
        {"the file itself", "a/b/c.txt", false, "syncing"},
        {"a folder asked as a file has no status", "a", false, "none"},
        {"unrelated folder", "x", true, "none"},
    };
    for (const Row &r : syncing)
        EXPECT_EQ (status (ps, r.path, r.is_dir), r.expected) << r.name;

    set ("a/b/c.txt", SYNC_STATUS_SYNCED);
    /* Only the synced tree's new nodes are refreshed. */
    EXPECT_EQ (drain_refresh_queue (ps),
               (std::vector<std::string>{wt + "/a", wt + "/a/b", wt + "/a/b/c.txt"}));
    /* The syncing tree lost a and a/b, or the folder would still sync. */
    EXPECT_EQ (status (ps, "a", true), "synced");
    EXPECT_EQ (status (ps, "a/b", true), "synced");

    // A folder reports syncing while any child syncs, even if another child is synced.
    set ("a/d.txt", SYNC_STATUS_SYNCING);
    EXPECT_EQ (status (ps, "a", true), "syncing") << "one syncing and one synced child";
    EXPECT_EQ (status (ps, "a/b", true), "synced");

    lumv_path_status_delete (ps, REPO_A, "a/d.txt");
    EXPECT_EQ (status (ps, "a", true), "synced");
    EXPECT_EQ (status (ps, "a/d.txt", false), "none");
    // Deleting the last file prunes its empty folders, so the count drops to 0.
    lumv_path_status_delete (ps, REPO_A, "a/b/c.txt");
    EXPECT_EQ (status (ps, "a", true), "none") << "empty folder nodes are pruned";
    EXPECT_EQ (lumv_path_status_count (ps), 0);
}

TEST_F (PathStatus, RefusedAndRepeatedUpdatesChangeNothing)
{
    set ("f.txt", SYNC_STATUS_ERROR);
    EXPECT_EQ (drain_refresh_queue (ps), (std::vector<std::string>{wt + "/f.txt"}));

    // Repeating the stored status, the values 0 and 9, an unknown library and a null path all
    // leave the store as it was and queue nothing.
    set ("f.txt", SYNC_STATUS_ERROR);
    set ("f.txt", 0);
    set ("f.txt", 9);
    lumv_path_status_update (ps, REPO_B, "f.txt", S_IFREG, SYNC_STATUS_SYNCING, TRUE);
    lumv_path_status_update (ps, REPO_A, nullptr, S_IFREG, SYNC_STATUS_SYNCING, TRUE);
    EXPECT_TRUE (drain_refresh_queue (ps).empty ());
    EXPECT_EQ (status (ps, "f.txt", false), "error");
    EXPECT_EQ (lumv_path_status_count (ps), 1) << "unknown library dropped";
    EXPECT_EQ (lumv_path_status_get (ps, REPO_A, nullptr, FALSE), nullptr);

    char *json = lumv_path_status_list_json (ps);
    ASSERT_NE (json, nullptr);
    // The exact spacing "\"status\": \"error\"" is matched.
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
    // Only a stored "synced" is refined. A read-only folder entry gives "readonly"; LOCKED_BY_ME
    // and LOCKED_BY_ME_AUTO both give "locked_by_me"; a lock by others gives "locked"; syncing and
    // ignored pass through unchanged.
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
        EXPECT_EQ (status (ps, r.path, false), r.expected) << r.path;
    }
}

/* The answers of the areas above, as one row of the table sets them. */
LumvSyncRootState g_root;

// Copies the row's state and sets known only for REPO_A, so REPO_B stays unknown.
void fake_root_state (const char *repo_id, LumvSyncRootState *state)
{
    *state = g_root;
    state->known = strcmp (repo_id, REPO_A) == 0;
}

char *fake_worktree (const char *repo_id)
{
    return strcmp (repo_id, REPO_A) == 0 ? g_strdup ("/wt") : nullptr;
}

int fake_synced_file_status (const char *, const char *)
{
    // Makes synced files read-only whenever the row's state is read-only.
    return g_root.readonly ? SYNC_STATUS_READONLY : SYNC_STATUS_SYNCED;
}

const LumvPathStatusOps kFakeOps = {fake_root_state, fake_worktree, fake_synced_file_status};

TEST_F (PathStatus, LibraryRootFollowsTheSyncState)
{
    // From here on, root state, worktree and synced file status come from the fakes above.
    lumv_path_status_set_ops (ps, &kFakeOps);
    set ("f.txt", SYNC_STATUS_SYNCED, false);

    struct Row {
        const char *name;
        LumvSyncRootState state; /* known is set by the fake */
        const char *root;
        const char *file;
    };
    // Each row sets g_root, then checks the library root ("") and a synced file. The file follows
    // the root except for "error" (none) and "readonly" (readonly).
    const Row rows[] = {
        {"error wins over paused",
         {FALSE, FALSE, FALSE, TRUE, TRUE, FALSE, 0, TRUE},
         "error",
         "none"},
        {"library auto sync off",
         {FALSE, FALSE, FALSE, FALSE, TRUE, FALSE, 0, TRUE},
         "paused",
         "synced"},
        {"manager auto sync off",
         {FALSE, TRUE, FALSE, FALSE, FALSE, FALSE, 0, TRUE},
         "paused",
         "synced"},
        {"committing", {FALSE, TRUE, FALSE, FALSE, TRUE, TRUE, 1, FALSE}, "syncing", "synced"},
        {"uploading", {FALSE, TRUE, FALSE, FALSE, TRUE, TRUE, 5, TRUE}, "syncing", "synced"},
        {"initializing falls through",
         {FALSE, TRUE, FALSE, FALSE, TRUE, TRUE, 2, FALSE},
         "synced",
         "synced"},
        {"no server head yet",
         {FALSE, TRUE, FALSE, FALSE, TRUE, FALSE, 0, FALSE},
         "none",
         "synced"},
        {"read-only library",
         {FALSE, TRUE, TRUE, FALSE, TRUE, FALSE, 0, TRUE},
         "readonly",
         "readonly"},
        {"in step", {FALSE, TRUE, FALSE, FALSE, TRUE, FALSE, 0, TRUE}, "synced", "synced"},
    };
    for (const Row &r : rows) {
        g_root = r.state;
        EXPECT_EQ (status (ps, "", true), r.root) << r.name;
        EXPECT_EQ (status (ps, "f.txt", false), r.file) << r.name;
    }
    g_root = rows[0].state;
    EXPECT_EQ (status (ps, "", true, REPO_B), "error") << "in error is asked before the library";
    g_root = rows[1].state;
    // With no error, an unknown library answers "none".
    EXPECT_EQ (status (ps, "", true, REPO_B), "none");
}

TEST_F (PathStatus, RemovingALibraryForgetsItAndRedrawsEverything)
{
    set ("a/f.txt", SYNC_STATUS_SYNCED, false);
    platform::shell_notify_clear ();
    // Removing the library sends a single AssocChanged notification instead of one per path, and
    // forgets its statuses.
    lumv_path_status_remove_repo (ps, REPO_A);
    auto calls = platform::shell_notify_calls ();
    ASSERT_EQ (calls.size (), 1u);
    EXPECT_EQ (calls[0].event, platform::ShellEvent::AssocChanged);
    EXPECT_EQ (status (ps, "a", true), "none");
    EXPECT_EQ (status (ps, "a/f.txt", false), "none");
}

TEST_F (PathStatus, RefreshLoopSendsAtMostAHundredPathsASecond)
{
    // 250 paths are queued before the loop starts.
    for (int i = 0; i < 250; ++i)
        lumv_path_status_add_refresh (ps, (wt + "/f" + std::to_string (i)).c_str ());
    platform::shell_notify_clear ();
    auto start = std::chrono::steady_clock::now ();
    GThread *thread = g_thread_new ("refresh", refresh_windows_explorer_thread, ps);

    std::this_thread::sleep_for (std::chrono::milliseconds (500));
    // After 500 ms exactly the first batch of 100 has been sent.
    EXPECT_EQ (attribute_paths ().size (), 100u);
    while (attribute_paths ().size () < 250 &&
           std::chrono::steady_clock::now () - start < std::chrono::seconds (10))
        std::this_thread::sleep_for (std::chrono::milliseconds (20));
    auto elapsed = std::chrono::steady_clock::now () - start;
    lumv_path_status_stop_refresh (lumv->path_status);
    g_thread_join (thread);

    auto paths = attribute_paths ();
    ASSERT_EQ (paths.size (), 250u);
    EXPECT_EQ (paths.front (), wt + "/f0");
    EXPECT_EQ (paths.back (), wt + "/f249");
    // Batches of 100, 100 and 50 with a one-second pause between them make about two seconds; all
    // 250 come out in queue order.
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
    // A null path fails with LUMIVAR_ERR_BAD_ARGS and this message.
    EXPECT_EQ (lumivar_get_path_sync_status (REPO_A, nullptr, 0, &error), nullptr);
    ASSERT_NE (error, nullptr);
    EXPECT_EQ (error->code, LUMIVAR_ERR_BAD_ARGS);
    EXPECT_STREQ (error->message, "Argument should not be null");
    g_clear_error (&error);

    // "" and "/" name no file, so locking and unlocking both fail with "Invalid path".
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
    // The slashes are stripped here too: "/a.txt" locks "a.txt" and "dir/" locks "dir", both as
    // FILE_LOCKED_BY_ME_MANUAL.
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
