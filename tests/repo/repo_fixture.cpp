/*
 * Implements RepoTest's helpers. open_session starts a session and makes it the process-wide lumv.
 * add_library builds the commit, the local and master branches, the Repo and its worktree through
 * the session's managers. exec, column and count_rows run SQL on the repo manager's database.
 * Every helper but open_session goes through m_s, so open_session must be called first.
 */
#include "repo_fixture.h"

#include "branch-mgr.h"
#include "commit-mgr.h"
#include "fileops.h"
#include "utils.h"

namespace tvtest {

LumivarSession *RepoTest::open_session ()
{
    m_s = start_session ();
    // Set to the same session so code that reaches the session through lumv sees this one.
    lumv = m_s;
    return m_s;
}

std::string RepoTest::add_library (const char *id, const char *name, const char *folder,
                                   int version)
{
    LumvCommit *commit = lumv_commit_new (nullptr, id, EMPTY_SHA1, "me@example.com",
                                          "0123456789012345678901234567890123456789", "Added", 0);
    commit->repo_name = g_strdup (name);
    commit->repo_desc = g_strdup ("");
    commit->version = version;
    EXPECT_EQ (lumv_commit_manager_add_commit (m_s->commit_mgr, commit), 0);

    LumvBranch *local = lumv_branch_new ("local", id, commit->commit_id);
    LumvBranch *master = lumv_branch_new ("master", id, commit->commit_id);
    EXPECT_EQ (lumv_branch_manager_add_branch (m_s->branch_mgr, local), 0);
    EXPECT_EQ (lumv_branch_manager_add_branch (m_s->branch_mgr, master), 0);

    LumvRepo *repo = lumv_repo_new (id, name, nullptr);
    lumv_repo_from_commit (repo, commit);
    EXPECT_EQ (lumv_repo_manager_add_repo (m_s->repo_mgr, repo), 0);
    // The head is the local branch; master points at the same commit.
    lumv_repo_set_head (repo, local);

    std::string path;
    // A NULL folder means the library's name; an empty one means no worktree, and then the
    // returned path is empty.
    if (!folder)
        folder = name;
    if (*folder) {
        path = worktree_dir () + "/" + folder;
        EXPECT_EQ (mkdir_with_parents (path.c_str ()), 0);
        EXPECT_EQ (lumv_repo_manager_set_worktree (m_s->repo_mgr, repo, path.c_str ()), 0);
    }

    // Releases the references this function took when it created the objects.
    lumv_branch_unref (local);
    lumv_branch_unref (master);
    lumv_commit_unref (commit);
    lumv_repo_unref (repo);
    return path;
}

void RepoTest::exec (const std::string &sql, const std::vector<std::string> &args)
{
    sqlite3_stmt *stmt = nullptr;
    ASSERT_EQ (sqlite3_prepare_v2 (m_s->repo_mgr->db, sql.c_str (), -1, &stmt, nullptr), SQLITE_OK)
        << sql;
    // Parameters are numbered from 1, and SQLITE_TRANSIENT has SQLite copy each text before the
    // bind call returns.
    for (size_t i = 0; i < args.size (); i++)
        sqlite3_bind_text (stmt, (int)i + 1, args[i].c_str (), -1, SQLITE_TRANSIENT);
    // A single step must reach SQLITE_DONE, so a statement that yields rows fails this check.
    EXPECT_EQ (sqlite3_step (stmt), SQLITE_DONE) << sql;
    sqlite3_finalize (stmt);
}

std::vector<std::string> RepoTest::column (const std::string &sql,
                                           const std::vector<std::string> &args)
{
    std::vector<std::string> out;
    sqlite3_stmt *stmt = nullptr;
    if (sqlite3_prepare_v2 (m_s->repo_mgr->db, sql.c_str (), -1, &stmt, nullptr) != SQLITE_OK) {
        ADD_FAILURE () << sql;
        return out;
    }
    for (size_t i = 0; i < args.size (); i++)
        sqlite3_bind_text (stmt, (int)i + 1, args[i].c_str (), -1, SQLITE_TRANSIENT);
    while (sqlite3_step (stmt) == SQLITE_ROW) {
        const unsigned char *text = sqlite3_column_text (stmt, 0);
        // A NULL value is listed as "<null>", the same marker list_rows uses for a missing path.
        out.emplace_back (text ? reinterpret_cast<const char *> (text) : "<null>");
    }
    sqlite3_finalize (stmt);
    return out;
}

int RepoTest::count_rows (const char *table, const char *id)
{
    // The table name is pasted into the SQL text; only id is bound as a parameter.
    return (int)column (std::string ("SELECT repo_id FROM ") + table + " WHERE repo_id=?", {id})
        .size ();
}

} // namespace tvtest
