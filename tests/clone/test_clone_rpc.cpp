// The clone manager driven over the pipe of a running daemon, as the client
// drives it, against the test server.
#include "../daemon/daemon_process.h"
#include "clone_fixture.h"
#include "disk_tree.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <set>
#include <string>
#include <thread>

namespace {

using tvtest::DaemonProcess;
using tvtest::SeededRepo;
using tvtest::SyncTestServer;

// The service name sent with every request on the daemon's pipe.
const char kMain[] = "lumivar-rpcserver";

// One test server serves the whole suite, while each test gets its own daemon, data folder and
// pipe.
class CloneRpcTest : public ::testing::Test {
protected:
    static void SetUpTestSuite ()
    {
        // A failed start aborts the suite's setup, so no test runs against a dead server.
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
        // Faults left by an earlier test, such as a delay on protocol-version, are cleared before
        // this test's daemon starts.
        json_decref (s_server->control ("DELETE", "/_test/faults"));
        start_daemon ();
    }
    void TearDown () override
    {
        // `m_fd` is -1 after `stop_daemon`, so a pipe already closed there is not closed again.
        if (m_fd >= 0)
            close (m_fd);
    }

    void start_daemon ()
    {
        // Proxy variables are emptied so the daemon's requests to the local server are not sent
        // through a proxy taken from the environment.
        m_daemon.start (
            m_daemon.standard_args (),
            {{"http_proxy", ""}, {"https_proxy", ""}, {"HTTPS_PROXY", ""}, {"all_proxy", ""}});
        m_fd = m_daemon.connect_pipe ();
        // On failure, the daemon's stdout and stderr are printed to show why the pipe could not be
        // opened.
        ASSERT_GE (m_fd, 0) << m_daemon.out () << m_daemon.err ();
    }

    void stop_daemon ()
    {
        // A clean shutdown over the pipe, which lets `stop_daemon` expect exit code 0 within 20
        // seconds. Saved clone tasks must survive this for the restart test.
        json_t *req = json_pack ("[s]", "lumivar_shutdown");
        json_decref (tvtest::raw_call (m_fd, kMain, req));
        json_decref (req);
        close (m_fd);
        m_fd = -1;
        EXPECT_EQ (m_daemon.wait_exit (20000), 0);
    }

    /* The reply to `request` (a JSON array: name and arguments); new
     * reference. */
    json_t *call (json_t *request)
    {
        json_t *reply = tvtest::raw_call (m_fd, kMain, request);
        // The request is consumed here, so callers can pass `json_pack (...)` inline without
        // leaking it.
        json_decref (request);
        return reply;
    }

    std::string data_dir () const { return m_daemon.dir ().join ("data"); }
    std::string wt_dir () const { return m_daemon.dir ().join ("worktrees"); }
    std::string log_text () const { return m_daemon.dir ().read ("conf/logs/tindervale.log"); }

    std::string more_info (const char *extra = nullptr) const
    {
        json_t *m = json_pack ("{s:s}", "server_url", s_server->url ().c_str ());
        if (extra) {
            json_t *e = json_loads (extra, 0, nullptr);
            // Keys from `extra` are merged over `server_url` and may replace it.
            json_object_update (m, e);
            json_decref (e);
        }
        char *text = json_dumps (m, 0);
        std::string out = text;
        free (text);
        json_decref (m);
        return out;
    }

    /* lumivar_clone or lumivar_download with the eleven arguments; retried
     * while the daemon has not started (it answers nothing, no error). */
    json_t *add (const char *fn, const char *repo_id, const char *name, const char *worktree,
                 const char *token, const char *passwd = nullptr, const char *magic = nullptr,
                 const char *random_key = nullptr, int enc_version = 0,
                 const std::string &more = "", const char *email = CLONE_OWNER)
    {
        // Retries at most 201 times, 50 ms apart (about 10 s). It returns at once on no reply, on
        // a non-null "ret" or on any "err_code".
        for (int i = 0;; i++) {
            // The wire order is name, repo id, a fixed 1, library name, worktree, token, password,
            // magic, e-mail, random key, version and more info. The e-mail comes before the random
            // key, unlike this helper's parameters. "s?" sends JSON null for a null pointer, and
            // an empty `more` is sent as null.
            json_t *req = json_pack ("[s, s?, i, s?, s?, s?, s?, s?, s?, s?, i, s?]", fn, repo_id,
                                     1, name, worktree, token, passwd, magic, email, random_key,
                                     enc_version, more.empty () ? nullptr : more.c_str ());
            json_t *reply = call (req);
            if (!reply || i == 200 || !json_is_null (json_object_get (reply, "ret")) ||
                json_object_get (reply, "err_code"))
                return reply;
            json_decref (reply);
            usleep (50 * 1000);
        }
    }

