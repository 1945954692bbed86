// Server file locks: lists from the server, read-only marks on disk, the
// database across restarts, and paths that try to leave the worktree.
#include "paths_fixture.h"

#include "db.h"
#include "path-perm.h"

#include <unistd.h>

#include <map>
#include <string>

namespace {

// Each test starts with library REPO_A and four files in worktrees/lib, all at mode 0644, so every
// mode check compares against a known start.
class FileLocks : public PathsFixture {
protected:
    void SetUp () override
    {
        PathsFixture::SetUp ();
        repo = add_repo (REPO_A);
        wt = dir.join ("worktrees/lib");
        locks = session->filelock_mgr;
        for (const char *f : {"a.docx", "b.docx", "c.docx", "sub/d.docx"}) {
            dir.write (std::string ("worktrees/lib/") + f, "x");
            // chmod is set explicitly so the umask cannot change the 0644 the tests expect.
            chmod (file (f).c_str (), 0644);
        }
    }

    // Gives the absolute path on disk. The lock manager itself is always given paths relative to
    // the worktree.
    std::string file (const char *rel) { return wt + "/" + rel; }

    /* The server's list: path to by_me. */
    int update (const std::map<std::string, int> &list, LumvFilelockManager *m = nullptr)
    {
        // The keys are copies freed by the table. The values are ints packed with GINT_TO_POINTER,
        // so they need no destroy function.
        GHashTable *t = g_hash_table_new_full (g_str_hash, g_str_equal, g_free, nullptr);
        for (const auto &e : list)
            g_hash_table_insert (t, g_strdup (e.first.c_str ()), GINT_TO_POINTER (e.second));
        // m lets a test send the list to a restarted manager instead of the fixture's own.
        int ret = lumv_filelock_manager_update (m ? m : locks, REPO_A, t);
        g_hash_table_destroy (t);
        return ret;
    }

    /* A manager started on the same filelocks.db, as after a restart. */
    LumvFilelockManager *restarted ()
    {
        // A second manager on the same session. It reads the same data/filelocks.db while the
        // first manager keeps running.
        LumvFilelockManager *m = lumv_filelock_manager_new (session);
        EXPECT_EQ (lumv_filelock_manager_init (m), 0);
        EXPECT_EQ (lumv_filelock_manager_start (m), 0);
        return m;
    }

    // where is appended as it stands, so it must begin with a space, for example " WHERE path =
    // 'c.docx'".
    int rows (const char *where = "")
    {
        sqlite3 *db = nullptr;
        // Opens its own connection on each call, so the count shows what the manager has written
        // to the file.
        EXPECT_EQ (sqlite_open_db (dir.join ("data/filelocks.db").c_str (), &db), 0);
        std::string sql = std::string ("SELECT COUNT(*) FROM ServerLockedFiles") + where;
        int n = sqlite_query_int (db, sql.c_str ());
        sqlite_close_db (db);
        return n;
    }

