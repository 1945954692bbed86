// config.db: defaults, typed access, the keys the session mirrors, and the
// client identity.
#include "lumivar-config.h"
#include "session-start.h"
#include "session_fixture.h"

#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/stat.h>

#include <functional>
#include <string>
#include <string.h>
#include <thread>
#include <vector>

using tvtest::SessionTest;

namespace {

std::string text (const char *s)
{
    // A null C string becomes "<null>", so gtest can compare and print it as a std::string.
    return s ? s : "<null>";
}

/* Writes `value` (NULL deletes) under `key` straight into config.db, as a
 * client of an earlier run would have left it. */
void store_raw (LumivarSession *session, const char *key, const char *value)
{
    sqlite3_stmt *stmt;
    const char *sql =
        value ? "REPLACE INTO Config VALUES (?, ?)" : "DELETE FROM Config WHERE key=?";
    // The statement goes through the session's own config_db handle and skips the setters. The
    // session's fields therefore stay as they are until a new session reads the table.
    ASSERT_EQ (sqlite3_prepare_v2 (session->config_db, sql, -1, &stmt, nullptr), SQLITE_OK);
    sqlite3_bind_text (stmt, 1, key, -1, SQLITE_TRANSIENT);
    if (value)
        sqlite3_bind_text (stmt, 2, value, -1, SQLITE_TRANSIENT);
    EXPECT_EQ (sqlite3_step (stmt), SQLITE_DONE);
    sqlite3_finalize (stmt);
}

int file_mode (const std::string &path)
{
    struct stat st;
    if (stat (path.c_str (), &st) < 0)
        return -1;
    // Permission bits plus the setuid, setgid and sticky bits are kept. -1 stands for a missing
    // path, which no expected mode equals.
    return st.st_mode & 07777;
}

bool is_lower_hex (const std::string &s, size_t len)
{
    if (s.size () != len)
        return false;
    for (char c : s)
        if (!g_ascii_isdigit (c) && !(c >= 'a' && c <= 'f'))
            return false;
    return true;
}

TEST_F (SessionTest, FreshFolderGivesDefaults)
{
    LumivarSession *s = start_session ();
    ASSERT_NE (s, nullptr) << m_log.all ();

    // An empty folder gives every mirrored field its default: flags off, texts null, proxy_port -1
    // and a threshold of 500.
    EXPECT_FALSE (s->sync_extra_temp_file);
    EXPECT_FALSE (s->disable_verify_certificate);
    EXPECT_FALSE (s->use_proxy);
    EXPECT_EQ (s->proxy_type, nullptr);
    EXPECT_EQ (s->proxy_addr, nullptr);
    EXPECT_EQ (s->proxy_port, -1);
    EXPECT_EQ (s->proxy_username, nullptr);
    EXPECT_EQ (s->proxy_password, nullptr);
    EXPECT_EQ (s->delete_confirm_threshold, 500);
    // A block_size of 0 means the default size, which the startup log describes as 8MB.
    EXPECT_EQ (s->block_size, 0);
    EXPECT_FALSE (s->disable_block_hash);
    // This flag is the only one that defaults to true.
    EXPECT_TRUE (s->hide_windows_incompatible_path_notification);
    EXPECT_FALSE (s->ignore_symlinks);
    EXPECT_FALSE (lumivar_session_config_get_allow_invalid_worktree (s));
    EXPECT_FALSE (lumivar_session_config_get_allow_repo_not_found_on_server (s));
    EXPECT_FALSE (m_log.contains ("Block size less than 1KB"));

    // A new client id is 40 lowercase hex characters.
    EXPECT_TRUE (is_lower_hex (text (s->client_id), 40)) << text (s->client_id);
    EXPECT_EQ (text (s->client_name), "unknown");
    /* "unknown" is what the session uses, not what is stored. */
    char *stored_name = lumivar_session_config_get_string (s, KEY_CLIENT_NAME);
    EXPECT_EQ (stored_name, nullptr);
    g_free (stored_name);
    EXPECT_TRUE (
        m_log.contains ("client id = " + std::string (s->client_id) + ", client_name = unknown"));

    /* config.db can hold the proxy password. */
    EXPECT_EQ (file_mode (data_dir () + "/config.db"), 0600);
    // The data folder is private, while for the worktree folder only the owner bits are checked.
    EXPECT_EQ (file_mode (data_dir ()), 0700);
    for (const char *sub :
         {"tmpfiles", "deleted_store/commits", "deleted_store/fs", "deleted_store/blocks"})
        EXPECT_NE (file_mode (data_dir () + "/" + sub), -1) << sub;
    EXPECT_EQ (file_mode (worktree_dir ()) & 0700, 0700);
}

TEST_F (SessionTest, ExistingDataFolderBecomesPrivate)
{
    ASSERT_EQ (g_mkdir_with_parents (data_dir ().c_str (), 0755), 0);
    // chmod runs again because mkdir applies the umask, which could already give 0700 and let the
    // test pass without the session doing anything.
    chmod (data_dir ().c_str (), 0755);
    ASSERT_NE (start_session (), nullptr);
    EXPECT_EQ (file_mode (data_dir ()), 0700);
}

TEST_F (SessionTest, TypedGettersAndSetters)
{
    LumivarSession *s = start_session ();
    ASSERT_NE (s, nullptr);

    struct Case {
        const char *name;
        const char *stored; /* NULL: not stored */
        const char *as_string;
        int as_int;
        bool exists;
        bool as_bool;
    } cases[] = {
        {"missing", nullptr, nullptr, -1, false, false},
        {"number", "42", "42", 42, true, false},
        {"stored -1 exists", "-1", "-1", -1, true, false},
        {"leading number", "12abc", "12abc", 12, true, false},
        {"not a number", "abc", "abc", 0, true, false},
        {"empty", "", "", 0, true, false},
        {"true", "true", "true", 0, true, true},
        {"other case is false", "TRUE", "TRUE", 0, true, false},
        {"beyond int is clamped", "99999999999", "99999999999", G_MAXINT, true, false},
        {"client's own key and text", "\xc3\xa9t\xc3\xa9 \"'; DROP TABLE Config;--",
         "\xc3\xa9t\xc3\xa9 \"'; DROP TABLE Config;--", 0, true, false},
    };
    for (const Case &c : cases) {
        // The "test." prefix keeps every row off the keys the session mirrors. The last row's name
        // and text contain quotes and SQL, which shows that keys and values are bound rather than
        // written into the statement.
        std::string key = std::string ("test.") + c.name;
        if (c.stored) {
            ASSERT_EQ (lumivar_session_config_set_string (s, key.c_str (), c.stored), 0) << c.name;
        }
        char *v = lumivar_session_config_get_string (s, key.c_str ());
        EXPECT_EQ (text (v), text (c.as_string)) << c.name;
        g_free (v);
        // exists starts as the opposite of the expected answer, so the check proves get_int wrote
        // it. "missing" and "stored -1 exists" both return -1, and only this flag tells them
        // apart.
        gboolean exists = !c.exists;
        // Parsing keeps a leading number ("12abc" gives 12), gives 0 for "abc" and for "", and
        // clamps "99999999999" to G_MAXINT.
        EXPECT_EQ (lumivar_session_config_get_int (s, key.c_str (), &exists), c.as_int) << c.name;
        EXPECT_EQ (!!exists, c.exists) << c.name;
        // Only the exact lowercase "true" counts as true; "TRUE" and every other text read as
        // false.
        EXPECT_EQ (!!lumivar_session_config_get_bool (s, key.c_str ()), c.as_bool) << c.name;
    }

    /* Integers are stored as decimal text. */
    ASSERT_EQ (lumivar_session_config_set_int (s, "test.int", -17), 0);
    char *v = lumivar_session_config_get_string (s, "test.int");
    EXPECT_EQ (text (v), "-17");
    g_free (v);
    /* Setting again replaces the row. */
    ASSERT_EQ (lumivar_session_config_set_string (s, "test.int", "5"), 0);
    // A null exists pointer is accepted.
    EXPECT_EQ (lumivar_session_config_get_int (s, "test.int", nullptr), 5);
}

TEST_F (SessionTest, SettersMirrorKnownKeys)
{
    LumivarSession *s = start_session ();
    ASSERT_NE (s, nullptr);

    // For a known key, set_string also updates the matching session field in the same call.
    ASSERT_EQ (lumivar_session_config_set_string (s, KEY_CLIENT_NAME, "laptop"), 0);
    EXPECT_EQ (text (s->client_name), "laptop");

    ASSERT_EQ (lumivar_session_config_set_string (s, KEY_PROXY_TYPE, "socks"), 0);
    EXPECT_EQ (text (s->proxy_type), "socks");
    // Through the setter, "none" clears proxy_type to null. At startup the same stored text is
    // kept as "none".
    ASSERT_EQ (lumivar_session_config_set_string (s, KEY_PROXY_TYPE, "none"), 0);
    EXPECT_EQ (s->proxy_type, nullptr);

    ASSERT_EQ (lumivar_session_config_set_string (s, KEY_PROXY_ADDR, "proxy.lan"), 0);
    ASSERT_EQ (lumivar_session_config_set_string (s, KEY_PROXY_USERNAME, "u"), 0);
    ASSERT_EQ (lumivar_session_config_set_string (s, KEY_PROXY_PASSWORD, "p"), 0);
    EXPECT_EQ (text (s->proxy_addr), "proxy.lan");
    EXPECT_EQ (text (s->proxy_username), "u");
    EXPECT_EQ (text (s->proxy_password), "p");

    struct FlagCase {
        const char *key;
        // A pointer to member lets one loop set and check each flag field.
        gboolean LumivarSession::*flag;
    } flags[] = {
        {KEY_SYNC_EXTRA_TEMP_FILE, &LumivarSession::sync_extra_temp_file},
        {KEY_DISABLE_VERIFY_CERTIFICATE, &LumivarSession::disable_verify_certificate},
        {KEY_HIDE_WINDOWS_INCOMPATIBLE_PATH_NOTIFICATION,
         &LumivarSession::hide_windows_incompatible_path_notification},
        {KEY_IGNORE_SYMLINKS, &LumivarSession::ignore_symlinks},
        {KEY_USE_PROXY, &LumivarSession::use_proxy},
    };
    for (const FlagCase &f : flags) {
        ASSERT_EQ (lumivar_session_config_set_string (s, f.key, "true"), 0);
        EXPECT_TRUE (s->*f.flag) << f.key;
        /* Only "true" is true, for the setter too. */
        ASSERT_EQ (lumivar_session_config_set_string (s, f.key, "yes"), 0);
        EXPECT_FALSE (s->*f.flag) << f.key;
    }

    /* The integer setter mirrors two keys, and takes them as given. */
    ASSERT_EQ (lumivar_session_config_set_int (s, KEY_DELETE_CONFIRM_THRESHOLD, 0), 0);
    EXPECT_EQ (s->delete_confirm_threshold, 0);
    ASSERT_EQ (lumivar_session_config_set_int (s, KEY_PROXY_PORT, 3128), 0);
    EXPECT_EQ (s->proxy_port, 3128);
    /* Through the other setter the row is stored but not mirrored. */
    ASSERT_EQ (lumivar_session_config_set_string (s, KEY_PROXY_PORT, "8080"), 0);
    EXPECT_EQ (s->proxy_port, 3128);
    // set_int does not mirror use_proxy, so the flag keeps the false left by the loop's last
    // "yes".
    ASSERT_EQ (lumivar_session_config_set_int (s, KEY_USE_PROXY, 1), 0);
    EXPECT_FALSE (s->use_proxy);

    /* A write that fails changes nothing in the session. */
    ASSERT_EQ (sqlite3_exec (s->config_db, "PRAGMA query_only=1", nullptr, nullptr, nullptr),
               SQLITE_OK);
    // Both setters report the failure as -1.
    EXPECT_EQ (lumivar_session_config_set_string (s, KEY_CLIENT_NAME, "other"), -1);
    EXPECT_EQ (lumivar_session_config_set_int (s, KEY_PROXY_PORT, 1), -1);
    EXPECT_EQ (text (s->client_name), "laptop");
    EXPECT_EQ (s->proxy_port, 3128);
    // query_only is switched off again so that later writes on this session can succeed.
    sqlite3_exec (s->config_db, "PRAGMA query_only=0", nullptr, nullptr, nullptr);
}

TEST_F (SessionTest, SettingsReadAtStart)
{
    struct Case {
        const char *name;
        const char *key;
        const char *stored; /* NULL: not stored */
        // check runs on the session started after the row was stored.
        std::function<void (LumivarSession *)> check;
        const char *logged; /* NULL: "Block size" must not be logged */
    } cases[] = {
        {"threshold 0 is the default", KEY_DELETE_CONFIRM_THRESHOLD, "0",
         [] (LumivarSession *s) { EXPECT_EQ (s->delete_confirm_threshold, 500); }},
        {"threshold missing", KEY_DELETE_CONFIRM_THRESHOLD, nullptr,
         [] (LumivarSession *s) { EXPECT_EQ (s->delete_confirm_threshold, 500); }},
        {"threshold kept", KEY_DELETE_CONFIRM_THRESHOLD, "7",
         [] (LumivarSession *s) { EXPECT_EQ (s->delete_confirm_threshold, 7); }},
        {"small block size", KEY_BLOCK_SIZE, "512",
         [] (LumivarSession *s) { EXPECT_EQ (s->block_size, 0); },
         "Block size less than 1KB. Use default block size(8MB).\n"},
        {"block size -1 is silent", KEY_BLOCK_SIZE, "-1",
         [] (LumivarSession *s) { EXPECT_EQ (s->block_size, 0); }},
        {"block size missing", KEY_BLOCK_SIZE, nullptr,
         [] (LumivarSession *s) { EXPECT_EQ (s->block_size, 0); }},
        {"block size kept", KEY_BLOCK_SIZE, "1024",
         [] (LumivarSession *s) { EXPECT_EQ (s->block_size, 1024); }},
        {"hide off", KEY_HIDE_WINDOWS_INCOMPATIBLE_PATH_NOTIFICATION, "false",
         [] (LumivarSession *s) { EXPECT_FALSE (s->hide_windows_incompatible_path_notification); }},
        {"hide on for other words", KEY_HIDE_WINDOWS_INCOMPATIBLE_PATH_NOTIFICATION, "no",
         [] (LumivarSession *s) { EXPECT_TRUE (s->hide_windows_incompatible_path_notification); }},
        {"stored none stays", KEY_PROXY_TYPE, "none",
         [] (LumivarSession *s) { EXPECT_EQ (text (s->proxy_type), "none"); }},
        {"proxy port", KEY_PROXY_PORT, "8080",
         [] (LumivarSession *s) { EXPECT_EQ (s->proxy_port, 8080); }},
        {"block hash", KEY_DISABLE_BLOCK_HASH, "true",
         [] (LumivarSession *s) { EXPECT_TRUE (s->disable_block_hash); }},
    };
    // The first session only serves as a handle to config.db for store_raw. Each case starts a new
    // session that reads the row during startup.
    LumivarSession *first = start_session ();
    ASSERT_NE (first, nullptr);
    for (const Case &c : cases) {
        store_raw (first, c.key, c.stored);
        // The log is cleared before the restart, so lines from earlier starts cannot satisfy the
        // check.
        m_log.clear ();
        LumivarSession *s = start_session ();
        ASSERT_NE (s, nullptr) << c.name;
        SCOPED_TRACE (c.name);
        // Worked cases: a threshold of "0" reads as 500, like a missing row. A block size of "512"
        // is logged and leaves 0, "-1" leaves 0 without a log line, and "1024" is kept. A hide
        // value of "no" leaves the flag at its true default.
        c.check (s);
        if (c.logged)
            EXPECT_TRUE (m_log.contains (c.logged)) << m_log.all ();
        else
            EXPECT_FALSE (m_log.contains ("Block size")) << m_log.all ();
        // The row is deleted again so that each case starts from an empty key.
        store_raw (first, c.key, nullptr);
    }
}

TEST_F (SessionTest, ClientIdSurvivesRestart)
{
    LumivarSession *first = start_session ();
    ASSERT_NE (first, nullptr);
    std::string id = text (first->client_id);
    LumivarSession *second = start_session ();
    // The second start reads back the id that the first start stored.
    EXPECT_EQ (text (second->client_id), id);
    char *stored = lumivar_session_config_get_string (second, KEY_CLIENT_ID);
    EXPECT_EQ (text (stored), id);
    g_free (stored);

    /* Another data folder gets another id. */
    LumivarSession *other = lumv_session_new (m_dir.join ("data2").c_str (),
                                              worktree_dir ().c_str (), config_dir ().c_str ());
    lumv_session_prepare (other);
    EXPECT_NE (text (other->client_id), id);
}

TEST_F (SessionTest, OldIdentityFileIsTakenOver)
{
    const std::string old_id = "0123456789abcdef0123456789abcdef01234567";
    // The identity file sits in the config folder and holds ID and NAME under [General].
    m_dir.write ("conf/tovik.conf", "[General]\nID=" + old_id + "\nNAME=old-pc\n");
    LumivarSession *s = start_session ();
    ASSERT_NE (s, nullptr);
    EXPECT_EQ (text (s->client_id), old_id);
    EXPECT_EQ (text (s->client_name), "old-pc");
    // The name from the file is stored in config.db, unlike the "unknown" default, which is never
    // stored.
    char *stored = lumivar_session_config_get_string (s, KEY_CLIENT_NAME);
    EXPECT_EQ (text (stored), "old-pc");
    g_free (stored);

    /* Once stored, config.db wins over the file. */
    m_dir.write ("conf/tovik.conf",
                 "[General]\nID=ffffffffffffffffffffffffffffffffffffffff\nNAME=x\n");
    s = start_session ();
    EXPECT_EQ (text (s->client_id), old_id);
    EXPECT_EQ (text (s->client_name), "old-pc");
}

TEST_F (SessionTest, BrokenIdentityFiles)
{
    struct Case {
        const char *name;
        const char *content;
        const char *logged;
        const char *client_name;
    } cases[] = {
        {"not a key file", "ID=[[[\n", "Failed to read tovik.conf: ", "unknown"},
        {"no id", "[General]\nNAME=pc\n", "Failed to read client id from tovik.conf: ", "unknown"},
        {"no name", "[General]\nID=abc\n",
         "Failed to read client name from tovik.conf: ", "unknown"},
    };
    for (const Case &c : cases) {
        // Each case gets its own TempDir, so no config.db from an earlier case exists and the file
        // is read.
        tvtest::TempDir dir;
        dir.write ("conf/tovik.conf", c.content);
        m_log.clear ();
        LumivarSession *s = lumv_session_new (dir.join ("data").c_str (), dir.join ("wt").c_str (),
                                              dir.join ("conf").c_str ());
        ASSERT_NE (s, nullptr);
        lumv_session_prepare (s);
        EXPECT_TRUE (m_log.contains (c.logged)) << c.name << ": " << m_log.all ();
        EXPECT_EQ (text (s->client_name), c.client_name) << c.name;
        // The check accepts either a fresh 40-character id or the "abc" written in the file.
        EXPECT_EQ (strlen (s->client_id) == 40 || g_strcmp0 (s->client_id, "abc") == 0, true)
            << c.name;
    }
}

TEST_F (SessionTest, ReplacedTextsStayReadable)
{
    LumivarSession *s = start_session ();
    ASSERT_NE (s, nullptr);
    /* A reader holding the old pointer while RPC threads replace it. */
    lumivar_session_config_set_string (s, KEY_PROXY_ADDR, "first.example");
    // held keeps the first text. The final check requires it to stay valid and unchanged after the
    // writers have replaced the field many times.
    const char *held = s->proxy_addr;
    std::vector<std::thread> writers;
    // Four threads make 200 replacements each, racing against 2000 reads on this thread that take
    // no lock.
    for (int t = 0; t < 4; t++)
        writers.emplace_back ([s, t] {
            for (int i = 0; i < 200; i++)
                lumivar_session_config_set_string (
                    s, KEY_PROXY_ADDR,
                    ("host" + std::to_string (t) + "-" + std::to_string (i)).c_str ());
        });
    for (int i = 0; i < 2000; i++) {
        const char *now = s->proxy_addr;
        // Every read must see a whole string with one of the two prefixes, never null.
        ASSERT_TRUE (now != nullptr &&
                     (g_str_has_prefix (now, "host") || g_str_has_prefix (now, "first")));
    }
    for (auto &w : writers)
        w.join ();
    EXPECT_STREQ (held, "first.example");
}

TEST_F (SessionTest, CreationFailuresNameTheFolder)
{
    /* A plain file where a folder must be. */
    m_dir.write ("blocked", "x");
    struct Case {
        const char *name;
        std::string data, worktree;
        const char *message;
    } cases[] = {
        {"data folder", m_dir.join ("blocked/data"), worktree_dir (), "Config dir "},
        {"worktree folder", data_dir (), m_dir.join ("blocked/wt"), "Worktree "},
    };
    for (const Case &c : cases) {
        m_log.clear ();
        // lumv_session_new returns null and logs a message that names the folder it could not
        // create.
        EXPECT_EQ (lumv_session_new (c.data.c_str (), c.worktree.c_str (), config_dir ().c_str ()),
                   nullptr)
            << c.name;
        EXPECT_TRUE (m_log.contains (std::string (c.message))) << c.name << ": " << m_log.all ();
        EXPECT_TRUE (m_log.contains ("does not exist and is unable to create")) << c.name;
    }

    /* A config.db that is not a database. */
    tvtest::TempDir dir;
    // 4096 bytes of 'x' lack the SQLite header, so the session cannot open config.db.
    dir.write ("data/config.db", std::string (4096, 'x'));
    m_log.clear ();
    EXPECT_EQ (lumv_session_new (dir.join ("data").c_str (), dir.join ("wt").c_str (),
                                 dir.join ("c").c_str ()),
               nullptr);
    EXPECT_TRUE (m_log.contains ("Failed to open config db.\n")) << m_log.all ();
}

} // namespace
