// Removing libraries and deleting the stores they leave behind.
#include "repo_fixture.h"

#include "branch-mgr.h"
#include "fs-layer.h"
#include "lumivar-config.h"
#include "mq-mgr.h"
#include "repo-cleanup.h"
#include "rpc-functions.h"
#include "session-start.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

using tvtest::RepoTest;

namespace {

// Same id texts as in the other test file; each file keeps its own copies in its own anonymous
// namespace.
const char kRemovalLib[] = "aaaaaaaa-1111-4111-8111-111111111111";
const char kOther[] = "bbbbbbbb-2222-4222-8222-222222222222";

/* Every table of repo.db that keeps rows per library and is cleared with it. */
const char *const kPerLibraryTables[] = {
    "Repo",
    "DeletedRepo",
    "RepoBranch",
    "RepoProperty",
    "RepoPasswd",
    "RepoKeys",
    "MergeInfo",
    "LockedFiles",
    "FolderUserPerms",
    "FolderGroupPerms",
    "FolderPermTimestamp",
};

// lstat looks at a link itself, so a link counts as existing even when its target is gone or was
// never followed.
bool exists (const std::string &path)
{
    struct stat st;
    return lstat (path.c_str (), &st) == 0;
}

// Collects the pauses that cleanup passes request. Each test clears it before its pass.
std::vector<unsigned> g_pauses;

// Passed to the cleanup pass as its pause function, so a test records the requested seconds
// instead of sleeping.
void record_pause (unsigned seconds)
{
    g_pauses.push_back (seconds);
}

class RemovalTest : public RepoTest {
protected:
    // Both libraries get a row in every per-library table and in FileSyncError. Only kRemovalLib
    // gets files written into its commits, fs and blocks stores and an index file. The session is
    // marked started so removals are accepted.
    void SetUp () override
    {
        ASSERT_NE (open_session (), nullptr);
        add_library (kRemovalLib, "Docs");
        add_library (kOther, "Music");
        fill_rows (kRemovalLib);
        fill_rows (kOther);
        for (const char *kind : {"commits", "fs", "blocks"})
            m_dir.write ("data/storage/" + std::string (kind) + "/" + kRemovalLib + "/ab/cdef",
                         "x");
        m_dir.write ("data/index/" + std::string (kRemovalLib), "index");
        m_s->started = TRUE;
    }

    /* A row in every table that keeps rows per library. */
    void fill_rows (const char *id)
    {
        exec ("INSERT INTO DeletedRepo VALUES (?)", {id});
        exec ("INSERT INTO RepoPasswd VALUES (?, 'pw')", {id});
        exec ("INSERT INTO RepoKeys VALUES (?, 'k', 'i')", {id});
        exec ("INSERT INTO MergeInfo VALUES (?, 0, 'local')", {id});
        exec ("INSERT INTO LockedFiles VALUES (?, 'a.txt', 'upd', 1, NULL, NULL)", {id});
        exec ("INSERT INTO FolderUserPerms VALUES (?, '/a', 'r')", {id});
        exec ("INSERT INTO FolderGroupPerms VALUES (?, '/a', 'r')", {id});
        exec ("INSERT INTO FolderPermTimestamp VALUES (?, 1)", {id});
        exec ("INSERT INTO FileSyncError (repo_id, repo_name, path, err_id, timestamp) VALUES (?, "
              "'n', 'p', 1, 1)",
              {id});
    }

    std::string store (const char *where, const char *kind, const char *id = kRemovalLib) const
    {
        // store("deleted_store", "fs") gives data_dir() + "/deleted_store/fs/" + kRemovalLib.
        return data_dir () + "/" + where + "/" + kind + "/" + id;
    }
};

} // namespace

