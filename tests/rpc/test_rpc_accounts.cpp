// RPC functions of a started daemon that act on whole accounts, and the
// failures of removing a library or moving libraries to another server.
#include "sync_fixture.h"

#include "lumivar-clone-task.h"
#include "rpc-functions.h"

#include <sqlite3.h>

using namespace tvtest;

namespace {

/* A server address where nothing answers: clone tasks for it stay in
 * their retry cycle. */
const char kDeadUrl[] = "http://127.0.0.1:1";
const char kCloneId[] = "dddddddd-4444-4444-8444-444444444444";

class RpcAccountTest : public SyncTest {
protected:
    /* The state word of the clone task of `repo_id`, "" when there is
     * none. */
    std::string clone_state (const char *repo_id)
    {
        std::string state;
        GList *tasks = lumivar_get_clone_tasks (nullptr);
        for (GList *p = tasks; p; p = p->next) {
            LumivarCloneTask *t = LUMIVAR_CLONE_TASK (p->data);
            if (g_strcmp0 (lumivar_clone_task_get_repo_id (t), repo_id) == 0)
                state = lumivar_clone_task_get_state (t);
        }
        g_list_free_full (tasks, g_object_unref);
        return state;
    }

    bool exists (const SyncedLib &lib)
    {
        return lumv_repo_manager_repo_exists (m_session->repo_mgr, lib.id.c_str ());
    }

    void exec (const char *sql)
    {
        char *message = nullptr;
        ASSERT_EQ (sqlite3_exec (m_session->repo_mgr->db, sql, nullptr, nullptr, &message),
                   SQLITE_OK)
            << message;
    }
};

/* Unsyncing an account matches the server address without its trailing
 * '/', removes only that account's libraries and cancels its clone tasks;
 * with no library at all nothing is touched. */
TEST_F (RpcAccountTest, UnsyncAccount)
{
    std::string more = std::string ("{\"server_url\": \"") + kDeadUrl + "\"}";
    GError *error = nullptr;
    char *task = lumivar_clone (kCloneId, 1, "Incoming", m_dir.join ("incoming").c_str (), "t",
                                nullptr, nullptr, SYNC_OWNER, nullptr, 0, more.c_str (), &error);
    ASSERT_STREQ (task, kCloneId) << (error ? error->message : "");
    g_free (task);
    ASSERT_TRUE (run_until ([&] { return !clone_state (kCloneId).empty (); }));

    std::string url = std::string (kDeadUrl) + "/";
    EXPECT_EQ (lumivar_unsync_repos_by_account (url.c_str (), SYNC_OWNER, &error), 0);
    EXPECT_EQ (error, nullptr);
    run_for (200);
    std::string state = clone_state (kCloneId);
    EXPECT_NE (state, "canceling");
    EXPECT_NE (state, "canceled");

    SyncedLib mine = add_library ("mine", false, kDeadUrl);
    SyncedLib other_user = add_library ("other-user", false, kDeadUrl);
    lumv_repo_manager_set_email (m_session->repo_mgr, other_user.repo, "someone@example.com");
    SyncedLib other_server = add_library ("other-server");

    EXPECT_EQ (lumivar_unsync_repos_by_account (url.c_str (), SYNC_OWNER, &error), 0);
    EXPECT_EQ (error, nullptr);
    EXPECT_FALSE (exists (mine));
    EXPECT_TRUE (exists (other_user));
    EXPECT_TRUE (exists (other_server));
    ASSERT_TRUE (run_until ([&] {
        std::string s = clone_state (kCloneId);
        return s == "canceled" || s == "canceling" || s.empty ();
    }));
}

/* A removal that fails is reported, and the library stays. */
TEST_F (RpcAccountTest, FailedRemovalIsReported)
{
    SyncedLib lib = add_library ("kept");
    exec (
        "CREATE TRIGGER keep_repo BEFORE DELETE ON Repo BEGIN SELECT RAISE(ABORT, 'refused'); END");

    GError *error = nullptr;
    EXPECT_EQ (lumivar_destroy_repo (lib.id.c_str (), &error), -1);
    ASSERT_NE (error, nullptr);
    EXPECT_EQ (error->code, 504);
    EXPECT_EQ (std::string (error->message), "Failed to remove repo " + lib.id);
    g_clear_error (&error);
    EXPECT_TRUE (exists (lib));

    EXPECT_EQ (lumivar_unsync_repos_by_account (s_server->url ().c_str (), SYNC_OWNER, &error), -1);
    ASSERT_NE (error, nullptr);
    EXPECT_EQ (error->code, 504);
    g_clear_error (&error);
    EXPECT_TRUE (exists (lib));

    exec ("DROP TRIGGER keep_repo");
    EXPECT_EQ (lumivar_destroy_repo (lib.id.c_str (), &error), 0);
    EXPECT_EQ (error, nullptr);
    EXPECT_FALSE (exists (lib));
}

/* Moving libraries to a new server address reports a step that failed:
 * here the new address has a property of the same name already. The
 * libraries still move. */
TEST_F (RpcAccountTest, ServerHostChangeReportsFailedStep)
{
    SyncedLib lib = add_library ("moving", false, "https://old.example");
    GError *error = nullptr;
    ASSERT_EQ (lumivar_set_server_property ("https://old.example", "is_pro", "true", &error), 0);

    EXPECT_EQ (
        lumivar_update_repos_server_host ("https://old.example/", "https://new.example/", &error),
        0);
    EXPECT_EQ (error, nullptr);
    char *value = lumivar_get_server_property ("https://new.example", "is_pro", &error);
    EXPECT_STREQ (value, "true");
    g_free (value);

    ASSERT_EQ (lumivar_set_server_property ("https://third.example", "is_pro", "false", &error), 0);
    EXPECT_EQ (
        lumivar_update_repos_server_host ("https://new.example", "https://third.example", &error),
        -1);
    ASSERT_NE (error, nullptr);
    EXPECT_EQ (error->code, 504);
    g_clear_error (&error);
    value = lumivar_get_repo_property (lib.id.c_str (), "server-url", &error);
    EXPECT_STREQ (value, "https://third.example");
    g_free (value);
}

} // namespace
