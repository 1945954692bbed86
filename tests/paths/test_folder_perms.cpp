// Folder permissions: which paths may change, in memory and after a reload
// from repo.db.
#include "paths_fixture.h"

#include "db.h"
#include "folder-perms.h"

#include <string>
#include <utility>
#include <vector>

namespace {

// Each pair is a folder path and its permission string as the server sends it, for example {"/a",
// "rw"}; the tables below show only "rw" makes a folder writable.
typedef std::vector<std::pair<const char *, const char *>> Perms;

// Builds the FolderPerm list in the given order; the caller frees it with folder_perm_list_free.
// An empty Perms yields nullptr, which replace passes on to clear one kind entirely.
GList *perm_list (const Perms &perms)
{
    GList *list = nullptr;
    for (const auto &p : perms)
        list = g_list_append (list, folder_perm_new (p.first, p.second));
    return list;
}

class FolderPerms : public PathsFixture {
protected:
    void SetUp () override
    {
        // The base SetUp must run first, since add_repo and session come from it.
        PathsFixture::SetUp ();
        repo = add_repo (REPO_A);
        mgr = session->repo_mgr;
    }

    // Replaces the whole list of one kind (user or group) for REPO_A. ASSERT_EQ in a void helper
    // only returns from this helper, so the calling test keeps running after a failed replace.
    void replace (int type, const Perms &perms)
    {
        GList *list = perm_list (perms);
        ASSERT_EQ (lumv_repo_manager_update_folder_perms (mgr, REPO_A, type, list), 0);
        folder_perm_list_free (list);
    }

    // Always asks about REPO_A, but takes the manager so the same question can go to mgr and to a
    // reloaded one.
    bool writable (LumvRepoManager *m, const char *path)
    {
        return lumv_repo_manager_is_path_writable (m, REPO_A, path);
    }

    /* A second manager on the same repo.db, as after a restart. */
    LumvRepoManager *reloaded ()
    {
        // The new manager shares the session but starts with no repos or perms, so everything it
        // answers must come from init, the added repo and the load below.
        LumvRepoManager *fresh = lumv_repo_manager_new (session);
        EXPECT_EQ (lumv_repo_manager_init (fresh), 0);
        LumvRepo *copy = lumv_repo_new (REPO_A, nullptr, nullptr);
        // Only is_readonly is carried over, because it decides paths no entry matches; without it
        // the reloaded answers for the "falls back to the read-only flag" rows would differ.
        copy->is_readonly = repo->is_readonly;
        EXPECT_EQ (lumv_repo_manager_add_repo (fresh, copy), 0);
        lumv_repo_unref (copy);
        // Reads the stored user and group entries for REPO_A back from repo.db, which is what
        // every "after reload" check exercises.
        lumv_repo_manager_load_folder_perms (fresh, REPO_A);
        return fresh;
    }

    int rows (const char *table)
    {
        // The table name is pasted into the SQL, so callers pass only literal table names; the
        // query runs under mgr->db_lock.
        std::string sql = std::string ("SELECT COUNT(*) FROM ") + table;
        g_mutex_lock (&mgr->db_lock);
        int n = sqlite_query_int (mgr->db, sql.c_str ());
        g_mutex_unlock (&mgr->db_lock);
        return n;
    }

