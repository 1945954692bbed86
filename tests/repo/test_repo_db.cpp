// repo.db's tables, library and server properties, and loading libraries
// at start.
#include "repo_fixture.h"

#include "branch-mgr.h"
#include "lumivar-config.h"
#include "session-start.h"
#include "utils.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>

using tvtest::RepoTest;

namespace {

// Two fixed library ids. The tests add libraries under these ids and look them up again after each
// reopen.
const char kDbLib[] = "aaaaaaaa-1111-4111-8111-111111111111";
const char kDbLib2[] = "bbbbbbbb-2222-4222-8222-222222222222";

// Runs the command through the shell and returns everything it wrote to standard output. Standard
// error is not captured and the exit status from pclose is ignored. If popen fails the result is
// an empty string, so a comparison against expected text then fails.
std::string run (const std::string &command)
{
    std::string out;
    FILE *pipe = popen (command.c_str (), "r");
    if (!pipe)
        return out;
    char buf[4096];
    size_t n;
    // fread returns 0 at end of output, and also on a read error; either way the loop stops with
    // what was read so far.
    while ((n = fread (buf, 1, sizeof (buf), pipe)) > 0)
        out.append (buf, n);
    pclose (pipe);
    return out;
}

// Returns an empty string when the file cannot be opened, which is why the schema test asserts
// that the expected text is non-empty before comparing.
std::string read_file (const std::string &path)
{
    std::ifstream in (path);
    std::stringstream ss;
    ss << in.rdbuf ();
    return ss.str ();
}

// Turns a C string that may be NULL into a std::string. NULL becomes the text "<null>", so
// EXPECT_EQ can compare it and a null shows up plainly in failure output.
std::string db_text (const char *s)
{
    return s ? s : "<null>";
}

int file_mode (const std::string &path)
{
    struct stat st;
    // Masks st_mode with 07777 to keep only the permission and special bits. A file that is
    // readable and writable by its owner only gives 0600; -1 means stat failed.
    return stat (path.c_str (), &st) < 0 ? -1 : (int)(st.st_mode & 07777);
}

/* The record of a library, or NULL; the test drops it. */
struct Held {
    LumvRepo *repo;
    explicit Held (LumvRepo *r) : repo (r) {}
    // Unrefs the held pointer when the holder leaves scope, so each get_repo result is released
    // once. Held has the implicit copy constructor, so each Held must stay the only holder of its
    // pointer; the tests never copy one.
    ~Held () { lumv_repo_unref (repo); }
    // Lets a test read and write fields of the record directly as repo->field.
    LumvRepo *operator->() const { return repo; }
};

} // namespace

// The tables and indexes exactly, on a fresh folder; a second start changes
// neither them nor the rows. sqlite_sequence is SQLite's own record of the
// AUTOINCREMENT counter of FileSyncError.
TEST_F (RepoTest, SchemaOnFreshFolderAndSecondStartChangesNothing)
{
    ASSERT_NE (open_session (), nullptr);
    std::string db = data_dir () + "/repo.db";
    std::string expected = read_file (tvtest::source_dir () + "/tests/repo/repo_schema.txt");
    ASSERT_FALSE (expected.empty ());
    // Compares the sqlite3 command-line tool's .schema output byte for byte with repo_schema.txt.
    // Any change to a table, index or trigger must be written into that file too.
    EXPECT_EQ (run ("sqlite3 '" + db + "' .schema"), expected);
    // repo.db must be created readable and writable by its owner only.
    EXPECT_EQ (file_mode (db), 0600);

    // Adds a library row and a server property, so the later starts have rows that must survive
    // untouched.
    add_library (kDbLib, "Docs");
    lumv_repo_manager_set_server_property (m_s->repo_mgr, "https://s.example", "is_pro", "true");
    // The first load records that the folder follows the library's name.
    ASSERT_NE (open_session (), nullptr);
    // The dump is taken after that load, so the comparison below covers only what the next start
    // writes.
    std::string dump = run ("sqlite3 '" + db + "' .dump");

    ASSERT_NE (open_session (), nullptr);
    EXPECT_EQ (run ("sqlite3 '" + db + "' .schema"), expected);
    // .dump prints every row as an INSERT statement, so equal output shows the extra start added,
    // changed and removed nothing.
    EXPECT_EQ (run ("sqlite3 '" + db + "' .dump"), dump);
    EXPECT_TRUE (lumv_repo_manager_repo_exists (m_s->repo_mgr, kDbLib));
}