    /* The task of `repo_id` in lumivar_get_clone_tasks: state and error. */
    std::pair<std::string, int> task_state (const std::string &repo_id)
    {
        json_t *reply = call (json_pack ("[s]", "lumivar_get_clone_tasks"));
        // {"", -1} stands for no task of that library in the list.
        std::pair<std::string, int> out = {"", -1};
        json_t *list = json_object_get (reply, "ret");
        // If several entries have the id, the last one's state and error win.
        for (size_t i = 0; i < json_array_size (list); i++) {
            json_t *t = json_array_get (list, i);
            const char *id = json_string_value (json_object_get (t, "repo-id"));
            if (id && repo_id == id) {
                out.first = json_string_value (json_object_get (t, "state"));
                out.second = (int)json_integer_value (json_object_get (t, "error"));
            }
        }
        json_decref (reply);
        return out;
    }

    /* Polls until the task's state is one of `states`; the states seen. */
    std::string wait_state (const std::string &repo_id, std::set<std::string> states,
                            int limit_ms = 120000)
    {
        // On timeout the last state seen is returned, so a failing EXPECT shows where the task
        // stopped. That is "" if it never appeared.
        auto end = std::chrono::steady_clock::now () + std::chrono::milliseconds (limit_ms);
        std::string state;
        while (std::chrono::steady_clock::now () < end) {
            state = task_state (repo_id).first;
            if (states.count (state))
                return state;
            usleep (50 * 1000);
        }
        return state;
    }

