// Checkout of server heads into a worktree against the test server: a
// first checkout, changes on both sides, deletions that meet local work,
// and transfers that break off.
#include "checkout_fixture.h"

#include "branch-mgr.h"
#include "fileops.h"
#include "http-download.h"
#include "http-tx-task.h"
#include "index.h"
#include "lumivar-session.h"
#include "no_threads.h"
#include "repo-checkout.h"
#include "repo-mgr.h"
#include "sync-error.h"
#include "utils.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <set>
#include <thread>

namespace {

using tvtest::CheckoutTest;

std::string hex_of (const unsigned char *sha1)
{
    char hex[41];
    rawdata_to_hex (sha1, hex, 20);
    return hex;
}

gint64 disk_mtime (const std::string &path)
{
    struct stat st;
    return lstat (path.c_str (), &st) == 0 ? (gint64)st.st_mtime : -1;
}

/* The names of conflict copies directly in `files` whose original is
 * `stem`.`ext`. */
std::vector<std::string> conflict_copies (const std::map<std::string, std::string> &files,
                                          const std::string &stem, const std::string &ext)
{
    std::vector<std::string> out;
    for (auto &kv : files)
        if (kv.first.rfind (stem + " (LVConflict ", 0) == 0 &&
            g_str_has_suffix (kv.first.c_str (), (")." + ext).c_str ()))
            out.push_back (kv.first);
    return out;
}

int count_requests (json_t *log, const char *part)
{
    int n = 0;
    size_t i;
    json_t *e;
    json_array_foreach (log, i, e) {
        const char *path = json_string_value (json_object_get (e, "path"));
        if (path && strstr (path, part))
            n++;
    }
    return n;
}

TEST_F (CheckoutTest, FirstCheckoutEqualsTheServerTreeAndIndex)
{
    const std::string big = tvtest::pseudo_random_bytes (30u << 20, 7);
    seed ({{"top.txt", "top"},
           {"empty.txt", ""},
           {"a/one.txt", "one"},
           {"a/b/c/deep.txt", "deep"},
           {"a/b/big.bin", big}},
          {"e1", "a/e2", "a/b/e3/e4"});
    g_mkdir_with_parents (m_worktree.c_str (), 0755);

    int error = 0;
    ASSERT_EQ (checkout (m_head, true, &error), CHECKOUT_DONE);
    EXPECT_EQ (error, HTTP_TASK_NO_ERROR);

    std::set<std::string> disk_dirs, server_dirs;
    std::map<std::string, std::string> disk = disk_files (m_worktree, &disk_dirs);
    std::map<std::string, std::string> server = server_files (&server_dirs);
    EXPECT_EQ (disk.size (), server.size ());
    for (auto &[path, content] : server) {
        ASSERT_EQ (disk.count (path), 1u) << path;
        EXPECT_TRUE (disk[path] == content) << path << " differs";
    }
    EXPECT_EQ (disk_dirs, server_dirs);

    IndexState istate;
    read_index (&istate);
    json_t *entries = server_entries ();
    const char *path;
    json_t *meta;
    guint32 expected = 0;
    json_object_foreach (entries, path, meta) {
        bool is_file = strcmp (json_string_value (json_object_get (meta, "kind")), "file") == 0;
        if (!is_file && !json_is_true (json_object_get (meta, "empty")))
            continue;
        expected++;
        CacheEntry *ce = index_lookup_name (&istate, path, (int)strlen (path), FALSE);
        ASSERT_NE (ce, nullptr) << path;
        if (is_file) {
            EXPECT_EQ (hex_of (ce->sha1), json_string_value (json_object_get (meta, "id"))) << path;
            EXPECT_EQ ((gint64)ce->ce_size, json_integer_value (json_object_get (meta, "size")))
                << path;
            EXPECT_EQ ((gint64)ce->ce_mtime_sec,
                       json_integer_value (json_object_get (meta, "mtime")))
                << path;
            EXPECT_EQ (disk_mtime (wt_path (path)), (gint64)ce->ce_mtime_sec) << path;
            EXPECT_TRUE (S_ISREG (ce->ce_mode)) << path;
            EXPECT_NE (ce->ce_ctime_sec, 0u) << path << " has no stat data";
        } else {
            EXPECT_TRUE (S_ISDIR (ce->ce_mode)) << path;
        }
    }
    EXPECT_EQ (istate.count, expected);
    json_decref (entries);
    discard_index (&istate);
}

TEST_F (CheckoutTest, EncryptedLibraryIsDecryptedWithItsPassword)
{
    char *id = g_uuid_string_random ();
    m_passwd = "a library password";
    const std::string big = tvtest::pseudo_random_bytes ((3u << 20) + 5, 3);
    seed ({{"secret.txt", "plain text"}, {"d/big.bin", big}}, {},
          json_pack ("{s:s, s:s, s:i}", "repo_id", id, "password", m_passwd.c_str (), "enc_version",
                     2));
    g_free (id);
    g_mkdir_with_parents (m_worktree.c_str (), 0755);
    ASSERT_EQ (checkout (m_head, true), CHECKOUT_DONE);
    std::map<std::string, std::string> expected = {{"secret.txt", "plain text"},
                                                   {"d/big.bin", big}};
    EXPECT_TRUE (disk_files (m_worktree) == expected);
}

TEST_F (CheckoutTest, ChangedOnBothSidesKeepsTheLocalVersionAsConflictCopy)
{
    seed ({{"doc.txt", "version one"},
           {"same.txt", "s1"},
           {"plain.txt", "p1"},
           {"mail.eml", "mail three"}});
    clone_and_register ();
    const gint64 later = 1800000000;
    write_file ("doc.txt", "the user's edit", later);
    write_file ("same.txt", "s2, the same on both sides", later);
    /* A mail edited to the very same size: its time tells, as for any
     * other file, before the server's version goes over it. */
    write_file ("mail.eml", "mail 3 (e)", later);
    ASSERT_EQ (std::string ("mail three").size (), std::string ("mail 3 (e)").size ());

    json_t *ops =
        json_pack ("[{s:s,s:s,s:s},{s:s,s:s,s:s},{s:s,s:s,s:s}]", "op", "put", "path", "doc.txt",
                   "content", tvtest::b64 ("the server's edit").c_str (), "op", "put", "path",
                   "same.txt", "content", tvtest::b64 ("s2, the same on both sides").c_str (), "op",
                   "put", "path", "plain.txt", "content", tvtest::b64 ("p2").c_str ());
    json_array_append_new (ops, json_pack ("{s:s,s:s,s:s}", "op", "put", "path", "mail.eml",
                                           "content", tvtest::b64 ("the server's mail").c_str ()));
    std::string head = change (ops);
    ASSERT_EQ (checkout (head), CHECKOUT_DONE);

    std::map<std::string, std::string> disk = disk_files (m_worktree);
    EXPECT_EQ (disk["doc.txt"], "the server's edit");
    std::vector<std::string> copies = conflict_copies (disk, "doc", "txt");
    ASSERT_EQ (copies.size (), 1u);
    EXPECT_EQ (disk[copies[0]], "the user's edit");
    EXPECT_NE (copies[0].find (CHECKOUT_OWNER), std::string::npos) << copies[0];
    EXPECT_TRUE (has_sync_error ("doc.txt", SYNC_ERROR_ID_CONFLICT));

    EXPECT_EQ (disk["same.txt"], "s2, the same on both sides");
    EXPECT_TRUE (conflict_copies (disk, "same", "txt").empty ());
    EXPECT_FALSE (has_sync_error ("same.txt", SYNC_ERROR_ID_CONFLICT));
    EXPECT_EQ (disk["plain.txt"], "p2");
    EXPECT_EQ (disk["mail.eml"], "the server's mail");
    std::vector<std::string> mail_copies = conflict_copies (disk, "mail", "eml");
    ASSERT_EQ (mail_copies.size (), 1u);
    EXPECT_EQ (disk[mail_copies[0]], "mail 3 (e)");
    EXPECT_EQ (disk.size (), 6u);

    /* The index holds the server's versions with the files' stat data, so
     * that nothing looks changed to the next scan. */
    IndexState istate;
    read_index (&istate);
    json_t *entries = server_entries ();
    for (const char *p : {"doc.txt", "same.txt", "plain.txt"}) {
        CacheEntry *ce = index_lookup_name (&istate, p, (int)strlen (p), FALSE);
        ASSERT_NE (ce, nullptr) << p;
        EXPECT_EQ (hex_of (ce->sha1),
                   json_string_value (json_object_get (json_object_get (entries, p), "id")))
            << p;
        EXPECT_EQ ((gint64)ce->ce_mtime_sec, disk_mtime (wt_path (p))) << p;
        EXPECT_EQ (ce->ce_size, disk[p].size ()) << p;
    }
    EXPECT_EQ (index_lookup_name (&istate, copies[0].c_str (), 0, FALSE), nullptr);
    json_decref (entries);
    discard_index (&istate);
}

TEST_F (CheckoutTest, ServerDeletionsNeverTakeLocalWork)
{
    seed ({{"d/a.txt", "a"},
           {"d/sub/b.txt", "b"},
           {"gone.txt", "g"},
           {"edited.txt", "e1"},
           {"mail.eml", "mail one"},
           {"touched.eml", "mail two"},
           {"same-size.eml", "mail three"}});
    clone_and_register ();
    write_file ("d/new.txt", "not yet uploaded");
    write_file ("edited.txt", "e2, edited here", 1800000000);
    /* A mail program rewrites a message and keeps its time; another one
     * only touches the time; a third edits it to the same size. Mail files
     * are judged like any other: each is kept. */
    gint64 mail_mtime = disk_mtime (wt_path ("mail.eml"));
    write_file ("mail.eml", "mail one, edited", mail_mtime);
    write_file ("touched.eml", "mail two", 1800000000);
    write_file ("same-size.eml", "mail 3 (e)", 1800000000);

    json_t *ops = json_array ();
    for (const char *p :
         {"d", "gone.txt", "edited.txt", "mail.eml", "touched.eml", "same-size.eml"})
        json_array_append_new (ops, json_pack ("{s:s,s:s}", "op", "delete", "path", p));
    std::string head = change (ops);
    ASSERT_EQ (checkout (head), CHECKOUT_DONE);

    std::map<std::string, std::string> disk = disk_files (m_worktree);
    std::map<std::string, std::string> expected = {{"edited.txt", "e2, edited here"},
                                                   {"mail.eml", "mail one, edited"},
                                                   {"touched.eml", "mail two"},
                                                   {"same-size.eml", "mail 3 (e)"}};
    EXPECT_EQ (disk, expected);

    std::string bin = m_dir.join ("worktree") + "/" + CHECKOUT_RECYCLE_BIN;
    std::map<std::string, std::string> recycled = disk_files (bin);
    std::map<std::string, std::string> expected_bin = {{"d/new.txt", "not yet uploaded"}};
    EXPECT_EQ (recycled, expected_bin);
    EXPECT_TRUE (has_sync_error ("d", SYNC_ERROR_ID_REMOVE_UNCOMMITTED_FOLDER));

    IndexState istate;
    read_index (&istate);
    EXPECT_EQ (istate.count, 0u);
    discard_index (&istate);

    /* A second folder of the same name goes next to the first. */
    head = change (json_pack ("[{s:s,s:s,s:s}]", "op", "put", "path", "d/c.txt", "content",
                              tvtest::b64 ("c").c_str ()));
    ASSERT_EQ (checkout (head), CHECKOUT_DONE);
    write_file ("d/mine.txt", "mine too");
    head = change (json_pack ("[{s:s,s:s}]", "op", "delete", "path", "d"));
    ASSERT_EQ (checkout (head), CHECKOUT_DONE);
    recycled = disk_files (bin);
    expected_bin["d(1)/mine.txt"] = "mine too";
    EXPECT_EQ (recycled, expected_bin);
}

TEST_F (CheckoutTest, ServerRenamesMoveLocalFiles)
{
    seed ({{"old/name.txt", "content"}, {"keep/x.txt", "x"}, {"Case.txt", "case"}});
    clone_and_register ();
    json_t *ops = json_pack ("[{s:s,s:s,s:s},{s:s,s:s,s:s},{s:s,s:s,s:s}]", "op", "rename", "from",
                             "old", "to", "new", "op", "rename", "from", "keep/x.txt", "to",
                             "moved/y.txt", "op", "rename", "from", "Case.txt", "to", "case.txt");
    std::string head = change (ops);
    ASSERT_EQ (checkout (head), CHECKOUT_DONE);

    std::map<std::string, std::string> disk = disk_files (m_worktree);
    EXPECT_EQ (disk, server_files ());
    IndexState istate;
    read_index (&istate);
    for (const char *p : {"new/name.txt", "moved/y.txt", "case.txt"})
        EXPECT_NE (index_lookup_name (&istate, p, 0, FALSE), nullptr) << p;
    for (const char *p : {"old/name.txt", "keep/x.txt", "Case.txt"})
        EXPECT_EQ (index_lookup_name (&istate, p, 0, FALSE), nullptr) << p;
    discard_index (&istate);
}

TEST_F (CheckoutTest, ServerRenameOfWhatTheUserRemovedKeepsIndexAndDiskAgreeing)
{
    /* The user deleted a.txt and moved dir/ away; neither is committed
     * when the server's renames of both arrive. */
    seed ({{"a.txt", "A"}, {"dir/x.txt", "X"}});
    clone_and_register ();
    ASSERT_EQ (unlink (wt_path ("a.txt").c_str ()), 0);
    ASSERT_EQ (rename (wt_path ("dir").c_str (), wt_path ("moved").c_str ()), 0);
    std::string head =
        change (json_pack ("[{s:s,s:s,s:s},{s:s,s:s,s:s}]", "op", "rename", "from", "a.txt", "to",
                           "b.txt", "op", "rename", "from", "dir", "to", "dir2"));
    ASSERT_EQ (checkout (head), CHECKOUT_DONE);

    std::map<std::string, std::string> disk = disk_files (m_worktree);
    EXPECT_EQ (disk["b.txt"], "A");
    EXPECT_EQ (disk["dir2/x.txt"], "X");
    EXPECT_EQ (disk["moved/x.txt"], "X");
    /* Every file the index records is on disk: an entry without its file
     * would be committed as existing and never cleared. */
    IndexState istate;
    read_index (&istate);
    for (guint32 i = 0; i < istate.count; i++) {
        const CacheEntry *ce = istate.entries[i];
        if (S_ISREG (ce->ce_mode)) {
            EXPECT_EQ (disk.count (ce->name), 1u) << ce->name;
        }
    }
    discard_index (&istate);
}

/* The server moved a folder to a name the user has a folder of, never
 * uploaded: the server's content joins the local folder, the old folder
 * leaves the disk and the index, and what the user changed in it stays
 * (outside the index, so that it is committed again). */
TEST_F (CheckoutTest, FolderMovedOntoALocalFolderJoinsIt)
{
    seed ({{"old/a.txt", "A"}, {"old/b.txt", "B"}, {"old/sub/c.txt", "C"}});
    clone_and_register ();
    ASSERT_EQ (mkdir (wt_path ("new").c_str (), 0755), 0);
    write_file ("new/mine.txt", "made here");
    write_file ("old/b.txt", "B, edited here", 1800000000);
    std::string head =
        change (json_pack ("[{s:s,s:s,s:s}]", "op", "rename", "from", "old", "to", "new"));
    ASSERT_EQ (checkout (head), CHECKOUT_DONE);

    std::map<std::string, std::string> disk = disk_files (m_worktree);
    EXPECT_EQ (disk["new/a.txt"], "A");
    EXPECT_EQ (disk["new/b.txt"], "B");
    EXPECT_EQ (disk["new/sub/c.txt"], "C");
    EXPECT_EQ (disk["new/mine.txt"], "made here");
    EXPECT_EQ (disk["old/b.txt"], "B, edited here");
    EXPECT_EQ (disk.count ("old/a.txt"), 0u);
    EXPECT_EQ (disk.count ("old/sub/c.txt"), 0u);
    EXPECT_FALSE (exists ("old/sub"));

    IndexState istate;
    read_index (&istate);
    for (guint32 i = 0; i < istate.count; i++)
        EXPECT_FALSE (g_str_has_prefix (istate.entries[i]->name, "old")) << istate.entries[i]->name;
    EXPECT_NE (index_lookup_name (&istate, "new/a.txt", 9, FALSE), nullptr);
    discard_index (&istate);
}

/* A folder whose last synced item the server moved out follows the new
 * head: kept (with an entry) where the server keeps it, an entry that
 * records it as removed where the user removed it, and gone from the disk
 * where the server no longer has it. */
TEST_F (CheckoutTest, FolderEmptiedByTheServerFollowsTheNewHead)
{
    seed ({{"kept/x.txt", "X"}, {"removed/y.txt", "Y"}, {"gone/z.txt", "Z"}});
    clone_and_register ();
    ASSERT_EQ (unlink (wt_path ("removed/y.txt").c_str ()), 0);
    ASSERT_EQ (rmdir (wt_path ("removed").c_str ()), 0);
    std::string head = change (json_pack (
        "[{s:s,s:s,s:s},{s:s,s:s,s:s},{s:s,s:s,s:s},{s:s,s:s}]", "op", "rename", "from",
        "kept/x.txt", "to", "x.txt", "op", "rename", "from", "removed/y.txt", "to", "y.txt", "op",
        "rename", "from", "gone/z.txt", "to", "z.txt", "op", "delete", "path", "gone"));
    ASSERT_EQ (checkout (head), CHECKOUT_DONE);

    std::set<std::string> dirs;
    std::map<std::string, std::string> disk = disk_files (m_worktree, &dirs);
    EXPECT_EQ (disk["x.txt"], "X");
    EXPECT_EQ (disk["y.txt"], "Y");
    EXPECT_EQ (disk["z.txt"], "Z");
    EXPECT_TRUE (dirs.count ("kept"));
    EXPECT_FALSE (dirs.count ("removed"));
    EXPECT_FALSE (dirs.count ("gone"));

    IndexState istate;
    read_index (&istate);
    const CacheEntry *kept = index_lookup_name (&istate, "kept", 4, FALSE);
    ASSERT_NE (kept, nullptr);
    EXPECT_EQ (CE_MODE_TYPE (kept->ce_mode), (guint32)CE_MODE_DIR);
    const CacheEntry *removed = index_lookup_name (&istate, "removed", 7, FALSE);
    ASSERT_NE (removed, nullptr) << "the user's removal would never reach the library";
    EXPECT_NE (removed->ce_ctime_sec, 0u) << "an entry the scan passes over";
    EXPECT_EQ (index_lookup_name (&istate, "gone", 4, FALSE), nullptr);
    discard_index (&istate);
}

/* A file the user moved over a synced one keeps the time and size of the
 * one it replaced: it is still the user's, never overwritten. */
TEST_F (CheckoutTest, FileMovedOverASyncedOneOfTheSameTimeAndSizeIsKept)
{
    seed ({{"a.txt", "version A"}, {"b.txt", "version B"}});
    clone_and_register ();
    struct stat st;
    ASSERT_EQ (lstat (wt_path ("a.txt").c_str (), &st), 0);
    struct timespec times[2] = {{st.st_mtime, 0}, {st.st_mtime, 0}};
    ASSERT_EQ (utimensat (AT_FDCWD, wt_path ("b.txt").c_str (), times, 0), 0);
    ASSERT_EQ (rename (wt_path ("b.txt").c_str (), wt_path ("a.txt").c_str ()), 0);
    std::string head = put ("a.txt", "version A, from the server");
    ASSERT_EQ (checkout (head), CHECKOUT_DONE);

    std::map<std::string, std::string> disk = disk_files (m_worktree);
    EXPECT_EQ (disk["a.txt"], "version A, from the server");
    std::vector<std::string> copies = conflict_copies (disk, "a", "txt");
    ASSERT_EQ (copies.size (), 1u);
    EXPECT_EQ (disk[copies[0]], "version B");
}

/* A restore from backup gives every file a new file number: with its
 * content the index's, the file is no local change and the server's
 * version replaces it with no conflict copy. */
TEST_F (CheckoutTest, NewFileNumberAloneIsNoLocalChange)
{
    seed ({{"a.txt", "version A"}});
    clone_and_register ();
    struct stat st;
    ASSERT_EQ (lstat (wt_path ("a.txt").c_str (), &st), 0);
    write_file ("a.txt.restored", "version A", st.st_mtime);
    ASSERT_EQ (rename (wt_path ("a.txt.restored").c_str (), wt_path ("a.txt").c_str ()), 0);
    std::string head = put ("a.txt", "version A, from the server");
    ASSERT_EQ (checkout (head), CHECKOUT_DONE);

    std::map<std::string, std::string> disk = disk_files (m_worktree);
    EXPECT_EQ (disk["a.txt"], "version A, from the server");
    EXPECT_TRUE (conflict_copies (disk, "a", "txt").empty ());
    EXPECT_EQ (disk.size (), 1u);
}

/* A checkout cut short after placing the new version and before removing
 * the backup of the old one: the next checkout finds the file already new
 * and only records it, and drops the marked backup beside it. A ".sbak"
 * file the user made, without the mark, stays. */
TEST_F (CheckoutTest, BackupOfAFileFoundAlreadyNewIsDropped)
{
    seed ({{"a.txt", "version one"}, {"b.txt", "b one"}});
    clone_and_register ();
    const gint64 later = 1800000000;
    write_file ("a.txt", "version two", later);
    write_file ("a.txt.sbak", "version one");
    ASSERT_EQ (
        write_alternate_data_stream (wt_path ("a.txt.sbak").c_str (), "user.backup-of", "a.txt", 5),
        0);
    write_file ("b.txt", "b two", later);
    write_file ("b.txt.sbak", "the user's own");
    std::string head =
        change (json_pack ("[{s:s,s:s,s:s},{s:s,s:s,s:s}]", "op", "put", "path", "a.txt", "content",
                           tvtest::b64 ("version two").c_str (), "op", "put", "path", "b.txt",
                           "content", tvtest::b64 ("b two").c_str ()));
    ASSERT_EQ (checkout (head), CHECKOUT_DONE);

    std::map<std::string, std::string> disk = disk_files (m_worktree);
    EXPECT_EQ (disk, (std::map<std::string, std::string>{{"a.txt", "version two"},
                                                         {"b.txt", "b two"},
                                                         {"b.txt.sbak", "the user's own"}}));
    /* Found new, not written again (which would have replaced the backup
     * by one of its own, and removed that). */
    EXPECT_EQ (disk_mtime (wt_path ("a.txt")), later);
}

TEST_F (CheckoutTest, RenameOntoALocalFileKeepsTheLocalFile)
{
    seed ({{"a.txt", "server content"}});
    clone_and_register ();
    write_file ("b.txt", "made here, never uploaded");
    std::string head =
        change (json_pack ("[{s:s,s:s,s:s}]", "op", "rename", "from", "a.txt", "to", "b.txt"));
    ASSERT_EQ (checkout (head), CHECKOUT_DONE);

    std::map<std::string, std::string> disk = disk_files (m_worktree);
    EXPECT_EQ (disk["b.txt"], "server content");
    EXPECT_EQ (disk.count ("a.txt"), 0u);
    std::vector<std::string> copies = conflict_copies (disk, "b", "txt");
    ASSERT_EQ (copies.size (), 1u);
    EXPECT_EQ (disk[copies[0]], "made here, never uploaded");
    EXPECT_EQ (disk.size (), 2u);
}

TEST_F (CheckoutTest, DroppedConnectionResumesFromTheLastWholeBlock)
{
    const std::string big = tvtest::pseudo_random_bytes (30u << 20, 11);
    seed ({{"big.bin", big}});
    g_mkdir_with_parents (m_worktree.c_str (), 0755);
    /* libcurl asks again once when a kept-alive connection drops: every
     * block after the first twelve is dropped until the retry. */
    add_fault (json_pack ("{s:s, s:i, s:i, s:b}", "path", "/block/[0-9a-f]{40}$", "after", 12,
                          "count", -1, "drop", 1));

    int error = 0;
    ASSERT_EQ (checkout (m_head, true, &error), CHECKOUT_BLOCK_FAILED);
    EXPECT_NE (error, HTTP_TASK_NO_ERROR);
    EXPECT_FALSE (exists ("big.bin"));
    struct stat st;
    ASSERT_EQ (lstat (wt_path ("big.bin~").c_str (), &st), 0);
    /* Blocks are fetched a few ahead on two connections, so the twelve the
     * server answered need not be the first twelve: the partial file keeps
     * the whole blocks in front of the first one missing, and only those. */
    const off_t block = 1 << 20;
    EXPECT_EQ (st.st_size % block, 0);
    EXPECT_GE (st.st_size, 8 * block);
    EXPECT_LE (st.st_size, 12 * block);
    const int kept = (int)(st.st_size / block);

    json_decref (s_server->control ("DELETE", "/_test/faults"));
    s_server->clear_log ();
    ASSERT_EQ (checkout (m_head, true, &error), CHECKOUT_DONE);
    EXPECT_TRUE (read_file ("big.bin") == big);
    EXPECT_FALSE (exists ("big.bin~"));
    json_t *log = s_server->log ();
    EXPECT_EQ (count_requests (log, "/block-map/"), 1);
    EXPECT_EQ (count_requests (log, "/block/"), 30 - kept);
    json_decref (log);
}

TEST_F (CheckoutTest, FileChangedInPlaceFetchesOnlyTheChangedBlocks)
{
    /* Eight blocks of 1 MiB on the server; the new version changes the
     * third and the sixth. */
    const std::string old_version = tvtest::pseudo_random_bytes (8u << 20, 21);
    std::string new_version = old_version;
    for (size_t at : {(size_t)(2u << 20) + 5, (size_t)(5u << 20) + 7})
        new_version.replace (at, 4, "EDIT");
    seed ({{"big.bin", old_version}, {"other.bin", old_version}});
    clone_and_register ();

    /* other.bin was changed here, then its bytes were put back apart from
     * one block, with the time and size the index knows: the copy checks
     * every block's bytes and fetches the one that no longer fits. */
    struct stat st;
    ASSERT_EQ (stat (wt_path ("other.bin").c_str (), &st), 0);
    std::string damaged = old_version;
    damaged.replace (1u << 20, 4, "HERE");
    write_file ("other.bin", damaged, st.st_mtime);

    std::string head =
        change (json_pack ("[{s:s,s:s,s:s},{s:s,s:s,s:s}]", "op", "put", "path", "big.bin",
                           "content", tvtest::b64 (new_version).c_str (), "op", "put", "path",
                           "other.bin", "content", tvtest::b64 (new_version).c_str ()));
    s_server->clear_log ();
    ASSERT_EQ (checkout (head), CHECKOUT_DONE);
    EXPECT_TRUE (read_file ("big.bin") == new_version);
    EXPECT_TRUE (read_file ("other.bin") == new_version);
    json_t *log = s_server->log ();
    /* Two changed blocks (the same in both files, fetched for each), and
     * the damaged block of other.bin. */
    EXPECT_EQ (count_requests (log, "/block/"), 5);
    json_decref (log);
}

TEST_F (CheckoutTest, CancelStopsWithoutWritingTheIndex)
{
    std::map<std::string, std::string> files;
    for (int i = 0; i < 12; i++)
        files["f" + std::to_string (i)] = tvtest::pseudo_random_bytes (1000, i);
    seed (files);
    g_mkdir_with_parents (m_worktree.c_str (), 0755);
    add_fault (json_pack ("{s:s, s:i, s:f}", "path", "/block/", "count", -1, "delay", 0.3));

    HttpTxTask *task = make_task (m_head, true);
    int rc = -1;
    std::thread t ([&] { rc = lumv_repo_checkout_new_head (task, m_head.c_str ()); });
    g_usleep (500 * 1000);
    http_tx_task_transition (task, HTTP_TASK_STATE_CANCELED, task->rt_state);
    t.join ();
    http_tx_task_free (task);
    EXPECT_EQ (rc, CHECKOUT_CANCELED);
    std::string index_path = std::string (m_session->repo_mgr->index_dir) + "/" + m_repo_id;
    EXPECT_FALSE (g_file_test (index_path.c_str (), G_FILE_TEST_EXISTS));
    size_t written = 0;
    for (auto &kv : disk_files (m_worktree))
        if (!g_str_has_suffix (kv.first.c_str (), "~"))
            written++;
    EXPECT_LT (written, files.size ());
}

TEST_F (CheckoutTest, DownloadTaskChecksOutAndMovesTheBranches)
{
    seed ({{"a.txt", "a1"}, {"b.txt", "b"}});
    clone_and_register ();
    write_file ("local.txt", "made here");
    json_t *ops = json_pack ("[{s:s,s:s,s:s},{s:s,s:s}]", "op", "put", "path", "a.txt", "content",
                             tvtest::b64 ("a2").c_str (), "op", "delete", "path", "b.txt");
    std::string head = change (ops);

    struct Ended {
        bool done = false;
        int state = -1, error = -1;
    } ended;
    auto on_fetched = +[] (LumivarSession *, HttpTxTask *task, gpointer data) {
        Ended *e = static_cast<Ended *> (data);
        e->done = true;
        e->state = task->state;
        e->error = task->error;
    };
    gulong handler =
        g_signal_connect (m_session, "repo-http-fetched", G_CALLBACK (on_fetched), &ended);
    GError *error = nullptr;
    HttpTxOptions opts = HTTP_TX_OPTIONS_INIT;
    opts.repo_id = m_repo_id.c_str ();
    opts.repo_version = 1;
    opts.host = m_host.c_str ();
    opts.token = m_token.c_str ();
    opts.protocol_version = 2;
    opts.head_id = head.c_str ();
    opts.email = CHECKOUT_OWNER;
    opts.repo_name = "lib";
    ASSERT_EQ (http_tx_manager_start_download (m_mgr, &opts, &error), 0);
    ASSERT_TRUE (run_until ([&] { return ended.done; }, 60000));
    g_signal_handler_disconnect (m_session, handler);
    EXPECT_EQ (ended.state, HTTP_TASK_STATE_FINISHED);
    EXPECT_EQ (ended.error, HTTP_TASK_NO_ERROR);

    std::map<std::string, std::string> expected = {{"a.txt", "a2"}, {"local.txt", "made here"}};
    EXPECT_EQ (disk_files (m_worktree), expected);
    LumvBranch *master =
        lumv_branch_manager_get_branch (m_session->branch_mgr, m_repo_id.c_str (), "master");
    ASSERT_NE (master, nullptr);
    EXPECT_EQ (std::string (master->commit_id), head);
    lumv_branch_unref (master);
}

TEST_F (CheckoutTest, EncryptedBlockCheckMarksALibraryWhoseKeyDoesNotFit)
{
    /* The check passes over a library whose key starts with a zero byte
     * (taken for no key), as the key of a secret the server draws at
     * random does once in 256 runs: the server is given a secret whose key
     * does not. */
    m_passwd = "a library password";
    seed ({{"one.txt", "first secret"}, {"two.txt", "second secret"}}, {},
          json_pack ("{s:s, s:s, s:s, s:i, s:s}", "repo_id", "5b0e7c3a-2d41-4f86-9a1c-e8d27f4b6a90",
                     "name", "lib", "password", m_passwd.c_str (), "enc_version", 2, "secret",
                     "0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f20"));
    clone_and_register ();
    LumvRepo *repo = lumv_repo_manager_get_repo (m_session->repo_mgr, m_repo_id.c_str ());
    ASSERT_NE (repo, nullptr);
    ASSERT_EQ (lumv_repo_manager_set_passwd (m_session->repo_mgr, repo, m_passwd.c_str ()), 0);
    {
        unsigned char loaded[32], loaded_iv[16];
        lumv_repo_get_enc_key (repo, loaded, loaded_iv);
        ASSERT_NE (loaded[0], 0) << "the fixture's key must not read as no key";
    }
    lumv_repo_replace_text (repo, &repo->effective_host, m_host.c_str ());

    /* The right key: the worktree indexes to the head's ids. */
    check_enc_blocks_set_enabled (TRUE, 0);
    check_enc_blocks_thread (nullptr);
    check_enc_blocks_set_enabled (FALSE, 60);
    EXPECT_FALSE (repo->empty_enc_key);
    char *checked =
        lumv_repo_manager_get_property (m_session->repo_mgr, m_repo_id.c_str (), "check-blocks");
    EXPECT_STREQ (checked, "true");
    g_free (checked);

    /* Another key: the unchanged files no longer index to their ids. */
    unsigned char key[32], iv[16];
    memset (key, 0x5a, sizeof (key));
    memset (iv, 0x11, sizeof (iv));
    g_mutex_lock (&repo->lock);
    memcpy (repo->enc_key, key, sizeof (key));
    memcpy (repo->enc_iv, iv, sizeof (iv));
    g_mutex_unlock (&repo->lock);
    EXPECT_EQ (check_enc_repo_blocks (repo), 0);
    EXPECT_TRUE (repo->empty_enc_key);
    char *marked =
        lumv_repo_manager_get_property (m_session->repo_mgr, m_repo_id.c_str (), "empty-enc-key");
    EXPECT_STREQ (marked, "true");
    g_free (marked);
    lumv_repo_unref (repo);
}

/* With no thread to be had, the files are fetched and written on the
 * calling thread: the checkout ends, within the time limit, with the
 * server's tree. */
TEST_F (CheckoutTest, WithoutThreadsTheFilesAreWrittenOnTheCallingThread)
{
    if (tvtest::no_threads_unsupported ())
        GTEST_SKIP () << "no address-space limit fits a sanitizer's shadow memory";
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    /* Small files for the pool, and a file of several blocks for the
     * threads that fetch ahead. */
    std::map<std::string, std::string> files;
    for (int i = 0; i < 6; i++)
        files["f" + std::to_string (i)] = tvtest::pseudo_random_bytes (3000, i);
    files["big.bin"] = tvtest::pseudo_random_bytes (6u << 20, 9);
    seed (files);
    g_mkdir_with_parents (m_worktree.c_str (), 0755);

    EXPECT_EXIT (
        {
            std::string why;
            if (!tvtest::forbid_new_threads (120, &why)) {
                fprintf (stderr, "%s\n", why.c_str ());
                _exit (2);
            }
            if (checkout (m_head, true) != CHECKOUT_DONE)
                _exit (3);
            _exit (disk_files (m_worktree) == files ? 0 : 4);
        },
        ::testing::ExitedWithCode (0), "");
}

/* ---- What a power cut can undo ----
 *
 * Checkouts on a disk that records its calls. A written file takes its
 * name only after a flush of the file system covered its bytes, and the
 * index records it only after a flush of the worktree's file system
 * covered the new name (the index's own flush covers only the data
 * folder's, which may be another file system: the recording tells the two
 * apart by the folder each flush names). */
class CheckoutRecordedTest : public CheckoutTest {
protected:
    CheckoutRecordedTest () { m_inner_fs = m_rec = lumv_fs_recording_new (lumv_fs_real (), FALSE); }

