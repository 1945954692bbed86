// The notification client inside a started daemon: the scheduling pass
// connects, asks for tokens and subscribes; a pushed head reaches the sync
// manager, which downloads it; an expired token is renewed by the pass.
#include "sync_fixture.h"

#include "branch-mgr.h"
#include "log.h"
#include "notif-mgr.h"

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <set>

using namespace tvtest;

namespace {

class NotifSyncTest : public SyncTest {
protected:
    void SetUp () override
    {
        SyncTest::SetUp ();
        /* Only pushed heads start runs: the periodic head check stays out
         * of the test's time. */
        m_mgr->sync_interval = 3600;
        lumivar_debug_set_flags_string ("Notification");
        json_decref (s_server->control ("DELETE", "/_test/ws/frames"));
    }

    void TearDown () override
    {
        if (m_session)
            lumv_notif_manager_shutdown (m_session->notif_mgr);
        SyncTest::TearDown ();
    }

    bool subscribed (const SyncedLib &lib)
    {
        return lumv_notif_manager_is_repo_subscribed (m_session->notif_mgr, lib.repo);
    }

    /* Texts of the frames the server received. */
    std::vector<std::string> frames ()
    {
        std::vector<std::string> out;
        json_t *state = s_server->control ("GET", "/_test/ws");
        size_t i;
        json_t *frame;
        json_array_foreach (json_object_get (state, "frames"), i, frame)
            out.push_back (json_string_value (json_object_get (frame, "text")));
        json_decref (state);
        return out;
    }

    /* Library ids subscribed on the server's open connections. */
    std::set<std::string> server_subscriptions ()
    {
        std::set<std::string> ids;
        json_t *state = s_server->control ("GET", "/_test/ws");
        size_t i, j;
        json_t *conn, *id;
        json_array_foreach (json_object_get (state, "connections"), i, conn) {
            if (!json_is_true (json_object_get (conn, "open")))
                continue;
            json_array_foreach (json_object_get (conn, "subscribed"), j, id)
                ids.insert (json_string_value (id));
        }
        json_decref (state);
        return ids;
    }

    /* Paths of the requests the server logged. */
    std::vector<std::string> requests ()
    {
        std::vector<std::string> out;
        json_t *log = s_server->log ();
        size_t i;
        json_t *entry;
        json_array_foreach (log, i, entry)
            out.push_back (json_string_value (json_object_get (entry, "path")));
        json_decref (log);
        return out;
    }

    bool requested (const std::string &part)
    {
        for (const std::string &path : requests ())
            if (path.find (part) != std::string::npos)
                return true;
        return false;
    }

    static std::string subscribe_frame (const SyncedLib &lib)
    {
        return "{\"type\":\"subscribe\",\"content\":{\"repos\":[{\"id\":\"" + lib.id +
               "\",\"jwt_token\":\"" + lumv_repo_get_text (&lib.repo->jwt_token) + "\"}]}}";
    }

    std::string master_of (const SyncedLib &lib)
    {
        LumvBranch *master =
            lumv_branch_manager_get_branch (m_session->branch_mgr, lib.id.c_str (), "master");
        std::string id = master ? master->commit_id : "";
        lumv_branch_unref (master);
        return id;
    }