// Setting properties: the effect on the record and the stored text.
TEST_F (RepoTest, SetPropertyEffects)
{
    ASSERT_NE (open_session (), nullptr);
    add_library (kDbLib, "Docs");
    LumvRepoManager *mgr = m_s->repo_mgr;
    // The checks below read this same loaded record, so set_property must update the record in
    // memory as well as the stored row.
    Held repo (lumv_repo_manager_get_repo (mgr, kDbLib));
    ASSERT_NE (repo.repo, nullptr);

    // Reads the stored row back through get_property and frees the returned copy. A missing row
    // gives "<null>".
    auto stored = [&] (const char *key) {
        char *v = lumv_repo_manager_get_property (mgr, kDbLib, key);
        std::string s = db_text (v);
        g_free (v);
        return s;
    };

    // Before the start, automatic sync settings are refused quietly.
    EXPECT_EQ (lumv_repo_manager_set_property (mgr, kDbLib, "auto-sync", "false"), 0);
    // Both calls return 0 yet have no effect: auto_sync keeps its default of 1, sync_interval
    // stays 0 and no row is written.
    EXPECT_EQ (lumv_repo_manager_set_property (mgr, kDbLib, "sync-interval", "30"), 0);
    EXPECT_EQ (repo->auto_sync, 1);
    EXPECT_EQ (repo->sync_interval, 0);
    EXPECT_EQ (stored ("auto-sync"), "<null>");
    EXPECT_TRUE (m_log.contains ("System not started, skip setting auto sync value.\n"));
    // Marks the session started directly, so every case below is accepted.
    m_s->started = TRUE;

    // key and value are what is set, stored is the text expected in RepoProperty afterwards, and
    // check inspects the record.
    struct Case {
        const char *key, *value, *stored;
        std::function<void ()> check;
    };
    // Gives effective_host a value so the first server-url case can show that setting the URL
    // clears it.
    lumv_repo_replace_text (repo.repo, &repo->effective_host, "https://s.example:8082");
    // A nonzero last_sync_time lets the auto-sync "true" case show that turning sync on resets it
    // to 0.
    repo->last_sync_time = 99;
    const Case cases[] = {
        {"server-url", "https://s.example/", "https://s.example",
         [&] {
             EXPECT_EQ (db_text (repo->server_url), "https://s.example");
             EXPECT_EQ (repo->effective_host, nullptr);
         }},
        {"server-url", "https://s.example//", "https://s.example/",
         [&] { EXPECT_EQ (db_text (repo->server_url), "https://s.example/"); }},
        {"auto-sync", "false", "false", [&] { EXPECT_EQ (repo->auto_sync, 0); }},
        {"auto-sync", "TRUE", "TRUE", [&] { EXPECT_EQ (repo->auto_sync, 0); }},
        {"auto-sync", "true", "true",
         [&] {
             EXPECT_EQ (repo->auto_sync, 1);
             EXPECT_EQ (repo->last_sync_time, 0);
         }},
        {"sync-interval", "45", "45", [&] { EXPECT_EQ (repo->sync_interval, 45); }},
        {"sync-interval", "-5", "-5", [&] { EXPECT_EQ (repo->sync_interval, 0); }},
        {"sync-interval", "soon", "soon", [&] { EXPECT_EQ (repo->sync_interval, 0); }},
        {"is-readonly", "true", "true", [&] { EXPECT_TRUE (repo->is_readonly); }},
        {"is-readonly", "yes", "yes", [&] { EXPECT_FALSE (repo->is_readonly); }},
        {"username", "bob", "bob", [&] { EXPECT_EQ (db_text (repo->username), "bob"); }},
        {"colour", "blue", "blue", [] {}},
    };
    for (const Case &c : cases) {
        // Labels any failure inside this iteration with key=value, so it is clear which case
        // broke.
        SCOPED_TRACE (std::string (c.key) + "=" + c.value);
        EXPECT_EQ (lumv_repo_manager_set_property (mgr, kDbLib, c.key, c.value), 0);
        EXPECT_EQ (stored (c.key), c.stored);
        c.check ();
    }
    // One row per key, however often it was set.
    EXPECT_EQ (
        column ("SELECT value FROM RepoProperty WHERE repo_id=? AND key='auto-sync'", {kDbLib})
            .size (),
        1u);
    // kDbLib2 was never added in this test, so setting a property on it fails with -1.
    EXPECT_EQ (lumv_repo_manager_set_property (mgr, kDbLib2, "colour", "red"), -1);
}