TEST_F (RemovalTest, DestroyRemovesRowsIndexBranchesAndMovesStores)
{
    // Every table starts with exactly one row for the library, so a count of 0 afterwards shows
    // the removal deleted it.
    for (const char *table : kPerLibraryTables)
        ASSERT_EQ (count_rows (table, kRemovalLib), 1) << table;

    GError *error = nullptr;
    EXPECT_EQ (lumivar_destroy_repo (kRemovalLib, &error), 0);
    EXPECT_EQ (error, nullptr);

    // The other library keeps its one row in every table.
    for (const char *table : kPerLibraryTables) {
        EXPECT_EQ (count_rows (table, kRemovalLib), 0) << table;
        EXPECT_EQ (count_rows (table, kOther), 1) << table;
    }
    EXPECT_EQ (count_rows ("GarbageRepos", kRemovalLib), 1);
    // File sync errors outlive their library.
    EXPECT_EQ (count_rows ("FileSyncError", kRemovalLib), 1);
    EXPECT_FALSE (exists (data_dir () + "/index/" + kRemovalLib));
    // The removed library has no branches left, while the other keeps both of its 2.
    EXPECT_EQ (lumv_branch_manager_get_branch_list (m_s->branch_mgr, kRemovalLib), nullptr);
    GList *others = lumv_branch_manager_get_branch_list (m_s->branch_mgr, kOther);
    EXPECT_EQ (g_list_length (others), 2u);
    lumv_branch_list_free (others);
    EXPECT_FALSE (lumv_repo_manager_repo_exists (m_s->repo_mgr, kRemovalLib));
    EXPECT_TRUE (lumv_repo_manager_repo_exists (m_s->repo_mgr, kOther));

    // The commits and fs stores are moved to deleted_store during the removal itself.
    for (const char *kind : {"commits", "fs"}) {
        EXPECT_FALSE (exists (store ("storage", kind))) << kind;
        EXPECT_TRUE (exists (store ("deleted_store", kind))) << kind;
    }
    // The block store waits for the next start, when the library is unknown.
    EXPECT_TRUE (exists (store ("storage", "blocks")));
    // The start-up job moves the blocks store, since the library is now unknown; the other
    // library's store stays in storage.
    start_job_move_deleted_stores (m_s);
    EXPECT_FALSE (exists (store ("storage", "blocks")));
    EXPECT_TRUE (exists (store ("deleted_store", "blocks")));
    EXPECT_TRUE (exists (store ("storage", "commits", kOther)));

    // The clean-up deletes what removal left.
    g_pauses.clear ();
    // The pass returns the number of files it removed: at least the three written in SetUp, one
    // per kind.
    EXPECT_GE (lumv_cleanup_deleted_stores_pass (lumv_fs_real (), m_s->deleted_store, record_pause),
               3);
    for (const char *kind : {"commits", "fs", "blocks"})
        EXPECT_FALSE (exists (store ("deleted_store", kind))) << kind;
    // Far fewer than 1001 files in any kind, so the pass asks for no pause.
    EXPECT_TRUE (g_pauses.empty ());
}

TEST_F (RemovalTest, DestroyChecksItsArgumentsAndTheStart)
{
    struct Case {
        const char *id;
        const char *message;
    };
    // In order: a null id, an id whose last character is not hex, and a well-formed id that is not
    // present. Each must return -1 with code 503 and its own message.
    const Case cases[] = {
        {nullptr, "Argument should not be null"},
        {"aaaaaaaa-1111-4111-8111-11111111111z", "Invalid repo id"},
        {"cccccccc-3333-4333-8333-333333333333", "No such repository"},
    };
    for (const Case &c : cases) {
        GError *error = nullptr;
        EXPECT_EQ (lumivar_destroy_repo (c.id, &error), -1);
        ASSERT_NE (error, nullptr);
        EXPECT_EQ (error->code, 503);
        EXPECT_STREQ (error->message, c.message);
        g_clear_error (&error);
    }

    // Before start, destroy returns -1 without setting a GError; only a log line explains it, and
    // the library stays.
    m_s->started = FALSE;
    GError *error = nullptr;
    EXPECT_EQ (lumivar_destroy_repo (kRemovalLib, &error), -1);
    EXPECT_EQ (error, nullptr);
    EXPECT_TRUE (m_log.contains ("System not started, skip removing repo.\n"));
    EXPECT_TRUE (lumv_repo_manager_repo_exists (m_s->repo_mgr, kRemovalLib));
}

