// Single requests of the sync protocol against the test server.
#include "http-queries.h"
#include "http-request.h"
#include "http_fixture.h"
#include "test_server.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

namespace {

using tvtest::SyncTestServer;

// Runs the asynchronous protocol queries of the transfer manager against one shared test server.
// They cover the version check, head commit checks, ping, URL fetches, folder permissions, file
// locks and batch head commits. Each helper starts a request with a callback that copies the
// result into a stack box, then pumps the event loop with run_until until the callback fires, so
// the box outlives the request. Control requests shape the server: libraries are created, settings
// and permissions changed, and faults registered that answer a path with a chosen status and body.
// The server's request log then shows what the client actually sent.
#define OWNER "owner@example.com"

// One server serves the whole suite. SetUp restores its faults and config before each test because
// tests change both, for example setting protocol_version to null or turning notification off.
class HttpQueryTest : public tvtest::SessionTest {
protected:
    static void SetUpTestSuite ()
    {
        s_server = new SyncTestServer;
        ASSERT_TRUE (s_server->start ());
    }
    static void TearDownTestSuite ()
    {
        delete s_server;
        s_server = nullptr;
    }
    void SetUp () override
    {
        SessionTest::SetUp ();
        json_decref (s_server->control ("DELETE", "/_test/faults"));
        // Protocol version 2 with notification on is the baseline that the version and ping tests
        // expect.
        json_t *cfg = json_pack ("{s:i, s:b}", "protocol_version", 2, "notification", 1);
        json_decref (s_server->control ("PUT", "/_test/config", cfg));
        json_decref (cfg);
        m_host = s_server->url ();
    }

    /* A new library with the files {path: content}; fills the ids. */
    void add_repo (std::map<std::string, std::string> files, std::string &repo_id,
                   std::string &token, std::string &head)
    {
        // Contents are base64-encoded into a path-to-content object because file bodies need not
        // be valid JSON strings. The reply gives the new library id, its token and its head commit
        // id.
        json_t *f = json_object ();
        for (auto &[path, content] : files) {
            gchar *b64 = g_base64_encode ((const guchar *)content.data (), content.size ());
            json_object_set_new (f, path.c_str (), json_string (b64));
            g_free (b64);
        }
        json_t *reply = s_server->add_repo (OWNER, f);
        json_decref (f);
        ASSERT_NE (reply, nullptr);
        repo_id = json_string_value (json_object_get (reply, "repo_id"));
        token = json_string_value (json_object_get (reply, "token"));
        head = json_string_value (json_object_get (reply, "head_commit_id"));
        json_decref (reply);
    }

    // The regex is matched against the request path. Each test adds a fault just before the
    // request it is meant to answer.
    void fault (const char *path_regex, int status, const char *body)
    {
        json_t *f =
            json_pack ("{s:s, s:i, s:s}", "path", path_regex, "status", status, "body", body);
        s_server->add_fault (f);
        json_decref (f);
    }

    ProtocolVersionCheckResult check_version (const std::string &host, int direct)
    {
        struct Box {
            bool done = false;
            ProtocolVersionCheckResult r;
        } box;
        // A captureless lambda converts to the plain function pointer the manager takes, and the
        // Box travels as user data.
        auto cb = [] (ProtocolVersionCheckResult *r, void *data) {
            Box *b = static_cast<Box *> (data);
            b->r = *r;
            b->done = true;
        };
        // 0 only means the request was queued; the result arrives through the callback.
        EXPECT_EQ (http_tx_manager_check_protocol_version (m_mgr, host.c_str (), direct, cb, &box),
                   0);
        EXPECT_TRUE (run_until ([&] { return box.done; }));
        return box.r;
    }

    HeadCommitCheckResult check_head (const std::string &repo_id, const std::string &token)
    {
        struct Box {
            bool done = false;
            HeadCommitCheckResult r;
        } box;
        auto cb = [] (HeadCommitCheckResult *r, void *data) {
            Box *b = static_cast<Box *> (data);
            b->r = *r;
            b->done = true;
        };
        EXPECT_EQ (http_tx_manager_check_head_commit (m_mgr, repo_id.c_str (), 1, m_host.c_str (),
                                                      token.c_str (), 0, cb, &box),
                   0);
        EXPECT_TRUE (run_until ([&] { return box.done; }));
        return box.r;
    }