// Property rows left by an earlier run, read at load.
TEST_F (RepoTest, PropertiesAtLoad)
{
    // One stored property row per case, with the auto_sync and sync_interval the reloaded record
    // must show.
    struct Case {
        const char *key, *value;
        int auto_sync, sync_interval;
    };
    // At load, only the exact text "false" turns auto-sync off; "FALSE", "0" and "" keep the
    // default 1. Only a positive number sets sync-interval: "0", "-3" and "abc" give 0.
    const Case cases[] = {
        {"auto-sync", "false", 0, 0},   {"auto-sync", "FALSE", 1, 0},
        {"auto-sync", "0", 1, 0},       {"auto-sync", "", 1, 0},
        {"sync-interval", "0", 1, 0},   {"sync-interval", "-3", 1, 0},
        {"sync-interval", "abc", 1, 0}, {"sync-interval", "45", 1, 45},
    };
    ASSERT_NE (open_session (), nullptr);
    std::vector<std::string> ids;
    // Each case gets its own library, so rows with the same key do not overwrite each other.
    for (size_t i = 0; i < G_N_ELEMENTS (cases); i++) {
        char id[37];
        // The last group is the index zero-padded to 12 digits; i=3 gives
        // "cccccccc-0000-4000-8000-000000000003". That is 36 characters plus the NUL, which
        // exactly fills id[37].
        g_snprintf (id, sizeof (id), "cccccccc-0000-4000-8000-%012zu", i);
        ids.push_back (id);
        add_library (id, ("lib" + std::to_string (i)).c_str ());
        // save_property only writes the row. The reopen below is what reads it into the record.
        lumv_repo_manager_save_property (m_s->repo_mgr, id, cases[i].key, cases[i].value);
    }

    ASSERT_NE (open_session (), nullptr);
    for (size_t i = 0; i < G_N_ELEMENTS (cases); i++) {
        SCOPED_TRACE (std::string (cases[i].key) + "=\"" + cases[i].value + "\"");
        Held repo (lumv_repo_manager_get_repo (m_s->repo_mgr, ids[i].c_str ()));
        ASSERT_NE (repo.repo, nullptr);
        EXPECT_EQ (repo->auto_sync, cases[i].auto_sync);
        EXPECT_EQ (repo->sync_interval, cases[i].sync_interval);
    }
}

// Server properties are written under a URL with its trailing slash stripped but read back with
// the URL exactly as passed. Moving libraries to a new server URL also moves that server's
// properties.
TEST_F (RepoTest, ServerPropertiesAndServerUrlChange)
{
    ASSERT_NE (open_session (), nullptr);
    LumvRepoManager *mgr = m_s->repo_mgr;
    add_library (kDbLib, "Docs");
    add_library (kDbLib2, "Music");
    // Marks the session started, as server-url changes are made only after start.
    m_s->started = TRUE;
    lumv_repo_manager_set_property (mgr, kDbLib, "server-url", "https://old.example/");
    lumv_repo_manager_set_property (mgr, kDbLib2, "server-url", "https://other.example");

    EXPECT_EQ (
        lumv_repo_manager_set_server_property (mgr, "https://old.example/", "is_pro", "True"), 0);
    char *value = lumv_repo_manager_get_server_property (mgr, "https://old.example", "is_pro");
    EXPECT_EQ (db_text (value), "True");
    g_free (value);
    // Reading takes the URL as given.
    EXPECT_EQ (lumv_repo_manager_get_server_property (mgr, "https://old.example/", "is_pro"),
               nullptr);
    // A stored "True" counts as pro. other.example has no is_pro row, so it is not pro.
    EXPECT_TRUE (lumv_repo_manager_server_is_pro (mgr, "https://old.example"));
    EXPECT_FALSE (lumv_repo_manager_server_is_pro (mgr, "https://other.example"));

    // Only libraries whose stored URL matches the old server move. kDbLib2, on other.example,
    // keeps its URL.
    EXPECT_EQ (
        lumv_repo_manager_update_server_url (mgr, "https://old.example/", "https://new.example/"),
        0);
    Held moved (lumv_repo_manager_get_repo (mgr, kDbLib));
    Held other (lumv_repo_manager_get_repo (mgr, kDbLib2));
    EXPECT_EQ (db_text (moved->server_url), "https://new.example");
    EXPECT_EQ (db_text (other->server_url), "https://other.example");
    EXPECT_TRUE (lumv_repo_manager_server_is_pro (mgr, "https://new.example"));
    EXPECT_FALSE (lumv_repo_manager_server_is_pro (mgr, "https://old.example"));

    // Returns newly allocated id strings that the caller frees with string_list_free.
    GList *ids = lumv_repo_manager_list_repo_ids_by_server (mgr, "https://new.example");
    ASSERT_EQ (g_list_length (ids), 1u);
    EXPECT_STREQ ((char *)ids->data, kDbLib);
    string_list_free (ids);
}