// A failing statement in the middle of a removal rolls every row back, and
// the library stays as it was.
TEST_F (RemovalTest, FailedRemovalKeepsEverything)
{
    // The trigger aborts any delete from RepoKeys, so the removal fails partway through its
    // statements.
    exec ("CREATE TRIGGER no_key_delete BEFORE DELETE ON RepoKeys BEGIN SELECT RAISE(ABORT, "
          "'refused'); END");
    LumvRepo *repo = lumv_repo_manager_get_repo (m_s->repo_mgr, kRemovalLib);
    ASSERT_NE (repo, nullptr);
    EXPECT_EQ (lumv_repo_manager_del_repo (m_s->repo_mgr, repo), -1);
    lumv_repo_unref (repo);

    // Rows deleted before the failing statement are back too, so the removal's deletes are rolled
    // back together.
    for (const char *table : kPerLibraryTables)
        EXPECT_EQ (count_rows (table, kRemovalLib), 1) << table;
    EXPECT_EQ (count_rows ("GarbageRepos", kRemovalLib), 0);
    EXPECT_TRUE (lumv_repo_manager_repo_exists (m_s->repo_mgr, kRemovalLib));
    // The index, the commit store and both branches are untouched, so none of the file or branch
    // work took place after the failure.
    EXPECT_TRUE (exists (data_dir () + "/index/" + kRemovalLib));
    EXPECT_TRUE (exists (store ("storage", "commits")));
    GList *branches = lumv_branch_manager_get_branch_list (m_s->branch_mgr, kRemovalLib);
    EXPECT_EQ (g_list_length (branches), 2u);
    lumv_branch_list_free (branches);
}

// A library of storage version 0 leaves no garbage record.
TEST_F (RepoTest, VersionZeroLeavesNoGarbageRecord)
{
    ASSERT_NE (open_session (), nullptr);
    // The fourth argument is the storage version, 0 here; nullptr leaves the folder name at its
    // default.
    add_library (kRemovalLib, "Old", nullptr, 0);
    LumvRepo *repo = lumv_repo_manager_get_repo (m_s->repo_mgr, kRemovalLib);
    EXPECT_EQ (lumv_repo_manager_del_repo (m_s->repo_mgr, repo), 0);
    lumv_repo_unref (repo);
    EXPECT_EQ (count_rows ("GarbageRepos", kRemovalLib), 0);
    EXPECT_EQ (count_rows ("Repo", kRemovalLib), 0);
}

// The pause comes after the 1001st file of a kind and the count restarts
// with each kind.
TEST_F (RepoTest, CleanupPausesAfter1001Files)
{
    tvtest::TempDir dir;
    const std::string top = dir.path ();
    // Each file goes in a prefix folder named by i % 256 in two hex digits, and its name is i
    // padded to 38 digits. For i=300 that gives "2c/" followed by 35 zeros and "300".
    auto make_files = [&] (const std::string &kind, const std::string &store, int n) {
        for (int i = 0; i < n; i++) {
            char name[64];
            g_snprintf (name, sizeof (name), "%02x/%038d", i % 256, i);
            dir.write (kind + "/" + store + "/" + name, "");
        }
    };
    // commits has 1000 files, under the limit, so no pause. fs has 1001, which pauses once. The
    // two block stores share one kind, 1400 files, and pause once. The count restarts per kind, so
    // commits' 1000 do not carry over into fs. The total is 3401 files and two 5-second pauses.
    make_files ("commits", "s1", 1000);
    make_files ("fs", "s2", 1001);
    make_files ("blocks", "s3", 700);
    make_files ("blocks", "s4", 700);

    g_pauses.clear ();
    EXPECT_EQ (lumv_cleanup_deleted_stores_pass (lumv_fs_real (), top.c_str (), record_pause),
               3401);
    EXPECT_EQ (g_pauses, (std::vector<unsigned>{5, 5}));
    // The kind folders themselves stay; only the stores inside them are removed.
    for (const char *kind : {"commits", "fs", "blocks"})
        EXPECT_TRUE (exists (top + "/" + kind));
    EXPECT_FALSE (exists (top + "/commits/s1"));
    EXPECT_FALSE (exists (top + "/fs/s2"));
    EXPECT_FALSE (exists (top + "/blocks/s3"));
    EXPECT_FALSE (exists (top + "/blocks/s4"));
}

