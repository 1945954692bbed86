// RPC functions of a session that is prepared but not started: those that
// need the managers running refuse quietly, the others work.
#include "http_fixture.h"

#include "lumivar-config.h"
#include "repo-mgr.h"
#include "rpc-functions.h"
#include "session-start.h"
#include "sync-mgr.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

// The library id has UUID form because the RPC functions refuse any other id before they look the
// library up.
const char kLib[] = "aaaaaaaa-1111-4111-8111-111111111111";
const char kUrl[] = "https://server.example";
const char kEmail[] = "me@example.com";

class RpcBeforeStartTest : public tvtest::SessionTest {
protected:
    // Prepares the session but never starts it. The assert makes sure prepare alone leaves it
    // unstarted, so every refusal below comes from that state. The library gets a server address,
    // email and token, so that unsyncing that account finds a library and takes the refusal path
    // rather than the nothing-to-do path.
    void SetUp () override
    {
        SessionTest::SetUp ();
        lumv_session_prepare (m_session);
        ASSERT_FALSE (m_session->started);
        LumvRepo *repo = lumv_repo_new (kLib, "Docs", nullptr);
        repo->version = 1;
        ASSERT_EQ (lumv_repo_manager_add_repo (m_session->repo_mgr, repo), 0);
        lumv_repo_manager_set_property (m_session->repo_mgr, kLib, "server-url", kUrl);
        lumv_repo_manager_set_email (m_session->repo_mgr, repo, kEmail);
        lumv_repo_manager_set_token (m_session->repo_mgr, repo, "sync-token");
        lumv_repo_unref (repo);
    }

    // get_repo hands back a reference that the caller must release with lumv_repo_unref, as the
    // test does after its checks.
    LumvRepo *repo () { return lumv_repo_manager_get_repo (m_session->repo_mgr, kLib); }
};