// The token, the key and the password never reach the log, and the stored
// key loads back at the next start.
TEST_F (RepoTest, TokensAndKeysStayOutOfTheLog)
{
    ASSERT_NE (open_session (), nullptr);
    LumvRepoManager *mgr = m_s->repo_mgr;
    add_library (kDbLib, "Docs");
    {
        Held repo (lumv_repo_manager_get_repo (mgr, kDbLib));
        EXPECT_EQ (lumv_repo_manager_set_token (mgr, repo.repo, "tok-SECRET-1"), 0);
        EXPECT_EQ (lumv_repo_manager_set_email (mgr, repo.repo, "me@example.com"), 0);
        // A library that is encrypted with version 2 gets its key stored.
        repo->encrypted = TRUE;
        repo->enc_version = 2;
    }
    // Hex text of a 32-byte key, 64 digits, and a 16-byte IV, 32 digits. save_enc_keys takes them
    // as text.
    const char key_hex[] = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
    const char iv_hex[] = "ffeeddccbbaa99887766554433221100";
    EXPECT_EQ (lumv_repo_manager_save_enc_keys (mgr, kDbLib, key_hex, iv_hex), 0);
    // Loading needs the commit to say it is encrypted: the test sets the
    // flag on the loaded record instead and loads the key directly.
    {
        Held repo (lumv_repo_manager_get_repo (mgr, kDbLib));
        EXPECT_EQ (lumv_repo_manager_load_enc_keys (mgr, repo.repo), 0);
        unsigned char key[32], iv[16];
        // Copies the loaded raw bytes into the caller's buffers, 32 for the key and 16 for the IV.
        lumv_repo_get_enc_key (repo.repo, key, iv);
        // 64 hex digits plus the NUL. The same buffer is reused for the 32-digit IV.
        char hex[65];
        rawdata_to_hex (key, hex, 32);
        EXPECT_STREQ (hex, key_hex);
        rawdata_to_hex (iv, hex, 16);
        EXPECT_STREQ (hex, iv_hex);
    }

    // Reopens so the token and email are read back from repo.db rather than from the record set
    // above.
    ASSERT_NE (open_session (), nullptr);
    Held repo (lumv_repo_manager_get_repo (m_s->repo_mgr, kDbLib));
    ASSERT_NE (repo.repo, nullptr);
    EXPECT_EQ (db_text (repo->token), "tok-SECRET-1");
    EXPECT_EQ (db_text (repo->email), "me@example.com");
    // remove_token clears both the field on the record and the stored row.
    EXPECT_EQ (lumv_repo_manager_remove_token (m_s->repo_mgr, repo.repo), 0);
    EXPECT_EQ (repo->token, nullptr);
    EXPECT_TRUE (column ("SELECT value FROM RepoProperty WHERE repo_id=? AND key='token'", {kDbLib})
                     .empty ());

    EXPECT_FALSE (m_log.contains ("tok-SECRET-1"));
    // Looks for the start of the key's hex text, so a full or partial key in the log fails the
    // test.
    EXPECT_FALSE (m_log.contains ("00112233445566778899"));
    // The file mode must still be 0600 after the writes.
    EXPECT_EQ (file_mode (data_dir () + "/repo.db"), 0600);
}

