// What a server sends is outside input: names that would leave the
// worktree or that Windows cannot hold, blocks that are not what they
// claim, and links in the worktree never lead a write or a delete astray.
#include "checkout_fixture.h"

#include "checkout-files.h"
#include "commit-mgr.h"
#include "commit.h"
#include "diff.h"
#include "fs-mgr.h"
#include "fs-obj.h"
#include "http-tx-task.h"
#include "index.h"
#include "lumivar-session.h"
#include "office-lock.h"
#include "path-utils.h"
#include "quiet_monitor.h"
#include "repo-checkout.h"
#include "repo-commit.h"
#include "repo-mgr.h"
#include "sync-error.h"
#include "utils.h"
#include "wt-fileops.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using tvtest::CheckoutTest;

// Checks checkout_path_refused alone, with no worktree. Each row gives a path, whether it must be
// refused and, if so, the error id it must report: "trailing " and "dir./x" get the
// end-space/period id, while every other refused row gets the invalid-character id.
TEST (CheckoutPaths, RefusedPathsAndTheirErrors)
{
    struct Row {
        const char *path;
        bool refused;
        int err_id;
    } rows[] = {
        {"dir/file.txt", false, 0},
        {"..", true, SYNC_ERROR_ID_PATH_INVALID_CHARACTER},
        {"a/../../x", true, SYNC_ERROR_ID_PATH_INVALID_CHARACTER},
        {"./a", true, SYNC_ERROR_ID_PATH_INVALID_CHARACTER},
        {"/abs", true, SYNC_ERROR_ID_PATH_INVALID_CHARACTER},
        {"a//b", true, SYNC_ERROR_ID_PATH_INVALID_CHARACTER},
        {"dir/", true, SYNC_ERROR_ID_PATH_INVALID_CHARACTER},
        {"", true, SYNC_ERROR_ID_PATH_INVALID_CHARACTER},
        {"CON", true, SYNC_ERROR_ID_PATH_INVALID_CHARACTER},
        {"dir/aux.txt", true, SYNC_ERROR_ID_PATH_INVALID_CHARACTER},
        {"a\\b", true, SYNC_ERROR_ID_PATH_INVALID_CHARACTER},
        {"a:b", true, SYNC_ERROR_ID_PATH_INVALID_CHARACTER},
        {"trailing ", true, SYNC_ERROR_ID_PATH_END_SPACE_PERIOD},
        {"dir./x", true, SYNC_ERROR_ID_PATH_END_SPACE_PERIOD},
    };
    for (const Row &r : rows) {
        // Starts at -1, so a refusal that never sets the out parameter shows up as a mismatch
        // against the expected id.
        int err_id = -1;
        // The result is compared with FALSE, so any nonzero return counts as refused.
        EXPECT_EQ (checkout_path_refused (r.path, &err_id) != FALSE, r.refused)
            << "'" << r.path << "'";
        // The error id is compared only for refused rows; for accepted paths its value is not
        // checked.
        if (r.refused) {
            EXPECT_EQ (err_id, r.err_id) << "'" << r.path << "'";
        }
    }
}

TEST_F (CheckoutTest, NamesWindowsCannotHoldAreSkipped)
{
    // The server holds three names that Windows cannot hold, plus two that differ only by letter
    // case from local entries made below: "Readme.txt" against the user's "README.txt", and
    // "Docs/a.txt" against the local folder "docs".
    seed ({{"CON", "device"},
           {"a\\b", "backslash"},
           {"dir/AUX.txt", "device"},
           {"ok.txt", "ok"},
           {"Readme.txt", "the server's"},
           {"Docs/a.txt", "in Docs"}});
    g_mkdir_with_parents ((m_worktree + "/docs").c_str (), 0755);
    write_file ("README.txt", "the user's");
    ASSERT_EQ (checkout (m_head, true), CHECKOUT_DONE);

    // Only ok.txt arrives from the server. The user's README.txt keeps its content, and neither
    // the case-clashing names nor the invalid names reach the disk; the empty "docs" folder does
    // not appear because the map holds files only.
    std::map<std::string, std::string> expected = {{"ok.txt", "ok"}, {"README.txt", "the user's"}};
    EXPECT_EQ (disk_files (m_worktree), expected);
    for (const char *p : {"CON", "a\\b", "dir/AUX.txt"})
        EXPECT_TRUE (has_sync_error (p, SYNC_ERROR_ID_PATH_INVALID_CHARACTER)) << p;
    EXPECT_TRUE (has_sync_error ("Readme.txt", SYNC_ERROR_ID_CASE_CONFLICT));
    // For the folder clash the error is recorded on the folder name "Docs", not on the file inside
    // it.
    EXPECT_TRUE (has_sync_error ("Docs", SYNC_ERROR_ID_CASE_CONFLICT));
}

