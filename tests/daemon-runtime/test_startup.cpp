// The session's start-up: the system proxy file, moving the stores of
// deleted libraries aside, and starting the managers on the loop.
#include "block-mgr.h"
#include "clone-mgr.h"
#include "db.h"
#include "lumivar-config.h"
#include "repo-mgr.h"
#include "session-start.h"
#include "session_fixture.h"

#include <gtest/gtest.h>

#include <event2/event.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>

using tvtest::SessionTest;

namespace {

// Null reads as "<null>" so a null field and a null expectation compare equal as text and
// mismatches print readably.
std::string startup_text (const char *s)
{
    return s ? s : "<null>";
}

bool exists (const std::string &path)
{
    struct stat st;
    // lstat, so a link counts as existing without being followed, even when it dangles.
    return lstat (path.c_str (), &st) == 0;
}

// ---- system proxy file

TEST_F (SessionTest, SystemProxyFile)
{
    // Each case writes or removes the proxy file, clears the session's proxy fields and the log,
    // loads the file and checks what was logged and which fields were set. Expected logs are
    // substrings; a null means the log must stay empty.
    struct Case {
        const char *name;
        const char *content; /* NULL: no file */
        const char *logged;  /* NULL: nothing logged */
        const char *type, *addr;
        int port;
        const char *user, *password;
    } cases[] = {
        {"missing file", nullptr, "Can't load system proxy: file ", nullptr, nullptr, -1, nullptr,
         nullptr},
        {"none", R"({"type": "none", "addr": "a", "port": 1})", nullptr, nullptr, nullptr, -1,
         nullptr, nullptr},
        {"http",
         R"({"type": "http", "addr": "proxy.lan", "port": 3128, "username": "u", "password": "p"})",
         nullptr, "http", "proxy.lan", 3128, "u", "p"},
        {"socks without optional members", R"({"type": "socks"})", nullptr, "socks", nullptr, 0,
         nullptr, nullptr},
        {"bad JSON", R"({"type": "http",)", "Failed to load system proxy information: ", nullptr,
         nullptr, -1, nullptr, nullptr},
        {"empty file", "", "Failed to load system proxy information", nullptr, nullptr, -1, nullptr,
         nullptr},
        {"type missing", R"({"addr": "a"})",
         "Failed to load system proxy information: proxy type missing\n", nullptr, nullptr, -1,
         nullptr, nullptr},
        {"type not a text", R"({"type": 3})", "proxy type missing", nullptr, nullptr, -1, nullptr,
         nullptr},
        {"invalid type", R"({"type": "ftp"})",
         "Failed to load system proxy information: invalid proxy type ftp\n", nullptr, nullptr, -1,
         nullptr, nullptr},
    };
    LumivarSession *s = start_session ();
    ASSERT_NE (s, nullptr);
    std::string path = data_dir () + "/system-proxy.txt";
    for (const Case &c : cases) {
        // Removed first so the missing-file case sees no file and each other case sees only its
        // own content.
        unlink (path.c_str ());
        if (c.content)
            m_dir.write ("data/system-proxy.txt", c.content);
        // Fields cleared to null and port -1 so each case starts with nothing set; the "none" case
        // then shows that type none sets nothing even with addr and port given, and a socks file
        // without them gives addr null and port 0.
        lumivar_session_replace_text (&s->proxy_type, nullptr);
        lumivar_session_replace_text (&s->proxy_addr, nullptr);
        lumivar_session_replace_text (&s->proxy_username, nullptr);
        lumivar_session_replace_text (&s->proxy_password, nullptr);
        s->proxy_port = -1;
        m_log.clear ();

        load_system_proxy (s);
        SCOPED_TRACE (c.name);
        if (c.logged)
            EXPECT_TRUE (m_log.contains (c.logged)) << m_log.all ();
        else
            EXPECT_EQ (m_log.all (), "");
        EXPECT_EQ (startup_text (s->proxy_type), startup_text (c.type));
        EXPECT_EQ (startup_text (s->proxy_addr), startup_text (c.addr));
        EXPECT_EQ (s->proxy_port, c.port);
        EXPECT_EQ (startup_text (s->proxy_username), startup_text (c.user));
        EXPECT_EQ (startup_text (s->proxy_password), startup_text (c.password));
    }
}

// A stored proxy is kept at the next start despite the system file; only after
// KEY_USE_SYSTEM_PROXY is set to "true" does the next start take type, address and port from the
// file.
TEST_F (SessionTest, SystemProxyReplacesStoredProxyOnlyWhenAsked)
{
    LumivarSession *s = start_session ();
    ASSERT_NE (s, nullptr);
    lumivar_session_config_set_string (s, KEY_PROXY_TYPE, "http");
    lumivar_session_config_set_string (s, KEY_PROXY_ADDR, "stored.lan");
    m_dir.write ("data/system-proxy.txt",
                 R"({"type": "socks", "addr": "system.lan", "port": 1080})");

    s = start_session ();
    EXPECT_EQ (startup_text (s->proxy_addr), "stored.lan");

    lumivar_session_config_set_string (s, KEY_USE_SYSTEM_PROXY, "true");
    s = start_session ();
    EXPECT_EQ (startup_text (s->proxy_type), "socks");
    EXPECT_EQ (startup_text (s->proxy_addr), "system.lan");
    EXPECT_EQ (s->proxy_port, 1080);
}

// ---- stores of deleted libraries

const char kGone[] = "11111111-1111-4111-8111-111111111111";
// kGone has neither a library nor a clone task, kCloning only a clone task, kKnown only a library;
// kTaken is used by the naming test alone.
const char kCloning[] = "22222222-2222-4222-8222-222222222222";
const char kKnown[] = "33333333-3333-4333-8333-333333333333";
const char kTaken[] = "44444444-4444-4444-8444-444444444444";

class StartUpTest : public SessionTest {
protected:
    // Each test starts with stores of all three kinds for kGone, kCloning and kKnown, kKnown
    // registered in the repository manager's table and a clone task row for kCloning.
    void SetUp () override
    {
        m_session = start_session ();
        ASSERT_NE (m_session, nullptr);
        for (const char *kind : {"commits", "fs", "blocks"})
            for (const char *id : {kGone, kCloning, kKnown})
                make_store (kind, id);
        LumvRepoManager *repos = m_session->repo_mgr;
        g_hash_table_insert (repos->repos, g_strdup (kKnown),
                             lumv_repo_new (kKnown, nullptr, nullptr));
        // Nine columns, of which five are bound as strings; the first holds kCloning.
        ASSERT_EQ (sqlite_query_exec (
                       m_session->clone_mgr->db,
                       "REPLACE INTO CloneTasks VALUES (?, ?, ?, NULL, ?, NULL, NULL, NULL, ?)", 5,
                       "string", kCloning, "string", "lib", "string", "t", "string", "/w", "string",
                       "a@b.c"),
                   0);
    }