// A library whose branch or head commit is missing is not loaded, and
// nothing of it is deleted: rows and stores stay for a later start.
TEST_F (RepoTest, BrokenLibrariesAreNotLoadedAndKeepEverything)
{
    ASSERT_NE (open_session (), nullptr);
    add_library (kDbLib, "NoBranch");
    add_library (kDbLib2, "NoCommit");
    // A token row makes the later count show that the library's properties are kept.
    lumv_repo_manager_save_property (m_s->repo_mgr, kDbLib, "token", "t");
    // Renames the stored branch so loading cannot find the branch under the expected name.
    exec ("UPDATE RepoBranch SET branch_name='gone' WHERE repo_id=?", {kDbLib});
    // Points the second library's "local" branch at a commit id that is in no commit store, so its
    // head commit is missing.
    LumvBranch *bad =
        lumv_branch_new ("local", kDbLib2, "ffffffffffffffffffffffffffffffffffffffff");
    lumv_branch_manager_update_branch (m_s->branch_mgr, bad);
    lumv_branch_unref (bad);

    ASSERT_NE (open_session (), nullptr);
    for (const char *id : {kDbLib, kDbLib2}) {
        SCOPED_TRACE (id);
        EXPECT_FALSE (lumv_repo_manager_repo_exists (m_s->repo_mgr, id));
        // Unlike a library that never existed, these are known to the manager as not loaded.
        EXPECT_TRUE (lumv_repo_manager_repo_unloaded (m_s->repo_mgr, id));
        EXPECT_EQ (count_rows ("Repo", id), 1);
        EXPECT_EQ (count_rows ("RepoBranch", id), 1);
        // No GarbageRepos row, so nothing queues their stores for deletion.
        EXPECT_EQ (count_rows ("GarbageRepos", id), 0);
    }
    EXPECT_EQ (count_rows ("RepoProperty", kDbLib), 2); // worktree, token
    EXPECT_TRUE (m_log.contains ("Broken branch name for repo " + std::string (kDbLib)));
    EXPECT_TRUE (m_log.contains ("Commit ffffffffffffffffffffffffffffffffffffffff is missing"));

    // The start-up job leaves their stores in place.
    start_job_move_deleted_stores (m_s);
    // The commit stores of both libraries are still under storage.
    EXPECT_EQ (access ((data_dir () + "/storage/commits/" + kDbLib).c_str (), F_OK), 0);
    EXPECT_EQ (access ((data_dir () + "/storage/commits/" + kDbLib2).c_str (), F_OK), 0);
}

// A worktree that disappeared while the daemon was stopped.
class InvalidWorktreeTest : public RepoTest {
protected:
    // The first session creates the library and its worktree. rmdir succeeds only on an empty
    // folder, so the new worktree must be empty. The setting is written before the reopen because
    // the worktree is checked at load.
    void load_with_missing_worktree (bool allow)
    {
        ASSERT_NE (open_session (), nullptr);
        // add_library returns the path of the worktree folder it created.
        std::string wt = add_library (kDbLib, "Docs");
        ASSERT_EQ (rmdir (wt.c_str ()), 0);
        lumivar_session_config_set_string (m_s, KEY_ALLOW_INVALID_WORKTREE,
                                           allow ? "true" : "false");
        ASSERT_NE (open_session (), nullptr);
    }
};

TEST_F (InvalidWorktreeTest, KeptWhenAllowed)
{
    // When a missing worktree is allowed, the library loads marked invalid, and its rows and
    // commit store stay.
    load_with_missing_worktree (true);
    Held repo (lumv_repo_manager_get_repo (m_s->repo_mgr, kDbLib));
    ASSERT_NE (repo.repo, nullptr);
    EXPECT_TRUE (repo->worktree_invalid);
    EXPECT_TRUE (m_log.contains ("Worktree for repo \"Docs\" is invalid, but still keep it.\n"));
    EXPECT_EQ (count_rows ("Repo", kDbLib), 1);
    EXPECT_EQ (access ((data_dir () + "/storage/commits/" + kDbLib).c_str (), F_OK), 0);
}