TEST_F (CheckoutTest, FilesHeldByAProgramWait)
{
    seed ({{"held.txt", "v1"}, {"gone.txt", "g"}, {"moving.txt", "m"}, {"free.txt", "f1"}});
    clone_and_register ();
    // Each call clears the earlier fault rules before adding one, so only the file named last is
    // held.
    auto hold = [&] (const char *name) {
        lumv_fs_fault_clear (m_fs);
        LumvFsFault rule = {LUMV_FS_OP_HELD, name, 1, -1, 0, 0};
        lumv_fs_fault_add (m_fs, &rule);
    };

    /* A rename of a held file stops the checkout before anything changes. */
    hold ("*/moving.txt");
    // One change renames moving.txt to moved.txt and puts new content into free.txt, which is not
    // held.
    std::string head = change (json_pack ("[{s:s,s:s,s:s},{s:s,s:s,s:s}]", "op", "rename", "from",
                                          "moving.txt", "to", "moved.txt", "op", "put", "path",
                                          "free.txt", "content", tvtest::b64 ("f2").c_str ()));
    // The held rename makes the whole checkout stop, so even free.txt keeps f1.
    EXPECT_EQ (checkout (head), CHECKOUT_LOCKED_BY_APP);
    EXPECT_EQ (read_file ("moving.txt"), "m");
    EXPECT_EQ (read_file ("free.txt"), "f1");
    EXPECT_TRUE (has_sync_error ("moving.txt", SYNC_ERROR_ID_FILE_LOCKED_BY_APP));

    /* An update and a deletion of held files wait as records. */
    hold ("*/held.txt");
    // This head builds on the previous one, so the checkout now also brings free.txt to f2, while
    // held.txt keeps v1 on disk.
    head =
        change (json_pack ("[{s:s,s:s,s:s},{s:s,s:s}]", "op", "put", "path", "held.txt", "content",
                           tvtest::b64 ("v2").c_str (), "op", "delete", "path", "moved.txt"));
    ASSERT_EQ (checkout (head), CHECKOUT_DONE);
    EXPECT_EQ (read_file ("held.txt"), "v1");
    EXPECT_EQ (read_file ("free.txt"), "f2");
    EXPECT_TRUE (has_sync_error ("held.txt", SYNC_ERROR_ID_FILE_LOCKED_BY_APP));
    hold ("*/gone.txt");
    head = change (json_pack ("[{s:s,s:s}]", "op", "delete", "path", "gone.txt"));
    ASSERT_EQ (checkout (head), CHECKOUT_DONE);
    // A held file whose deletion is waiting stays on disk, and the checkout still reports done.
    EXPECT_TRUE (exists ("gone.txt"));
    lumv_fs_fault_clear (m_fs);

    // The waiting work is stored in the repo's locked-file set. Each record carries the operation,
    // and the update record carries the server's current file id for held.txt.
    LockedFileSet *fset = lumv_locked_file_set_new (m_session->repo_mgr, m_repo_id.c_str ());
    LockedFile *update = lumv_locked_file_set_lookup (fset, "held.txt");
    ASSERT_NE (update, nullptr);
    EXPECT_STREQ (update->operation, "update");
    json_t *entries = server_entries ();
    EXPECT_STREQ (update->file_id, json_string_value (json_object_get (
                                       json_object_get (entries, "held.txt"), "id")));
    json_decref (entries);
    LockedFile *del = lumv_locked_file_set_lookup (fset, "gone.txt");
    ASSERT_NE (del, nullptr);
    EXPECT_STREQ (del->operation, "delete");
    lumv_locked_file_set_free (fset);
}

/* A diff list made by hand, past every check that the tree objects get:
 * the fetch phase alone must keep these names off the disk. */
