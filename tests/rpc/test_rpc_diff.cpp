// The client's commit diff of a renamed folder: folded, one entry that has
// no status word; unfolded, its files moved one by one and the old folder
// deleted.
#include "checkout_fixture.h"

#include "lumivar-diff-entry.h"
#include "rpc-functions.h"

#include <gtest/gtest.h>

#include <set>
#include <tuple>

namespace {

using tvtest::CheckoutTest;

// A set of (status, name, new name) makes the comparison independent of list order.
typedef std::set<std::tuple<std::string, std::string, std::string>> Changes;

// Runs lumivar_diff with an empty text as the second argument and `commit` as the third. Null
// fields are mapped to text so they can be compared, and the list is freed.
Changes diff (const std::string &repo_id, const std::string &commit, int fold)
{
    GError *error = nullptr;
    GList *list = lumivar_diff (repo_id.c_str (), "", commit.c_str (), fold, &error);
    EXPECT_EQ (error, nullptr);
    g_clear_error (&error);
    Changes out;
    for (GList *p = list; p; p = p->next) {
        LumivarDiffEntry *e = LUMIVAR_DIFF_ENTRY (p->data);
        const char *status = lumivar_diff_entry_get_status (e);
        const char *name = lumivar_diff_entry_get_name (e);
        const char *new_name = lumivar_diff_entry_get_new_name (e);
        // A null status becomes "<unset>", so the folded folder rename, which has no status word,
        // still gets a comparable entry.
        out.emplace (status ? status : "<unset>", name ? name : "", new_name ? new_name : "");
    }
    g_list_free_full (list, g_object_unref);
    return out;
}

// change() applies the rename of d1 to d2 and returns the new head commit.
TEST_F (CheckoutTest, DiffOfRenamedFolder)
{
    seed ({{"d1/x.txt", "x"}, {"d1/y.txt", "y"}, {"keep.txt", "k"}});
    clone_and_register ();
    json_t *ops = json_pack ("[{s:s, s:s, s:s}]", "op", "rename", "from", "d1", "to", "d2");
    std::string head = change (ops);

    // keep.txt never appears in either result, because unchanged files give no entry.
    EXPECT_EQ (diff (m_repo_id, head, 1), (Changes{{"<unset>", "d1", "d2"}}));
    // Unfolded, the rename gives one "mov" per file plus "deldir" for the old folder, and no entry
    // for d2 itself.
    EXPECT_EQ (diff (m_repo_id, head, 0), (Changes{{"mov", "d1/x.txt", "d2/x.txt"},
                                                   {"mov", "d1/y.txt", "d2/y.txt"},
                                                   {"deldir", "d1", ""}}));
}

} // namespace
