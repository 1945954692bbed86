// Branches in branch.db: rows, lookups, concurrency and failing statements.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "branch-mgr.h"
#include "fs-layer.h"
#include "temp_dir.h"

namespace {

// kRepo and kOtherRepo are two different repository ids, and kC1 and kC2 are two different commit
// ids; the tests tell rows and heads apart only by comparing these texts.
const char *kRepo = "5b0f6f4e-2d2a-4c1b-9a63-0c7e3f1d2b8a";
const char *kOtherRepo = "e4a1c2d3-b5f6-4789-8abc-def012345678";
const char *kC1 = "89e6c98d92887913cadf06b2adb97f26cde4849b";
const char *kC2 = "2e65efe2a145dda7ee51d1741299f848e5bf752e";

// Each test gets a fresh temporary directory with a manager bound to it through the real
// filesystem layer, so no rows carry over from one test to the next.
class Branches : public ::testing::Test {
protected:
    void SetUp () override
    {
        mgr = lumv_branch_manager_new (lumv_fs_real (), dir.path ().c_str ());
        // An assertion failure in SetUp ends the test before its body runs, so every body may
        // assume init returned 0.
        ASSERT_EQ (lumv_branch_manager_init (mgr), 0);
    }
    void TearDown () override { lumv_branch_manager_free (mgr); }

    // Builds a branch, passes it to add_branch and drops the test's own reference straight away;
    // the result is add_branch's, which the tests expect to be 0 on success and -1 when the
    // statement fails.
    int add (const char *name, const char *repo, const char *commit)
    {
        LumvBranch *b = lumv_branch_new (name, repo, commit);
        int ret = lumv_branch_manager_add_branch (mgr, b);
        lumv_branch_unref (b);
        return ret;
    }

    // The rows of the table, as "name repo commit" texts.
    std::vector<std::string> rows ()
    {
        // Opens a second connection to dir/branch.db, so the test sees what reached the file
        // rather than what the manager's own handle holds.
        sqlite3 *db = nullptr;
        std::vector<std::string> out;
        EXPECT_EQ (sqlite3_open (dir.join ("branch.db").c_str (), &db), SQLITE_OK);
        sqlite3_stmt *stmt = nullptr;
        // If prepare fails, for example after the table was dropped, the loop is skipped and an
        // empty vector is returned; sqlite3_finalize accepts a null statement.
        if (sqlite3_prepare_v2 (db, "SELECT name, repo_id, commit_id FROM Branch ORDER BY rowid",
                                -1, &stmt, nullptr) == SQLITE_OK) {
            while (sqlite3_step (stmt) == SQLITE_ROW)
                out.push_back (std::string ((const char *)sqlite3_column_text (stmt, 0)) + " " +
                               (const char *)sqlite3_column_text (stmt, 1) + " " +
                               (const char *)sqlite3_column_text (stmt, 2));
        }
        sqlite3_finalize (stmt);
        sqlite3_close (db);
        return out;
    }