TEST_F (CheckoutTest, HostileNamesNeverLeaveTheWorktree)
{
    seed ({{"ok.txt", "payload"}});
    json_t *entries = server_entries ();
    // The id of ok.txt's content serves as the block of every hostile entry, so the fetch succeeds
    // and only the name decides what happens.
    std::string id =
        json_string_value (json_object_get (json_object_get (entries, "ok.txt"), "id"));
    json_decref (entries);
    unsigned char sha1[20];
    ASSERT_EQ (hex_to_rawdata (id.c_str (), sha1, 20), 0);

    // The parent of the worktree: the expected folders below show the worktree as its "lib"
    // subfolder. A name that climbs one level, such as "../escape.txt", would land in this folder.
    std::string outside = m_dir.join ("worktree");
    g_mkdir_with_parents ((m_worktree + "/a").c_str (), 0755);
    GList *list = nullptr;
    for (const char *name :
         {"..", "../escape.txt", "a/../../x", "/abs", "/", "a//b", "x/./y", "a/"}) {
        DiffEntry *de = diff_entry_new (DIFF_TYPE_COMMITS, DIFF_STATUS_ADDED, sha1, name);
        // Regular file mode, with size 7 matching the seven bytes of "payload".
        de->mode = 0100644;
        de->size = 7;
        de->mtime = 1700000000;
        de->modifier = g_strdup (CHECKOUT_OWNER);
        list = g_list_append (list, de);
    }

    // Starts empty; the fetch phase adds an index entry for each name it handles.
    IndexState istate;
    memset (&istate, 0, sizeof (istate));
    std::string index_path = m_dir.join ("hostile-index");
    LockedFileSet *fset = lumv_locked_file_set_new (m_session->repo_mgr, m_repo_id.c_str ());
    LumvCaseCache *cache = lumv_case_cache_new ();
    HttpTxTask *task = make_task (m_head, true);
    // Calls the fetch phase directly, so the hand-made list never passes the name checks made when
    // tree objects load.
    int rc = checkout_fetch_and_write_files (lumv->fs, m_repo_id.c_str (), 1, m_worktree.c_str (),
                                             &istate, index_path.c_str (), nullptr, task, list,
                                             m_head.c_str (), fset, cache);
    // Hostile names are skipped with sync errors, but they do not fail the fetch phase.
    EXPECT_EQ (rc, FILE_CHECKOUT_DONE);

    /* Nothing next to the worktree, nothing in it but the folder made
     * before. */
    std::set<std::string> dirs;
    // Lists everything under the worktree's parent. No files may appear, and the only folders
    // allowed are the worktree itself and the "a" made before.
    std::map<std::string, std::string> around = disk_files (outside, &dirs);
    EXPECT_TRUE (around.empty ());
    std::set<std::string> expected_dirs = {"lib", "lib/a"};
    EXPECT_EQ (dirs, expected_dirs);
    // From the worktree, "a/../../x" resolves into the parent checked above. m_dir sits one level
    // higher still, so these checks cover a climb of one more level.
    EXPECT_FALSE (g_file_test (m_dir.join ("x").c_str (), G_FILE_TEST_EXISTS));
    EXPECT_FALSE (g_file_test (m_dir.join ("escape.txt").c_str (), G_FILE_TEST_EXISTS));
    EXPECT_TRUE (has_sync_error ("a/../../x", SYNC_ERROR_ID_PATH_INVALID_CHARACTER));
    EXPECT_TRUE (has_sync_error ("/abs", SYNC_ERROR_ID_PATH_INVALID_CHARACTER));
    // Going by the failure message, an entry with zero ctime seconds counts as never written to
    // disk.
    for (guint32 i = 0; i < istate.count; i++)
        EXPECT_EQ (istate.entries[i]->ce_ctime_sec, 0u)
            << istate.entries[i]->name << " was written";

    http_tx_task_free (task);
    lumv_case_cache_free (cache);
    lumv_locked_file_set_free (fset);
    discard_index (&istate);
    for (GList *p = list; p; p = p->next)
        diff_entry_free ((DiffEntry *)p->data);
    g_list_free (list);
}

/* The same names in tree objects: such a tree does not load, and the
 * checkout ends in error before it touches anything. */