    static SyncTestServer *s_server;
    std::string m_host;
};

SyncTestServer *HttpQueryTest::s_server = nullptr;

TEST_F (HttpQueryTest, ProtocolVersion)
{
    // Both values of the direct flag must reach a working endpoint and report version 2.
    for (int direct : {0, 1}) {
        ProtocolVersionCheckResult r = check_version (m_host, direct);
        EXPECT_EQ (r.check_success, 1);
        EXPECT_EQ (r.not_supported, 0);
        EXPECT_EQ (r.version, 2);
        EXPECT_EQ (r.error_code, 0);
    }

    struct Row {
        const char *name;
        int status;
        const char *body;
    } rows[] = {
        {"not JSON", 200, "<html>"},
        {"no version", 200, "{\"v\": 2}"},
        {"version as text", 200, "{\"version\": \"2\"}"},
        {"negative version", 200, "{\"version\": -1}"},
        {"empty body", 200, ""},
    };
    // A reply that arrives but holds no usable non-negative integer version still completes the
    // check: check_success 1, not_supported 1 and no error code.
    for (const Row &row : rows) {
        fault ("protocol-version$", row.status, row.body);
        ProtocolVersionCheckResult r = check_version (m_host, 0);
        EXPECT_EQ (r.check_success, 1) << row.name;
        EXPECT_EQ (r.not_supported, 1) << row.name;
        EXPECT_EQ (r.error_code, 0) << row.name;
    }

    // With protocol_version null the server's answer changes. The check still completes, but
    // reports not_supported with error 21.
    json_t *cfg = json_pack ("{s:n}", "protocol_version");
    json_decref (s_server->control ("PUT", "/_test/config", cfg));
    json_decref (cfg);
    ProtocolVersionCheckResult r = check_version (m_host, 0);
    EXPECT_EQ (r.check_success, 1);
    EXPECT_EQ (r.not_supported, 1);
    EXPECT_EQ (r.error_code, 21);

    /* Nobody listens on a port of a server that is gone. */
    SyncTestServer gone;
    // Starting and stopping a second server yields a port nobody listens on, so the connection is
    // refused. This gives check_success 0 and error 16, the id CURLE_COULDNT_CONNECT maps to.
    ASSERT_TRUE (gone.start ());
    std::string gone_url = gone.url ();
    gone.stop ();
    r = check_version (gone_url, 0);
    EXPECT_EQ (r.check_success, 0);
    EXPECT_EQ (r.error_code, 16);
}

TEST_F (HttpQueryTest, HeadCommit)
{
    std::string repo_id, token, head;
    add_repo ({{"a.txt", "hello"}}, repo_id, token, head);

    HeadCommitCheckResult r = check_head (repo_id, token);
    EXPECT_EQ (r.check_success, 1);
    EXPECT_STREQ (r.head_commit, head.c_str ());
    EXPECT_EQ (r.is_corrupt, 0);
    EXPECT_EQ (r.is_deleted, 0);
    EXPECT_EQ (r.error_code, 0);

    // A token the server does not accept fails the check with error 10.
    r = check_head (repo_id, "wrong-token");
    EXPECT_EQ (r.check_success, 0);
    EXPECT_EQ (r.error_code, 10);

    // The head id must be a string of exactly 40 hex characters. So 39 or 41 characters, non-hex
    // letters, a number, a missing key and non-JSON text each fail with error 13.
    std::string path = "/repo/" + repo_id + "/commit/HEAD$";
    struct Row {
        const char *name;
        std::string body;
    } bad[] = {
        {"39 characters", "{\"head_commit_id\": \"" + head.substr (1) + "\"}"},
        {"41 characters", "{\"head_commit_id\": \"" + head + "0\"}"},
        {"not hex", "{\"head_commit_id\": \"" + std::string (40, 'g') + "\"}"},
        {"not a string", "{\"head_commit_id\": 5}"},
        {"missing", "{\"is_corrupted\": 0}"},
        {"not JSON", "oops"},
    };
    for (const Row &row : bad) {
        fault (path.c_str (), 200, row.body.c_str ());
        r = check_head (repo_id, token);
        EXPECT_EQ (r.check_success, 0) << row.name;
        EXPECT_EQ (r.error_code, 13) << row.name;
    }

    // A corrupt library is still a successful check; the flag travels in the result.
    json_t *corrupt = json_pack ("{s:b}", "corrupted", 1);
    json_decref (s_server->control ("PUT", "/_test/repos/" + repo_id + "/settings", corrupt));
    json_decref (corrupt);
    r = check_head (repo_id, token);
    EXPECT_EQ (r.check_success, 1);
    EXPECT_EQ (r.is_corrupt, 1);

    // corrupted is cleared in the same update, so only the deleted flag is set for the next check.
    json_t *deleted = json_pack ("{s:b, s:b}", "corrupted", 0, "deleted", 1);
    json_decref (s_server->control ("PUT", "/_test/repos/" + repo_id + "/settings", deleted));
    json_decref (deleted);
    r = check_head (repo_id, token);
    EXPECT_EQ (r.check_success, 1);
    EXPECT_EQ (r.is_deleted, 1);
    EXPECT_EQ (r.error_code, 0);
}

TEST_F (HttpQueryTest, PingAndUrlGet)
{
    struct PingBox {
        int calls = 0;
        int alive = -1;
    };
    // The box starts at alive -1 and counts calls, so the result shows both that the callback ran
    // and what it reported.
    auto ping = [&] (const std::string &host, int flag) {
        PingBox box;
        auto cb = [] (int alive, void *data) {
            PingBox *b = static_cast<PingBox *> (data);
            b->alive = alive;
            b->calls++;
        };
        EXPECT_EQ (http_tx_manager_ping_server (m_mgr, host.c_str (), flag, cb, &box), 0);
        EXPECT_TRUE (run_until ([&] { return box.calls > 0; }));
        return box.alive;
    };
    EXPECT_EQ (ping (m_host, 0), 1);
    EXPECT_EQ (ping (m_host, 1), 1);
    json_t *cfg = json_pack ("{s:b}", "notification", 0);
    json_decref (s_server->control ("PUT", "/_test/config", cfg));
    json_decref (cfg);
    // With notification off on the server, the same ping reports 0.
    EXPECT_EQ (ping (m_host, 0), 0);

    std::string repo_id, token, head;
    add_repo ({{"a.txt", "x"}}, repo_id, token, head);
    struct UrlBox {
        bool done = false;
        UrlGetResult r = {};
        std::string body;
    };
    auto get = [&] (const std::string &url) {
        UrlBox box;
        // The body is copied into a std::string inside the callback and the copied pointer is
        // cleared, so nothing reads rsp_content after the callback returns.
        auto cb = [] (UrlGetResult *r, void *data) {
            UrlBox *b = static_cast<UrlBox *> (data);
            b->r = *r;
            b->r.rsp_content = nullptr;
            if (r->rsp_content)
                b->body.assign (r->rsp_content, r->rsp_size);
            b->done = true;
        };
        EXPECT_EQ (http_tx_manager_get_url (m_mgr, m_host.c_str (), url.c_str (), token.c_str (),
                                            cb, &box),
                   0);
        EXPECT_TRUE (run_until ([&] { return box.done; }));
        return box;
    };
    // The URL is complete and is used as given. On success http_status stays 0; a failure reports
    // the status, error 21 for the 404, and the server's body text.
    UrlBox ok = get (m_host + "/lumvhttp/repo/" + repo_id + "/jwt-token");
    EXPECT_EQ (ok.r.success, 1);
    EXPECT_EQ (ok.r.http_status, 0);
    json_t *j = json_loads (ok.body.c_str (), 0, nullptr);
    EXPECT_TRUE (json_is_string (json_object_get (j, "jwt_token")));
    json_decref (j);

    UrlBox missing = get (m_host + "/lumvhttp/repo/00000000-0000-4000-8000-000000000000/jwt-token");
    EXPECT_EQ (missing.r.success, 0);
    EXPECT_EQ (missing.r.http_status, 404);
    EXPECT_EQ (missing.r.error_code, 21);
    EXPECT_EQ (missing.body, "Library not found");
}

TEST_F (HttpQueryTest, FolderPermsAndLockedFiles)
{
    std::string id1, tok1, head1, id2, tok2, head2;
    add_repo ({{"a b/c.docx", "doc"}, {"x.txt", "x"}}, id1, tok1, head1);
    add_repo ({{"y.txt", "y"}}, id2, tok2, head2);

    // user_perms holds "docs/" r and "/" rw; group_perms holds "" r and "/x" rw. The reply's ts is
    // the server's timestamp after this change, kept for the since-query below.
    json_t *perms =
        json_pack ("{s:[{s:s, s:s}, {s:s, s:s}], s:[{s:s, s:s}, {s:s, s:s}]}", "user_perms", "path",
                   "docs/", "permission", "r", "path", "/", "permission", "rw", "group_perms",
                   "path", "", "permission", "r", "path", "/x", "permission", "rw");
    json_t *reply = s_server->control ("PUT", "/_test/repos/" + id1 + "/folder-perms", perms);
    json_decref (perms);
    json_int_t ts1 = json_integer_value (json_object_get (reply, "ts"));
    json_decref (reply);

    struct PermBox {
        bool done = false;
        int success = -1;
        std::vector<std::string> lines;
    };
    auto query_perms = [&] (GList *reqs) {
        PermBox box;
        auto cb = [] (FolderPermsQueryResult *r, void *data) {
            PermBox *b = static_cast<PermBox *> (data);
            b->success = r->success;
            // Each line reads "<first four id characters> <u|g> <path> <permission>", with users
            // before groups, so the expected vector fixes both normalisation and order.
            for (GList *l = r->results; l; l = l->next) {
                RepoFolderPerms *p = static_cast<RepoFolderPerms *> (l->data);
                for (auto [kind, list] :
                     {std::pair ("u", p->user_perms), std::pair ("g", p->group_perms)})
                    for (GList *e = list; e; e = e->next) {
                        FolderPermEntry *fe = static_cast<FolderPermEntry *> (e->data);
                        b->lines.push_back (std::string (p->repo_id).substr (0, 4) + " " + kind +
                                            " " + fe->path + " " + fe->permission);
                    }
            }
            b->done = true;
        };
        EXPECT_EQ (http_tx_manager_query_folder_perms (m_mgr, m_host.c_str (), 0, reqs, cb, &box),
                   0);
        EXPECT_TRUE (run_until ([&] { return box.done; }));
        return box;
    };

    GList *reqs = nullptr;
    reqs = g_list_append (reqs, repo_perm_request_new (id1.c_str (), tok1.c_str (), 0));
    reqs = g_list_append (reqs, repo_perm_request_new (id2.c_str (), tok2.c_str (), 0));
    PermBox box = query_perms (reqs);
    EXPECT_EQ (box.success, 1);
    std::string p1 = id1.substr (0, 4);
    // Only id1 appears, because the second library has no permissions set. "docs/" and "" come
    // back normalised as "/docs" and "/".
    std::vector<std::string> want = {p1 + " u /docs r", p1 + " u / rw", p1 + " g / r",
                                     p1 + " g /x rw"};
    EXPECT_EQ (box.lines, want);

    /* Nothing changed since the timestamp: nothing comes back. */
    reqs = g_list_append (nullptr, repo_perm_request_new (id1.c_str (), tok1.c_str (), ts1));
    box = query_perms (reqs);
    EXPECT_EQ (box.success, 1);
    EXPECT_TRUE (box.lines.empty ());

    /* One bad element discards the reply. */
    std::string bad = "[{\"repo_id\": \"" + id1 +
                      "\", \"ts\": 1, \"user_perms\": [], \"group_perms\": []},"
                      " {\"repo_id\": \"" +
                      id2 + "\", \"user_perms\": [], \"group_perms\": []}]";
    // The second element lacks ts, so the parser drops the whole reply. Success is 0 even though
    // the first element was valid, and the missing-timestamp message is logged.
    fault ("/repo/folder-perm$", 200, bad.c_str ());
    reqs = g_list_append (nullptr, repo_perm_request_new (id1.c_str (), tok1.c_str (), 0));
    box = query_perms (reqs);
    EXPECT_EQ (box.success, 0);
    EXPECT_TRUE (m_log.contains ("Invalid folder perm response format: no timestamp."));

    /* The request body: one object per library, tokens in it and not in headers. */
    json_t *log = s_server->log ();
    // The last log entry is the batched folder-perm request, with no repo-token header.
    json_t *last = json_array_get (log, json_array_size (log) - 1);
    EXPECT_STREQ (json_string_value (json_object_get (last, "path")), "/lumvhttp/repo/folder-perm");
    EXPECT_EQ (json_object_get (json_object_get (last, "headers"), "Lumivar-Repo-Token"), nullptr);
    json_decref (log);

    /* Lock, query, unlock; the path travels percent-encoded. */
    ASSERT_EQ (http_tx_manager_lock_file (m_mgr, m_host.c_str (), 0, tok1.c_str (), id1.c_str (),
                                          "a b/c.docx"),
               0);
    log = s_server->log ();
    last = json_array_get (log, json_array_size (log) - 1);
    // The path "a b/c.docx" must appear in the query escaped exactly as http_url_escape does it,
    // space and slash included.
    EXPECT_STREQ (json_string_value (json_object_get (last, "raw_query")), "p=a%20b%2Fc.docx");
    EXPECT_STREQ (json_string_value (json_object_get (last, "method")), "PUT");
    json_decref (log);
    // Locking a path the library does not hold returns -1 and logs the bad status.
    EXPECT_EQ (http_tx_manager_lock_file (m_mgr, m_host.c_str (), 1, tok1.c_str (), id1.c_str (),
                                          "missing.txt"),
               -1);
    EXPECT_TRUE (m_log.contains ("Bad response code for PUT"));

    struct LockBox {
        bool done = false;
        int success = -1;
        std::map<std::string, std::map<std::string, int>> files;
    };
    auto query_locks = [&] () {
        LockBox box;
        auto cb = [] (LockedFilesQueryResult *r, void *data) {
            LockBox *b = static_cast<LockBox *> (data);
            b->success = r->success;
            for (GList *l = r->results; l; l = l->next) {
                RepoLockedFiles *lf = static_cast<RepoLockedFiles *> (l->data);
                // operator[] creates the inner map for each returned library; the values are the
                // by_me flags.
                auto &m = b->files[lf->repo_id];
                GHashTableIter it;
                gpointer k, v;
                g_hash_table_iter_init (&it, lf->locked_files);
                while (g_hash_table_iter_next (&it, &k, &v))
                    m[static_cast<char *> (k)] = GPOINTER_TO_INT (v);
            }
            b->done = true;
        };
        GList *q = g_list_append (nullptr, repo_perm_request_new (id1.c_str (), tok1.c_str (), 0));
        EXPECT_EQ (http_tx_manager_query_locked_files (m_mgr, m_host.c_str (), 1, q, cb, &box), 0);
        EXPECT_TRUE (run_until ([&] { return box.done; }));
        return box;
    };
    LockBox locks = query_locks ();
    EXPECT_EQ (locks.success, 1);
    // The lock was taken with tok1, and the query uses tok1 too, so by_me is 1.
    EXPECT_EQ (locks.files[id1]["a b/c.docx"], 1);

    ASSERT_EQ (http_tx_manager_unlock_file (m_mgr, m_host.c_str (), 1, tok1.c_str (), id1.c_str (),
                                            "a b/c.docx"),
               0);
    locks = query_locks ();
    EXPECT_EQ (locks.success, 1);
    // files[id1] creates an empty map if the library is absent, so empty() holds whether it came
    // back with no locks or not at all.
    EXPECT_TRUE (locks.files[id1].empty ());

    std::string bad_locks = "[{\"repo_id\": \"" + id1 +
                            "\", \"ts\": 5, \"locked_files\": []},"
                            " {\"repo_id\": \"" +
                            id2 + "\", \"locked_files\": []}]";
    // The second element lacks ts, so the whole reply is dropped and nothing reaches the map.
    fault ("/repo/locked-files$", 200, bad_locks.c_str ());
    locks = query_locks ();
    EXPECT_EQ (locks.success, 0);
    EXPECT_TRUE (locks.files.empty ());
}

TEST_F (HttpQueryTest, HeadCommitsOfManyLibraries)
{
    std::string id1, tok1, head1, id2, tok2, head2;
    add_repo ({{"a", "1"}}, id1, tok1, head1);
    add_repo ({{"b", "2"}}, id2, tok2, head2);

    GList *ids = g_list_append (nullptr, (gpointer)id1.c_str ());
    ids = g_list_append (ids, (gpointer)id2.c_str ());
    // An id the server does not know is left out of the map, so three ids give two entries.
    ids = g_list_append (ids, (gpointer) "00000000-0000-4000-8000-000000000000");
    int status = 0;
    GHashTable *map = http_tx_manager_query_head_commits (m_mgr, m_host.c_str (), 0, ids, &status);
    ASSERT_NE (map, nullptr);
    EXPECT_EQ (status, 200);
    EXPECT_EQ (g_hash_table_size (map), 2u);
    EXPECT_STREQ ((char *)g_hash_table_lookup (map, id1.c_str ()), head1.c_str ());
    EXPECT_STREQ ((char *)g_hash_table_lookup (map, id2.c_str ()), head2.c_str ());
    g_hash_table_destroy (map);

    /* The body is compact JSON. */
    json_t *log = s_server->log ();
    json_t *last = json_array_get (log, json_array_size (log) - 1);
    // Compact JSON of three quoted 36-character ids: 2 brackets + 3 × 38 + 2 commas = 118 bytes,
    // with no spaces after the commas.
    size_t want = 2 + 3 * 38 + 2;
    EXPECT_EQ ((size_t)json_integer_value (json_object_get (last, "body_size")), want);
    json_decref (log);

    struct Row {
        const char *name;
        int status;
        std::string body;
    } bad[] = {
        {"number value", 200, "{\"" + id1 + "\": \"" + head1 + "\", \"" + id2 + "\": 5}"},
        {"short head", 200, "{\"" + id1 + "\": \"abc\"}"},
        {"bad library id", 200, "{\"nope\": \"" + head1 + "\"}"},
        {"not JSON", 200, "<"},
        {"server error", 500, "{}"},
    };
    // Each bad reply yields NULL, but status still carries the HTTP status: 200 for the malformed
    // bodies and 500 for the server error.
    for (const Row &row : bad) {
        fault ("head-commits-multi/$", row.status, row.body.c_str ());
        status = 0;
        EXPECT_EQ (http_tx_manager_query_head_commits (m_mgr, m_host.c_str (), 1, ids, &status),
                   nullptr)
            << row.name;
        EXPECT_EQ (status, row.status) << row.name;
    }

    // A JSON array instead of an object is not an error; the result is an empty map.
    fault ("head-commits-multi/$", 200, "[1, 2]");
    map = http_tx_manager_query_head_commits (m_mgr, m_host.c_str (), 1, ids, &status);
    ASSERT_NE (map, nullptr);
    EXPECT_EQ (g_hash_table_size (map), 0u);
    g_hash_table_destroy (map);
    // g_list_free frees only the nodes; the id strings belong to the std::strings and the literal.
    g_list_free (ids);
}

} // namespace