    // Runs SQL on its own connection to change the database behind the manager's back; any SQL
    // error fails the test.
    void exec_outside (const char *sql)
    {
        sqlite3 *db = nullptr;
        ASSERT_EQ (sqlite3_open (dir.join ("branch.db").c_str (), &db), SQLITE_OK);
        ASSERT_EQ (sqlite3_exec (db, sql, nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close (db);
    }

    tvtest::TempDir dir;
    LumvBranchManager *mgr = nullptr;
};

// The same name in the same repo keeps one row with the later commit, while the same name in
// another repo is a separate row, so a row is keyed by both repo and name.
TEST_F (Branches, AddTwiceKeepsOneRowWithTheSecondHead)
{
    EXPECT_EQ (add ("local", kRepo, kC1), 0);
    EXPECT_EQ (add ("local", kRepo, kC2), 0);
    EXPECT_EQ (add ("local", kOtherRepo, kC1), 0);
    EXPECT_EQ (rows (),
               (std::vector<std::string>{std::string ("local ") + kRepo + " " + kC2,
                                         std::string ("local ") + kOtherRepo + " " + kC1}));

    // get_branch hands back a reference that the caller must unref.
    LumvBranch *b = lumv_branch_manager_get_branch (mgr, kRepo, "local");
    ASSERT_NE (b, nullptr);
    EXPECT_STREQ (b->name, "local");
    EXPECT_STREQ (b->repo_id, kRepo);
    EXPECT_STREQ (b->commit_id, kC2);
    lumv_branch_unref (b);
    EXPECT_TRUE (lumv_branch_manager_branch_exists (mgr, kRepo, "local"));
    EXPECT_FALSE (lumv_branch_manager_branch_exists (mgr, kRepo, "master"));
}

// update_branch on a branch that was never added returns 0 but writes nothing; it only moves the
// head of a row that already exists.
TEST_F (Branches, UpdateMovesOnlyExistingBranches)
{
    LumvBranch *b = lumv_branch_new ("master", kRepo, kC1);
    EXPECT_EQ (lumv_branch_manager_update_branch (mgr, b), 0);
    EXPECT_TRUE (rows ().empty ());

    // The same object is first added, then given a new commit with set_commit and updated, so the
    // one row ends up with kC2.
    EXPECT_EQ (lumv_branch_manager_add_branch (mgr, b), 0);
    lumv_branch_set_commit (b, kC2);
    EXPECT_EQ (lumv_branch_manager_update_branch (mgr, b), 0);
    EXPECT_EQ (rows (), (std::vector<std::string>{std::string ("master ") + kRepo + " " + kC2}));
    lumv_branch_unref (b);
}

// For an empty repo, the list is NULL, as an empty GList is. "fetch_head" resolves to master while
// master is the only branch, and to local once local exists.
TEST_F (Branches, FetchHeadAndLists)
{
    EXPECT_EQ (lumv_branch_manager_get_branch_list (mgr, kRepo), nullptr);
    EXPECT_EQ (lumv_branch_manager_get_branch (mgr, kRepo, "fetch_head"), nullptr);

    EXPECT_EQ (add ("master", kRepo, kC1), 0);
    LumvBranch *b = lumv_branch_manager_get_branch (mgr, kRepo, "fetch_head");
    ASSERT_NE (b, nullptr);
    EXPECT_STREQ (b->name, "master");
    lumv_branch_unref (b);

    EXPECT_EQ (add ("local", kRepo, kC2), 0);
    b = lumv_branch_manager_get_branch (mgr, kRepo, "fetch_head");
    ASSERT_NE (b, nullptr);
    EXPECT_STREQ (b->name, "local");
    EXPECT_STREQ (b->commit_id, kC2);
    lumv_branch_unref (b);

    // The list order is not asserted, so the names are gathered into a set; lumv_branch_list_free
    // releases the whole list.
    GList *list = lumv_branch_manager_get_branch_list (mgr, kRepo);
    std::set<std::string> names;
    for (GList *l = list; l; l = l->next) {
        auto *branch = static_cast<LumvBranch *> (l->data);
        names.insert (std::string (branch->name) + " " + branch->commit_id);
    }
    EXPECT_EQ (names, (std::set<std::string>{std::string ("local ") + kC2,
                                             std::string ("master ") + kC1}));
    lumv_branch_list_free (list);
    EXPECT_EQ (lumv_branch_manager_get_branch_list (mgr, kOtherRepo), nullptr);

    // Deleting twice: the second finds nothing and is no error.
    EXPECT_EQ (lumv_branch_manager_del_branch (mgr, kRepo, "local"), 0);
    EXPECT_EQ (lumv_branch_manager_del_branch (mgr, kRepo, "local"), 0);
    EXPECT_EQ (lumv_branch_manager_get_branch (mgr, kRepo, "local"), nullptr);
}

// Five rounds of eight threads each add "local" to kRepo at the same time. Every call must return
// 0 and exactly one row must remain, so racing adds through one manager neither fail nor
// duplicate. The start value -2 tells an unwritten slot apart from 0 and -1.
TEST_F (Branches, ConcurrentAddsKeepOneRow)
{
    for (int round = 0; round < 5; round++) {
        std::vector<std::thread> threads;
        std::vector<int> results (8, -2);
        for (int t = 0; t < 8; t++)
            threads.emplace_back ([&, t] { results[t] = add ("local", kRepo, t % 2 ? kC1 : kC2); });
        for (auto &th : threads)
            th.join ();
        EXPECT_EQ (results, std::vector<int> (8, 0));
        EXPECT_EQ (rows ().size (), 1u);
    }
}

TEST_F (Branches, FailingStatementsReturnMinusOne)
{
    EXPECT_EQ (add ("local", kRepo, kC1), 0);
    // With the table gone, every write below returns -1 and every read returns NULL.
    exec_outside ("DROP TABLE Branch");

    LumvBranch *b = lumv_branch_new ("local", kRepo, kC2);
    EXPECT_EQ (lumv_branch_manager_add_branch (mgr, b), -1);
    EXPECT_EQ (lumv_branch_manager_update_branch (mgr, b), -1);
    EXPECT_EQ (lumv_branch_manager_del_branch (mgr, kRepo, "local"), -1);
    EXPECT_EQ (lumv_branch_manager_get_branch (mgr, kRepo, "local"), nullptr);
    EXPECT_EQ (lumv_branch_manager_get_branch_list (mgr, kRepo), nullptr);
    lumv_branch_unref (b);

    // A table that refuses writes: the head did not move, and add says so.
    exec_outside ("CREATE TABLE Branch (name TEXT, repo_id TEXT, commit_id TEXT)");
    // The literals are the texts of kRepo and kC1, so the row stands for the existing head of
    // "local".
    exec_outside ("INSERT INTO Branch VALUES ('local', '5b0f6f4e-2d2a-4c1b-9a63-0c7e3f1d2b8a', "
                  "'89e6c98d92887913cadf06b2adb97f26cde4849b')");
    exec_outside ("CREATE TRIGGER no_update BEFORE UPDATE ON Branch BEGIN SELECT RAISE(FAIL, "
                  "'read-only'); END");
    exec_outside ("CREATE TRIGGER no_insert BEFORE INSERT ON Branch BEGIN SELECT RAISE(FAIL, "
                  "'read-only'); END");
    // The triggers make both replacing "local" and inserting the new "master" fail, and add
    // reports -1 for each.
    EXPECT_EQ (add ("local", kRepo, kC2), -1);
    EXPECT_EQ (add ("master", kRepo, kC2), -1);
    b = lumv_branch_manager_get_branch (mgr, kRepo, "local");
    ASSERT_NE (b, nullptr);
    EXPECT_STREQ (b->commit_id, kC1);
    lumv_branch_unref (b);
}

// A path under a folder that does not exist makes init return -1; the manager is still freed
// afterwards.
TEST (BranchManager, InitFailsWithoutADatabase)
{
    tvtest::TempDir dir;
    LumvBranchManager *mgr =
        lumv_branch_manager_new (lumv_fs_real (), dir.join ("missing/folder").c_str ());
    EXPECT_EQ (lumv_branch_manager_init (mgr), -1);
    lumv_branch_manager_free (mgr);
}

// Eight threads each run 20000 ref/unref pairs; unless the count changes atomically, the final
// count drifts away from 1. The last unref drops the reference taken by lumv_branch_new.
TEST (Branch, ReferenceCountIsSafeAcrossThreads)
{
    LumvBranch *b = lumv_branch_new ("local", kRepo, kC1);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; t++)
        threads.emplace_back ([b] {
            for (int i = 0; i < 20000; i++) {
                lumv_branch_ref (b);
                lumv_branch_unref (b);
            }
        });
    for (auto &t : threads)
        t.join ();
    EXPECT_EQ (g_atomic_int_get (&b->ref), 1);
    lumv_branch_unref (b);
}

} // namespace
