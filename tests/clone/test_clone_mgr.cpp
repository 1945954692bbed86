// The clone manager in this process, its loop run by the test: what a
// clone records at its end and what happens when it cannot, and the
// password work of an encrypted clone done without holding the manager's
// lock (which the loop takes for every step of every clone).
#include "sync_fixture.h"

#include "clone-mgr.h"
#include "lumivar-clone-task.h"
#include "rpc-functions.h"
#include "session-start.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace tvtest;

namespace {

class CloneManagerTest : public SyncTest {
protected:
    /* A library of two files on the server; its id. */
    std::string seed (const std::string &name)
    {
        /* "alpha" and "beta" in base64. */
        json_t *body =
            json_pack ("{s:s, s:s, s:{s:{s:s, s:s}}}", "owner", SYNC_OWNER, "name", name.c_str (),
                       "tree", "files", "a.txt", "YWxwaGE=", "d/b.txt", "YmV0YQ==");
        json_t *reply = s_server->control ("POST", "/_test/repos", body);
        json_decref (body);
        std::string id = reply ? json_string_value (json_object_get (reply, "repo_id")) : "";
        if (reply)
            m_tokens[id] = json_string_value (json_object_get (reply, "token"));
        json_decref (reply);
        return id;
    }

    std::string more_info () { return "{\"server_url\": \"" + s_server->url () + "\"}"; }

    /* The state word of the clone task of `id` ("" when there is none) and
     * its error. */
    std::string clone_state (const std::string &id, int *error = nullptr)
    {
        std::string state;
        GList *tasks = lumivar_get_clone_tasks (nullptr);
        for (GList *p = tasks; p; p = p->next) {
            LumivarCloneTask *t = LUMIVAR_CLONE_TASK (p->data);
            if (id == lumivar_clone_task_get_repo_id (t)) {
                state = lumivar_clone_task_get_state (t);
                if (error)
                    *error = lumivar_clone_task_get_error (t);
            }
        }
        g_list_free_full (tasks, g_object_unref);
        return state;
    }

    void exec (sqlite3 *db, const std::string &sql)
    {
        char *message = nullptr;
        ASSERT_EQ (sqlite3_exec (db, sql.c_str (), nullptr, nullptr, &message), SQLITE_OK)
            << message;
    }

    bool clone_row_exists (const std::string &id)
    {
        sqlite3_stmt *stmt = nullptr;
        sqlite3_prepare_v2 (m_session->clone_mgr->db, "SELECT 1 FROM CloneTasks WHERE repo_id=?",
                            -1, &stmt, nullptr);
        sqlite3_bind_text (stmt, 1, id.c_str (), -1, SQLITE_TRANSIENT);
        bool found = sqlite3_step (stmt) == SQLITE_ROW;
        sqlite3_finalize (stmt);
        return found;
    }

    bool store_exists (const std::string &id)
    {
        struct stat st;
        std::string path = m_dir.join ("data/storage/commits/" + id);
        return stat (path.c_str (), &st) == 0;
    }