    LumvRepo *repo = nullptr;
    LumvRepoManager *mgr = nullptr;
};

TEST_F (FolderPerms, WritabilityTableAndReload)
{
    struct Row {
        const char *name;
        Perms user, group;
        gboolean readonly;
        std::vector<std::pair<const char *, bool>> paths;
    };
    // Paths are asked without a leading slash while entries carry one. Trace of the second row:
    // "a/b/c" matches /a and /a/b, the deeper "r" wins, so false; "a/c" matches only /a "rw", so
    // true; "ab" shares a prefix with /a but not a whole component, so it falls to the flag
    // (FALSE) and is writable.
    const std::vector<Row> rows = {
        {"user entry answers before a deeper group entry",
         {{"/a", "r"}},
         {{"/a/b", "rw"}},
         FALSE,
         {{"a/b/c", false}, {"a", false}, {"z", true}}},
        {"deepest user entry wins",
         {{"/a", "rw"}, {"/a/b", "r"}},
         {},
         FALSE,
         {{"a/b/c", false}, {"a/b", false}, {"a/c", true}, {"a", true}, {"ab", true}}},
        {"no match falls back to the read-only flag",
         {{"/a", "rw"}, {"/a/b", "r"}},
         {},
         TRUE,
         {{"ab", false}, {"a/c", true}}},
        {"group entries when no user entry matches",
         {{"/x", "rw"}},
         {{"/a", "r"}, {"/a/b", "rw"}},
         FALSE,
         {{"a/f", false}, {"a/b/f", true}, {"x/f", true}}},
        {"the root entry covers every path",
         {{"/", "r"}},
         {},
         FALSE,
         {{"a", false}, {"a/b/c", false}}},
        {"a deeper entry beats the root",
         {{"/", "r"}, {"/open", "rw"}},
         {},
         FALSE,
         {{"open/f", true}, {"closed/f", false}}},
        {"anything but rw is read-only",
         {{"/a", "RW"}, {"/b", "w"}},
         {},
         FALSE,
         {{"a/f", false}, {"b/f", false}}},
        {"server forms are normalised",
         {{"docs/", "r"}, {"", "rw"}},
         {},
         FALSE,
         {{"docs/x", false}, {"other", true}}},
        {"no entries follow the flag", {}, {}, TRUE, {{"a", false}}},
    };
    // All rows share one fixture, so both kinds are replaced every round, even with empty lists,
    // to keep one row's entries from leaking into the next.
    for (const Row &r : rows) {
        SCOPED_TRACE (r.name);
        // Set before reloaded() runs, since that copies the flag into the fresh repo.
        repo->is_readonly = r.readonly;
        replace (FOLDER_PERM_TYPE_USER, r.user);
        replace (FOLDER_PERM_TYPE_GROUP, r.group);
        LumvRepoManager *fresh = reloaded ();
        for (const auto &p : r.paths) {
            EXPECT_EQ (writable (mgr, p.first), p.second) << p.first;
            EXPECT_EQ (writable (fresh, p.first), p.second) << p.first << " after reload";
        }
    }
}

TEST_F (FolderPerms, SingleChangesRemovalsAndReplacement)
{
    replace (FOLDER_PERM_TYPE_USER, {{"/a", "rw"}, {"/a/b", "r"}});
    // Updating a path that is already stored changes its permission; /a/b becomes "rw", so "a/b/c"
    // turns writable.
    FolderPerm change = {(char *)"/a/b", (char *)"rw"};
    ASSERT_EQ (lumv_repo_manager_update_folder_perm (mgr, REPO_A, FOLDER_PERM_TYPE_USER, &change),
               0);
    EXPECT_TRUE (writable (mgr, "a/b/c"));
    FolderPerm added = {(char *)"/a/b/c", (char *)"r"};
    ASSERT_EQ (lumv_repo_manager_update_folder_perm (mgr, REPO_A, FOLDER_PERM_TYPE_USER, &added),
               0);
    EXPECT_FALSE (writable (mgr, "a/b/c/d"));
    // Rows are /a, the changed /a/b and the added /a/b/c.
    EXPECT_EQ (rows ("FolderUserPerms"), 3) << "a changed path keeps one row";
    EXPECT_FALSE (writable (reloaded (), "a/b/c/d"));

    // Delete by path; the permission string is left empty.
    FolderPerm one = {(char *)"/a/b/c", (char *)""};
    ASSERT_EQ (lumv_repo_manager_delete_folder_perm (mgr, REPO_A, FOLDER_PERM_TYPE_USER, &one), 0);
    // With /a/b/c gone, "a/b/c/d" falls back to /a/b, now "rw".
    EXPECT_TRUE (writable (mgr, "a/b/c/d"));

    /* An empty path removes the whole kind; the flag decides again. */
    repo->is_readonly = TRUE;
    FolderPerm all = {(char *)"", (char *)""};
    ASSERT_EQ (lumv_repo_manager_delete_folder_perm (mgr, REPO_A, FOLDER_PERM_TYPE_USER, &all), 0);
    EXPECT_FALSE (writable (mgr, "a/b/c/d"));
    EXPECT_EQ (rows ("FolderUserPerms"), 0);

    repo->is_readonly = FALSE;
    // Replacing with an empty list deletes the stored rows, yet the repo keeps an empty entry in
    // group_perms; with no entries and the flag FALSE, "g/x" is writable.
    replace (FOLDER_PERM_TYPE_GROUP, {{"/g", "r"}});
    replace (FOLDER_PERM_TYPE_GROUP, {});
    EXPECT_EQ (rows ("FolderGroupPerms"), 0);
    EXPECT_TRUE (writable (mgr, "g/x"));
    // group_perms is read directly, so perm_lock is held around it.
    g_mutex_lock (&mgr->perm_lock);
    EXPECT_TRUE (g_hash_table_contains (mgr->group_perms, REPO_A))
        << "an empty list stays in memory";
    g_mutex_unlock (&mgr->perm_lock);

    // A null FolderPerm is accepted as a no-op for update and delete alike.
    EXPECT_EQ (lumv_repo_manager_update_folder_perm (mgr, REPO_A, FOLDER_PERM_TYPE_USER, nullptr),
               0);
    EXPECT_EQ (lumv_repo_manager_delete_folder_perm (mgr, REPO_A, FOLDER_PERM_TYPE_USER, nullptr),
               0);
    GList *list = perm_list ({{"/a", "r"}});
    // Type 2 is refused with -1, and type -1 yields no list from the loader.
    EXPECT_EQ (lumv_repo_manager_update_folder_perms (mgr, REPO_A, 2, list), -1);
    folder_perm_list_free (list);
    EXPECT_EQ (load_folder_perms_for_repo (mgr, REPO_A, -1), nullptr);

    // REPO_B was never added in this fixture.
    EXPECT_FALSE (lumv_repo_manager_is_path_writable (mgr, REPO_B, "a")) << "unknown library";
}

TEST_F (FolderPerms, ServerPathsThatNameNoFolderAreDropped)
{
    // Entries whose path holds "..", "." or ":" are dropped while the rest of the list is stored,
    // leaving only /ok.
    replace (FOLDER_PERM_TYPE_USER, {{"/a/../b", "r"}, {"/./c", "r"}, {"/d:e", "r"}, {"/ok", "r"}});
    EXPECT_EQ (rows ("FolderUserPerms"), 1);
    EXPECT_FALSE (writable (mgr, "ok/x"));
    FolderPerm bad = {(char *)"/../x", (char *)"r"};
    // A single update with such a path fails as a whole and stores nothing.
    EXPECT_EQ (lumv_repo_manager_update_folder_perm (mgr, REPO_A, FOLDER_PERM_TYPE_USER, &bad), -1);
    EXPECT_EQ (rows ("FolderUserPerms"), 1);
}

TEST_F (FolderPerms, Timestamps)
{
    // -1 means no timestamp stored; the second set overwrites the first, and each repo keeps its
    // own value.
    EXPECT_EQ (lumv_repo_manager_get_folder_perm_timestamp (mgr, REPO_A), -1);
    ASSERT_EQ (lumv_repo_manager_set_folder_perm_timestamp (mgr, REPO_A,
                                                            G_GINT64_CONSTANT (1700000000123)),
               0);
    ASSERT_EQ (lumv_repo_manager_set_folder_perm_timestamp (mgr, REPO_A,
                                                            G_GINT64_CONSTANT (1700000000456)),
               0);
    EXPECT_EQ (lumv_repo_manager_get_folder_perm_timestamp (mgr, REPO_A),
               G_GINT64_CONSTANT (1700000000456));
    EXPECT_EQ (lumv_repo_manager_get_folder_perm_timestamp (mgr, REPO_B), -1);
}

} // namespace