    /* Rows of the four task tables of clone.db for the library. */
    int clone_db_rows (const std::string &repo_id)
    {
        sqlite3 *db = nullptr;
        std::string path = data_dir () + "/clone.db";
        // -1 when clone.db cannot be opened, unlike 0 rows in an existing database. It is opened
        // read-only while the daemon keeps it open.
        if (sqlite3_open_v2 (path.c_str (), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
            return -1;
        int rows = 0;
        // The sum over the four tables; 0 means the library has no row left in any of them.
        for (const char *table :
             {"CloneTasks", "CloneEncInfo", "CloneVersionInfo", "CloneTasksMoreInfo"}) {
            std::string sql = std::string ("SELECT count(*) FROM ") + table + " WHERE repo_id=?";
            sqlite3_stmt *stmt = nullptr;
            sqlite3_prepare_v2 (db, sql.c_str (), -1, &stmt, nullptr);
            sqlite3_bind_text (stmt, 1, repo_id.c_str (), -1, SQLITE_TRANSIENT);
            if (sqlite3_step (stmt) == SQLITE_ROW)
                rows += sqlite3_column_int (stmt, 0);
            sqlite3_finalize (stmt);
        }
        sqlite3_close (db);
        return rows;
    }

    /* The bytes of clone.db and its journal files. */
    std::string clone_db_bytes ()
    {
        std::string all;
        // The journal and WAL files are read too, so a password written but not yet moved into the
        // main file would still be found.
        for (const char *suffix : {"", "-journal", "-wal"})
            all += m_daemon.dir ().read ("data/clone.db" + std::string (suffix));
        return all;
    }

    void delay_fault (const char *path, int seconds)
    {
        // The server holds matching requests for `seconds`. The tests use this on protocol-version
        // to keep a task in the "check server" state.
        json_t *f = json_pack ("{s:s, s:i}", "path", path, "delay", seconds);
        s_server->add_fault (f);
        json_decref (f);
    }

    static SyncTestServer *s_server;
    DaemonProcess m_daemon;
    int m_fd = -1;
};

// Created in `SetUpTestSuite` and deleted in `TearDownTestSuite`; tests only use it in between.
SyncTestServer *CloneRpcTest::s_server = nullptr;

std::string err_msg (json_t *reply)
{
    // "" for a reply without an error message, such as a success.
    const char *m = json_string_value (json_object_get (reply, "err_msg"));
    return m ? m : "";
}

TEST_F (CloneRpcTest, CloneRunsThroughItsStatesAndRecordsTheLibrary)
{
    // big.bin is 30 << 20 = 31457280 bytes of pseudo-random data, large enough to need many
    // blocks. The empty file and the two empty folders check that nothing without content is
    // dropped.
    std::map<std::string, std::string> files = {
        {"empty.txt", ""},
        {"a/b/c/deep.txt", "deep"},
        {"a/top.txt", "top"},
        {"big.bin", tvtest::pseudo_random_bytes (30 << 20, 7)},
    };
    std::vector<std::string> dirs = {"empty-dir", "a/b/empty-inner"};
    SeededRepo repo = tvtest::seed_repo (*s_server, files, dirs, "My Library");
    ASSERT_FALSE (repo.id.empty ());
    // A worktree outside the default worktrees folder, with a space in its name.
    std::string worktree = m_daemon.dir ().join ("elsewhere/My Library");

    json_t *reply = add ("lumivar_clone", repo.id.c_str (), "My Library", worktree.c_str (),
                         repo.token.c_str (), nullptr, nullptr, nullptr, 0, more_info ());
    // On success "ret" is the library id itself.
    ASSERT_STREQ (json_string_value (json_object_get (reply, "ret")), repo.id.c_str ())
        << err_msg (reply);
    json_decref (reply);

    EXPECT_EQ (wait_state (repo.id, {"done", "error"}), "done") << log_text ();
    std::string log = log_text ();
    // Each transition is logged with the first 8 characters of the id, and all three must appear
    // in order of the states.
    for (const char *step : {"from [init] to [check server]", "from [check server] to [fetch]",
                             "from [fetch] to [done]"})
        EXPECT_NE (log.find (std::string ("Transition clone state for ") + repo.id.substr (0, 8) +
                             " " + step),
                   std::string::npos)
            << step;
    // The test fails if the library token appears anywhere in the daemon's log.
    EXPECT_EQ (log.find (repo.token), std::string::npos) << "the token reached the log";
    // A finished clone removes its rows from all four clone.db tables.
    EXPECT_EQ (clone_db_rows (repo.id), 0);

    reply = call (json_pack ("[s, s]", "lumivar_get_repo", repo.id.c_str ()));
    json_t *obj = json_object_get (reply, "ret");
    ASSERT_TRUE (json_is_object (obj)) << json_dumps (reply, 0);
    EXPECT_STREQ (json_string_value (json_object_get (obj, "name")), "My Library");
    EXPECT_STREQ (json_string_value (json_object_get (obj, "worktree")), worktree.c_str ());
    EXPECT_STREQ (json_string_value (json_object_get (obj, "head-cmmt-id")), repo.head.c_str ());
    json_decref (reply);

    reply =
        call (json_pack ("[s, s, s]", "lumivar_get_repo_property", repo.id.c_str (), "server-url"));
    EXPECT_STREQ (json_string_value (json_object_get (reply, "ret")), s_server->url ().c_str ());
    json_decref (reply);

    /* A second clone of a synced library is refused. */
    reply = add ("lumivar_clone", repo.id.c_str (), "My Library",
                 m_daemon.dir ().join ("other").c_str (), repo.token.c_str (), nullptr, nullptr,
                 nullptr, 0, more_info ());
    // Refused because the library is already synced, even into a different folder.
    EXPECT_EQ (err_msg (reply), "Repo already exists");
    json_decref (reply);

    std::map<std::string, std::string> got_files;
    std::set<std::string> got_dirs;
    tvtest::read_disk_tree (worktree, &got_files, &got_dirs);
    // The size check catches extra files. The loop below only checks the expected ones.
    EXPECT_EQ (got_files.size (), files.size ());
    for (auto &[path, content] : files)
        EXPECT_TRUE (got_files[path] == content) << path;
    for (auto &dir : dirs)
        EXPECT_TRUE (got_dirs.count (dir)) << dir;
}

/* Rows of repo.db's `table` for the library, as "path=permission". */
std::set<std::string> perm_rows (const std::string &data_dir, const char *table,
                                 const std::string &repo_id)
{
    // An empty set when repo.db cannot be opened, which makes the comparisons below fail.
    std::set<std::string> rows;
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2 ((data_dir + "/repo.db").c_str (), &db, SQLITE_OPEN_READONLY, nullptr) !=
        SQLITE_OK)
        return rows;
    std::string sql = std::string ("SELECT path, permission FROM ") + table + " WHERE repo_id=?";
    sqlite3_stmt *stmt = nullptr;
    sqlite3_prepare_v2 (db, sql.c_str (), -1, &stmt, nullptr);
    sqlite3_bind_text (stmt, 1, repo_id.c_str (), -1, SQLITE_TRANSIENT);
    while (sqlite3_step (stmt) == SQLITE_ROW)
        rows.insert (std::string ((const char *)sqlite3_column_text (stmt, 0)) + "=" +
                     (const char *)sqlite3_column_text (stmt, 1));
    sqlite3_finalize (stmt);
    sqlite3_close (db);
    return rows;
}

TEST_F (CloneRpcTest, ProfessionalServerFolderPermissionsAreStoredWithTheClone)
{
    SeededRepo repo =
        tvtest::seed_repo (*s_server, {{"ro/a.txt", "a"}, {"rw/b.txt", "b"}}, {}, "pro");
    // The user gets read-only access on /ro and a group gets read-write access on /rw. The clone
    // must store the two kinds in separate tables.
    json_t *perms = json_pack ("{s:[{s:s, s:s}], s:[{s:s, s:s}]}", "user_perms", "path", "/ro",
                               "permission", "r", "group_perms", "path", "/rw", "permission", "rw");
    json_decref (s_server->control ("PUT", "/_test/repos/" + repo.id + "/folder-perms", perms));
    json_decref (perms);
    // The server is marked "is_pro" before the clone, and only then are folder permissions
    // expected with it.
    json_t *reply = call (json_pack ("[s, s, s, s]", "lumivar_set_server_property",
                                     s_server->url ().c_str (), "is_pro", "true"));
    json_decref (reply);

    reply = add ("lumivar_clone", repo.id.c_str (), "pro", m_daemon.dir ().join ("pro").c_str (),
                 repo.token.c_str (), nullptr, nullptr, nullptr, 0, more_info ());
    ASSERT_STREQ (json_string_value (json_object_get (reply, "ret")), repo.id.c_str ())
        << err_msg (reply);
    json_decref (reply);
    EXPECT_EQ (wait_state (repo.id, {"done", "error"}), "done") << log_text ();
    EXPECT_EQ (perm_rows (data_dir (), "FolderUserPerms", repo.id),
               std::set<std::string> ({"/ro=r"}));
    EXPECT_EQ (perm_rows (data_dir (), "FolderGroupPerms", repo.id),
               std::set<std::string> ({"/rw=rw"}));
}

TEST_F (CloneRpcTest, EncryptedCloneKeepsNoPasswordInCloneDb)
{
    const char *password = "s3cret-Passw0rd";
    // A random id of our own, given to the server in `extra` so the encrypted library is seeded
    // under it.
    char *uuid = g_uuid_string_random ();
    std::string repo_id = uuid;
    g_free (uuid);
    json_t *extra = json_pack ("{s:s, s:s, s:i}", "repo_id", repo_id.c_str (), "password", password,
                               "enc_version", 2);
    json_t *seeded = nullptr;
    {
        json_t *f = json_pack ("{s:s}", "secret.txt", "c2VjcmV0");
        // "o" hands `f` to `body`, and "s:[]" gives an empty folder list.
        json_t *body = json_pack ("{s:s, s:s, s:{s:o, s:[]}}", "owner", CLONE_OWNER, "name", "enc",
                                  "tree", "files", f, "dirs");
        json_object_update (body, extra);
        seeded = s_server->control ("POST", "/_test/repos", body);
        json_decref (body);
    }
    json_decref (extra);
    ASSERT_NE (seeded, nullptr);
    // The server answers with the magic and random key that a client would receive for version 2.
    json_t *enc = json_object_get (seeded, "encryption");
    const char *magic = json_string_value (json_object_get (enc, "magic"));
    const char *random_key = json_string_value (json_object_get (enc, "key"));
    const char *token = json_string_value (json_object_get (seeded, "token"));
    ASSERT_TRUE (magic && random_key && token) << json_dumps (seeded, 0);
    std::string worktree = m_daemon.dir ().join ("enc");

    // A wrong password is refused in the call itself, before a task is added.
    json_t *reply = add ("lumivar_clone", repo_id.c_str (), "enc", worktree.c_str (), token,
                         "wrong password", magic, random_key, 2, more_info ());
    EXPECT_EQ (err_msg (reply), "Incorrect password");
    json_decref (reply);

    /* The task waits in the server check while clone.db is looked at. */
    delay_fault ("protocol-version", 3);
    reply = add ("lumivar_clone", repo_id.c_str (), "enc", worktree.c_str (), token, password,
                 magic, random_key, 2, more_info ());
    ASSERT_STREQ (json_string_value (json_object_get (reply, "ret")), repo_id.c_str ())
        << err_msg (reply);
    json_decref (reply);
    // Rows exist while the task waits in the server check, yet the password's bytes must not be in
    // them.
    EXPECT_GT (clone_db_rows (repo_id), 0);
    EXPECT_EQ (clone_db_bytes ().find (password), std::string::npos);

    EXPECT_EQ (wait_state (repo_id, {"done", "error"}), "done") << log_text ();
    // After "done" the rows are gone, and the password must appear in neither clone.db nor the
    // log.
    EXPECT_EQ (clone_db_rows (repo_id), 0);
    EXPECT_EQ (clone_db_bytes ().find (password), std::string::npos);
    EXPECT_EQ (log_text ().find (password), std::string::npos);
    reply = call (json_pack ("[s, s]", "lumivar_get_repo", repo_id.c_str ()));
    // The library must be listed as "encrypted" after the clone.
    EXPECT_TRUE (json_is_true (json_object_get (json_object_get (reply, "ret"), "encrypted")))
        << json_dumps (reply, 0);
    json_decref (reply);
    json_decref (seeded);
}

TEST_F (CloneRpcTest, ArgumentChecksAndRefusals)
{
    SeededRepo repo = tvtest::seed_repo (*s_server, {{"a.txt", "a"}}, {}, "args");
    const char *id = repo.id.c_str ();
    const char *tok = repo.token.c_str ();
    std::string wt = m_daemon.dir ().join ("args");
    // 96 characters pass the random-key length check, while "abc" in the case table fails it.
    std::string random96 (96, 'a');
    std::string salt64 (64, 'b');

    // Each case names the function, its eleven arguments and the error code and message expected.
    struct Case {
        const char *name;
        const char *fn, *repo_id, *repo_name;
        /* Owned: a pointer into a temporary would dangle after the
         * table's initialisation. */
        std::string worktree;
        const char *token, *passwd, *magic, *random_key;
        int enc_version;
        std::string more;
        const char *email;
        int code;
        const char *message;
    } cases[] = {
        {"35-character id", "lumivar_clone", "0123456789012345678901234567890123a", "n", "", tok,
         nullptr, nullptr, nullptr, 0, "", CLONE_OWNER, 503, "Invalid repo id"},
        {"no worktree, no token", "lumivar_clone", id, "n", "", nullptr, nullptr, nullptr, nullptr,
         0, "", CLONE_OWNER, 503, "Worktre must be specified"},
        {"no token", "lumivar_download", id, "n", wt, nullptr, nullptr, nullptr, nullptr, 0, "",
         CLONE_OWNER, 503, "Argument can't be NULL"},
        {"no e-mail", "lumivar_clone", id, "n", wt, tok, nullptr, nullptr, nullptr, 0, "", nullptr,
         503, "Argument can't be NULL"},
        {"name ends with a period", "lumivar_download", id, "lib.", wt, tok, nullptr, nullptr,
         nullptr, 0, more_info (), CLONE_OWNER, 503,
         "Library name ends with space or period character"},
        {"name ends with a space", "lumivar_download", id, "lib ", wt, tok, nullptr, nullptr,
         nullptr, 0, more_info (), CLONE_OWNER, 503,
         "Library name ends with space or period character"},
        {"name with '|'", "lumivar_download", id, "a|b", wt, tok, nullptr, nullptr, nullptr, 0,
         more_info (), CLONE_OWNER, 503,
         "Library name contains invalid characters such as ':', '*', '|', '?'"},
        {"name with '/'", "lumivar_download", id, "../x", wt, tok, nullptr, nullptr, nullptr, 0,
         more_info (), CLONE_OWNER, 503,
         "Library name contains invalid characters such as ':', '*', '|', '?'"},
        {"name '..'", "lumivar_download", id, "..", wt, tok, nullptr, nullptr, nullptr, 0,
         more_info (), CLONE_OWNER, 503,
         "Library name contains invalid characters such as ':', '*', '|', '?'"},
        {"name with '\\'", "lumivar_download", id, "a\\b", wt, tok, nullptr, nullptr, nullptr, 0,
         more_info (), CLONE_OWNER, 503,
         "Library name contains invalid characters such as ':', '*', '|', '?'"},
        {"password hash without magic", "lumivar_clone", id, "n", wt, tok, "pw", nullptr,
         random96.c_str (), 2, more_info (R"({"pwd_hash_algo": "argon2id", "pwd_hash": "x"})"),
         CLONE_OWNER, 503, "Magic must be specified"},
        {"password hash algorithm without hash", "lumivar_clone", id, "n", wt, tok, "pw", "m",
         random96.c_str (), 2, more_info (R"({"pwd_hash_algo": "argon2id"})"), CLONE_OWNER, 503,
         "Password hash must be specified"},
        {"unsupported version", "lumivar_clone", id, "n", wt, tok, "pw", "m", random96.c_str (), 5,
         more_info (), CLONE_OWNER, 503, "Unsupported enc version"},
        {"short random key", "lumivar_clone", id, "n", wt, tok, "pw", "m", "abc", 2, more_info (),
         CLONE_OWNER, 503, "Random key not specified"},
        {"version 3 without salt", "lumivar_clone", id, "n", wt, tok, "pw", "m", random96.c_str (),
         3, more_info (), CLONE_OWNER, 503, "Repo salt not specified"},
        {"clone into the data folder", "lumivar_clone", id, "n", data_dir (), tok, nullptr, nullptr,
         nullptr, 0, more_info (), CLONE_OWNER, 500, "Worktree conflicts system path"},
        {"a file inside the configuration folder", "lumivar_clone", id, "n",
         data_dir () + "/../conf/logs/tindervale.log", tok, nullptr, nullptr, nullptr, 0,
         more_info (), CLONE_OWNER, 500, "Worktree conflicts system path"},
    };
    (void)salt64;
    for (const Case &c : cases) {
        // Built once and retried like `add`, but with at most 200 attempts and a null `reply` when
        // none answers.
        json_t *req = json_pack (
            "[s, s?, i, s?, s?, s?, s?, s?, s?, s?, i, s?]", c.fn, c.repo_id, 1, c.repo_name,
            c.worktree.empty () ? nullptr : c.worktree.c_str (), c.token, c.passwd, c.magic,
            c.email, c.random_key, c.enc_version, c.more.empty () ? nullptr : c.more.c_str ());
        json_t *reply = nullptr;
        for (int i = 0; i < 200; i++) {
            // `call` consumes one reference, so `json_incref` keeps `req` alive for the next
            // attempt. The `json_decref` after the loop drops the last one.
            reply = call (json_incref (req));
            if (json_object_get (reply, "err_code") ||
                !json_is_null (json_object_get (reply, "ret")))
                break;
            json_decref (reply);
            reply = nullptr;
            usleep (50 * 1000);
        }
        json_decref (req);
        // A daemon that never answered fails the case, with its stderr and log attached.
        ASSERT_NE (reply, nullptr) << c.name << m_daemon.err () << log_text ();
        EXPECT_EQ (err_msg (reply), c.message) << c.name;
        EXPECT_EQ (json_integer_value (json_object_get (reply, "err_code")), c.code) << c.name;
        json_decref (reply);
    }

    /* A plain file given as the folder. */
    m_daemon.dir ().write ("plain-file", "x");
    json_t *reply = add ("lumivar_clone", id, "n", m_daemon.dir ().join ("plain-file").c_str (),
                         tok, nullptr, nullptr, nullptr, 0, more_info ());
    // A path that exists but is a file is refused as a folder.
    EXPECT_EQ (err_msg (reply), "Invalid local directory");
    json_decref (reply);

    /* While a task runs, a second one for the library and one into its
     * folder are refused. */
    delay_fault ("protocol-version", 5);
    reply = add ("lumivar_clone", id, "n", wt.c_str (), tok, nullptr, nullptr, nullptr, 0,
                 more_info ());
    ASSERT_STREQ (json_string_value (json_object_get (reply, "ret")), id) << err_msg (reply);
    json_decref (reply);
    // The same library into another folder is refused while its first task runs.
    reply = add ("lumivar_clone", id, "n", (wt + "-2").c_str (), tok, nullptr, nullptr, nullptr, 0,
                 more_info ());
    EXPECT_EQ (err_msg (reply), "Task is already in progress");
    json_decref (reply);
    SeededRepo other = tvtest::seed_repo (*s_server, {{"b.txt", "b"}}, {}, "other");
    // A different library whose folder lies inside the running task's folder is refused too.
    reply = add ("lumivar_clone", other.id.c_str (), "other", (wt + "/inner").c_str (),
                 other.token.c_str (), nullptr, nullptr, nullptr, 0, more_info ());
    EXPECT_EQ (err_msg (reply), "Worktree conflicts existing repo");
    json_decref (reply);

    /* A cancel during the server check ends the task once the check
     * answers; its rows go at once. The daemon's loop starts the check
     * after the call that added the task answered: on a busy machine the
     * task may still be waiting for it here. */
    ASSERT_EQ (wait_state (repo.id, {"check server"}, 5000), "check server");
    reply = call (json_pack ("[s, s]", "lumivar_cancel_clone_task", id));
    EXPECT_EQ (json_integer_value (json_object_get (reply, "ret")), 0);
    json_decref (reply);
    // Still "canceling": the delayed protocol-version request has not answered yet.
    EXPECT_EQ (task_state (repo.id).first, "canceling");
    // Up to 15 s is allowed, because the server check is held for 5 s before the cancel can
    // finish.
    EXPECT_EQ (wait_state (repo.id, {"canceled"}, 15000), "canceled");
    EXPECT_EQ (clone_db_rows (repo.id), 0);
    // A second cancel returns -1 once the task has been canceled.
    reply = call (json_pack ("[s, s]", "lumivar_cancel_clone_task", id));
    EXPECT_EQ (json_integer_value (json_object_get (reply, "ret")), -1);
    json_decref (reply);
}

TEST_F (CloneRpcTest, WorktreeChoices)
{
    // `ret` is -1 where the path must be refused as a system path, and 0 where it must be allowed.
    struct PathCase {
        const char *name;
        std::string path;
        int ret;
    } paths[] = {
        {"the data folder", data_dir (), -1},
        {"inside the data folder", data_dir () + "/sub", -1},
        {"around the data folder", m_daemon.dir ().path (), -1},
        {"the data folder with a trailing backslash and doubled separators",
         m_daemon.dir ().path () + "//data\\", -1},
        {"the default worktree folder", wt_dir (), -1},
        {"inside the default worktree folder", wt_dir () + "/lib", 0},
        {"the configuration folder", m_daemon.conf (), -1},
        {"inside the configuration folder", m_daemon.conf () + "/x", -1},
        {"a sibling whose name begins with the data folder's", data_dir () + "x", 0},
        {"elsewhere", m_daemon.dir ().join ("elsewhere"), 0},
    };
    // Refusals are checked by message only; allowed paths by a "ret" of 0.
    for (const PathCase &c : paths) {
        json_t *reply =
            call (json_pack ("[s, s]", "lumivar_check_path_for_clone", c.path.c_str ()));
        if (c.ret < 0) {
            EXPECT_EQ (err_msg (reply), "Worktree conflicts system path") << c.name;
        } else {
            EXPECT_EQ (json_integer_value (json_object_get (reply, "ret")), 0)
                << c.name << err_msg (reply);
        }
        json_decref (reply);
    }

    std::string parent = m_daemon.dir ().join ("parent");
    // "lib" and "lib-1" exist as plain folders that no library or task uses.
    g_mkdir_with_parents ((parent + "/lib").c_str (), 0700);
    g_mkdir_with_parents ((parent + "/lib-1").c_str (), 0700);
    /* An existing plain folder is offered as it is; only one that another
     * library or task uses is made unique. */
    json_t *reply = call (json_pack ("[s, s, s]", "gen_default_worktree", parent.c_str (), "lib"));
    // "lib" is returned as it is because no library or task owns it.
    EXPECT_EQ (json_string_value (json_object_get (reply, "ret")), parent + "/lib");
    json_decref (reply);
    reply = call (json_pack ("[s, s, s]", "gen_default_worktree", parent.c_str (), "new"));
    EXPECT_EQ (json_string_value (json_object_get (reply, "ret")), parent + "/new");
    json_decref (reply);
    // A name with ':' is refused with code 503.
    reply = call (json_pack ("[s, s, s]", "gen_default_worktree", parent.c_str (), "bad:"));
    EXPECT_EQ (json_integer_value (json_object_get (reply, "err_code")), 503);
    json_decref (reply);
    // A null parent and a missing name give "Empty args".
    reply = call (json_pack ("[s, n, s]", "gen_default_worktree", "lib"));
    EXPECT_EQ (err_msg (reply), "Empty args");
    json_decref (reply);

    /* A download into a parent that holds the name and name-1 goes to
     * name-2. */
    SeededRepo repo = tvtest::seed_repo (*s_server, {{"a.txt", "a"}}, {}, "lib");
    // Holds the task for 2 s so it is still listed when its worktree is read.
    delay_fault ("protocol-version", 2);
    reply = add ("lumivar_download", repo.id.c_str (), "lib", parent.c_str (), repo.token.c_str (),
                 nullptr, nullptr, nullptr, 0, more_info ());
    ASSERT_STREQ (json_string_value (json_object_get (reply, "ret")), repo.id.c_str ())
        << err_msg (reply);
    json_decref (reply);
    reply = call (json_pack ("[s]", "lumivar_get_clone_tasks"));
    // Element 0 is this task, since the test's fresh daemon holds no other.
    json_t *task = json_array_get (json_object_get (reply, "ret"), 0);
    // Downloads go to parent/name. With "lib" and "lib-1" present, the unique-name rule picks
    // "lib-2".
    EXPECT_EQ (json_string_value (json_object_get (task, "worktree")), parent + "/lib-2");
    json_decref (reply);
    EXPECT_EQ (wait_state (repo.id, {"done", "error"}), "done");
}

TEST_F (CloneRpcTest, NetworkErrorsAreRetriedAndATaskResumesAfterARestart)
{
    SeededRepo repo = tvtest::seed_repo (*s_server, {{"a.txt", "a"}}, {}, "retry");
    std::string wt = m_daemon.dir ().join ("retry");

    /* An https address is not tried on the file server's port; a closed
     * port is a network error, retried every 5 s. */
    json_t *reply =
        add ("lumivar_clone", repo.id.c_str (), "retry", wt.c_str (), repo.token.c_str (), nullptr,
             nullptr, nullptr, 0, R"({"server_url": "https://127.0.0.1:1"})");
    ASSERT_STREQ (json_string_value (json_object_get (reply, "ret")), repo.id.c_str ())
        << err_msg (reply);
    json_decref (reply);
    EXPECT_EQ (wait_state (repo.id, {"error"}, 20000), "error");
    int error = task_state (repo.id).second;
    // The task's error must be one of the codes 13 to 20, which this test treats as network
    // errors.
    EXPECT_TRUE (error >= 13 && error <= 20) << error;
    // 6 s is longer than the 5 s retry interval, so a second entry into "check server" should be
    // in the log by now.
    std::this_thread::sleep_for (std::chrono::milliseconds (6000));
    std::string log = log_text ();
    size_t first = log.find ("to [check server]");
    ASSERT_NE (first, std::string::npos);
    // Searches again past the first match; a second one proves the task was retried.
    EXPECT_NE (log.find ("to [check server]", first + 1), std::string::npos) << "not retried";

    /* Cancel in error: canceled at once, rows gone. */
    reply = call (json_pack ("[s, s]", "lumivar_cancel_clone_task", repo.id.c_str ()));
    EXPECT_EQ (json_integer_value (json_object_get (reply, "ret")), 0);
    json_decref (reply);
    // A task in error is canceled at once, with no "canceling" step, and its rows go with it.
    EXPECT_EQ (task_state (repo.id).first, "canceled");
    EXPECT_EQ (clone_db_rows (repo.id), 0);

    /* A task saved while the server is slow resumes after a restart. */
    delay_fault ("protocol-version", 5);
    reply = add ("lumivar_clone", repo.id.c_str (), "retry", wt.c_str (), repo.token.c_str (),
                 nullptr, nullptr, nullptr, 0, more_info (R"({"username": "someone"})"));
    ASSERT_STREQ (json_string_value (json_object_get (reply, "ret")), repo.id.c_str ())
        << err_msg (reply);
    json_decref (reply);
    EXPECT_GT (clone_db_rows (repo.id), 0);
    stop_daemon ();
    // Faults are cleared before the restart, so the resumed task reaches the server without delay.
    json_decref (s_server->control ("DELETE", "/_test/faults"));
    start_daemon ();
    EXPECT_EQ (wait_state (repo.id, {"done", "error"}), "done") << log_text ();
    // "username" came only from the more info of the saved task. Finding it shows the resumed task
    // kept that info across the restart.
    reply =
        call (json_pack ("[s, s, s]", "lumivar_get_repo_property", repo.id.c_str (), "username"));
    EXPECT_STREQ (json_string_value (json_object_get (reply, "ret")), "someone");
    json_decref (reply);
}

} // namespace