    std::map<std::string, std::string> m_tokens;
};

/* A row of the library that cannot be written when the clone ends (a full
 * disk, a damaged repo.db): the clone ends in error instead of done, keeps
 * its clone.db rows and with them the library's stores, which the start-up
 * job keeps for a library that is being cloned; the library is not left
 * looking synced. Once the rows can be written, a new clone completes. */
TEST_F (CloneManagerTest, ARowThatCannotBeWrittenEndsTheCloneInError)
{
    struct Case {
        const char *name;
        const char *trigger; /* the write that fails */
    };
    const Case cases[] = {
        {"library row", "BEFORE INSERT ON Repo"},
        {"head branch row", "BEFORE INSERT ON RepoBranch"},
        {"worktree property", "BEFORE INSERT ON RepoProperty WHEN NEW.key = 'worktree'"},
        {"token property", "BEFORE INSERT ON RepoProperty WHEN NEW.key = 'token'"},
        {"head commit property", "BEFORE INSERT ON RepoProperty WHEN NEW.key = 'local-head'"},
    };
    sqlite3 *repo_db = m_session->repo_mgr->db;
    for (const Case &c : cases) {
        SCOPED_TRACE (c.name);
        std::string id = seed (std::string ("rows ") + c.name);
        exec (repo_db, std::string ("CREATE TRIGGER fail_write ") + c.trigger +
                           " BEGIN SELECT RAISE(ABORT, 'disk full'); END");
        std::string wt = m_dir.join ("worktrees/" + id);
        GError *error = nullptr;
        char *task =
            lumivar_clone (id.c_str (), 1, "lib", wt.c_str (), m_tokens[id].c_str (), nullptr,
                           nullptr, SYNC_OWNER, nullptr, 0, more_info ().c_str (), &error);
        ASSERT_NE (task, nullptr) << (error ? error->message : "");
        g_free (task);

        ASSERT_TRUE (run_until ([&] {
            std::string state = clone_state (id);
            return state == "error" || state == "done";
        }));
        EXPECT_EQ (clone_state (id), "error");
        EXPECT_TRUE (clone_row_exists (id));
        EXPECT_EQ (lumivar_get_repo (id.c_str (), nullptr), nullptr) << "listed as synced";
        start_job_move_deleted_stores (m_session);
        EXPECT_TRUE (store_exists (id));

        exec (repo_db, "DROP TRIGGER fail_write");
        /* An error that is not the network's is not retried: the client
         * cancels and clones again. */
        ASSERT_EQ (lumivar_cancel_clone_task (id.c_str (), nullptr), 0);
        task = lumivar_clone (id.c_str (), 1, "lib", wt.c_str (), m_tokens[id].c_str (), nullptr,
                              nullptr, SYNC_OWNER, nullptr, 0, more_info ().c_str (), &error);
        ASSERT_NE (task, nullptr) << (error ? error->message : "");
        g_free (task);
        ASSERT_TRUE (run_until ([&] { return clone_state (id) == "done"; }));
        EXPECT_FALSE (clone_row_exists (id));
        GObject *repo = lumivar_get_repo (id.c_str (), nullptr);
        EXPECT_NE (repo, nullptr);
        if (repo)
            g_object_unref (repo);
    }
}

/* The password of an encrypted library is checked and its keys derived
 * while the loop keeps taking the manager's lock: a listing of the clone
 * tasks (the loop's steps take the same lock) answers at once instead of
 * waiting for the derivation. Afterwards the table is checked again: a task
 * added for the library meanwhile wins, and the slow request is refused. */
TEST_F (CloneManagerTest, PasswordWorkDoesNotHoldTheLock)
{
    std::string id = "6a1f7e3c-2b4d-4c5e-9f60-718293a4b5c6";
    /* An argon2id hash that takes about a second to check. */
    GObject *enc = lumivar_generate_magic_and_random_key (2, id.c_str (), "secret", "argon2id",
                                                          "10,102400,1", nullptr);
    ASSERT_NE (enc, nullptr);
    char *pwd_hash = nullptr, *random_key = nullptr;
    g_object_get (enc, "pwd-hash", &pwd_hash, "random-key", &random_key, nullptr);
    g_object_unref (enc);
    std::string more = "{\"server_url\": \"" + s_server->url () +
                       "\", \"pwd_hash_algo\": \"argon2id\", \"pwd_hash_params\": \"10,102400,1\", "
                       "\"pwd_hash\": \"" +
                       pwd_hash + "\"}";
    g_free (pwd_hash);
    std::string wt = m_dir.join ("worktrees/enc");

    using Clock = std::chrono::steady_clock;
    std::atomic<bool> done{false};
    Clock::duration slow_call{};
    std::string slow_error;
    std::thread rpc ([&] {
        auto start = Clock::now ();
        GError *error = nullptr;
        char *task = lumivar_clone (id.c_str (), 1, "enc", wt.c_str (), "token", "secret", "",
                                    SYNC_OWNER, random_key, 2, more.c_str (), &error);
        slow_call = Clock::now () - start;
        EXPECT_EQ (task, nullptr);
        slow_error = error ? error->message : "";
        g_clear_error (&error);
        g_free (task);
        done = true;
    });
    g_usleep (100 * 1000);

    /* The loop's turn: the lock is free while the password is checked. */
    auto start = Clock::now ();
    GList *tasks = lumv_clone_manager_get_tasks (m_session->clone_mgr);
    auto listing = Clock::now () - start;
    g_list_free (tasks);
    EXPECT_FALSE (done) << "the password check was over before the listing";

    /* Meanwhile the library gets a task of its own (no password). */
    GError *error = nullptr;
    char *task = lumivar_clone (id.c_str (), 1, "enc", wt.c_str (), "token", nullptr, nullptr,
                                SYNC_OWNER, nullptr, 0, more_info ().c_str (), &error);
    EXPECT_NE (task, nullptr) << (error ? error->message : "");
    g_clear_error (&error);
    g_free (task);

    rpc.join ();
    g_free (random_key);
    EXPECT_GT (slow_call, std::chrono::milliseconds (400)) << "the check was not slow";
    EXPECT_LT (listing * 4, slow_call) << "the listing waited for the password check";
    EXPECT_EQ (slow_error, "Task is already in progress");
    /* Not started (the loop did not run): no server check outlives the
     * test. */
    EXPECT_EQ (lumivar_cancel_clone_task (id.c_str (), nullptr), 0);
}

} // namespace