// Each case calls a function that needs the managers running. It expects the refusal value, no
// GError, and the case's own log line.
TEST_F (RpcBeforeStartTest, ManagerWorkIsRefusedWithoutError)
{
    const std::string wt = m_dir.join ("worktree/new");
    const std::string more = std::string ("{\"server_url\": \"") + kUrl + "\"}";
    struct Case {
        const char *name;
        std::function<bool (GError **)> call; /* true when the result is the refusal */
        const char *logged;
    };
    const Case cases[] = {
        {"destroy", [] (GError **e) { return lumivar_destroy_repo (kLib, e) == -1; },
         "System not started, skip removing repo.\n"},
        {"unsync account",
         [] (GError **e) {
             // The address with its trailing '/' and kEmail match the library added in SetUp, so
             // the account is not empty and the call must refuse. With an account that has no
             // libraries it returns 0 instead, as OtherFunctionsWork shows.
             return lumivar_unsync_repos_by_account ("https://server.example/", kEmail, e) == -1;
         },
         "System not started, skip removing repo.\n"},
        {"clone",
         [&] (GError **e) {
             // lumivar_clone and lumivar_download return the new task id, so a null result is the
             // refusal.
             return !lumivar_clone (kLib, 1, "Docs", wt.c_str (), "t", nullptr, nullptr, kEmail,
                                    nullptr, 0, more.c_str (), e);
         },
         "System not started, skip adding clone task.\n"},
        {"download",
         [&] (GError **e) {
             return !lumivar_download (kLib, 1, "Docs", m_dir.path ().c_str (), "t", nullptr,
                                       nullptr, kEmail, nullptr, 0, more.c_str (), e);
         },
         "System not started, skip adding clone task.\n"},
        {"cancel clone", [] (GError **e) { return lumivar_cancel_clone_task (kLib, e) == -1; },
         "System not started, skip canceling clone task.\n"},
        {"sync", [] (GError **e) { return lumivar_sync (kLib, nullptr, e) == -1; },
         "sync manager is not started, skip sync request.\n"},
        {"disable auto sync", [] (GError **e) { return lumivar_disable_auto_sync (e) == -1; },
         "sync manager is not started, skip disable auto sync.\n"},
        {"enable auto sync", [] (GError **e) { return lumivar_enable_auto_sync (e) == -1; },
         "sync manager is not started, skip enable auto sync.\n"},
        {"auto-sync property",
         [] (GError **e) { return lumivar_set_repo_property (kLib, "auto-sync", "false", e) == 0; },
         "System not started, skip setting auto sync value.\n"},
        {"sync-interval property",
         [] (GError **e) {
             // Unlike the other cases, setting auto-sync or sync-interval answers 0 (success)
             // while skipping. Only the log line and the checks after the loop show that nothing
             // was stored.
             return lumivar_set_repo_property (kLib, "sync-interval", "60", e) == 0;
         },
         "System not started, skip setting auto sync value.\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE (c.name);
        // Several cases share a message, so the log is cleared before each call; contains() can
        // then only match the line of the current case.
        m_log.clear ();
        GError *error = nullptr;
        EXPECT_TRUE (c.call (&error));
        EXPECT_EQ (error, nullptr);
        g_clear_error (&error);
        EXPECT_TRUE (m_log.contains (c.logged));
    }

    /* Nothing changed: the library is there with its settings, no clone
     * task was added. */
    LumvRepo *r = repo ();
    ASSERT_NE (r, nullptr);
    // These are the values from before the refused sets ("false" and "60"), so neither setting
    // reached the library.
    EXPECT_TRUE (r->auto_sync);
    EXPECT_EQ (r->sync_interval, 0);
    lumv_repo_unref (r);
    for (const char *key : {"auto-sync", "sync-interval"}) {
        // Nor was either stored as a library property; the null GError pointer is accepted here.
        char *value = lumivar_get_repo_property (kLib, key, nullptr);
        EXPECT_EQ (value, nullptr) << key;
        g_free (value);
    }
    // Neither the refused clone nor the refused download left a task behind.
    GList *tasks = lumivar_get_clone_tasks (nullptr);
    EXPECT_EQ (tasks, nullptr);
    g_list_free_full (tasks, g_object_unref);
    // Auto sync is still on although its disable was called.
    EXPECT_TRUE (lumivar_is_auto_sync_enabled (nullptr));
}

// Library properties that need no running manager, the rate limits and an empty account all work
// on the prepared session.
TEST_F (RpcBeforeStartTest, OtherFunctionsWork)
{
    GError *error = nullptr;
    EXPECT_EQ (lumivar_set_repo_property (kLib, "username", "someone", &error), 0);
    char *value = lumivar_get_repo_property (kLib, "username", &error);
    EXPECT_STREQ (value, "someone");
    g_free (value);

    /* A negative rate limit is no limit, at once and in the settings. */
    EXPECT_EQ (lumivar_set_upload_rate_limit (4096, &error), 0);
    // The limit is read with g_atomic_int_get, the same atomic way the field is accessed
    // elsewhere.
    EXPECT_EQ (g_atomic_int_get (&m_session->sync_mgr->upload_limit), 4096);
    EXPECT_EQ (lumivar_set_upload_rate_limit (-5, &error), 0);
    EXPECT_EQ (g_atomic_int_get (&m_session->sync_mgr->upload_limit), 0);
    EXPECT_EQ (lumivar_get_config_int (KEY_UPLOAD_LIMIT, &error), 0);
    // The download limit clamps -1 to 0 in the same way; only its live value is checked here.
    EXPECT_EQ (lumivar_set_download_rate_limit (-1, &error), 0);
    EXPECT_EQ (g_atomic_int_get (&m_session->sync_mgr->download_limit), 0);
    // None of the calls above clears the error, so this single check catches a failure from any of
    // them.
    EXPECT_EQ (error, nullptr);

    /* An account without libraries is nothing to refuse. */
    EXPECT_EQ (lumivar_unsync_repos_by_account ("https://other.example", kEmail, &error), 0);
    EXPECT_EQ (error, nullptr);
}

} // namespace