    LumvRepo *repo = nullptr;
    std::string wt;
    LumvFilelockManager *locks = nullptr;
};

TEST_F (FileLocks, OtherUsersLocksMakeFilesReadOnlyUntilTheyGo)
{
    // Locks held by others make a file read-only. A lock of mine leaves the file writable and
    // reads back as FILE_LOCKED_BY_ME_MANUAL.
    ASSERT_EQ (update ({{"a.docx", LOCKED_BY_OTHERS},
                        {"b.docx", LOCKED_BY_ME},
                        {"sub/d.docx", LOCKED_BY_OTHERS}}),
               0);
    EXPECT_FALSE (writable_bits (file ("a.docx")));
    EXPECT_FALSE (writable_bits (file ("sub/d.docx")));
    EXPECT_TRUE (writable_bits (file ("b.docx"))) << "a lock of mine keeps the file writable";
    EXPECT_EQ (lumv_filelock_manager_get_lock_status (locks, REPO_A, "a.docx"),
               FILE_LOCKED_BY_OTHERS);
    EXPECT_EQ (lumv_filelock_manager_get_lock_status (locks, REPO_A, "b.docx"),
               FILE_LOCKED_BY_ME_MANUAL);

    /* A restart loads the same locks and the marks stay. */
    LumvFilelockManager *again = restarted ();
    EXPECT_FALSE (writable_bits (file ("a.docx")));
    EXPECT_TRUE (lumv_filelock_manager_is_file_locked (again, REPO_A, "a.docx"));
    EXPECT_TRUE (lumv_filelock_manager_is_file_locked_by_me (again, REPO_A, "b.docx"));
    // One row for each listed path, mine included.
    EXPECT_EQ (rows (), 3);

    /* a.docx is unlocked, b.docx passes to another user, d.docx to me. */
    ASSERT_EQ (update ({{"b.docx", LOCKED_BY_OTHERS}, {"sub/d.docx", LOCKED_BY_ME}}), 0);
    // The new list replaces the old one. a.docx is absent, so it is unlocked and back at 0644.
    // d.docx is now mine, so it is writable again. b.docx is now held by another user, so it turns
    // read-only.
    EXPECT_EQ (mode_of (file ("a.docx")), 0644u) << "write given back";
    EXPECT_EQ (mode_of (file ("sub/d.docx")), 0644u);
    EXPECT_FALSE (writable_bits (file ("b.docx")));
    EXPECT_EQ (lumv_filelock_manager_get_lock_status (locks, REPO_A, "a.docx"), FILE_NOT_LOCKED);
    EXPECT_EQ (rows (), 2);

    // An empty list clears every lock and row for the library.
    ASSERT_EQ (update ({}), 0);
    EXPECT_EQ (mode_of (file ("b.docx")), 0644u);
    EXPECT_EQ (rows (), 0);
    // After the clear, a restart finds nothing to mark, so b.docx stays at 0644.
    restarted ();
    EXPECT_EQ (mode_of (file ("b.docx")), 0644u);
}

TEST_F (FileLocks, AutomaticLockOfMineStaysAutomatic)
{
    // Records an automatic lock of mine. The server then reports the same file as LOCKED_BY_ME.
    ASSERT_EQ (lumv_filelock_manager_mark_file_locked (locks, REPO_A, "c.docx", LOCKED_BY_ME_AUTO),
               0);
    ASSERT_EQ (update ({{"c.docx", LOCKED_BY_ME}}), 0);
    // The AUTO kind survives the server's report, both in memory and after a restart.
    EXPECT_EQ (lumv_filelock_manager_get_lock_status (locks, REPO_A, "c.docx"),
               FILE_LOCKED_BY_ME_AUTO);
    EXPECT_EQ (lumv_filelock_manager_get_lock_status (restarted (), REPO_A, "c.docx"),
               FILE_LOCKED_BY_ME_AUTO);
}

TEST_F (FileLocks, MarkingTwiceKeepsOneRow)
{
    // The second mark on the same path replaces the first. The row count stays at 1, and the
    // stored kind is the last one given.
    ASSERT_EQ (lumv_filelock_manager_mark_file_locked (locks, REPO_A, "c.docx", LOCKED_BY_ME), 0);
    ASSERT_EQ (lumv_filelock_manager_mark_file_locked (locks, REPO_A, "c.docx", LOCKED_BY_ME_AUTO),
               0);
    EXPECT_EQ (rows (), 1);
    EXPECT_EQ (lumv_filelock_manager_get_lock_status (restarted (), REPO_A, "c.docx"),
               FILE_LOCKED_BY_ME_AUTO);
    EXPECT_TRUE (writable_bits (file ("c.docx"))) << "marking does not touch the disk";

    ASSERT_EQ (lumv_filelock_manager_mark_file_unlocked (locks, REPO_A, "c.docx"), 0);
    EXPECT_EQ (rows (), 0);
    // Unmarking in a library that has no locks still returns 0.
    EXPECT_EQ (lumv_filelock_manager_mark_file_unlocked (locks, REPO_B, "c.docx"), 0)
        << "no locks at all";
}

TEST_F (FileLocks, NotificationsLockAndUnlock)
{
    // Unlike marking, lock_file changes the file's mode on disk.
    ASSERT_EQ (lumv_filelock_manager_lock_file (locks, REPO_A, "a.docx", LOCKED_BY_OTHERS), 0);
    EXPECT_FALSE (writable_bits (file ("a.docx")));
    ASSERT_EQ (lumv_filelock_manager_lock_file (locks, REPO_A, "b.docx", LOCKED_BY_ME), 0);
    EXPECT_TRUE (writable_bits (file ("b.docx")));
    ASSERT_EQ (lumv_filelock_manager_unlock_file (locks, REPO_A, "a.docx"), 0);
    EXPECT_EQ (mode_of (file ("a.docx")), 0644u);
    EXPECT_EQ (lumv_filelock_manager_get_lock_status (locks, REPO_A, "a.docx"), FILE_NOT_LOCKED);

    /* A mark left without a recorded lock goes on unlock too. */
    ASSERT_EQ (lumv_set_path_permission (file ("c.docx").c_str (), LUMV_PATH_PERM_RO, FALSE), 0);
    // c.docx was made read-only with no lock recorded for it. unlock_file still gives write back.
    ASSERT_EQ (lumv_filelock_manager_unlock_file (locks, REPO_A, "c.docx"), 0);
    EXPECT_EQ (mode_of (file ("c.docx")), 0644u);
}

TEST_F (FileLocks, AFailedListWriteLeavesTheRowsAsTheyWere)
{
    ASSERT_EQ (update ({{"a.docx", LOCKED_BY_ME}, {"b.docx", LOCKED_BY_ME}}), 0);
    /* The old rows are gone and one new row is in when the write fails. */
    sqlite3 *other = nullptr;
    ASSERT_EQ (sqlite_open_db (dir.join ("data/filelocks.db").c_str (), &other), 0);
    // The trigger runs on a second connection. std::map orders "c.docx" before "sub/d.docx", so
    // c.docx is inserted just before the insert that fails.
    ASSERT_EQ (sqlite_query_exec (
                   other,
                   "CREATE TRIGGER refuse BEFORE INSERT ON ServerLockedFiles "
                   "WHEN NEW.path = 'sub/d.docx' BEGIN SELECT RAISE(ABORT, 'refused'); END;",
                   0),
               0);
    EXPECT_EQ (update ({{"c.docx", LOCKED_BY_ME}, {"sub/d.docx", LOCKED_BY_ME}}), -1);
    // The failed list is rolled back as a whole: the two old rows remain and c.docx is absent.
    EXPECT_EQ (rows (), 2);
    EXPECT_EQ (rows (" WHERE path = 'c.docx'"), 0);

    /* The next list puts both right. */
    ASSERT_EQ (sqlite_query_exec (other, "DROP TRIGGER refuse;", 0), 0);
    sqlite_close_db (other);
    // A lock reported by the server as LOCKED_BY_ME reads back as MANUAL after a restart.
    ASSERT_EQ (update ({{"c.docx", LOCKED_BY_ME}}), 0);
    EXPECT_EQ (rows (), 1);
    EXPECT_EQ (lumv_filelock_manager_get_lock_status (restarted (), REPO_A, "c.docx"),
               FILE_LOCKED_BY_ME_MANUAL);
}

TEST_F (FileLocks, TimestampsAndRemoval)
{
    // -1 means no timestamp is stored for the library yet.
    EXPECT_EQ (lumv_filelock_manager_get_timestamp (locks, REPO_A), -1);
    // The value does not fit in 32 bits, so this checks that all 64 bits are stored and read back.
    ASSERT_EQ (
        lumv_filelock_manager_update_timestamp (locks, REPO_A, G_GINT64_CONSTANT (1700000000999)),
        0);
    EXPECT_EQ (lumv_filelock_manager_get_timestamp (locks, REPO_A),
               G_GINT64_CONSTANT (1700000000999));

    ASSERT_EQ (update ({{"a.docx", LOCKED_BY_OTHERS}, {"b.docx", LOCKED_BY_ME}}), 0);
    /* Removal happens while the library is being deleted. */
    repo->delete_pending = TRUE;
    // Removal drops the rows and the timestamp, and restores write on files others had locked.
    ASSERT_EQ (lumv_filelock_manager_remove (locks, REPO_A), 0);
    EXPECT_EQ (mode_of (file ("a.docx")), 0644u) << "the mark goes with the lock";
    EXPECT_EQ (rows (), 0);
    EXPECT_EQ (lumv_filelock_manager_get_timestamp (locks, REPO_A), -1);
    EXPECT_EQ (lumv_filelock_manager_get_lock_status (locks, REPO_A, "a.docx"), FILE_NOT_LOCKED);
}

TEST_F (FileLocks, UnknownLibraryChangesNothing)
{
    // There are no destroy functions, because the key is a string literal.
    GHashTable *t = g_hash_table_new (g_str_hash, g_str_equal);
    g_hash_table_insert (t, (gpointer) "a.docx", GINT_TO_POINTER (0));
    // REPO_B was never added to the repo manager, so the update returns -1 and writes no row.
    EXPECT_EQ (lumv_filelock_manager_update (locks, REPO_B, t), -1);
    g_hash_table_destroy (t);
    EXPECT_EQ (rows (), 0);
    EXPECT_FALSE (lumv_filelock_manager_is_file_locked (locks, REPO_B, "a.docx"));
}

TEST_F (FileLocks, ServerPathsNeverReachOutsideTheWorktree)
{
    std::string outside = dir.join ("outside/x");
    dir.write ("outside/x", "secret");
    chmod (outside.c_str (), 0644);
    std::string etc_like = dir.join ("etc/x");
    dir.write ("etc/x", "system");
    chmod (etc_like.c_str (), 0644);
    // "out" links to a folder outside the worktree, and "x-link" links to a file there.
    ASSERT_EQ (symlink (dir.join ("outside").c_str (), file ("out").c_str ()), 0);
    ASSERT_EQ (symlink (outside.c_str (), file ("x-link").c_str ()), 0);

    // The paths cover relative escapes, absolute paths, ".." through existing and missing folders,
    // both links, backslash separators and the empty path.
    const std::string hostile[] = {
        "../../outside/x",
        etc_like,
        "/etc/x",
        "a/../../../outside/x",
        "sub/../../../outside/x",
        "out/x",
        "x-link",
        "sub\\..\\..\\x",
        "",
    };
    std::map<std::string, int> list;
    for (const std::string &p : hostile)
        list[p] = LOCKED_BY_OTHERS;
    // The list as a whole still succeeds: the bad entries are skipped rather than failing it.
    ASSERT_EQ (update (list), 0);
    for (const std::string &p : hostile) {
        // Return values are ignored here. Only the modes of the outside files matter.
        lumv_filelock_manager_lock_file (locks, REPO_A, p.c_str (), LOCKED_BY_OTHERS);
        lumv_filelock_manager_lock_wt_file (locks, REPO_A, p.c_str ());
    }
    EXPECT_EQ (mode_of (outside), 0644u);
    EXPECT_EQ (mode_of (etc_like), 0644u);
    EXPECT_EQ (rows (), 2)
        << "only the two links, which are paths a worktree can hold, are recorded";

    /* Whatever was recorded, unlocking reaches nothing outside either. */
    chmod (outside.c_str (), 0444);
    // The outside file was first set to 0444, so an unlock that reached it would show up as 0644.
    for (const std::string &p : hostile) {
        lumv_filelock_manager_unlock_file (locks, REPO_A, p.c_str ());
        lumv_filelock_manager_unlock_wt_file (locks, REPO_A, p.c_str ());
    }
    // The empty list also removes the rows recorded for the two links.
    ASSERT_EQ (update ({}), 0);
    EXPECT_EQ (mode_of (outside), 0444u);
    EXPECT_EQ (mode_of (etc_like), 0644u);
    // The worktree's own files kept 0644 through every hostile lock and unlock.
    for (const char *f : {"a.docx", "b.docx", "c.docx", "sub/d.docx"})
        EXPECT_EQ (mode_of (file (f)), 0644u) << f;
}

} // namespace
