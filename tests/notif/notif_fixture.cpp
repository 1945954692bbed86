/*
 * Provides the notification test fixture. SetUp prepares the session, clears g_sync_calls and
 * swaps the manager's sync calls for ones that record each head and check there, and TearDown
 * shuts the manager down before stopping the test server. Helpers add a library on the server and
 * in the repo manager, fetch a JWT over HTTP and subscribe with it, connect and wait, and read or
 * drive the server's WebSocket state through its /_test control routes. push_marker joins these:
 * it pushes a repo-update and waits until the recorded heads show it.
 */
#include "notif_fixture.h"

#include "http-queries.h"
#include "session-start.h"
#include "sync-mgr.h"

#include <stdlib.h>

namespace tvtest {

// Written by the recording sync calls and read by the tests; every access goes through its lock.
SyncCalls g_sync_calls;

void SyncCalls::clear ()
{
    std::lock_guard<std::mutex> guard (lock);
    heads.clear ();
    checks.clear ();
}

size_t SyncCalls::head_count ()
{
    std::lock_guard<std::mutex> guard (lock);
    return heads.size ();
}

size_t SyncCalls::check_count ()
{
    std::lock_guard<std::mutex> guard (lock);
    return checks.size ();
}

namespace {

void record_head (LumvSyncManager *mgr, LumvRepo *repo, const char *head_id)
{
    std::lock_guard<std::mutex> guard (g_sync_calls.lock);
    g_sync_calls.heads.emplace_back (repo->id, head_id);
}

void record_check (LumvSyncManager *mgr, const char *server_url)
{
    std::lock_guard<std::mutex> guard (g_sync_calls.lock);
    g_sync_calls.checks.emplace_back (server_url);
}

const LumvNotifSyncOps kRecordingOps = {record_head, record_check};

} // namespace

void NotifTest::SetUp ()
{
    SessionTest::SetUp ();
    lumv_session_prepare (m_session);
    g_sync_calls.clear ();
    // Set after clear, so each test's counts start from nothing.
    lumv_notif_manager_set_sync_ops (notif (), &kRecordingOps);
}

void NotifTest::TearDown ()
{
    /* No connection thread may outlive the test's folders. */
    lumv_notif_manager_shutdown (notif ());
    m_server.stop ();
}

void NotifTest::start_server (bool tls)
{
    if (!tls) {
        ASSERT_TRUE (m_server.start ());
        return;
    }
    m_cert = m_dir.join ("cert.pem");
    m_key = m_dir.join ("key.pem");
    std::string cmd = "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1"
                      " -addext subjectAltName=IP:127.0.0.1,DNS:localhost"
                      " -keyout '" +
                      m_key + "' -out '" + m_cert + "' 2>/dev/null";
    ASSERT_EQ (system (cmd.c_str ()), 0);
    ASSERT_TRUE (m_server.start (m_cert, m_key));
}

std::string NotifTest::add_library (const char *email)
{
    json_t *files = json_pack ("{s:s}", "a.txt", "YQ==");
    json_t *reply = m_server.add_repo ("owner@example.com", files);
    json_decref (files);
    if (!reply)
        return "";
    std::string id = json_string_value (json_object_get (reply, "repo_id"));
    std::string token = json_string_value (json_object_get (reply, "token"));
    json_decref (reply);

    LumvRepo *r = lumv_repo_new (id.c_str (), "Library", nullptr);
    r->version = 1;
    lumv_repo_replace_text (r, &r->server_url, url ().c_str ());
    lumv_repo_replace_text (r, &r->token, token.c_str ());
    lumv_repo_replace_text (r, &r->email, email);
    // The repo is released after adding; later lookups go through repo(), whose reference the
    // caller unrefs, as refresh_token_and_subscribe and is_subscribed do.
    EXPECT_EQ (lumv_repo_manager_add_repo (m_session->repo_mgr, r), 0);
    lumv_repo_unref (r);
    m_tokens.emplace_back (id, token);
    return id;
}

LumvRepo *NotifTest::repo (const std::string &repo_id)
{
    return lumv_repo_manager_get_repo (m_session->repo_mgr, repo_id.c_str ());
}

std::string NotifTest::refresh_token_and_subscribe (const std::string &repo_id)
{
    struct Box {
        bool done = false;
        bool ok = false;
        std::string body;
    } box;
    LumvRepo *r = repo (repo_id);
    if (!r)
        return "";
    std::string req = url () + "/lumvhttp/repo/" + repo_id + "/jwt-token";
    // Copies the body with its size, since it need not end in a nul; success counts only when
    // result->success is 1.
    auto cb = [] (UrlGetResult *result, void *data) {
        Box *b = static_cast<Box *> (data);
        b->ok = result->success == 1;
        if (result->rsp_content)
            b->body.assign (result->rsp_content, result->rsp_size);
        b->done = true;
    };
    __atomic_store_n (&r->last_jwt_request, (gint64)time (nullptr), __ATOMIC_RELAXED);
    std::string jwt;
    // A JWT is kept only when the request starts, finishes within run_until and succeeds; a reply
    // without jwt_token gives "" and no subscription.
    if (http_tx_manager_get_url (m_mgr, url ().c_str (), req.c_str (),
                                 lumv_repo_get_text (&r->token), cb, &box) == 0 &&
        run_until ([&] { return box.done; }) && box.ok) {
        json_t *j = json_loadb (box.body.data (), box.body.size (), 0, nullptr);
        const char *t = json_string_value (json_object_get (j, "jwt_token"));
        if (t) {
            jwt = t;
            lumv_repo_replace_text (r, &r->jwt_token, t);
            lumv_notif_manager_subscribe_repo (notif (), r);
        }
        json_decref (j);
    }
    lumv_repo_unref (r);
    return jwt;
}

NotifServer *NotifTest::entry ()
{
    NotifServer *server = lumv_notif_manager_get_server (notif (), url ().c_str ());
    /* The table keeps the entry alive until shutdown. */
    if (server)
        notif_server_unref (server);
    return server;
}

int NotifTest::status ()
{
    NotifServer *server = entry ();
    // -1 when the manager has no entry for url, else the entry's status read atomically.
    return server ? g_atomic_int_get (&server->status) : -1;
}

bool NotifTest::connect_and_wait (bool fileserver_direct)
{
    lumv_notif_manager_connect_server (notif (), url ().c_str (), fileserver_direct);
    // Waits up to 15000 ms; false if the status never reaches NOTIF_STATUS_CONNECTED in that time.
    return run_until ([&] { return status () == NOTIF_STATUS_CONNECTED; }, 15000);
}

bool NotifTest::is_subscribed (const std::string &repo_id)
{
    LumvRepo *r = repo (repo_id);
    bool ret = r && lumv_notif_manager_is_repo_subscribed (notif (), r);
    lumv_repo_unref (r);
    return ret;
}

json_t *NotifTest::ws_state ()
{
    return m_server.control ("GET", "/_test/ws");
}

std::vector<std::string> NotifTest::frame_texts ()
{
    std::vector<std::string> texts;
    json_t *state = ws_state ();
    size_t i;
    json_t *frame;
    json_array_foreach (json_object_get (state, "frames"), i, frame) {
        const char *text = json_string_value (json_object_get (frame, "text"));
        texts.push_back (text ? text : "");
    }
    json_decref (state);
    return texts;
}

int NotifTest::server_connections (bool open_only)
{
    json_t *state = ws_state ();
    int n = 0;
    size_t i;
    json_t *conn;
    json_array_foreach (json_object_get (state, "connections"), i, conn) {
        if (!open_only || json_is_true (json_object_get (conn, "open")))
            n++;
    }
    json_decref (state);
    return n;
}

std::vector<std::string> NotifTest::server_subscriptions ()
{
    std::vector<std::string> ids;
    json_t *state = ws_state ();
    json_t *conns = json_object_get (state, "connections");
    // Walks from the last connection back and takes the subscriptions of the first open one, so
    // with several open the latest listed wins; empty when none is open.
    for (size_t i = json_array_size (conns); i > 0; i--) {
        json_t *conn = json_array_get (conns, i - 1);
        if (!json_is_true (json_object_get (conn, "open")))
            continue;
        size_t j;
        json_t *id;
        json_array_foreach (json_object_get (conn, "subscribed"), j, id)
            ids.push_back (json_string_value (id));
        break;
    }
    json_decref (state);
    return ids;
}

int NotifTest::push (json_t *message, int fragments)
{
    // "O" adds a reference to message, so the caller still frees its own; the result is the
    // server's "sent" count, 0 when absent.
    json_t *body = json_pack ("{s:O, s:i}", "message", message, "fragments", fragments);
    json_t *reply = m_server.control ("POST", "/_test/ws/push", body);
    int sent = (int)json_integer_value (json_object_get (reply, "sent"));
    json_decref (body);
    json_decref (reply);
    return sent;
}

int NotifTest::push_text (const std::string &text, int fragments)
{
    // "s%" passes the text with its length, so it needs no terminator and may hold nul bytes.
    json_t *body =
        json_pack ("{s:s%, s:i}", "text", text.data (), text.size (), "fragments", fragments);
    json_t *reply = m_server.control ("POST", "/_test/ws/push", body);
    int sent = (int)json_integer_value (json_object_get (reply, "sent"));
    json_decref (body);
    json_decref (reply);
    return sent;
}

bool NotifTest::push_marker (const std::string &repo_id, const std::string &head)
{
    json_t *msg = json_pack ("{s:s, s:{s:s, s:s}}", "type", "repo-update", "content", "repo_id",
                             repo_id.c_str (), "commit_id", head.c_str ());
    // Counted before pushing, so an earlier call with the same head cannot end the wait; only a
    // new last entry equal to (repo_id, head) does.
    size_t before = g_sync_calls.head_count ();
    int sent = push (msg);
    json_decref (msg);
    if (sent != 1)
        return false;
    return run_until ([&] {
        std::lock_guard<std::mutex> guard (g_sync_calls.lock);
        return g_sync_calls.heads.size () > before &&
               g_sync_calls.heads.back () == std::make_pair (repo_id, head);
    });
}

} // namespace tvtest