    static bool exists (const std::string &path)
    {
        struct stat st;
        return stat (path.c_str (), &st) == 0;
    }
};

TEST_F (NotifSyncTest, PushedHeadIsDownloadedAndExpiredTokenRenewed)
{
    SyncedLib pushed = add_library ("pushed");
    SyncedLib quiet = add_library ("quiet");
    ASSERT_TRUE (prime_protocol (pushed));
    ASSERT_TRUE (prime_protocol (quiet));

    /* The passes find the notification server, connect, ask for each
     * library's token and subscribe it with that token. */
    ASSERT_TRUE (sync_until (
        [&] {
            return subscribed (pushed) && subscribed (quiet) &&
                   server_subscriptions ().size () == 2 &&
                   !lumv_sync_manager_repo_in_sync (m_mgr, pushed.id.c_str ()) &&
                   !lumv_sync_manager_repo_in_sync (m_mgr, quiet.id.c_str ());
        },
        20000));
    EXPECT_TRUE (requested ("/repo/" + pushed.id + "/jwt-token"));
    std::vector<std::string> sent = frames ();
    EXPECT_NE (std::find (sent.begin (), sent.end (), subscribe_frame (pushed)), sent.end ());
    EXPECT_NE (std::find (sent.begin (), sent.end (), subscribe_frame (quiet)), sent.end ());
    EXPECT_EQ (sent.size (), 2u);

    /* A head pushed for a library that is not subscribed changes nothing.
     * (The server does not push it itself: it was told of the
     * unsubscription.) */
    lumv_notif_manager_unsubscribe_repo (m_session->notif_mgr, quiet.repo);
    ASSERT_TRUE (run_until ([&] { return server_subscriptions ().count (quiet.id) == 0; }));
    std::string quiet_head = server_change (quiet, "q.txt", "not announced");
    json_t *push =
        json_pack ("{s:{s:s, s:{s:s, s:s}}}", "message", "type", "repo-update", "content",
                   "repo_id", quiet.id.c_str (), "commit_id", quiet_head.c_str ());
    json_decref (s_server->control ("POST", "/_test/ws/push", push));
    json_decref (push);
    ASSERT_TRUE (run_until ([&] {
        return m_log.contains ("Receive repo notification") && m_log.contains (quiet_head);
    }));

    /* The server pushes the new head of the subscribed library; the
     * download starts at the next pass, or the one after. */
    s_server->clear_log ();
    std::string head = server_change (pushed, "p.txt", "announced");
    ASSERT_TRUE (run_until ([&] { return g_atomic_int_get (&pushed.repo->last_sync_time) == 0; }))
        << "the pushed head reached the sync manager";
    int passes = 0;
    bool started = false;
    while (!started && passes < 2) {
        pass ();
        passes++;
        started =
            run_until ([&] { return requested ("/repo/" + pushed.id + "/fs-id-list"); }, 5000);
    }
    ASSERT_TRUE (started) << "no download after two passes";
    ASSERT_TRUE (wait_idle (pushed));
    EXPECT_EQ (master_of (pushed), head);
    std::ifstream in (pushed.worktree + "/p.txt");
    std::string content ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char> ());
    EXPECT_EQ (content, "announced");

    /* The other library was neither checked nor downloaded. */
    EXPECT_FALSE (requested ("/repo/" + quiet.id + "/commit/"));
    EXPECT_FALSE (requested ("/repo/" + quiet.id + "/fs-id-list"));
    EXPECT_NE (master_of (quiet), quiet_head);
    EXPECT_FALSE (exists (quiet.worktree + "/q.txt"));

    /* The server expires the token: the next pass asks for a new one and
     * subscribes with it. */
    ASSERT_TRUE (sync_until (
        [&] { return subscribed (quiet) && server_subscriptions ().size () == 2; }, 20000));
    std::string old_jwt = lumv_repo_get_text (&pushed.repo->jwt_token);
    s_server->clear_log ();
    json_decref (s_server->control ("DELETE", "/_test/ws/frames"));
    json_t *empty = json_object ();
    json_decref (s_server->control ("POST", "/_test/repos/" + pushed.id + "/jwt-expire", empty));
    json_decref (empty);
    ASSERT_TRUE (run_until ([&] { return !subscribed (pushed); }));
    EXPECT_EQ (__atomic_load_n (&pushed.repo->last_jwt_request, __ATOMIC_RELAXED), 0);

    ASSERT_TRUE (sync_until (
        [&] { return subscribed (pushed) && server_subscriptions ().count (pushed.id) == 1; },
        20000));
    EXPECT_TRUE (requested ("/repo/" + pushed.id + "/jwt-token"));
    EXPECT_FALSE (requested ("/repo/" + quiet.id + "/jwt-token"));
    EXPECT_NE (lumv_repo_get_text (&pushed.repo->jwt_token), old_jwt);
    EXPECT_EQ (frames (), std::vector<std::string> ({subscribe_frame (pushed)}));
}

/* The server expires a library's token again and again: each time the
 * notification thread clears the token time while the passes on the loop
 * read and set it, and a pass renews the token. (The thread-sanitizer
 * build checks that both sides reach the time atomically.) */
TEST_F (NotifSyncTest, TokenTimeClearedByTheNotificationThreadWhilePassesRun)
{
    SyncedLib lib = add_library ("expiring");
    ASSERT_TRUE (prime_protocol (lib));
    for (int round = 0; round < 3; round++) {
        SCOPED_TRACE (round);
        ASSERT_TRUE (sync_until (
            [&] { return subscribed (lib) && server_subscriptions ().count (lib.id) == 1; },
            20000));
        std::string old_jwt = lumv_repo_get_text (&lib.repo->jwt_token);
        json_t *empty = json_object ();
        json_decref (s_server->control ("POST", "/_test/repos/" + lib.id + "/jwt-expire", empty));
        json_decref (empty);
        ASSERT_TRUE (sync_until (
            [&] {
                const char *jwt = lumv_repo_get_text (&lib.repo->jwt_token);
                return subscribed (lib) && jwt && old_jwt != jwt;
            },
            20000))
            << "the expired token was not renewed";
    }
}

} // namespace
