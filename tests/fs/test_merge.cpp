// Last modifier from history, conflict names from history, common ancestors.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "fs_env.h"
#include "merge.h"
#include "utils.h"

namespace {

const char *ID_X = "8ab7c0e6f1d2a3b4c5d6e7f8091a2b3c4d5e6f70";
const char *ID_Y = "0123456789abcdef0123456789abcdef01234567";

class History : public ::testing::Test {
protected:
    void SetUp () override
    {
        setenv ("TZ", "UTC", 1);
        tzset ();
    }

    // A version-1 root holding folder "d" with file "f.txt".
    std::string tree_v1 (const char *modifier, gint64 mtime)
    {
        GList *d = g_list_append (nullptr,
                                  lumv_dirent_new (1, ID_X, 0100644, "f.txt", mtime, modifier, 3));
        std::string dir = save_dir (env.fs, d);
        return save_dir (env.fs, g_list_append (nullptr, lumv_dirent_new (1, dir.c_str (), 040000,
                                                                          "d", 1, nullptr, 0)));
    }

    // A version-0 root holding "f.txt" with `id`.
    std::string tree_v0 (const char *id)
    {
        return save_dir (
            env.fs,
            g_list_append (nullptr, lumv_dirent_new (0, id, 0100644, "f.txt", 0, nullptr, 0)), 0);
    }

    struct Result {
        int ret;
        std::string modifier;
        gint64 mtime;
    };
    Result last (int version, const std::string &head, const char *path)
    {
        char *modifier = (char *)"untouched";
        gint64 mtime = -5;
        int ret = get_last_modifier_and_mtime (env.fs, TEST_REPO_ID, TEST_REPO_ID, version,
                                               head.c_str (), path, &modifier, &mtime);
        Result r{ret, modifier ? modifier : "<none>", mtime};
        g_free (modifier);
        return r;
    }

