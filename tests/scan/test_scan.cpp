// The full worktree scan: index entries, change set and the rules it
// honours.
#include "wt-scan.h"

#include "changeset.h"
#include "diff.h"
#include "filelock-mgr.h"
#include "folder-perms.h"
#include "index.h"
#include "office-lock.h"
#include "repo-mgr.h"
#include "sync-status.h"
#include "scan_fixture.h"
#include "utils.h"
#include "wt-fileops.h"
#include "wt-ignore.h"
#include "wt-walk.h"

#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <string>

using scantest::exists;
using scantest::LogCapture;
using scantest::REPO_ID;
using scantest::set_mtime;

const char *const ID_TEXT = "3333333333333333333333333333333333333333";

namespace {

class ScanTest : public scantest::ScanFixture {
protected:
    void SetUp () override
    {
        ScanFixture::SetUp ();
        LumvRepo *repo = lumv_repo_manager_get_repo (m_s->repo_mgr, REPO_ID);
        lumv_repo_manager_set_email (m_s->repo_mgr, repo, "me@example.com");
        lumv_repo_unref (repo);
        m_index = std::string (m_s->repo_mgr->index_dir) + "/" + REPO_ID;
    }
    void TearDown () override { lumv_fs_fault_clear (m_fs); }

    // One commit's worth of scanning: the index is read, scanned, saved, and
    // the head moves to the new root when it changed. Returns the old and
    // the new root.
    std::pair<std::string, std::string> scan ()
    {
        std::string old_root = head_root ();
        IndexState is;
        memset (&is, 0, sizeof (is));
        EXPECT_GE (index_read_from_file (&is, m_index.c_str (), 1), 0);
        LumvRepo *repo = lumv_repo_manager_get_repo (m_s->repo_mgr, REPO_ID);
        repo->changeset = lumv_changeset_new (REPO_ID);
        LockedFileSet *fset = lumv_locked_file_set_new (m_s->repo_mgr, REPO_ID);
        GList *ignore = ignore_list_load (m_wt.c_str ());
        EXPECT_EQ (0, lumv_repo_scan_worktree (lumv->fs, &is, repo, NULL, ignore, fset));
        char *root = lumv_changeset_build_root (repo->changeset);
        EXPECT_NE (nullptr, root);
        std::string new_root = root ? root : "";
        if (new_root != old_root)
            commit_root (new_root);
        EXPECT_EQ (0, write_index_via_shadow (lumv->fs, &is, m_index.c_str ()));
        m_entries.clear ();
        for (guint32 i = 0; i < is.count; i++)
            m_entries[is.entries[i]->name] = is.entries[i]->ce_mtime_sec;
        g_free (root);
        ignore_list_free (ignore);
        lumv_locked_file_set_free (fset);
        lumv_changeset_free (repo->changeset);
        repo->changeset = NULL;
        lumv_repo_unref (repo);
        discard_index (&is);
        return {old_root, new_root};
    }

    std::set<std::string> indexed () const
    {
        std::set<std::string> out;
        for (auto &e : m_entries)
            out.insert (e.first);
        return out;
    }

    // "status path" of each difference between two roots, folded.
    std::set<std::string> diff (const std::pair<std::string, std::string> &roots)
    {
        GList *results = NULL;
        EXPECT_EQ (0, diff_commit_roots (REPO_ID, 1, roots.first.c_str (), roots.second.c_str (),
                                         &results, TRUE));
        std::set<std::string> out;
        for (GList *p = results; p; p = p->next) {
            DiffEntry *de = (DiffEntry *)p->data;
            out.insert (std::string (1, de->status) + " " + de->name);
            diff_entry_free (de);
        }
        g_list_free (results);
        return out;
    }

    // The error ids recorded for `path`.
    std::vector<std::string> errors (const char *path)
    {
        return column ("SELECT err_id FROM FileSyncError WHERE repo_id=? AND path=?",
                       {REPO_ID, path});
    }

    void write (const std::string &rel, const std::string &content, time_t mtime = 1000)
    {
        m_dir.write ("worktrees/Lib/" + rel, content);
        set_mtime (m_wt + "/" + rel, mtime);
    }