TEST_F (CheckoutTest, TreeWithHostileNamesEndsInError)
{
    seed ({{"ok.txt", "payload"}});
    g_mkdir_with_parents (m_worktree.c_str (), 0755);
    // Each hostile name gets its own one-entry tree and a commit on top of the current head, and
    // each is checked out separately.
    for (const char *name : {"..", "a/../../x", "/abs"}) {
        GList *ents =
            g_list_append (nullptr, lumv_dirent_new (1, "0000000000000000000000000000000000000000",
                                                     0100644, name, 1700000000, CHECKOUT_OWNER, 0));
        LumvDir *dir = lumv_dir_new (nullptr, ents, 1);
        ASSERT_EQ (lumv_dir_save (m_session->fs_mgr, m_repo_id.c_str (), 1, dir), 0);
        LumvCommit *c = lumv_commit_new (nullptr, m_repo_id.c_str (), dir->dir_id, "evil",
                                         EMPTY_SHA1, "hostile", 0);
        c->parent_id = g_strdup (m_head.c_str ());
        c->version = 1;
        // The commit is stored locally, so the checkout reads this tree instead of the server's.
        ASSERT_EQ (lumv_commit_manager_add_commit (m_session->commit_mgr, c), 0);
        std::string head = c->commit_id;
        lumv_commit_unref (c);
        lumv_dir_free (dir);

        // The worktree was never cloned into. An empty disk therefore shows that the failed
        // checkout wrote nothing, not even ok.txt.
        EXPECT_EQ (checkout (head, true), CHECKOUT_FAILED) << name;
        EXPECT_TRUE (disk_files (m_worktree).empty ()) << name;
        EXPECT_FALSE (g_file_test (m_dir.join ("x").c_str (), G_FILE_TEST_EXISTS));
    }
}

TEST_F (CheckoutTest, BlocksThatAreNotWhatTheyClaimAreRefused)
{
    seed ({{"f.txt", "good"}, {"g.txt", "other"}});
    clone_and_register ();
    std::string head = put ("f.txt", "the new content");

    // Two block bodies the server will send back. The first is content that is not what the block
    // claims to be. The second is 1<<20 = 1,048,576 bytes, far more than the 15 bytes of "the new
    // content".
    struct Row {
        const char *name;
        std::string body;
    } rows[] = {
        {"wrong content", "evil bytes here"},
        {"larger than the file", std::string (1 << 20, 'A')},
    };
    for (const Row &r : rows) {
        // Clears the faults left by the previous row, so only this row's body is served.
        json_decref (s_server->control ("DELETE", "/_test/faults"));
        // Answers block requests with status 200 and the row's body instead of the real block.
        add_fault (json_pack ("{s:s, s:i, s:i, s:s}", "path", "/block/", "count", -1, "status", 200,
                              "body", r.body.c_str ()));
        int error = 0;
        // The bad block ends the checkout with a server error, and both files keep their earlier
        // content.
        EXPECT_EQ (checkout (head, false, &error), CHECKOUT_BLOCK_FAILED) << r.name;
        EXPECT_EQ (error, SYNC_ERROR_ID_SERVER) << r.name;
        EXPECT_EQ (read_file ("f.txt"), "good") << r.name;
        EXPECT_EQ (read_file ("g.txt"), "other") << r.name;
        std::map<std::string, std::string> disk = disk_files (m_worktree);
        // Each file in the worktree is searched for the bad bytes, so a partial write that stayed
        // behind under any name fails the test.
        for (auto &kv : disk)
            EXPECT_EQ (kv.second.find ("evil"), std::string::npos) << kv.first;
    }
    json_decref (s_server->control ("DELETE", "/_test/faults"));
    // Once the faults are cleared, the same head checks out normally, which shows the earlier
    // failures came only from the bad blocks.
    ASSERT_EQ (checkout (head), CHECKOUT_DONE);
    EXPECT_EQ (read_file ("f.txt"), "the new content");
}