    void make_store (const std::string &kind, const std::string &id)
    {
        // One file two levels inside the store, so a moved store can be checked by its content.
        m_dir.write ("data/storage/" + kind + "/" + id + "/ab/cdef", "block");
    }
    std::string storage (const std::string &kind, const std::string &id) const
    {
        return data_dir () + "/storage/" + kind + "/" + id;
    }
    std::string deleted (const std::string &kind, const std::string &id) const
    {
        return data_dir () + "/deleted_store/" + kind + "/" + id;
    }

    LumivarSession *m_session = nullptr;
};

TEST_F (StartUpTest, MovesOnlyStoresOfUnknownLibraries)
{
    // Only the store with neither a library nor a clone task moves, per kind, to
    // deleted_store/<kind>/<id> with its contents, and each move is logged once per kind.
    start_job_move_deleted_stores (m_session);

    for (const char *kind : {"commits", "fs", "blocks"}) {
        SCOPED_TRACE (kind);
        EXPECT_FALSE (exists (storage (kind, kGone)));
        EXPECT_TRUE (exists (deleted (kind, kGone) + "/ab/cdef"));
        EXPECT_TRUE (exists (storage (kind, kCloning)));
        EXPECT_TRUE (exists (storage (kind, kKnown)));
        EXPECT_TRUE (
            m_log.contains (std::string ("Moving ") + kind + " for deleted repo " + kGone + ".\n"));
    }
    EXPECT_FALSE (m_log.contains (kCloning));
}

TEST_F (StartUpTest, NothingMovesWhenLibrariesWereNotLoaded)
{
    // With the library list marked as not loaded, every store is kept.
    m_session->repo_mgr->init_ok = FALSE;
    start_job_move_deleted_stores (m_session);
    for (const char *kind : {"commits", "fs", "blocks"})
        EXPECT_TRUE (exists (storage (kind, kGone))) << kind;
    EXPECT_FALSE (m_log.contains ("Moving "));
}

TEST_F (StartUpTest, NothingMovesWhenCloneTasksCannotBeRead)
{
    // Without CloneTasks the set of cloning libraries is unknown, so no store is moved.
    ASSERT_EQ (
        sqlite3_exec (m_session->clone_mgr->db, "DROP TABLE CloneTasks", nullptr, nullptr, nullptr),
        SQLITE_OK);
    start_job_move_deleted_stores (m_session);
    for (const char *kind : {"commits", "fs", "blocks"})
        EXPECT_TRUE (exists (storage (kind, kGone))) << kind;
}

TEST_F (StartUpTest, TakenNamesGetASuffixUpToNine)
{
    // For blocks the plain name and (1) to (8) are taken, so the store goes to (9); for fs the
    // plain name and (1) to (9) are all taken.
    m_dir.write ("data/deleted_store/blocks/" + std::string (kTaken) + "/x", "");
    for (int i = 1; i <= 8; i++)
        m_dir.write ("data/deleted_store/blocks/" + std::string (kTaken) + "(" +
                         std::to_string (i) + ")/x",
                     "");
    make_store ("blocks", kTaken);
    make_store ("fs", kTaken);
    // i = 0 writes the plain name, 1 to 9 the suffixed ones.
    for (int i = 0; i <= 9; i++)
        m_dir.write ("data/deleted_store/fs/" + std::string (kTaken) +
                         (i ? "(" + std::to_string (i) + ")" : "") + "/x",
                     "");

    start_job_move_deleted_stores (m_session);
    EXPECT_TRUE (exists (deleted ("blocks", std::string (kTaken) + "(9)") + "/ab/cdef"));
    EXPECT_FALSE (exists (storage ("blocks", kTaken)));
    /* Every name taken: the store stays. */
    EXPECT_TRUE (exists (storage ("fs", kTaken) + "/ab/cdef"));
}

// Two links: a store that is itself a link to a folder outside, and deleted_store/fs turned into a
// link.
TEST_F (StartUpTest, LinksAreNeverFollowed)
{
    /* A store that is a link to a folder outside: moving it would let the
     * clean-up empty that folder. */
    m_dir.write ("outside/keep.txt", "mine");
    const std::string linked = "55555555-5555-4555-8555-555555555555";
    ASSERT_EQ (symlink (m_dir.join ("outside").c_str (), storage ("blocks", linked).c_str ()), 0);

    /* deleted_store/fs replaced by a link to a folder outside. */
    std::string fs_deleted = data_dir () + "/deleted_store/fs";
    ASSERT_EQ (rmdir (fs_deleted.c_str ()), 0);
    m_dir.write ("elsewhere/.keep", "");
    ASSERT_EQ (symlink (m_dir.join ("elsewhere").c_str (), fs_deleted.c_str ()), 0);

    start_job_move_deleted_stores (m_session);
    struct stat st;
    // The linked store is left as a link, not moved, and the folder it points to keeps its file.
    ASSERT_EQ (lstat (storage ("blocks", linked).c_str (), &st), 0);
    EXPECT_TRUE (S_ISLNK (st.st_mode));
    EXPECT_FALSE (exists (deleted ("blocks", linked)));
    EXPECT_EQ (m_dir.read ("outside/keep.txt"), "mine");

    // The fs store of kGone stays because its destination folder is a link, and nothing lands in
    // the link's target.
    EXPECT_TRUE (exists (storage ("fs", kGone) + "/ab/cdef"));
    EXPECT_FALSE (exists (m_dir.join ("elsewhere/") + kGone));
    /* The other kinds still moved. */
    EXPECT_TRUE (exists (deleted ("blocks", kGone)));
}

/* The folder of a retired block store whose deletion a stop cut short is
 * the block store's to delete at the next start, not a library's store to
 * move. */
TEST_F (StartUpTest, RetiredBlockStoreLeftByAStopIsDeletedAtTheNextStart)
{
    // A block-store folder name with the ".removing." marker after a library id.
    const std::string retired = std::string (kGone) + ".removing.a1b2c3";
    make_store ("blocks", retired);
    /* This start's deletion fails: the start job meets the folder. */
    lumv_fs_fault_fail (m_fs, LUMV_FS_OP_UNLINK, ("*" + retired + "*").c_str (), 1, -1, EIO);
    // With unlinks of paths matching the retired name failing with EIO, this start leaves the
    // folder; the move job must skip it rather than treat it as a deleted library's store.
    LumivarSession *s = start_session ();
    ASSERT_NE (s, nullptr);
    lumv_block_manager_wait_retired (s->block_mgr);
    start_job_move_deleted_stores (s);
    EXPECT_TRUE (exists (storage ("blocks", retired) + "/ab/cdef"));
    EXPECT_FALSE (exists (deleted ("blocks", retired)));
    EXPECT_FALSE (m_log.contains ("for deleted repo " + retired));

    // Faults cleared: the next start's block manager deletes the folder.
    lumv_fs_fault_clear (m_fs);
    s = start_session ();
    ASSERT_NE (s, nullptr);
    lumv_block_manager_wait_retired (s->block_mgr);
    EXPECT_FALSE (exists (storage ("blocks", retired)));
}

TEST_F (StartUpTest, StartRunsTheJobThenStartsTheManagersOnTheLoop)
{
    // started stays false until lumv_session_start has run its job and started the managers on the
    // loop; the loop is pumped in 10 ms rounds for up to 20 s.
    EXPECT_FALSE (m_session->started);
    lumv_session_start (m_session);
    auto end = std::chrono::steady_clock::now () + std::chrono::seconds (20);
    while (!m_session->started && std::chrono::steady_clock::now () < end) {
        struct timeval tick = {0, 10 * 1000};
        event_base_loopexit (m_session->ev_base, &tick);
        event_base_dispatch (m_session->ev_base);
    }
    ASSERT_TRUE (m_session->started);
    // The repository manager's clean-up thread may already have deleted the
    // moved store: check that it left storage and that the move was made.
    EXPECT_FALSE (exists (storage ("blocks", kGone)));
    EXPECT_TRUE (m_log.contains (std::string ("Moving blocks for deleted repo ") + kGone + ".\n"));
    /* The event channel now keeps the loop busy. */
    struct timeval tick = {0, 20 * 1000};
    event_base_loopexit (m_session->ev_base, &tick);
    // dispatch returning 0 means it ended by the timed exit rather than for lack of events.
    EXPECT_EQ (event_base_dispatch (m_session->ev_base), 0);
}

// A daemon killed while it wrote a block leaves the temporary file behind;
// the next start removes it.
TEST_F (SessionTest, LeftoverTemporaryFilesAreRemovedAtStart)
{
    // A file directly in tmpfiles is removed at start; a folder there and its contents are left
    // alone.
    m_dir.write ("data/tmpfiles/0123456789abcdef0123456789abcdef01234567.Ab12Cd", "partial block");
    m_dir.write ("data/tmpfiles/folder/kept", "not ours to judge");
    ASSERT_NE (start_session (), nullptr);
    EXPECT_EQ (
        access (
            (data_dir () + "/tmpfiles/0123456789abcdef0123456789abcdef01234567.Ab12Cd").c_str (),
            F_OK),
        -1);
    EXPECT_EQ (m_dir.read ("data/tmpfiles/folder/kept"), "not ours to judge");
}

TEST_F (SessionTest, MissingStoreFoldersAreLoggedAndSkipped)
{
    LumivarSession *s = start_session ();
    ASSERT_NE (s, nullptr);
    // The commit and block managers create their store folders: take them away.
    for (const char *kind : {"commits", "blocks"})
        ASSERT_EQ (rmdir ((data_dir () + "/storage/" + kind).c_str ()), 0);
    // With the commits and blocks store folders gone, the job logs a failure to open each and goes
    // on.
    start_job_move_deleted_stores (s);
    EXPECT_TRUE (m_log.contains ("Failed to open store dir " + data_dir () + "/storage/commits: "))
        << m_log.all ();
    EXPECT_TRUE (m_log.contains ("Failed to open store dir " + data_dir () + "/storage/blocks: "));
}

} // namespace