    std::string m_index;
    std::map<std::string, guint64> m_entries;
};

TEST_F (ScanTest, FullScanFindsAddedAndDeletedPaths)
{
    write ("keep.txt", "keep");
    write ("D.txt", "to be deleted");
    write ("C/old.txt", "in a folder to be deleted");
    write ("ro/f.txt", "read-only folder");
    scan ();
    EXPECT_EQ ((std::set<std::string>{"C/old.txt", "D.txt", "keep.txt", "ro/f.txt"}), indexed ());

    GList *perms = g_list_append (NULL, folder_perm_new ("/ro", "r"));
    ASSERT_EQ (0, lumv_repo_manager_update_folder_perms (m_s->repo_mgr, REPO_ID,
                                                         FOLDER_PERM_TYPE_USER, perms));
    folder_perm_list_free (perms);

    write ("A.txt", "new file");
    ASSERT_EQ (0, mkdir ((m_wt + "/B").c_str (), 0755));
    ASSERT_EQ (0, unlink ((m_wt + "/D.txt").c_str ()));
    ASSERT_EQ (0, unlink ((m_wt + "/C/old.txt").c_str ()));
    ASSERT_EQ (0, rmdir ((m_wt + "/C").c_str ()));
    write ("ro/f.txt", "changed in a read-only folder", 2000);

    auto roots = scan ();
    EXPECT_EQ ((std::set<std::string>{"A.txt", "B", "keep.txt", "ro/f.txt"}), indexed ());
    EXPECT_EQ (1000u, m_entries["ro/f.txt"]); // the change is left out
    EXPECT_EQ ((std::set<std::string>{"A A.txt", "B B", "D D.txt", "C C"}), diff (roots));

    // Nothing changed since: the same root, and so no commit.
    auto again = scan ();
    EXPECT_EQ (again.first, again.second);
}

// An index large enough for the tree to be listed ahead on several
// threads, which also tell the unchanged files from the rest, then handed
// to both passes: deletions, changes (also one of the same time, and a
// file replaced by another of the same size and time), a file turned
// folder, a folder removed whole, a folder turned link (never followed),
// a new file and a new ignored one are seen as a small tree's scan sees
// them, and the unchanged files read "synced". Files deleted in a
// read-only folder or while locked on the server stay, and a second
// spelling of a listed name is a case conflict, as in a small tree.
TEST_F (ScanTest, LargeIndexRescanSeesEveryChange)
{
    for (int i = 0; i < 5000; i++)
        write ("d" + std::to_string (i % 50) + "/f" + std::to_string (i) + ".txt",
               std::to_string (i));
    scan ();
    ASSERT_EQ (5000u, indexed ().size ());

    GList *perms = g_list_append (NULL, folder_perm_new ("/d11", "r"));
    ASSERT_EQ (0, lumv_repo_manager_update_folder_perms (m_s->repo_mgr, REPO_ID,
                                                         FOLDER_PERM_TYPE_USER, perms));
    folder_perm_list_free (perms);
    ASSERT_EQ (
        0, lumv_filelock_manager_mark_file_locked (m_s->filelock_mgr, REPO_ID, "d12/f12.txt", 0));
    ASSERT_EQ (0, unlink ((m_wt + "/d11/f11.txt").c_str ()));
    ASSERT_EQ (0, unlink ((m_wt + "/d12/f12.txt").c_str ()));
    write ("d13/F13.txt", "other spelling");
    ASSERT_EQ (0, unlink ((m_wt + "/d3/f103.txt").c_str ()));
    ASSERT_EQ (0, unlink ((m_wt + "/d49/f4999.txt").c_str ()));
    ASSERT_EQ (0, unlink ((m_wt + "/d7/f7.txt").c_str ()));
    ASSERT_EQ (0, mkdir ((m_wt + "/d7/f7.txt").c_str (), 0755));
    write ("d7/f7.txt/in.txt", "inside");
    write ("d0/f0.txt", "changed", 2000);
    std::filesystem::remove_all (m_wt + "/d5");
    std::filesystem::remove_all (m_wt + "/d9");
    ASSERT_EQ (0, symlink ((m_wt + "/d8").c_str (), (m_wt + "/d9").c_str ()));
    write ("d1/new.txt", "new");
    write ("d1/new.txt~", "ignored");
    write ("d4/f4.txt", "44");
    // Written beside and renamed over: surely another file.
    write ("d2/f2.txt.tmp", "X");
    ASSERT_EQ (0, rename ((m_wt + "/d2/f2.txt.tmp").c_str (), (m_wt + "/d2/f2.txt").c_str ()));

    auto roots = scan ();
    // The new folder comes folded, its file in it.
    EXPECT_EQ ((std::set<std::string>{"D d3/f103.txt", "D d49/f4999.txt", "D d7/f7.txt",
                                      "B d7/f7.txt", "M d0/f0.txt", "M d2/f2.txt", "M d4/f4.txt",
                                      "C d5", "C d9", "A d1/new.txt"}),
               diff (roots));
    char *word = lumv_path_status_get (lumv->path_status, REPO_ID, "d6/f6.txt", FALSE);
    EXPECT_STREQ ("synced", word);
    g_free (word);
    EXPECT_EQ (5000u - 3 + 1 - 200 + 1, indexed ().size ());
    EXPECT_EQ (1u, indexed ().count ("d7/f7.txt/in.txt"));
    EXPECT_EQ (2000u, m_entries["d0/f0.txt"]);
    EXPECT_EQ (1u, indexed ().count ("d11/f11.txt"));
    EXPECT_EQ (1u, indexed ().count ("d12/f12.txt"));
    EXPECT_EQ (0u, indexed ().count ("d13/F13.txt"));
    EXPECT_EQ ((std::vector<std::string>{"37"}), errors ("d13/F13.txt"));
}

TEST_F (ScanTest, IgnoredNamesAreNeverIndexed)
{
    LogCapture log;
    // Longer names cannot be created here; the name test covers them.
    const std::string n255 (255, 'n');
    for (const char *name : {"Thumbs.db", "notes.txt~", "x.sbak", "#draft#", ".DS_Store", "._x",
                             "~$report.docx", "a.tmp", "sub/Thumbs.db"})
        write (name, "x");
    write ("lumivar-ignore.txt", "# comment\nbuild/\n*.log\n");
    write ("build/x.o", "x");
    write ("logs/a.log", "x");
    write ("x/build/keep.c", "x");
    write (n255, "x");
    write ("bad\xff.txt", "x");

    scan ();
    // "sub" and "logs" hold only ignored files: they are empty folders.
    EXPECT_EQ ((std::set<std::string>{"logs", "lumivar-ignore.txt", n255, "sub", "x/build/keep.c"}),
               indexed ());
    EXPECT_TRUE (log.contains ("contains non-UTF8 characters, skip.\n"));

    m_s->sync_extra_temp_file = TRUE;
    scan ();
    m_s->sync_extra_temp_file = FALSE;
    std::set<std::string> names = indexed ();
    EXPECT_TRUE (names.count ("~$report.docx"));
    EXPECT_TRUE (names.count ("a.tmp"));
    EXPECT_FALSE (names.count ("Thumbs.db"));
}

TEST_F (ScanTest, NamesOtherMachinesCannotStore)
{
    for (const char *name : {"trail.", "space ", "a:b.txt", "q?.txt", "CON", "ok.txt"})
        write (name, "x");
    // Two spellings of one name: one is synced, the other is a conflict.
    write ("dir/README.txt", "upper");
    write ("dir/Readme.txt", "mixed");
    scan ();
    EXPECT_EQ ((std::set<std::string>{"dir/README.txt", "ok.txt"}), indexed ());
    EXPECT_EQ ((std::vector<std::string>{"5"}), errors ("trail."));
    EXPECT_EQ ((std::vector<std::string>{"5"}), errors ("space "));
    EXPECT_EQ ((std::vector<std::string>{"6"}), errors ("a:b.txt"));
    EXPECT_EQ ((std::vector<std::string>{"6"}), errors ("q?.txt"));
    EXPECT_EQ ((std::vector<std::string>{"6"}), errors ("CON"));
    EXPECT_EQ ((std::vector<std::string>{"37"}), errors ("dir/Readme.txt"));

    // The spelling the index knows keeps its place, whatever the order.
    write ("dir/aaa.txt", "x");
    write ("dir/AAA.txt", "y");
    ASSERT_EQ (0, unlink ((m_wt + "/dir/aaa.txt").c_str ()));
    scan ();
    EXPECT_TRUE (indexed ().count ("dir/AAA.txt"));
    write ("dir/aaa.txt", "x");
    scan ();
    EXPECT_TRUE (indexed ().count ("dir/AAA.txt"));
    EXPECT_FALSE (indexed ().count ("dir/aaa.txt"));
    EXPECT_EQ ((std::vector<std::string>{"37"}), errors ("dir/aaa.txt"));

    // Folders too: "Dir" conflicts with "dir", which the index knows.
    write ("Dir/other.txt", "x");
    scan ();
    EXPECT_FALSE (indexed ().count ("Dir/other.txt"));
    EXPECT_EQ ((std::vector<std::string>{"37"}), errors ("Dir"));
}

TEST_F (ScanTest, LinksAndSpecialFilesAreNeverFollowed)
{
    m_dir.write ("outside/secret.txt", "not part of the library");
    write ("real.txt", "x");
    ASSERT_EQ (0, symlink (m_dir.join ("outside").c_str (), (m_wt + "/dir-link").c_str ()));
    ASSERT_EQ (
        0, symlink (m_dir.join ("outside/secret.txt").c_str (), (m_wt + "/file-link").c_str ()));
    ASSERT_EQ (0, mkdir ((m_wt + "/only-link").c_str (), 0755));
    ASSERT_EQ (0, symlink ("../real.txt", (m_wt + "/only-link/l").c_str ()));
    ASSERT_EQ (0, mkfifo ((m_wt + "/fifo").c_str (), 0644));
    scan ();
    EXPECT_EQ ((std::set<std::string>{"only-link", "real.txt"}), indexed ());

    // A folder of indexed files replaced by a link to a folder holding the
    // same names: its files are gone from the library.
    write ("docs/a.txt", "x");
    scan ();
    ASSERT_TRUE (indexed ().count ("docs/a.txt"));
    m_dir.write ("elsewhere/a.txt", "x");
    set_mtime (m_dir.join ("elsewhere/a.txt"), 1000);
    ASSERT_EQ (0, unlink ((m_wt + "/docs/a.txt").c_str ()));
    ASSERT_EQ (0, rmdir ((m_wt + "/docs").c_str ()));
    ASSERT_EQ (0, symlink (m_dir.join ("elsewhere").c_str (), (m_wt + "/docs").c_str ()));
    auto roots = scan ();
    EXPECT_FALSE (indexed ().count ("docs/a.txt"));
    EXPECT_EQ ((std::set<std::string>{"C docs"}), diff (roots));
}

TEST_F (ScanTest, FoldersThatCannotBeListed)
{
    write ("Documents/My Music/a.mp3", "x");
    write ("other/closed/b.txt", "x");
    write ("kept/c.txt", "x");
    write ("empty-before/.keep~", "x");
    scan ();
    ASSERT_TRUE (indexed ().count ("kept/c.txt"));
    ASSERT_TRUE (indexed ().count ("empty-before"));

    // A listing that fails before its first entry, or after it.
    auto fail_listing = [&] (const std::string &dir, int entries) {
        lumv_fs_fault_clear (m_fs);
        std::string path = m_wt + "/" + dir;
        LumvFsFault rule = {LUMV_FS_OP_LIST, path.c_str (), 1, -1, EIO, entries};
        lumv_fs_fault_add (m_fs, &rule);
    };
    for (const char *dir : {"Documents/My Music", "other/closed", "kept"}) {
        fail_listing (dir, 0);
        scan ();
    }
    // Unlisted folders keep what the index has; errors except below
    // "Documents".
    EXPECT_TRUE (indexed ().count ("kept/c.txt"));
    EXPECT_TRUE (errors ("Documents/My Music").empty ());
    EXPECT_EQ ((std::vector<std::string>{"4"}), errors ("other/closed"));
    EXPECT_EQ ((std::vector<std::string>{"4"}), errors ("kept"));

    // A new folder whose listing breaks off is not recorded as empty, and
    // neither is a folder recorded empty before that now holds a file.
    write ("new-folder/d.txt", "x");
    fail_listing ("new-folder", 1);
    scan ();
    EXPECT_FALSE (indexed ().count ("new-folder"));
    EXPECT_FALSE (indexed ().count ("new-folder/d.txt"));
    fail_listing ("empty-before", 1);
    write ("empty-before/e.txt", "x");
    scan ();
    EXPECT_FALSE (indexed ().count ("empty-before"));
    EXPECT_FALSE (indexed ().count ("empty-before/e.txt"));
    lumv_fs_fault_clear (m_fs);
    scan ();
    EXPECT_TRUE (indexed ().count ("new-folder/d.txt"));
    EXPECT_TRUE (indexed ().count ("empty-before/e.txt"));
}

TEST_F (ScanTest, LocksAndLockedFileRecords)
{
    write ("server-locked.txt", "x");
    write ("held-delete.txt", "x");
    write ("held-update.txt", "x");
    write ("gone-held.txt", "x");
    scan ();

    ASSERT_EQ (0, lumv_filelock_manager_mark_file_locked (m_s->filelock_mgr, REPO_ID,
                                                          "server-locked.txt", 0));
    LockedFileSet *fset = lumv_locked_file_set_new (m_s->repo_mgr, REPO_ID);
    ASSERT_EQ (0, lumv_locked_file_set_add_update (fset, "held-delete.txt", "delete", 1000, NULL));
    ASSERT_EQ (0,
               lumv_locked_file_set_add_update (fset, "held-update.txt", "update", 1000, ID_TEXT));
    ASSERT_EQ (0, lumv_locked_file_set_add_update (fset, "gone-held.txt", "delete", 1000, NULL));
    lumv_locked_file_set_free (fset);

    write ("server-locked.txt", "changed", 2000);
    write ("held-update.txt", "changed", 2000);
    ASSERT_EQ (0, unlink ((m_wt + "/gone-held.txt").c_str ()));
    scan ();
    EXPECT_EQ (1000u, m_entries["server-locked.txt"]);
    EXPECT_EQ (1000u, m_entries["held-update.txt"]);
    EXPECT_TRUE (indexed ().count ("gone-held.txt")); // its deletion waits for the record

    // A file the user changed after its deletion was deferred is theirs.
    write ("held-delete.txt", "changed", 3000);
    scan ();
    EXPECT_EQ (3000u, m_entries["held-delete.txt"]);
    fset = lumv_locked_file_set_new (m_s->repo_mgr, REPO_ID);
    EXPECT_EQ (nullptr, lumv_locked_file_set_lookup (fset, "held-delete.txt"));
    lumv_locked_file_set_free (fset);

    // A deleted file locked on the server stays in the index.
    ASSERT_EQ (0, unlink ((m_wt + "/server-locked.txt").c_str ()));
    scan ();
    EXPECT_TRUE (indexed ().count ("server-locked.txt"));
}

TEST_F (ScanTest, StatusesAndPartialCommitQueue)
{
    write ("a.txt", "unchanged");
    write ("ro/b.txt", "x");
    scan ();
    GList *perms = g_list_append (NULL, folder_perm_new ("/ro", "r"));
    ASSERT_EQ (0, lumv_repo_manager_update_folder_perms (m_s->repo_mgr, REPO_ID,
                                                         FOLDER_PERM_TYPE_USER, perms));
    folder_perm_list_free (perms);
    write ("ro/b.txt", "changed", 2000);
    write ("c.txt", "new");
    write ("new.txt", "new too");
    write ("Thumbs.db", "x");

    IndexState is;
    memset (&is, 0, sizeof (is));
    ASSERT_GT (index_read_from_file (&is, m_index.c_str (), 1), 0);
    ChangeSet *cs = lumv_changeset_new (REPO_ID);
    ScanOptions options = {NULL, cs, FALSE, TRUE};
    // One byte short of the threshold: the first file added reaches it, and
    // every later one is only queued.
    gint64 total = PARTIAL_COMMIT_THRESHOLD - 1;
    GQueue *remaining = NULL;
    EXPECT_EQ (0, worktree_add_path_recursive (lumv->fs, REPO_ID, 1, "me@example.com", &is,
                                               m_wt.c_str (), "", NULL, FALSE, NULL, &total,
                                               &remaining, &options));
    ASSERT_NE (nullptr, remaining);
    ASSERT_EQ (1u, g_queue_get_length (remaining));
    EXPECT_STREQ ("new.txt", (const char *)g_queue_peek_head (remaining));
    EXPECT_EQ (PARTIAL_COMMIT_THRESHOLD - 1 + 3 + 7, total);
    EXPECT_NE (nullptr, index_lookup_name (&is, "c.txt", 0, FALSE));
    EXPECT_EQ (nullptr, index_lookup_name (&is, "new.txt", 0, FALSE));
    EXPECT_EQ ((std::vector<std::string>{"9"}), errors ("ro/b.txt"));

    auto status = [&] (const char *path) {
        char *word = lumv_path_status_get (lumv->path_status, REPO_ID, path, FALSE);
        std::string out = word ? word : "";
        g_free (word);
        return out;
    };
    EXPECT_EQ ("synced", status ("a.txt"));
    EXPECT_EQ ("syncing", status ("new.txt"));
    EXPECT_EQ ("ignored", status ("Thumbs.db"));
    g_queue_free_full (remaining, g_free);
    lumv_changeset_free (cs);
    discard_index (&is);
}

} // namespace