    FsEnv env;
};

TEST_F (History, Version1ReadsTheHeadsTree)
{
    std::string head = env.commit (tree_v1 ("bob", 1700000000), nullptr, "x", 5);
    Result r = last (1, head, "d/f.txt");
    EXPECT_EQ (0, r.ret);
    EXPECT_EQ ("bob", r.modifier);
    EXPECT_EQ (1700000000, r.mtime);

    r = last (1, head, "d/other");
    EXPECT_EQ (0, r.ret);
    EXPECT_EQ ("<none>", r.modifier);
    EXPECT_EQ (0, r.mtime);

    EXPECT_EQ (-1, last (1, head, "missing/f.txt").ret);
    EXPECT_EQ (-1, last (1, ID_Y, "d/f.txt").ret);
}

// c1 adds the file, c2 (alice) changes it, c3 (carol) leaves it alone.
TEST_F (History, Version0WalksBackToTheChangingCommit)
{
    std::string c0 = env.commit (EMPTY_SHA1, nullptr, "root", 10, 0);
    std::string c1 = env.commit (tree_v0 (ID_X), c0.c_str (), "zed", 20, 0);
    std::string c2 = env.commit (tree_v0 (ID_Y), c1.c_str (), "alice", 30, 0);
    std::string c3 = env.commit (tree_v0 (ID_Y), c2.c_str (), "carol", 40, 0);

    Result r = last (0, c3, "f.txt");
    EXPECT_EQ (0, r.ret);
    EXPECT_EQ ("alice", r.modifier);
    EXPECT_EQ (30, r.mtime);

    // The first commit's parent has an empty tree: c1 changed the file.
    r = last (0, c1, "f.txt");
    EXPECT_EQ ("zed", r.modifier);
    EXPECT_EQ (20, r.mtime);

    // A history whose only commit has no parent gives nothing.
    std::string lone = env.commit (tree_v0 (ID_X), nullptr, "solo", 50, 0);
    r = last (0, lone, "f.txt");
    EXPECT_EQ (0, r.ret);
    EXPECT_EQ ("<none>", r.modifier);
    EXPECT_EQ (0, r.mtime);

    // A path the head does not have fails.
    EXPECT_EQ (-1, last (0, c3, "nope").ret);
}

TEST_F (History, Version0MergeFollowsTheParentWithTheSameId)
{
    std::string base = env.commit (EMPTY_SHA1, nullptr, "root", 10, 0);
    std::string a = env.commit (tree_v0 (ID_X), base.c_str (), "anna", 20, 0);
    std::string b = env.commit (tree_v0 (ID_Y), a.c_str (), "bert", 30, 0);
    // The merge takes the file from its second parent, unchanged.
    std::string merge = env.commit (tree_v0 (ID_Y), a.c_str (), "merger", 40, 0, b.c_str ());
    Result r = last (0, merge, "f.txt");
    EXPECT_EQ ("bert", r.modifier);
    EXPECT_EQ (30, r.mtime);
}

// Histories from the server whose commits name themselves, or each other,
// as parent: the walk ends where it loops, as at a commit without parent,
// instead of going round for ever.
TEST_F (History, Version0WalkEndsWhereTheHistoryLoops)
{
    const char *ID_SELF = "5e1f5e1f5e1f5e1f5e1f5e1f5e1f5e1f5e1f5e1f";
    const char *ID_A2 = "aaaa2222aaaa2222aaaa2222aaaa2222aaaa2222";
    const char *ID_B2 = "bbbb2222bbbb2222bbbb2222bbbb2222bbbb2222";
    // A commit stored under a given id, as a server could send it.
    auto stored = [&] (const char *id, const char *parent) {
        LumvCommit *c = lumv_commit_new (id, TEST_REPO_ID, tree_v0 (ID_Y).c_str (), "loop",
                                         TEST_CREATOR_ID, "change", 10);
        c->parent_id = g_strdup (parent);
        c->version = 0;
        ASSERT_EQ (lumv_commit_manager_add_commit (env.commits, c), 0);
        lumv_commit_unref (c);
    };
    stored (ID_SELF, ID_SELF);
    stored (ID_A2, ID_B2);
    stored (ID_B2, ID_A2);

    for (const char *head : {ID_SELF, ID_A2}) {
        SCOPED_TRACE (head);
        auto done = std::make_shared<std::promise<Result>> ();
        std::future<Result> result = done->get_future ();
        std::thread ([this, head, done] { done->set_value (last (0, head, "f.txt")); }).detach ();
        if (result.wait_for (std::chrono::seconds (10)) != std::future_status::ready) {
            ADD_FAILURE () << "the walk does not end";
            fflush (stdout);
            _exit (1);
        }
        Result r = result.get ();
        EXPECT_EQ (0, r.ret);
        EXPECT_EQ ("<none>", r.modifier);
        EXPECT_EQ (0, r.mtime);
    }
}

TEST_F (History, ConflictNameFromHistory)
{
    std::string head = env.commit (tree_v1 ("bob", 1709647629), nullptr, "x", 5);
    std::string wt = env.wt ("d/f.txt");
    char *name = conflict_copy_name_from_history (env.fs, TEST_REPO_ID, 1, head.c_str (), "d/f.txt",
                                                  wt.c_str ());
    EXPECT_EQ (env.wt ("d/f (LVConflict bob 2024-03-05-14-07-09).txt"), name);
    g_free (name);

    // No modifier recorded: the form without it.
    name = conflict_copy_name_from_history (env.fs, TEST_REPO_ID, 1, head.c_str (), "d/new.txt",
                                            wt.c_str ());
    EXPECT_EQ (env.wt ("d/f (LVConflict 1970-01-01-00-00-00).txt"), name);
    g_free (name);

    EXPECT_EQ (nullptr, conflict_copy_name_from_history (env.fs, TEST_REPO_ID, 1, ID_Y, "d/f.txt",
                                                         wt.c_str ()));
}

// root <- a <- b <- head;  a <- r1 <- remote; and a criss-cross pair.
TEST_F (History, MergeBase)
{
    LumvCommitManager *cm = env.commits;
    std::string root = env.commit (EMPTY_SHA1, nullptr, "u", 10);
    std::string a = env.commit (EMPTY_SHA1, root.c_str (), "u", 20);
    std::string b = env.commit (EMPTY_SHA1, a.c_str (), "u", 30);
    std::string head = env.commit (EMPTY_SHA1, b.c_str (), "u", 40);
    std::string r1 = env.commit (EMPTY_SHA1, a.c_str (), "v", 35);
    std::string remote = env.commit (EMPTY_SHA1, r1.c_str (), "v", 45);

    auto base_of = [&] (const std::string &x, const std::string &y) {
        LumvCommit *cx = lumv_commit_manager_get_commit (cm, TEST_REPO_ID, 1, x.c_str ());
        LumvCommit *cy = lumv_commit_manager_get_commit (cm, TEST_REPO_ID, 1, y.c_str ());
        LumvCommit *base = find_merge_base (cm, cx, cy);
        std::string id = base ? base->commit_id : "<none>";
        lumv_commit_unref (base);
        lumv_commit_unref (cx);
        lumv_commit_unref (cy);
        return id;
    };
    EXPECT_EQ (a, base_of (head, remote));
    EXPECT_EQ (a, base_of (remote, head));
    EXPECT_EQ (b, base_of (head, b));

    // Criss-cross: m1 and m2 both merge x and y; their base is one of x, y's
    // own common ancestor chain, reduced to a single commit.
    std::string x = env.commit (EMPTY_SHA1, a.c_str (), "x", 50);
    std::string y = env.commit (EMPTY_SHA1, a.c_str (), "y", 51);
    std::string m1 = env.commit (EMPTY_SHA1, x.c_str (), "m", 60, 1, y.c_str ());
    std::string m2 = env.commit (EMPTY_SHA1, y.c_str (), "m", 61, 1, x.c_str ());
    EXPECT_EQ (a, base_of (m1, m2));

    // Unrelated histories have none.
    std::string lone = env.commit (EMPTY_SHA1, nullptr, "w", 70);
    EXPECT_EQ ("<none>", base_of (head, lone));

    EXPECT_EQ (COMMIT_POS_UP_TO_DATE,
               compare_commit_positions (cm, TEST_REPO_ID, 1, head.c_str (), head.c_str ()));
    EXPECT_EQ (COMMIT_POS_UP_TO_DATE,
               compare_commit_positions (cm, TEST_REPO_ID, 1, a.c_str (), head.c_str ()));
    EXPECT_EQ (COMMIT_POS_FAST_FORWARD,
               compare_commit_positions (cm, TEST_REPO_ID, 1, head.c_str (), a.c_str ()));
    EXPECT_EQ (COMMIT_POS_INDEPENDENT,
               compare_commit_positions (cm, TEST_REPO_ID, 1, head.c_str (), remote.c_str ()));
    EXPECT_EQ (COMMIT_POS_INDEPENDENT,
               compare_commit_positions (cm, TEST_REPO_ID, 1, head.c_str (), ID_X));
    EXPECT_TRUE (commit_is_fast_forward (cm, TEST_REPO_ID, 1, head.c_str (), b.c_str ()));
    EXPECT_FALSE (commit_is_fast_forward (cm, TEST_REPO_ID, 1, b.c_str (), head.c_str ()));
}

} // namespace
