// The client's commit diff: arguments, errors and the words of each kind
// of change.
#include "checkout_fixture.h"

#include "lumivar-diff-entry.h"
#include "lumivar-error.h"
#include "rpc-functions.h"

#include <gtest/gtest.h>

#include <set>
#include <tuple>

namespace {

using tvtest::CheckoutTest;

// One change as (status word, old name, new name), kept in a set so that two diffs compare equal
// whatever order their entries come in.
typedef std::set<std::tuple<std::string, std::string, std::string>> Changes;

// Takes ownership of the list: it unrefs each entry and frees the list, so the caller must not
// touch it afterwards. A null getter result becomes "", so a change with no new name has "" as its
// third field. A null list gives an empty set.
Changes to_changes (GList *list)
{
    Changes out;
    for (GList *p = list; p; p = p->next) {
        LumivarDiffEntry *e = (LumivarDiffEntry *)p->data;
        const char *status = lumivar_diff_entry_get_status (e);
        const char *name = lumivar_diff_entry_get_name (e);
        const char *new_name = lumivar_diff_entry_get_new_name (e);
        out.emplace (status ? status : "", name ? name : "", new_name ? new_name : "");
        g_object_unref (e);
    }
    g_list_free (list);
    return out;
}

TEST_F (CheckoutTest, DiffOfCommitsForTheClient)
{
    // The first commit holds the four files; its id is saved before the change so the explicit
    // old-and-new comparison below has an old commit.
    seed ({{"a.txt", "a"}, {"b.txt", "b"}, {"d1/x.txt", "x"}, {"mv.txt", "moved content"}});
    std::string first = m_head;
    clone_and_register ();
    // Six operations, one of each kind, so that every status word the diff can give appears
    // exactly once.
    json_t *ops =
        json_pack ("[{s:s,s:s,s:s},{s:s,s:s},{s:s,s:s,s:s},{s:s,s:s,s:s},{s:s,s:s},{s:s,s:s}]",
                   "op", "put", "path", "a.txt", "content", tvtest::b64 ("a2").c_str (), "op",
                   "delete", "path", "b.txt", "op", "put", "path", "n.txt", "content",
                   tvtest::b64 ("new").c_str (), "op", "rename", "from", "mv.txt", "to",
                   "moved.txt", "op", "mkdir", "path", "newdir", "op", "delete", "path", "d1");
    std::string second = change (ops);

    // A put on an existing file reads as "mod" and a put on a new one as "add". The rename keeps
    // its old name second and its new name third.
    Changes expected = {{"mod", "a.txt", ""},     {"del", "b.txt", ""},
                        {"add", "n.txt", ""},     {"mov", "mv.txt", "moved.txt"},
                        {"newdir", "newdir", ""}, {"deldir", "d1", ""}};
    GError *error = nullptr;
    /* An empty old id compares with the parent. */
    EXPECT_EQ (to_changes (lumivar_diff (m_repo_id.c_str (), "", second.c_str (), 1, &error)),
               expected);
    EXPECT_EQ (error, nullptr);
    // The second commit's parent is the first, so naming it outright must give the same set as the
    // empty old id.
    EXPECT_EQ (
        to_changes (lumivar_diff (m_repo_id.c_str (), first.c_str (), second.c_str (), 1, &error)),
        expected);
    EXPECT_EQ (error, nullptr);
    /* The first commit has no parent: nothing, and no error. */
    EXPECT_EQ (lumivar_diff (m_repo_id.c_str (), "", first.c_str (), 1, &error), nullptr);
    EXPECT_EQ (error, nullptr);

    // Forty characters, so it should pass the id check and fail only at lookup. That is why its
    // rows expect code -1 rather than LUMIVAR_ERR_BAD_ARGS.
    const std::string unknown_id = "0123456789012345678901234567890123456789";
    // Each row is one bad call: the three arguments, the expected error code and the exact
    // message. The message also labels any failing expectation.
    struct Row {
        const char *repo, *old_id, *new_id;
        int code;
        const char *message;
    } rows[] = {
        {m_repo_id.c_str (), "abc", second.c_str (), LUMIVAR_ERR_BAD_ARGS, "Invalid commit id"},
        {m_repo_id.c_str (), "", "abc", LUMIVAR_ERR_BAD_ARGS, "Invalid commit id"},
        {m_repo_id.c_str (), nullptr, second.c_str (), LUMIVAR_ERR_BAD_ARGS,
         "Argument should not be null"},
        {"not-a-library-id", "", second.c_str (), LUMIVAR_ERR_BAD_ARGS, "Invalid repo id"},
        {"6c1b8a2e-3f4d-4e5a-9b6c-7d8e9f0a1b2c", "", second.c_str (), LUMIVAR_ERR_BAD_ARGS,
         "No such repository"},
        {m_repo_id.c_str (), "", unknown_id.c_str (), -1, "Can't find new commit"},
        {m_repo_id.c_str (), unknown_id.c_str (), second.c_str (), -1, "Can't find old commit"},
    };
    // Every row must return null and set an error. A fresh err per row keeps one row's error from
    // leaking into the next.
    for (const Row &r : rows) {
        GError *err = nullptr;
        EXPECT_EQ (lumivar_diff (r.repo, r.old_id, r.new_id, 1, &err), nullptr) << r.message;
        // ASSERT stops the row before err->code is read through a null pointer.
        ASSERT_NE (err, nullptr) << r.message;
        EXPECT_EQ (err->code, r.code) << r.message;
        EXPECT_STREQ (err->message, r.message);
        g_clear_error (&err);
    }
}

} // namespace