TEST_F (InvalidWorktreeTest, RemovedWhenNotAllowed)
{
    // When it is not allowed, every row of the library is deleted, a GarbageRepos row is added,
    // and its commit store is moved from storage to deleted_store.
    load_with_missing_worktree (false);
    EXPECT_FALSE (lumv_repo_manager_repo_exists (m_s->repo_mgr, kDbLib));
    EXPECT_TRUE (m_log.contains ("Worktree for repo \"Docs\" is invalid, delete it.\n"));
    EXPECT_EQ (count_rows ("Repo", kDbLib), 0);
    EXPECT_EQ (count_rows ("RepoProperty", kDbLib), 0);
    EXPECT_EQ (count_rows ("RepoBranch", kDbLib), 0);
    EXPECT_EQ (count_rows ("GarbageRepos", kDbLib), 1);
    EXPECT_EQ (access ((data_dir () + "/deleted_store/commits/" + kDbLib).c_str (), F_OK), 0);
    EXPECT_EQ (access ((data_dir () + "/storage/commits/" + kDbLib).c_str (), F_OK), -1);
}

// A worktree that follows the library name is renamed at load when the
// head commit carries another name, unless that name from the server is no
// plain folder name.
TEST_F (RepoTest, WorktreeFolderFollowsLibraryNameAtLoad)
{
    // name is the library name carried by the head commit; renamed says whether the folder must
    // take that name at load.
    struct Case {
        const char *name;
        bool renamed;
    };
    // Only "Renamed" is a plain folder name. The others hold a path separator, "/" or "\", or are
    // "..", hold a colon, end in a dot, or are empty, and each must keep its old folder.
    const Case cases[] = {
        {"Renamed", true}, {"../Escaped", false}, {"a/b", false},       {"a\\b", false},
        {"..", false},     {"bad:name", false},   {"trailing.", false}, {"", false},
    };
    ASSERT_NE (open_session (), nullptr);
    std::vector<std::string> ids, worktrees;
    for (size_t i = 0; i < G_N_ELEMENTS (cases); i++) {
        char id[37];
        // Same id scheme as above, with a different first group so these ids do not collide with
        // the property-load ones.
        g_snprintf (id, sizeof (id), "dddddddd-0000-4000-8000-%012zu", i);
        ids.push_back (id);
        // The third argument names the folder "folderN", so the folder name differs from the
        // library name from the start.
        worktrees.push_back (
            add_library (id, cases[i].name, ("folder" + std::to_string (i)).c_str ()));
        // Marks the worktree as following the library name, so the reload tries to rename it.
        lumv_repo_manager_save_property (m_s->repo_mgr, id, "sync-worktree-name", "true");
    }

    ASSERT_NE (open_session (), nullptr);
    for (size_t i = 0; i < G_N_ELEMENTS (cases); i++) {
        SCOPED_TRACE (std::string ("name \"") + cases[i].name + "\"");
        Held repo (lumv_repo_manager_get_repo (m_s->repo_mgr, ids[i].c_str ()));
        ASSERT_NE (repo.repo, nullptr);
        // A renamed worktree sits in worktree_dir under the library name; every other case keeps
        // the folder it was created with.
        std::string expected =
            cases[i].renamed ? worktree_dir () + "/" + cases[i].name : worktrees[i];
        EXPECT_EQ (db_text (repo->worktree), expected);
        EXPECT_EQ (access (expected.c_str (), F_OK), 0);
        // The stored worktree property must match the record, or the next start would look in the
        // old place.
        char *stored = lumv_repo_manager_get_property (m_s->repo_mgr, ids[i].c_str (), "worktree");
        EXPECT_EQ (db_text (stored), expected);
        g_free (stored);
    }
    // No "Escaped" folder may appear directly under the test's top folder, where "../Escaped"
    // would have led.
    EXPECT_EQ (access ((m_dir.path () + "/Escaped").c_str (), F_OK), -1);
}