TEST_F (CheckoutTest, LinksInTheWorktreeAreNeverFollowed)
{
    std::string outside = m_dir.join ("outside");
    g_mkdir_with_parents (outside.c_str (), 0755);
    std::map<std::string, std::string> before = {{"keep.txt", "outside file"}};
    ASSERT_TRUE (
        g_file_set_contents ((outside + "/keep.txt").c_str (), "outside file", -1, nullptr));

    // On the server, link/x.txt sits under a folder that is a local link pointing outside the
    // worktree when the clone runs.
    seed ({{"link/x.txt", "through the link"},
           {"file.txt", "f1"},
           {"dir/y.txt", "y"},
           {"plain.txt", "p"}});
    g_mkdir_with_parents (m_worktree.c_str (), 0755);
    ASSERT_EQ (symlink (outside.c_str (), wt_path ("link").c_str ()), 0);
    clone_and_register ();
    // The clone must not write through the link, so the folder outside still holds only keep.txt.
    EXPECT_EQ (disk_files (outside), before);
    EXPECT_TRUE (has_sync_error ("link/x.txt", SYNC_ERROR_ID_CHECKOUT_FILE));
    EXPECT_EQ (read_file ("plain.txt"), "p");

    json_t *entries = server_entries ();
    std::string old_id =
        json_string_value (json_object_get (json_object_get (entries, "file.txt"), "id"));
    json_decref (entries);

    /* The user replaces a file and a folder by links out of the worktree. */
    ASSERT_EQ (unlink (wt_path ("file.txt").c_str ()), 0);
    ASSERT_EQ (symlink ((outside + "/keep.txt").c_str (), wt_path ("file.txt").c_str ()), 0);
    ASSERT_EQ (unlink (wt_path ("dir/y.txt").c_str ()), 0);
    ASSERT_EQ (rmdir (wt_path ("dir").c_str ()), 0);
    ASSERT_EQ (symlink (outside.c_str (), wt_path ("dir").c_str ()), 0);
    // A file placed outside behind the "dir" link: if the server's deletion of "dir" followed the
    // link, this file would be gone.
    ASSERT_TRUE (g_file_set_contents ((outside + "/y.txt").c_str (), "y", -1, nullptr));
    before["y.txt"] = "y";

    // The change updates the linked file, deletes the linked folder, puts a file under the old
    // "link" link, and deletes plain.txt. plain.txt is an ordinary file, so its deletion shows
    // that deletions still take place.
    json_t *ops = json_pack ("[{s:s,s:s,s:s},{s:s,s:s},{s:s,s:s,s:s},{s:s,s:s}]", "op", "put",
                             "path", "file.txt", "content", tvtest::b64 ("f2").c_str (), "op",
                             "delete", "path", "dir", "op", "put", "path", "link/z.txt", "content",
                             tvtest::b64 ("z").c_str (), "op", "delete", "path", "plain.txt");
    std::string head = change (ops);
    ASSERT_EQ (checkout (head), CHECKOUT_DONE);

    // Nothing outside changed, the links keep their targets, and plain.txt is gone.
    EXPECT_EQ (disk_files (outside), before);
    char target[4096];
    ssize_t n = readlink (wt_path ("file.txt").c_str (), target, sizeof (target) - 1);
    ASSERT_GT (n, 0);
    EXPECT_EQ (std::string (target, (size_t)n), outside + "/keep.txt");
    struct stat st;
    EXPECT_EQ (lstat (wt_path ("dir").c_str (), &st), 0);
    EXPECT_TRUE (S_ISLNK (st.st_mode));
    EXPECT_FALSE (exists ("plain.txt"));
    EXPECT_TRUE (has_sync_error ("file.txt", SYNC_ERROR_ID_CHECKOUT_FILE));

    /* The file that could not be written keeps its old version in the
     * index, so that the next scan sees nothing to upload over the
     * server's version. */
    IndexState istate;
    read_index (&istate);
    CacheEntry *ce = index_lookup_name (&istate, "file.txt", 0, FALSE);
    ASSERT_NE (ce, nullptr);
    char hex[41];
    rawdata_to_hex (ce->sha1, hex, 20);
    EXPECT_EQ (old_id, hex);
    // link/z.txt was never written, so it gets no index entry.
    EXPECT_EQ (index_lookup_name (&istate, "link/z.txt", 0, FALSE), nullptr);
    discard_index (&istate);
}

/* Names that are the same but for letter case clash alike wherever the
 * worktree meets them: the checkout leaves the server's name unwritten
 * beside the local one, and a commit, by a full scan or by change events,
 * takes one of a local pair and refuses the other. */