    struct Call {
        unsigned op;
        std::string path, path2;
    };

    /* The successful calls so far. */
    std::vector<Call> calls ()
    {
        std::vector<Call> out;
        GPtrArray *all = lumv_fs_recording_calls (m_rec);
        for (guint i = 0; i < all->len; i++) {
            LumvFsCall *c = (LumvFsCall *)all->pdata[i];
            if (c->result >= 0)
                out.push_back ({c->op, c->path ? c->path : "", c->path2 ? c->path2 : ""});
        }
        g_ptr_array_set_free_func (all, (GDestroyNotify)lumv_fs_call_free);
        g_ptr_array_free (all, TRUE);
        return out;
    }

    static std::string base_name (const std::string &path)
    {
        return path.substr (path.rfind ('/') + 1);
    }

    bool in_worktree (const std::string &path) const
    {
        return path.find ("/worktree/lib/") != std::string::npos;
    }

    /* Indexes in `cs` of the renames that put a written file into the
     * worktree; `unflushed` gets the targets of those whose bytes no
     * flush of the whole file system covered before the rename. */
    std::vector<size_t> placings (const std::vector<Call> &cs, std::vector<std::string> *unflushed)
    {
        std::map<std::string, size_t> last_write; /* temporary file name -> call */
        std::vector<size_t> out;
        size_t last_flush = 0;
        bool flushed = false;
        for (size_t i = 0; i < cs.size (); i++) {
            const Call &c = cs[i];
            if (c.op == LUMV_FS_OP_WRITE) {
                last_write[base_name (c.path)] = i;
            } else if (c.op == LUMV_FS_OP_FLUSH_ALL) {
                last_flush = i;
                flushed = true;
            } else if (c.op == LUMV_FS_OP_RENAME && in_worktree (c.path2)) {
                auto it = last_write.find (base_name (c.path));
                if (it == last_write.end ())
                    continue;
                out.push_back (i);
                if (!flushed || last_flush < it->second)
                    unflushed->push_back (c.path2);
            }
        }
        return out;
    }

