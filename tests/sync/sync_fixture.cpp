/*
 * Runs a real sync session against a test server that the whole suite shares. SetUpTestSuite
 * starts the server and creates the owner account. SetUp builds a session over a fault-injecting
 * file layer and turns off its periodic sync timer. Tests then create libraries with add_library
 * and run sync passes by hand with pass. loop_once runs the session's libevent loop for one 10 ms
 * slice. Other helpers reach the server directly, through its control endpoints or plain HTTP.
 * TearDown drains the loop and drops the repo references but leaves the session alive.
 */
#include "sync_fixture.h"

#include "branch-mgr.h"
#include "commit-mgr.h"
#include "commit.h"
#include "fileops.h"
#include "mq-mgr.h"
#include "rpc-functions.h"
#include "session-start.h"
#include "sync-status.h"
#include "timer.h"
#include "wt-monitor.h"

#include <curl/curl.h>
#include <event2/event.h>

#include <chrono>

namespace tvtest {

// One server for all tests of the suite; each test clears its faults in SetUp.
SyncTestServer *SyncTest::s_server = nullptr;

namespace {

size_t collect (char *ptr, size_t size, size_t nmemb, void *userp)
{
    // libcurl hands over size*nmemb bytes; returning that full count tells it the data was taken,
    // and any other value would abort the transfer.
    static_cast<std::string *> (userp)->append (ptr, size * nmemb);
    return size * nmemb;
}

} // namespace

void SyncTest::SetUpTestSuite ()
{
    s_server = new SyncTestServer;
    // An ASSERT in a void function only returns from it; the tests would then run with a server
    // that failed to start.
    ASSERT_TRUE (s_server->start ());
    json_t *user = json_pack ("{s:s}", "email", SYNC_OWNER);
    // The reply is not needed, and json_decref does nothing on NULL.
    json_decref (s_server->control ("POST", "/_test/users", user));
    json_decref (user);
}

void SyncTest::TearDownTestSuite ()
{
    delete s_server;
    s_server = nullptr;
}

void SyncTest::SetUp ()
{
    // Cleared so that HTTP clients in the session don't send requests for the local server through
    // a proxy.
    for (const char *var : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
        g_unsetenv (var);
    /* A fault layer that passes every call until a test adds a rule;
     * sessions are never freed, so neither is the layer. */
    m_fs = lumv_fs_fault_new (m_inner_fs);
    m_session =
        lumv_session_new_with_fs (m_dir.join ("data").c_str (), m_dir.join ("worktrees").c_str (),
                                  m_dir.join ("conf").c_str (), m_fs);
    ASSERT_NE (m_session, nullptr);
    // Clears fault rules left on the shared server by an earlier test.
    json_decref (s_server->control ("DELETE", "/_test/faults"));
    // Some code reaches the session through the global `lumv`, as TearDown does for path_status.
    lumv = m_session;
    lumv_session_prepare (m_session);
    lumv_session_start (m_session);
    // Starting completes on the event loop, so the loop is run until the `started` flag is set.
    ASSERT_TRUE (run_until ([&] { return m_session->started; }));
    m_mgr = m_session->sync_mgr;
    /* The tests run the passes themselves. */
    lumv_timer_free (&m_mgr->priv->check_sync_timer);
}

void SyncTest::TearDown ()
{
    // m_mgr is assigned only after the session has started, so a SetUp that failed earlier has
    // nothing here to stop.
    if (!m_mgr)
        return;
    /* Let answers still in flight reach the loop before the session is
     * left behind. */
    run_for (200);
    for (SyncedLib &lib : m_libs)
        lumv_repo_unref (lib.repo);
    // Set atomically because the flag is shared with another thread.
    g_atomic_int_set (&m_mgr->priv->stop_heads_thread, 1);
    lumv_path_status_stop_refresh (lumv->path_status);
}

void SyncTest::loop_once ()
{
    // loopexit with a timeout makes dispatch return after at most 10 ms even when no event fires.
    struct timeval tick = {0, 10 * 1000};
    event_base_loopexit (m_session->ev_base, &tick);
    event_base_dispatch (m_session->ev_base);
}

void SyncTest::run_for (int ms)
{
    auto end = std::chrono::steady_clock::now () + std::chrono::milliseconds (ms);
    run_until ([&] { return std::chrono::steady_clock::now () > end; }, ms + 1000);
}

std::string SyncTest::raw_get (const std::string &url, const std::string &token, long *status)
{
    std::string body;
    CURL *curl = curl_easy_init ();
    struct curl_slist *headers = nullptr;
    // The token header lets the server accept requests for that library.
    headers = curl_slist_append (headers, ("Lumivar-Repo-Token: " + token).c_str ());
    curl_easy_setopt (curl, CURLOPT_URL, url.c_str ());
    curl_easy_setopt (curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt (curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt (curl, CURLOPT_WRITEDATA, &body);
    // An empty proxy string turns off proxy use, including any proxy taken from the environment.
    curl_easy_setopt (curl, CURLOPT_PROXY, "");
    long code = 0;
    // When the transfer itself fails `code` stays 0, so a status of 0 means no HTTP answer
    // arrived.
    if (curl_easy_perform (curl) == CURLE_OK)
        curl_easy_getinfo (curl, CURLINFO_RESPONSE_CODE, &code);
    if (status)
        *status = code;
    curl_slist_free_all (headers);
    curl_easy_cleanup (curl);
    return body;
}

SyncedLib SyncTest::add_library (const std::string &name, bool watch, const std::string &server_url)
{
    SyncedLib lib;
    // The library starts with an empty "files" object under "tree".
    json_t *body = json_pack ("{s:s, s:s, s:{s:{}}}", "owner", SYNC_OWNER, "name", name.c_str (),
                              "tree", "files");
    json_t *reply = s_server->control ("POST", "/_test/repos", body);
    json_decref (body);
    EXPECT_NE (reply, nullptr);
    // On failure lib comes back without an id; the EXPECT has already marked the test failed.
    if (!reply)
        return lib;
    lib.id = json_string_value (json_object_get (reply, "repo_id"));
    lib.token = json_string_value (json_object_get (reply, "token"));
    lib.head = json_string_value (json_object_get (reply, "head_commit_id"));
    json_decref (reply);

    /* The server's head commit becomes both branches here. */
    std::string text =
        raw_get (s_server->url () + "/repo/" + lib.id + "/commit/" + lib.head, lib.token);
    LumvCommit *commit = lumv_commit_from_data (lib.head.c_str (), text.data (), text.size ());
    EXPECT_NE (commit, nullptr);
    if (!commit)
        return lib;
    EXPECT_EQ (lumv_commit_manager_add_commit (m_session->commit_mgr, commit), 0);
    // Both branches point at the server's head commit.
    LumvBranch *local = lumv_branch_new ("local", lib.id.c_str (), lib.head.c_str ());
    LumvBranch *master = lumv_branch_new ("master", lib.id.c_str (), lib.head.c_str ());
    EXPECT_EQ (lumv_branch_manager_add_branch (m_session->branch_mgr, local), 0);
    EXPECT_EQ (lumv_branch_manager_add_branch (m_session->branch_mgr, master), 0);

    LumvRepoManager *repo_mgr = m_session->repo_mgr;
    LumvRepo *repo = lumv_repo_new (lib.id.c_str (), name.c_str (), nullptr);
    lumv_repo_from_commit (repo, commit);
    EXPECT_EQ (lumv_repo_manager_add_repo (repo_mgr, repo), 0);
    // The head is set after the repo has been added to the manager.
    lumv_repo_set_head (repo, local);
    lib.worktree = m_dir.join ("worktrees/" + name);
    EXPECT_EQ (mkdir_with_parents (lib.worktree.c_str ()), 0);
    EXPECT_EQ (lumv_repo_manager_set_worktree (repo_mgr, repo, lib.worktree.c_str ()), 0);
    lumv_repo_manager_set_token (repo_mgr, repo, lib.token.c_str ());
    lumv_repo_manager_set_email (repo_mgr, repo, SYNC_OWNER);
    // An empty server_url means the shared test server.
    std::string url = server_url.empty () ? s_server->url () : server_url;
    lumv_repo_manager_set_property (repo_mgr, lib.id.c_str (), "server-url", url.c_str ());
    if (watch) {
        EXPECT_EQ (lumv_wt_monitor_watch_repo (m_session->wt_monitor, lib.id.c_str (),
                                               lib.worktree.c_str ()),
                   0);
    }

    lumv_branch_unref (local);
    lumv_branch_unref (master);
    lumv_commit_unref (commit);
    // `repo` holds the reference from lumv_repo_new; the local references to the branches and the
    // commit are dropped just above.
    lib.repo = repo; /* the creator's reference, dropped in TearDown */
    m_libs.push_back (lib);
    return lib;
}

void SyncTest::pass ()
{
    // Waits until no library is in a locked-files check, then runs one pulse of auto sync.
    run_until ([&] {
        for (const SyncedLib &lib : m_libs)
            if (lib.repo->locked_files_check_running)
                return false;
        return true;
    });
    auto_sync_pulse (m_mgr);
}

bool SyncTest::prime_protocol (const SyncedLib &lib)
{
    return run_until ([&] {
        // check_http_protocol is retried with one loop slice between tries until it returns true.
        if (check_http_protocol (m_mgr, lib.repo))
            return true;
        loop_once ();
        return false;
    });
}

void SyncTest::add_fault (const SyncedLib &lib, const std::string &suffix, int status, int count)
{
    std::string path = "/repo/" + lib.id + "/" + suffix;
    // Example: add_fault (lib, "commit/x", 500, 2) sends path "/repo/<id>/commit/x" with status
    // 500 and count 2.
    json_t *fault =
        json_pack ("{s:s, s:i, s:i}", "path", path.c_str (), "status", status, "count", count);
    s_server->add_fault (fault);
    json_decref (fault);
}

std::string SyncTest::state_word (const SyncedLib &lib, int *error)
{
    GObject *obj = lumivar_get_repo_sync_task (lib.id.c_str (), nullptr);
    // Returns an empty word when the library has no sync task, and then `error` is left unchanged.
    if (!obj)
        return "";
    char *state = nullptr;
    int err = 0;
    // g_object_get copies the string, so it is freed once copied into `word`.
    g_object_get (obj, "state", &state, "error", &err, nullptr);
    std::string word = state ? state : "";
    g_free (state);
    g_object_unref (obj);
    if (error)
        *error = err;
    return word;
}

bool SyncTest::wait_idle (const SyncedLib &lib, int limit_ms)
{
    // Runs until lumv_sync_manager_repo_in_sync is false for the library, or limit_ms passes.
    return run_until ([&] { return !lumv_sync_manager_repo_in_sync (m_mgr, lib.id.c_str ()); },
                      limit_ms);
}

std::string SyncTest::server_change (const SyncedLib &lib, const std::string &path,
                                     const std::string &content)
{
    // Base64 lets any bytes, binary ones included, travel inside JSON.
    gchar *b64 =
        g_base64_encode (reinterpret_cast<const guchar *> (content.data ()), content.size ());
    json_t *body = json_pack ("{s:[{s:s, s:s, s:s}]}", "ops", "op", "put", "path", path.c_str (),
                              "content", b64);
    g_free (b64);
    json_t *reply = s_server->control ("POST", "/_test/repos/" + lib.id + "/change", body);
    json_decref (body);
    std::string head;
    // The head stays empty when the reply is missing or has no string head_commit_id.
    if (reply && json_is_string (json_object_get (reply, "head_commit_id")))
        head = json_string_value (json_object_get (reply, "head_commit_id"));
    json_decref (reply);
    return head;
}

std::vector<std::string> SyncTest::take_notifications (const std::string &type)
{
    std::vector<std::string> out;
    json_t *msg;
    // Empties the whole queue: messages of other types are dropped, not kept for later calls.
    while ((msg = lumv_mq_manager_pop_message (m_session->mq_mgr)) != nullptr) {
        if (type == json_string_value (json_object_get (msg, "type")))
            out.emplace_back (json_string_value (json_object_get (msg, "content")));
        json_decref (msg);
    }
    return out;
}

} // namespace tvtest