/* A task leaves the list only once it has ended: done, failed or cancelled
 * ones are removed (a failed one with its clone.db rows, so that it is not
 * resumed at the next start); a running one, or a library without a task,
 * is refused with a message the client can show. */
TEST_F (CloneManagerTest, RemovesEndedTasksAndRefusesRunningOnes)
{
    auto add = [&] (const std::string &id, const std::string &token) {
        std::string wt = m_dir.join ("worktrees/rm-" + id);
        GError *error = nullptr;
        char *task = lumivar_clone (id.c_str (), 1, "lib", wt.c_str (), token.c_str (), nullptr,
                                    nullptr, SYNC_OWNER, nullptr, 0, more_info ().c_str (), &error);
        EXPECT_NE (task, nullptr) << (error ? error->message : "");
        g_clear_error (&error);
        g_free (task);
    };
    auto remove = [] (const std::string &id, std::string *message) {
        GError *error = nullptr;
        int ret = lumivar_remove_clone_task (id.c_str (), &error);
        *message = error ? error->message : "";
        g_clear_error (&error);
        return ret;
    };
    std::string message;

    /* Running (the loop has not taken it further than "init"). */
    std::string running = seed ("remove running");
    add (running, m_tokens[running]);
    EXPECT_EQ (remove (running, &message), -1);
    EXPECT_EQ (message, "The download task is still running; cancel it first");
    EXPECT_EQ (clone_state (running), "init");
    ASSERT_EQ (lumivar_cancel_clone_task (running.c_str (), nullptr), 0);
    EXPECT_EQ (clone_state (running), "canceled");
    EXPECT_EQ (remove (running, &message), 0) << message;
    EXPECT_EQ (clone_state (running), "");

    /* Done. */
    std::string done = seed ("remove done");
    add (done, m_tokens[done]);
    ASSERT_TRUE (run_until ([&] { return clone_state (done) == "done"; }));
    EXPECT_EQ (remove (done, &message), 0) << message;
    EXPECT_EQ (clone_state (done), "");
    GObject *repo = lumivar_get_repo (done.c_str (), nullptr);
    EXPECT_NE (repo, nullptr) << "removing the task must leave the synced library";
    if (repo)
        g_object_unref (repo);

    /* Failed: the server refuses the token. */
    std::string failed = seed ("remove failed");
    add (failed, "not-the-token");
    ASSERT_TRUE (run_until ([&] { return clone_state (failed) == "error"; }));
    EXPECT_TRUE (clone_row_exists (failed));
    EXPECT_EQ (remove (failed, &message), 0) << message;
    EXPECT_EQ (clone_state (failed), "");
    EXPECT_FALSE (clone_row_exists (failed));

    /* Nothing to remove. */
    EXPECT_EQ (remove (failed, &message), -1);
    EXPECT_EQ (message, "No download task for this library");
    EXPECT_EQ (remove ("", &message), -1);
}
