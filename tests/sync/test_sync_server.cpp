// Checks against the server: protocol version and address, notification
// server and tokens, folder permissions and server locks, the head cache,
// the transfer tick and automatic sync on and off.
#include "sync_fixture.h"

#include "filelock-mgr.h"
#include "folder-perms.h"
#include "rpc-functions.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

using namespace tvtest;

namespace {

class SyncServerTest : public SyncTest {
protected:
    HttpServerState *server_state (const std::string &url = "")
    {
        return sync_mgr_find_server_state (m_mgr, (url.empty () ? s_server->url () : url).c_str (),
                                           FALSE);
    }

    /* Without a notification server no connection asks for immediate
     * checks behind the test's back. */
    void notifications (bool on)
    {
        json_t *config = json_pack ("{s:b}", "notification", on);
        json_decref (s_server->control ("PUT", "/_test/config", config));
        json_decref (config);
    }

    void TearDown () override
    {
        notifications (true);
        SyncTest::TearDown ();
    }

    void set_pro ()
    {
        lumv_repo_manager_set_server_property (m_session->repo_mgr, s_server->url ().c_str (),
                                               "is_pro", "TRUE");
    }
};

TEST (SyncFileserverUrl, PortReplacedOrAdded)
{
    struct {
        const char *url, *expected;
    } cases[] = {
        {"http://", "http://"},
        {"http://a", "http://a:8082"},
        {"https://example.com", "https://example.com:8082"},
        {"http://example.com:8000", "http://example.com:8082"},
        {"https://10.0.0.1:443", "https://10.0.0.1:8082"},
        {"http://host", "http://host:8082"},
    };
    for (auto &c : cases) {
        char *got = http_fileserver_url (c.url);
        EXPECT_STREQ (got, c.expected) << c.url;
        g_free (got);
    }
}

/* The protocol version is asked once per server and its address copied
 * into the library; a failed query is retried at most every 10 s. */
TEST_F (SyncServerTest, ProtocolVersion)
{
    SyncedLib lib = add_library ("proto");
    ASSERT_TRUE (prime_protocol (lib));
    HttpServerState *state = server_state ();
    ASSERT_NE (state, nullptr);
    EXPECT_EQ (state->http_version, 2);
    EXPECT_STREQ (state->effective_host, s_server->url ().c_str ());
    EXPECT_FALSE (state->fileserver_direct);
    EXPECT_STREQ (lumv_repo_get_text (&lib.repo->effective_host), s_server->url ().c_str ());
    EXPECT_TRUE (m_log.contains ("Client file syncing protocol version is 2. Use version 2."));

    /* An https server that does not answer is asked again only after 10
     * seconds, at the same address. */
    SyncedLib other = add_library ("proto-https", false, "https://127.0.0.1:1");
    EXPECT_FALSE (check_http_protocol (m_mgr, other.repo));
    HttpServerState *https = server_state ("https://127.0.0.1:1");
    ASSERT_NE (https, nullptr);
    ASSERT_TRUE (run_until ([&] { return !https->checking; }));
    gint64 first = https->last_http_check;
    EXPECT_FALSE (check_http_protocol (m_mgr, other.repo));
    EXPECT_EQ (https->last_http_check, first);
    EXPECT_FALSE (https->checking);
    EXPECT_STREQ (https->testing_host, "https://127.0.0.1:1");
}

/* A plain http server that does not answer is asked at its file server's
 * port 8082, which then becomes its address. */
TEST_F (SyncServerTest, ProtocolFileserverFallback)
{
    int probe = socket (AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons (8082);
    addr.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    bool free_port = bind (probe, reinterpret_cast<sockaddr *> (&addr), sizeof (addr)) == 0;
    close (probe);
    if (!free_port)
        GTEST_SKIP () << "port 8082 is taken";
    SyncTestServer fileserver;
    ASSERT_TRUE (fileserver.start ("", "", 8082));

    /* Nothing listens on port 1. */
    SyncedLib lib = add_library ("fallback", false, "http://127.0.0.1:1");
    ASSERT_TRUE (prime_protocol (lib));
    HttpServerState *state = server_state ("http://127.0.0.1:1");
    EXPECT_STREQ (state->effective_host, "http://127.0.0.1:8082");
    EXPECT_TRUE (state->fileserver_direct);
    EXPECT_TRUE (lib.repo->fileserver_direct);
    EXPECT_STREQ (lumv_repo_get_text (&lib.repo->effective_host), "http://127.0.0.1:8082");
}

/* A server answering the notification ping runs a notification server;
 * the library then gets a notification token. */
TEST_F (SyncServerTest, NotificationServerAndToken)
{
    SyncedLib lib = add_library ("notif");
    ASSERT_TRUE (prime_protocol (lib));
    pass ();
    HttpServerState *state = server_state ();
    ASSERT_TRUE (run_until ([&] { return state->notif_enabled != 0; }));
    EXPECT_TRUE (state->notif_checked);
    EXPECT_TRUE (
        m_log.contains ("Notification server is enabled on the remote server " + s_server->url ()));
    ASSERT_TRUE (wait_idle (lib));

    g_atomic_int_set (&lib.repo->last_sync_time, 0);
    pass ();
    ASSERT_TRUE (run_until ([&] { return lumv_repo_get_text (&lib.repo->jwt_token) != nullptr; }));
    EXPECT_GT (lib.repo->last_jwt_request, 0);
    EXPECT_EQ (state->pending_token_requests, 0);
    ASSERT_TRUE (wait_idle (lib));
}

/* Folder permissions and server locks of a professional server are asked
 * for and applied; subscribed libraries only on an immediate check. */
TEST_F (SyncServerTest, FolderPermissionsAndLocksApplied)
{
    SyncedLib lib = add_library ("perms");
    set_pro ();
    notifications (false);
    json_t *perms = json_pack ("{s:[{s:s, s:s}], s:[]}", "user_perms", "path", "/docs",
                               "permission", "r", "group_perms");
    json_decref (s_server->control ("PUT", "/_test/repos/" + lib.id + "/folder-perms", perms));
    json_decref (perms);
    json_t *locks = json_pack ("{s:{s:s}}", "files", "a.txt", "other@example.com");
    json_decref (s_server->control ("PUT", "/_test/repos/" + lib.id + "/locked-files", locks));
    json_decref (locks);

    ASSERT_TRUE (prime_protocol (lib));
    /* Not due: a running sync would have the answers dropped. */
    g_atomic_int_set (&lib.repo->last_sync_time, (gint)time (nullptr));
    pass ();
    HttpServerState *state = server_state ();
    ASSERT_TRUE (run_until (
        [&] { return state->last_folder_perm_check != 0 && state->last_locked_files_check != 0; }));
    EXPECT_FALSE (state->folder_perm_not_supported);
    EXPECT_GT (lumv_repo_manager_get_folder_perm_timestamp (m_session->repo_mgr, lib.id.c_str ()),
               0);
    EXPECT_FALSE (
        lumv_repo_manager_is_path_writable (m_session->repo_mgr, lib.id.c_str (), "docs/x.txt"));
    EXPECT_TRUE (
        lumv_repo_manager_is_path_writable (m_session->repo_mgr, lib.id.c_str (), "other/x.txt"));
    EXPECT_TRUE (
        lumv_filelock_manager_is_file_locked (m_session->filelock_mgr, lib.id.c_str (), "a.txt"));
    EXPECT_GT (lumv_filelock_manager_get_timestamp (m_session->filelock_mgr, lib.id.c_str ()), 0);

    /* Not due yet: no new query. */
    s_server->clear_log ();
    pass ();
    EXPECT_FALSE (state->checking_folder_perms);
    /* A connection of the notification client asks at once. */
    lumv_sync_manager_check_locks_and_folder_perms (m_mgr, s_server->url ().c_str ());
    EXPECT_TRUE (state->immediate_folder_perm_check);
    pass ();
    EXPECT_FALSE (state->immediate_folder_perm_check);
    EXPECT_TRUE (state->checking_folder_perms);
    EXPECT_TRUE (state->checking_locked_files);
    ASSERT_TRUE (
        run_until ([&] { return !state->checking_folder_perms && !state->checking_locked_files; }));
    ASSERT_TRUE (wait_idle (lib));
}

/* The first folder-permission or locked-files query of a server fails.
 * Only an answer that says the server has no such request (404, 405, 501)
 * switches that query off for good; a network failure or a server error is
 * asked again once the query is due, and its answer is applied then. */
TEST_F (SyncServerTest, OnlyAMissingRequestSwitchesAQueryOff)
{
    SyncedLib lib = add_library ("noperms");
    set_pro ();
    notifications (false);
    ASSERT_TRUE (prime_protocol (lib));
    /* Not due: a running sync would have the answers dropped. */
    g_atomic_int_set (&lib.repo->last_sync_time, (gint)time (nullptr));
    json_t *perms = json_pack ("{s:[{s:s, s:s}], s:[]}", "user_perms", "path", "/docs",
                               "permission", "r", "group_perms");
    json_decref (s_server->control ("PUT", "/_test/repos/" + lib.id + "/folder-perms", perms));
    json_decref (perms);
    json_t *locks = json_pack ("{s:{s:s}}", "files", "a.txt", "other@example.com");
    json_decref (s_server->control ("PUT", "/_test/repos/" + lib.id + "/locked-files", locks));
    json_decref (locks);
    HttpServerState *state = server_state ();
    ASSERT_NE (state, nullptr);

    struct Case {
        const char *name;
        const char *fault; /* JSON members of the fault besides its path */
        bool off;
    };
    const Case cases[] = {
        {"server error", "\"status\": 500", false},
        {"gateway", "\"status\": 503", false},
        {"connection dropped", "\"drop\": true", false},
        {"no such request", "\"status\": 404", true},
        {"method not allowed", "\"status\": 405", true},
        {"not implemented", "\"status\": 501", true},
    };
    for (bool locked_files : {false, true}) {
        for (const Case &c : cases) {
            SCOPED_TRACE (std::string (locked_files ? "locked files, " : "folder perms, ") +
                          c.name);
            /* A server never asked before. */
            for (int *flag : {&state->folder_perm_not_supported, &state->folder_perms_answered,
                              &state->locked_files_not_supported, &state->locked_files_answered})
                *flag = 0;
            state->last_folder_perm_check = state->last_locked_files_check = 0;
            lumv_repo_manager_set_folder_perm_timestamp (m_session->repo_mgr, lib.id.c_str (), 0);
            GHashTable *none = g_hash_table_new (g_str_hash, g_str_equal);
            lumv_filelock_manager_update (m_session->filelock_mgr, lib.id.c_str (), none);
            g_hash_table_unref (none);
            lumv_filelock_manager_update_timestamp (m_session->filelock_mgr, lib.id.c_str (), 0);

            /* Every try fails (a request that fails on a reused connection is
             * sent again once). */
            std::string text = std::string ("{\"path\": \"") +
                               (locked_files ? "locked-files" : "folder-perm") + "\", " + c.fault +
                               ", \"count\": -1}";
            json_t *fault = json_loads (text.c_str (), 0, nullptr);
            s_server->add_fault (fault);
            json_decref (fault);

            int *off = locked_files ? &state->locked_files_not_supported
                                    : &state->folder_perm_not_supported;
            gint64 *last =
                locked_files ? &state->last_locked_files_check : &state->last_folder_perm_check;
            pass ();
            ASSERT_TRUE (run_until ([&] {
                return *last != 0 && !state->checking_folder_perms && !state->checking_locked_files;
            }));
            EXPECT_EQ (*off != 0, c.off);
            json_decref (s_server->control ("DELETE", "/_test/faults"));

            /* Once due, a query that is on is asked again and applied. */
            *last -= 60;
            pass ();
            ASSERT_TRUE (run_until (
                [&] { return !state->checking_folder_perms && !state->checking_locked_files; }));
            bool applied = locked_files ? lumv_filelock_manager_is_file_locked (
                                              m_session->filelock_mgr, lib.id.c_str (), "a.txt")
                                        : !lumv_repo_manager_is_path_writable (
                                              m_session->repo_mgr, lib.id.c_str (), "docs/x.txt");
            EXPECT_EQ (applied, !c.off);
            lumv_repo_manager_update_folder_perms (m_session->repo_mgr, lib.id.c_str (),
                                                   FOLDER_PERM_TYPE_USER, nullptr);
        }
    }
    ASSERT_TRUE (wait_idle (lib));
}

/* The head cache: a refresh fills the map with the server's heads; a
 * refresh failing with 502 marks the server disconnected, and the next
 * good one asks permissions and locks at once. */
TEST_F (SyncServerTest, HeadCacheRefresh)
{
    SyncedLib a = add_library ("heads-a");
    SyncedLib b = add_library ("heads-b");
    set_pro ();
    ASSERT_TRUE (prime_protocol (a));
    HttpServerState *state = server_state ();
    update_server_head_commits (m_mgr, s_server->url ().c_str (), state);
    ASSERT_TRUE (state->head_commits_filled);
    EXPECT_STREQ (
        static_cast<const char *> (g_hash_table_lookup (state->head_commits, a.id.c_str ())),
        a.head.c_str ());
    EXPECT_STREQ (
        static_cast<const char *> (g_hash_table_lookup (state->head_commits, b.id.c_str ())),
        b.head.c_str ());
    EXPECT_TRUE (server_head_cache_matches (state, a.id.c_str (), a.head.c_str ()));

    json_t *fault =
        json_pack ("{s:s, s:i, s:i}", "path", "head-commits-multi", "status", 502, "count", 1);
    s_server->add_fault (fault);
    json_decref (fault);
    gint64 last = state->last_head_commits_update;
    update_server_head_commits (m_mgr, s_server->url ().c_str (), state);
    EXPECT_TRUE (state->server_disconnected);
    EXPECT_EQ (state->last_head_commits_update, last) << "the old map stays";
    state->immediate_folder_perm_check = 0;
    state->immediate_locked_files_check = 0;

    std::string head = server_change (b, "x.txt", "x");
    update_server_head_commits (m_mgr, s_server->url ().c_str (), state);
    EXPECT_FALSE (state->server_disconnected);
    EXPECT_TRUE (state->immediate_folder_perm_check);
    EXPECT_TRUE (state->immediate_locked_files_check);
    EXPECT_STREQ (
        static_cast<const char *> (g_hash_table_lookup (state->head_commits, b.id.c_str ())),
        head.c_str ());
}

/* Without transfers no "transfer" notification is published. */
TEST_F (SyncServerTest, NoTransferNoNotification)
{
    take_notifications ("");
    run_for (2200);
    EXPECT_TRUE (take_notifications ("transfer").empty ());
    EXPECT_EQ (lumivar_get_upload_rate (nullptr), 0);
    EXPECT_EQ (lumivar_get_download_rate (nullptr), 0);
}

/* The rates are the bytes of the last whole second. */
TEST_F (SyncServerTest, TransferRates)
{
    g_atomic_int_add (&m_mgr->sent_bytes, 1234);
    g_atomic_int_add (&m_mgr->recv_bytes, 99);
    ASSERT_TRUE (run_until ([&] { return lumivar_get_upload_rate (nullptr) == 1234; }, 3000));
    EXPECT_EQ (lumivar_get_download_rate (nullptr), 99);
    ASSERT_TRUE (run_until ([&] { return lumivar_get_upload_rate (nullptr) == 0; }, 3000));
}

/* Disabling automatic sync cancels running runs and stops the passes;
 * enabling it starts nothing until the next pass. */
TEST_F (SyncServerTest, AutoSyncOffAndOn)
{
    SyncedLib lib = add_library ("auto", true);
    ASSERT_TRUE (prime_protocol (lib));
    EXPECT_EQ (lumivar_is_auto_sync_enabled (nullptr), 1);
    pass ();
    ASSERT_TRUE (lumv_sync_manager_repo_in_sync (m_mgr, lib.id.c_str ()));
    EXPECT_EQ (state_word (lib), "committing");

    EXPECT_EQ (lumivar_disable_auto_sync (nullptr), 0);
    EXPECT_EQ (lumivar_is_auto_sync_enabled (nullptr), 0);
    EXPECT_EQ (state_word (lib), "cancel pending");
    ASSERT_TRUE (wait_idle (lib));
    char *root = lumv_path_status_get (lumv->path_status, lib.id.c_str (), "", TRUE);
    EXPECT_STREQ (root, "paused");
    g_free (root);
    g_atomic_int_set (&lib.repo->last_sync_time, 0);
    pass ();
    EXPECT_FALSE (lumv_sync_manager_repo_in_sync (m_mgr, lib.id.c_str ()));

    EXPECT_EQ (lumivar_enable_auto_sync (nullptr), 0);
    EXPECT_EQ (lumivar_is_auto_sync_enabled (nullptr), 1);
    EXPECT_FALSE (lumv_sync_manager_repo_in_sync (m_mgr, lib.id.c_str ()));
    pass ();
    EXPECT_TRUE (lumv_sync_manager_repo_in_sync (m_mgr, lib.id.c_str ()));
    ASSERT_TRUE (wait_idle (lib));
}

/* A library whose worktree disappeared is removed, and the client told. */
TEST_F (SyncServerTest, VanishedWorktreeRemovesLibrary)
{
    SyncedLib lib = add_library ("vanish");
    ASSERT_TRUE (prime_protocol (lib));
    take_notifications ("");
    ASSERT_EQ (rmdir (lib.worktree.c_str ()), 0);
    pass ();
    EXPECT_TRUE (lib.repo->worktree_invalid);
    EXPECT_EQ (lumv_repo_manager_get_repo (m_session->repo_mgr, lib.id.c_str ()), nullptr);
    std::vector<std::string> removed = take_notifications ("repo.removed");
    ASSERT_EQ (removed.size (), 1u);
    EXPECT_EQ (removed[0], "vanish");
}

} // namespace