// Links in deleted_store are removed as themselves or left alone, never
// followed; plain files beside the stores stay.
TEST_F (RepoTest, CleanupNeverFollowsLinks)
{
    tvtest::TempDir dir;
    const std::string top = dir.path () + "/deleted";
    // Files outside deleted_store that must survive. The .keep files make the fs and blocks kind
    // folders exist.
    dir.write ("outside/ab/keep1", "precious");
    dir.write ("outside/keep2", "precious");
    dir.write ("deleted/commits/store/ab/f1", "");
    dir.write ("deleted/commits/stray-file", "stays");
    dir.write ("deleted/fs/.keep", "");
    dir.write ("deleted/blocks/.keep", "");
    const std::string outside = dir.path () + "/outside";
    // A store that is a link, a prefix folder that is a link, and a file
    // that is a link.
    ASSERT_EQ (symlink (outside.c_str (), (top + "/commits/linked-store").c_str ()), 0);
    ASSERT_EQ (symlink ((outside + "/ab").c_str (), (top + "/commits/store/cd").c_str ()), 0);
    ASSERT_EQ (symlink ((outside + "/keep2").c_str (), (top + "/commits/store/ab/f2").c_str ()), 0);

    g_pauses.clear ();
    lumv_cleanup_deleted_stores_pass (lumv_fs_real (), top.c_str (), record_pause);
    // Both outside files keep their contents, so no link was followed.
    EXPECT_EQ (dir.read ("outside/ab/keep1"), "precious");
    EXPECT_EQ (dir.read ("outside/keep2"), "precious");
    // The real store goes, including the links cd and f2 inside it, which are removed as links.
    EXPECT_FALSE (exists (top + "/commits/store"));
    // A store that is itself a link is left in place.
    EXPECT_TRUE (exists (top + "/commits/linked-store"));
    // A plain file directly inside a kind folder is not a store and stays.
    EXPECT_EQ (dir.read ("deleted/commits/stray-file"), "stays");
}

// The whole deleted_store being a link is not entered either.
TEST_F (RepoTest, CleanupDoesNotEnterALinkedDeletedStore)
{
    tvtest::TempDir dir;
    dir.write ("real/commits/store/ab/f1", "precious");
    const std::string link = dir.path () + "/deleted";
    // The whole deleted path is a link to the real folder.
    ASSERT_EQ (symlink ((dir.path () + "/real").c_str (), link.c_str ()), 0);
    g_pauses.clear ();
    // The pass removes 0 files and does not enter the link.
    EXPECT_EQ (lumv_cleanup_deleted_stores_pass (lumv_fs_real (), link.c_str (), record_pause), 0);
    EXPECT_EQ (dir.read ("real/commits/store/ab/f1"), "precious");
}

// Removal without a request: the worktree folder is gone, or the server
// lost the library.
TEST_F (RemovalTest, AutomaticRemovals)
{
    LumvRepo *repo = lumv_repo_manager_get_repo (m_s->repo_mgr, kRemovalLib);
    // Automatic removal returns 0, logs the library's name, deletes its rows and queues a message.
    EXPECT_EQ (lumv_repo_manager_auto_remove_repo (m_s->repo_mgr, repo), 0);
    lumv_repo_unref (repo);
    EXPECT_TRUE (m_log.contains ("Auto deleted repo 'Docs'.\n"));
    EXPECT_FALSE (lumv_repo_manager_repo_exists (m_s->repo_mgr, kRemovalLib));
    EXPECT_EQ (count_rows ("Repo", kRemovalLib), 0);
    // The popped message is a JSON object the test must release with json_decref. It carries type
    // "repo.removed" and the library name as content.
    json_t *msg = lumv_mq_manager_pop_message (m_s->mq_mgr);
    ASSERT_NE (msg, nullptr);
    EXPECT_STREQ (json_string_value (json_object_get (msg, "type")), "repo.removed");
    EXPECT_STREQ (json_string_value (json_object_get (msg, "content")), "Docs");
    json_decref (msg);

    // While the setting allows a library the server no longer has, the removal returns -1 and the
    // library stays.
    lumivar_session_config_set_string (m_s, KEY_ALLOW_REPO_NOT_FOUND_ON_SERVER, "true");
    repo = lumv_repo_manager_get_repo (m_s->repo_mgr, kOther);
    EXPECT_EQ (lumv_repo_manager_remove_repo_gone_on_server (m_s->repo_mgr, repo), -1);
    EXPECT_TRUE (lumv_repo_manager_repo_exists (m_s->repo_mgr, kOther));
    lumivar_session_config_set_string (m_s, KEY_ALLOW_REPO_NOT_FOUND_ON_SERVER, "false");
    // With the setting false the library is removed, and its commit store is moved to
    // deleted_store at once.
    EXPECT_EQ (lumv_repo_manager_remove_repo_gone_on_server (m_s->repo_mgr, repo), 0);
    lumv_repo_unref (repo);
    EXPECT_FALSE (lumv_repo_manager_repo_exists (m_s->repo_mgr, kOther));
    EXPECT_EQ (count_rows ("Repo", kOther), 0);
    EXPECT_TRUE (exists (store ("deleted_store", "commits", kOther)));
}