    /* Checks out the seeded head, cancelled once some file was written. */
    int checkout_cancelled ()
    {
        HttpTxTask *task = make_task (m_head, true);
        int rc = -1;
        std::thread t ([&] { rc = lumv_repo_checkout_new_head (task, m_head.c_str ()); });
        for (int i = 0; i < 400; i++) {
            bool written = false;
            for (const Call &c : calls ())
                written = written || (c.op == LUMV_FS_OP_WRITE && in_worktree (c.path));
            if (written)
                break;
            g_usleep (10 * 1000);
        }
        g_usleep (200 * 1000);
        http_tx_task_transition (task, HTTP_TASK_STATE_CANCELED, task->rt_state);
        t.join ();
        http_tx_task_free (task);
        return rc;
    }

    LumvFs *m_rec = nullptr;
};

TEST_F (CheckoutRecordedTest, FilesWrittenBeforeACancelOrAFailedBlockAreFlushedBeforeTheyArePlaced)
{
    std::map<std::string, std::string> files;
    for (int i = 0; i < 12; i++)
        files["f" + std::to_string (i)] = tvtest::pseudo_random_bytes (1000, i);
    seed (files);
    g_mkdir_with_parents (m_worktree.c_str (), 0755);

    struct Case {
        const char *what;
        json_t *fault;
        int result;
    } cases[] = {
        {"cancel", json_pack ("{s:s, s:i, s:f}", "path", "/block/", "count", -1, "delay", 0.3),
         CHECKOUT_CANCELED},
        {"failed block",
         json_pack ("{s:s, s:i, s:i, s:i}", "path", "/block/", "after", 4, "count", -1, "status",
                    500),
         CHECKOUT_BLOCK_FAILED},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE (k.what);
        json_decref (s_server->control ("DELETE", "/_test/faults"));
        add_fault (k.fault);
        lumv_fs_recording_clear (m_rec);
        int rc = k.result == CHECKOUT_CANCELED ? checkout_cancelled () : checkout (m_head, true);
        EXPECT_EQ (rc, k.result);

        std::vector<std::string> unflushed;
        std::vector<size_t> placed = placings (calls (), &unflushed);
        EXPECT_FALSE (placed.empty ()) << "no file was written before the stop";
        EXPECT_TRUE (unflushed.empty ())
            << unflushed.size () << " placed unflushed, first " << unflushed[0];
        EXPECT_LT (placed.size (), files.size ());
        for (const auto &kv : disk_files (m_worktree))
            if (!g_str_has_suffix (kv.first.c_str (), "~")) {
                EXPECT_EQ (kv.second, files[kv.first]) << kv.first;
            }
    }
}

TEST_F (CheckoutRecordedTest, WorktreeIsFlushedAfterThePlacingRenamesBeforeTheIndexRecordsThem)
{
    seed ({{"a.txt", "a"}, {"d/b.txt", "b"}, {"c.bin", tvtest::pseudo_random_bytes (70000, 5)}});
    g_mkdir_with_parents (m_worktree.c_str (), 0755);
    ASSERT_EQ (checkout (m_head, true), CHECKOUT_DONE);

    const std::string index_path = std::string (m_session->repo_mgr->index_dir) + "/" + m_repo_id;
    std::vector<Call> cs = calls ();
    std::vector<std::string> unflushed;
    std::vector<size_t> placed = placings (cs, &unflushed);
    ASSERT_EQ (placed.size (), 3u);
    EXPECT_TRUE (unflushed.empty ());
    size_t index_write = 0;
    for (size_t i = 0; i < cs.size (); i++)
        if (cs[i].op == LUMV_FS_OP_RENAME && cs[i].path2 == index_path)
            index_write = i;
    ASSERT_GT (index_write, placed.back ()) << "the index is saved after the files are placed";
    bool worktree_flushed = false;
    for (size_t i = placed.back () + 1; i < index_write; i++)
        worktree_flushed =
            worktree_flushed || (cs[i].op == LUMV_FS_OP_FLUSH_ALL &&
                                 g_str_has_suffix (cs[i].path.c_str (), "/worktree/lib"));
    EXPECT_TRUE (worktree_flushed) << "the placed names may not be on the disk the index names";
}

/* ---- The user moves a folder while its files download ---- */

/* The real disk, but for a hook run before each flush of a whole file
 * system: the checkout flushes the written files once before it places
 * them, which is after every temporary file is written and before any
 * takes its name. */
std::function<void ()> g_before_flush_all;

int flush_all_with_hook (LumvFs *fs, int fd)
{
    if (g_before_flush_all)
        g_before_flush_all ();
    return lumv_fs_real ()->flush_all (fs, fd);
}

class CheckoutMovedFolderTest : public CheckoutTest {
protected:
    CheckoutMovedFolderTest ()
    {
        static LumvFs hooked = [] {
            LumvFs fs = *lumv_fs_real ();
            fs.flush_all = flush_all_with_hook;
            return fs;
        }();
        m_inner_fs = &hooked;
    }
    ~CheckoutMovedFolderTest () override { g_before_flush_all = nullptr; }
};

/* The folder goes elsewhere between the writing of the new version and
 * its placing: the temporary file does not stay in the moved folder and
 * the user's files there are kept as they were. The new version is not
 * placed: the move is the user's change, which the next sync commits. */
TEST_F (CheckoutMovedFolderTest, NoTemporaryFileStaysInAFolderMovedMidDownload)
{
    seed ({{"d/f5.txt", "v1"}, {"d/other.txt", "keep"}, {"top.txt", "t"}});
    clone_and_register ();
    std::string head = put ("d/f5.txt", "v2, from the server");
    bool moved = false;
    g_before_flush_all = [&] {
        if (!moved && exists ("d/f5.txt~"))
            moved = rename (wt_path ("d").c_str (), wt_path ("moved").c_str ()) == 0;
    };
    /* One file that could not be placed: reported, the checkout goes on. */
    EXPECT_EQ (checkout (head), CHECKOUT_DONE);
    g_before_flush_all = nullptr;
    ASSERT_TRUE (moved) << "the folder was never moved while its file downloaded";

    std::map<std::string, std::string> want = {
        {"moved/f5.txt", "v1"}, {"moved/other.txt", "keep"}, {"top.txt", "t"}};
    EXPECT_EQ (disk_files (m_worktree), want);
    EXPECT_TRUE (has_sync_error ("d/f5.txt", SYNC_ERROR_ID_CHECKOUT_FILE));
}

} // namespace
