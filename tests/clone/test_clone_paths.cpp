// The pure helpers of the clone manager's folder choice and server checks.
#include "clone-mgr.h"
#include "temp_dir.h"

#include <gtest/gtest.h>
#include <glib.h>

#include <string>

namespace {

// From the cases, 1 means `a` lies inside `b`, -1 means `a` equals `b` or contains it, and 0 means
// neither. Both slash kinds count as separators, and doubled or trailing ones are ignored. The
// comparison keeps case, and a shared name prefix such as "/x/b" and "/x/bc" is no relation.
TEST (ClonePaths, PathRelation)
{
    struct Case {
        const char *a, *b;
        int relation;
    } cases[] = {
        {"/x/y", "/x/y", -1},      {"/x/y/", "/x/y", -1}, {"/x/y\\", "/x//y", -1},
        {"\\x\\y", "/x/y", -1},    {"/x", "/x/y", -1},    {"/x/y/z", "/x/y", 1},
        {"/x//y///z/", "/x/y", 1}, {"/x/bc", "/x/b", 0},  {"/x/b", "/x/bc", 0},
        {"/X/y", "/x/y", 0},       {"/", "/x", -1},       {"/x", "/", 1},
    };
    for (const Case &c : cases)
        EXPECT_EQ (path_relation (c.a, c.b), c.relation) << c.a << " vs " << c.b;
}

// A present port is replaced by 8082 and a missing one is added. Addresses without a host part
// come back unchanged.
TEST (ClonePaths, FileServerUrl)
{
    struct Case {
        const char *url, *expected;
    } cases[] = {
        {"http://host:8000", "http://host:8082"},
        {"http://host", "http://host:8082"},
        {"http://1.2.3.4:80", "http://1.2.3.4:8082"},
        {"http://", "http://"},
        {"short", "short"},
    };
    for (const Case &c : cases) {
        char *got = fileserver_url (c.url);
        EXPECT_STREQ (got, c.expected) << c.url;
        g_free (got);
    }
}

// Suffixes start at -1 even though the bare name is free. A file ("lib-1") and a folder ("lib-2")
// both count as taken, so the answer is lib-3.
TEST (ClonePaths, UniqueWorktreeNameSkipsTakenNames)
{
    tvtest::TempDir dir;
    dir.write ("lib-1", "taken by a file");
    g_mkdir_with_parents (dir.join ("lib-2").c_str (), 0700);
    char *got = unique_worktree_name (dir.join ("lib").c_str ());
    EXPECT_EQ (std::string (got), dir.join ("lib-3"));
    g_free (got);
}

// Only codes 0 to 11 have names; codes on either side give null.
TEST (ClonePaths, StateNames)
{
    EXPECT_STREQ (clone_state_name (0), "init");
    EXPECT_STREQ (clone_state_name (5), "canceling");
    EXPECT_STREQ (clone_state_name (8), "connect");
    EXPECT_STREQ (clone_state_name (11), "merge");
    EXPECT_EQ (clone_state_name (12), nullptr);
    EXPECT_EQ (clone_state_name (-1), nullptr);
}

} // namespace
