/*
 * A prepared daemon session and the sync-protocol test server, with the
 * notification client's calls into the sync manager recorded, and helpers
 * that play the scheduling pass's part: ask for a library's notification
 * token and subscribe it.
 */
#ifndef TV_TEST_NOTIF_FIXTURE_H
#define TV_TEST_NOTIF_FIXTURE_H

#include "http_fixture.h"
#include "lumivar-config.h"
#include "notif-internal.h"
#include "repo-mgr.h"
#include "test_server.h"

#include <jansson.h>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace tvtest {

/* What the notification client asked of the sync manager. */
struct SyncCalls {
    std::mutex lock;
    /* (library id, announced head) of every "repo-update". */
    std::vector<std::pair<std::string, std::string>> heads;
    /* Server URL of every established connection. */
    std::vector<std::string> checks;

    void clear ();
    size_t head_count ();
    size_t check_count ();
};
extern SyncCalls g_sync_calls;

class NotifTest : public SessionTest {
protected:
    void SetUp () override;
    void TearDown () override;

    /* Starts the test server (TLS with the fixture's self-signed
     * certificate when `tls`); url() is its address. */
    void start_server (bool tls = false);
    std::string url () const { return m_server.url (); }

    /* A library on the server (owned by OWNER) and the same library in
     * the daemon's register with the server URL, token and e-mail. */
    std::string add_library (const char *email = "owner@example.com");

    /* A new reference of the daemon's record of `repo_id`. */
    LumvRepo *repo (const std::string &repo_id);

    /* Asks the server for a notification token of the library (as the
     * scheduling pass does), stores it and subscribes the library. The
     * token, or "" on failure. */
    std::string refresh_token_and_subscribe (const std::string &repo_id);

    /* The server entry of url() (NULL before connect). */
    NotifServer *entry ();
    int status ();
    /* Connects to url() and waits until connected; FALSE on time-out. */
    bool connect_and_wait (bool fileserver_direct = false);
    bool is_subscribed (const std::string &repo_id);

    /* GET /_test/ws: {"connections", "frames"} (new reference). */
    json_t *ws_state ();
    /* Texts of the frames the server received. */
    std::vector<std::string> frame_texts ();
    /* Number of connections the server saw, and of those still open. */
    int server_connections (bool open_only);
    /* Library ids subscribed on the server's last open connection. */
    std::vector<std::string> server_subscriptions ();

    /* POST /_test/ws/push of `message` (borrowed) or raw `text`. */
    int push (json_t *message, int fragments = 1);
    int push_text (const std::string &text, int fragments = 1);
    /* Pushes a "repo-update" of `repo_id` with `head` and waits until the
     * sync manager was told: all pushed before it has been handled. */
    bool push_marker (const std::string &repo_id, const std::string &head);

    LumvNotifManager *notif () { return m_session->notif_mgr; }

    SyncTestServer m_server;
    std::string m_cert, m_key;
    /* Sync tokens of the libraries, by id. */
    std::vector<std::pair<std::string, std::string>> m_tokens;
};

} // namespace tvtest

#endif