// Without the mark, a first load whose folder carries the library's name
// sets it; a later rename of the library (a download) moves the folder.
TEST_F (RepoTest, MatchingFolderNameStartsFollowing)
{
    ASSERT_NE (open_session (), nullptr);
    // No folder name is given here, so the folder is created with the library's own name.
    add_library (kDbLib, "Docs");
    // This reopen is the first load, and the one that writes the sync-worktree-name mark.
    ASSERT_NE (open_session (), nullptr);
    char *follows = lumv_repo_manager_get_property (m_s->repo_mgr, kDbLib, "sync-worktree-name");
    EXPECT_EQ (db_text (follows), "true");
    g_free (follows);

    Held repo (lumv_repo_manager_get_repo (m_s->repo_mgr, kDbLib));
    // Renaming the record moves its folder at once: the worktree becomes worktree_dir/Papers and
    // Docs is gone.
    lumv_repo_set_name (repo.repo, "Papers");
    EXPECT_EQ (db_text (repo->worktree), worktree_dir () + "/Papers");
    EXPECT_EQ (access ((worktree_dir () + "/Docs").c_str (), F_OK), -1);
}

// A folder of that name already exists: the library does not take it over.
TEST_F (RepoTest, RenameNeverTakesOverAnExistingFolder)
{
    ASSERT_NE (open_session (), nullptr);
    std::string wt = add_library (kDbLib, "Docs");
    lumv_repo_manager_save_property (m_s->repo_mgr, kDbLib, "sync-worktree-name", "true");
    // A folder named "Taken" already exists in worktree_dir.
    std::string other = worktree_dir () + "/Taken";
    ASSERT_EQ (mkdir (other.c_str (), 0755), 0);

    Held repo (lumv_repo_manager_get_repo (m_s->repo_mgr, kDbLib));
    // The rename of the folder fails, the worktree keeps its old path, and the failure is logged.
    lumv_repo_set_name (repo.repo, "Taken");
    EXPECT_EQ (db_text (repo->worktree), wt);
    EXPECT_TRUE (m_log.contains ("Failed to rename worktree from " + wt));
}

// Libraries marked deleted are absent at once, keep their rows, and are
// purged at the next start.
TEST_F (RepoTest, MarkedDeletedIsInvisibleAndPurgedAtNextStart)
{
    ASSERT_NE (open_session (), nullptr);
    add_library (kDbLib, "Docs");
    add_library (kDbLib2, "Music");
    {
        Held repo (lumv_repo_manager_get_repo (m_s->repo_mgr, kDbLib));
        // The block ends here so the record is released before the checks below.
        EXPECT_EQ (lumv_repo_manager_mark_repo_deleted (m_s->repo_mgr, repo.repo), 0);
    }
    // Right after marking, get_repo returns NULL and the library is left out of the listing.
    EXPECT_EQ (lumv_repo_manager_get_repo (m_s->repo_mgr, kDbLib), nullptr);
    EXPECT_FALSE (lumv_repo_manager_repo_exists (m_s->repo_mgr, kDbLib));
    GList *all = lumv_repo_manager_list_repos (m_s->repo_mgr, 0, -1);
    ASSERT_EQ (g_list_length (all), 1u);
    EXPECT_STREQ (static_cast<LumvRepo *> (all->data)->id, kDbLib2);
    lumv_repo_list_free (all);
    // The Repo row stays, and a DeletedRepo row records the mark until the next start.
    EXPECT_EQ (count_rows ("Repo", kDbLib), 1);
    EXPECT_EQ (count_rows ("DeletedRepo", kDbLib), 1);

    // The next start purges the marked library. It is neither loaded nor unloaded, its rows are
    // gone, and a GarbageRepos row queues its stores.
    ASSERT_NE (open_session (), nullptr);
    EXPECT_FALSE (lumv_repo_manager_repo_exists (m_s->repo_mgr, kDbLib));
    EXPECT_FALSE (lumv_repo_manager_repo_unloaded (m_s->repo_mgr, kDbLib));
    EXPECT_TRUE (lumv_repo_manager_repo_exists (m_s->repo_mgr, kDbLib2));
    EXPECT_EQ (count_rows ("Repo", kDbLib), 0);
    EXPECT_EQ (count_rows ("DeletedRepo", kDbLib), 0);
    EXPECT_EQ (count_rows ("GarbageRepos", kDbLib), 1);
}