TEST_F (CheckoutTest, CaseConflictsAreFoundAlikeByCheckoutScanAndEvents)
{
    // Each pair holds two names. "same" marks pairs the code must treat as clashing by letter
    // case; the other pairs must be kept as two separate files.
    const struct {
        const char *a, *b;
        bool same;
    } pairs[] = {
        {"Readme.txt", "README.TXT", true},
        {"\u03c3.txt", "\u03c2.txt", true}, // sigma and final sigma
        {"\u0131.txt", "i.txt", true},      // dotless i
        {"\u0130.txt", "i.txt", false},     // dotted capital I
        {"stra\u00dfe.txt", "STRASSE.txt", false},
        {"\u00e9.txt", "e\u0301.txt", false}, // é precomposed and combined
    };
    // Builds area/row/name paths, so every pair has its own folder and the three areas never meet.
    auto at = [] (const char *area, size_t row, const char *name) {
        return std::string (area) + "/" + std::to_string (row) + "/" + name;
    };
    auto write_at = [&] (const std::string &rel) {
        g_mkdir_with_parents (wt_path (rel.substr (0, rel.rfind ('/'))).c_str (), 0755);
        write_file (rel, "local");
    };
    // Commits the worktree by a full scan or from queued change events, and fails the test if an
    // error comes back.
    auto commit = [&] (gboolean full_scan) {
        LumvRepo *repo = lumv_repo_manager_get_repo (m_session->repo_mgr, m_repo_id.c_str ());
        GError *error = nullptr;
        g_free (lumv_repo_commit_worktree (repo, full_scan, FALSE, nullptr, &error));
        EXPECT_EQ (error, nullptr) << error->message;
        g_clear_error (&error);
        lumv_repo_unref (repo);
    };

    std::map<std::string, std::string> files;
    // The server gets the first name of each pair, and the local worktree gets the second name
    // before the clone.
    for (size_t i = 0; i < std::size (pairs); i++)
        files[at ("checkout", i, pairs[i].a)] = "server";
    seed (files);
    for (size_t i = 0; i < std::size (pairs); i++)
        write_at (at ("checkout", i, pairs[i].b));
    clone_and_register ();

    // The scan area holds both names of each pair locally, committed by a full scan.
    for (size_t i = 0; i < std::size (pairs); i++) {
        write_at (at ("scan", i, pairs[i].a));
        write_at (at ("scan", i, pairs[i].b));
    }
    commit (TRUE);

    LumvWTStatus *status = tvtest::watch_library (m_session->wt_monitor, m_repo_id.c_str (),
                                                  m_worktree.c_str (), true);
    ASSERT_NE (status, nullptr);
    // Commits the scan that was queued when the watch began, so the next commit handles only the
    // hand-queued events.
    commit (FALSE); // the scan queued by the watch
    for (size_t i = 0; i < std::size (pairs); i++) {
        for (const char *name : {pairs[i].a, pairs[i].b}) {
            // Each file is written first and its event queued after, so the event-driven commit
            // finds the file on disk.
            write_at (at ("events", i, name));
            wt_status_add_event (status, WT_EVENT_CREATE_OR_UPDATE, at ("events", i, name).c_str (),
                                 nullptr);
        }
    }
    commit (FALSE);
    wt_status_unref (status);
    // Set to null after being freed, so the session keeps no pointer to the freed monitor.
    lumv_wt_monitor_free (m_session->wt_monitor);
    m_session->wt_monitor = nullptr;

    IndexState istate;
    read_index (&istate);
    for (size_t i = 0; i < std::size (pairs); i++) {
        const auto &p = pairs[i];
        std::string a = at ("checkout", i, p.a);
        // In the checkout area a clashing server name is reported and left off the disk, while a
        // name that does not clash is written.
        EXPECT_EQ (has_sync_error (a, SYNC_ERROR_ID_CASE_CONFLICT), p.same) << a;
        EXPECT_EQ (exists (a), !p.same) << a;
        for (const char *area : {"scan", "events"}) {
            int synced = 0;
            for (const char *name : {p.a, p.b}) {
                std::string path = at (area, i, name);
                bool indexed = index_lookup_name (&istate, path.c_str (), 0, FALSE) != nullptr;
                synced += indexed;
                // In the scan and events areas each name is either indexed or reported as a case
                // conflict, never both.
                EXPECT_EQ (has_sync_error (path, SYNC_ERROR_ID_CASE_CONFLICT), !indexed) << path;
            }
            // A clashing pair keeps exactly one name; for example, "Readme.txt" and "README.TXT"
            // give 1, while "straße.txt" and "STRASSE.txt" give 2.
            EXPECT_EQ (synced, p.same ? 1 : 2) << area << " " << p.a;
        }
    }
    discard_index (&istate);
}

} // namespace
