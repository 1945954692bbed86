// Applying queued change events: what each kind of event does to the
// committed tree, the path rules on event paths, and partial commits.
#include "commit_fixture.h"

#include "commit.h"
#include "filelock-mgr.h"
#include "folder-perms.h"
#include "office-lock.h"
#include "sync-error.h"
#include "utils.h"
#include "wt-events.h"
#include "wt-fileops.h"
#include "wt-status.h"

#include <fcntl.h>
#include <unistd.h>

#include <functional>

using namespace committest;

namespace {

// 1048576 is 1024 × 1024. It sizes the sparse files and the expected byte totals in the
// partial-commit test.
const gint64 MiB = 1048576;

// Adds disk helpers to CommitFixture: move and remove under the worktree, compare a worktree file
// with a committed file id, and look up a recorded sync error. Every path is relative to the
// worktree and resolved with abs.
class ApplyEventsTest : public CommitFixture {
protected:
    void mv (const std::string &from, const std::string &to)
    {
        // An ASSERT inside a void helper only returns from the helper, so the calling test goes on
        // after a failed move. The message carries the source path.
        ASSERT_EQ (0, rename (abs (from).c_str (), abs (to).c_str ())) << from;
    }
    void rm (const std::string &rel)
    {
        // rm -rf removes a single file or a whole folder tree with one call. The path is wrapped
        // in single quotes for the shell.
        std::string cmd = "rm -rf '" + abs (rel) + "'";
        ASSERT_EQ (0, system (cmd.c_str ()));
    }
    /* The worktree file has the content of file id `hex`. */
    bool same_content (const std::string &rel, const std::string &hex)
    {
        LumvStat st;
        unsigned char raw[20];
        // A missing file, or a hex id that does not parse into 20 raw bytes, gives false instead
        // of failing the test. The caller sees a plain mismatch.
        if (lumv_stat (abs (rel).c_str (), &st) < 0 || hex_to_rawdata (hex.c_str (), raw, 20) < 0)
            return false;
        // compare_file_with_id returns 0 when the file on disk matches the given id, so a 0 here
        // means the content is the committed one.
        return compare_file_with_id (lumv->fs, abs (rel).c_str (), &st, raw, nullptr, 1) == 0;
    }
    // Both the path and the error id must match exactly. The path is compared as given, so "dot."
    // and "dot./" are different keys.
    bool has_error (const std::string &path, int err_id)
    {
        for (const SyncErr &e : sync_errors ())
            if (e.path == path && e.err_id == err_id)
                return true;
        return false;
    }
};

TEST_F (ApplyEventsTest, DeleteAndCreateOfTheSameNameReadTheNewContent)
{
    // Both x.txt files get the same time, 100 seconds back, and the same size of 64 bytes, and
    // they share a name. Only their content differs, so the commit can tell them apart only by
    // reading the file.
    time_t t = time (nullptr) - 100;
    write ("a/x.txt", std::string (64, 'a'), t);
    write ("a/y.txt", "moved, not changed", t);
    write ("b/keep.txt", "k");
    watch (true);
    // commit() gives the new commit id, or an empty string when nothing was committed. tree() maps
    // each path to its id, with folders keyed by a trailing slash.
    ASSERT_FALSE (commit ().empty ());
    auto before = tree ();

    // An unrelated file of the same name, size and second...
    rm ("a/x.txt");
    write ("b/x.txt", std::string (64, 'b'), t);
    // The delete is queued before the create, as a monitor sees a move across folders.
    push (WT_EVENT_DELETE, "a/x.txt");
    push (WT_EVENT_CREATE_OR_UPDATE, "b/x.txt");
    // ... and the same file moved as a delete and a create.
    mv ("a/y.txt", "b/y.txt");
    push (WT_EVENT_DELETE, "a/y.txt");
    push (WT_EVENT_CREATE_OR_UPDATE, "b/y.txt");
    ASSERT_FALSE (commit ().empty ());

    auto after = tree ();
    EXPECT_FALSE (after.count ("a/x.txt"));
    EXPECT_FALSE (after.count ("a/y.txt"));
    EXPECT_TRUE (after.count ("a/")) << "the emptied folder stays";
    ASSERT_TRUE (after.count ("b/x.txt"));
    // Different ids show the new b/x.txt was read, not matched to the deleted a/x.txt.
    EXPECT_NE (before["a/x.txt"], after["b/x.txt"]);
    EXPECT_TRUE (same_content ("b/x.txt", after["b/x.txt"]));
    EXPECT_EQ (before["a/y.txt"], after["b/y.txt"]);
    LumvCommit *c = head_commit ();
    EXPECT_NE (std::string (c->desc).find ("Renamed \"y.txt\""), std::string::npos) << c->desc;
    lumv_commit_unref (c);
}

/* A folder the user moved while a download wrote a new file at its old
 * path: the move's event, applied after both, follows the disk. */
TEST_F (ApplyEventsTest, FolderRenameEventFollowsTheDisk)
{
    write ("d/a.txt", "a");
    watch (true);
    ASSERT_FALSE (commit ().empty ());
    // The move happens with no event yet. Then a new d/b.txt appears at the old path, and its own
    // event is committed first.
    mv ("d", "e");
    write ("d/b.txt", "b");
    push (WT_EVENT_CREATE_OR_UPDATE, "d/b.txt");
    ASSERT_FALSE (commit ().empty ());
    // The rename event is applied after the disk already holds a new d. The expected tree follows
    // the disk: a.txt under e, b.txt under d.
    push (WT_EVENT_RENAME, "d", "e");
    ASSERT_FALSE (commit ().empty ());
    auto after = tree ();
    EXPECT_TRUE (after.count ("e/a.txt"));
    EXPECT_TRUE (after.count ("d/b.txt"));
    EXPECT_FALSE (after.count ("e/b.txt")) << "an entry without its file";
}

/* Moves whose events come after the index took them (a full scan ran
 * first, as after a refused upload, or the moves were a download's own):
 * the library keeps what the index and the disk hold, and no folder of a
 * path that is gone enters the tree. */
TEST_F (ApplyEventsTest, MovesSeenAfterTheIndexTookThemChangeNothing)
{
    write ("p/a.txt", "a");
    write ("k/b.txt", "b");
    watch (true);
    ASSERT_FALSE (commit ().empty ());
    // k goes to p2/k and p2 on to q; then another k appears.
    ASSERT_EQ (0, g_mkdir_with_parents (abs ("p2").c_str (), 0755));
    mv ("k", "p2/k");
    mv ("p2", "q");
    write ("k/c.txt", "c");
    // commit(true) runs a full scan, which takes both moves into the index before their events
    // arrive.
    ASSERT_FALSE (commit (true).empty ());
    auto before = tree ();
    ASSERT_TRUE (before.count ("q/k/b.txt"));
    ASSERT_TRUE (before.count ("k/c.txt"));

    // These late events name paths that are already moved. The tree must stay equal to the
    // snapshot, with no p2 folder brought back.
    push (WT_EVENT_RENAME, "k", "p2/k");
    push (WT_EVENT_RENAME, "p2", "q");
    commit ();
    EXPECT_EQ (before, tree ());
}

/* A moved folder whose content left it before its move was applied stays
 * in the library, empty, as it is on disk. */
TEST_F (ApplyEventsTest, MovedFolderEmptiedBeforeTheEventStays)
{
    write ("e3/d1/f4.txt", "four");
    write ("e3/f1.txt", "one");
    watch (true);
    ASSERT_FALSE (commit ().empty ());
    // The folder is moved and its nested file deleted before the single rename event is queued.
    // e4/d1 is then empty on disk and must stay as an empty folder.
    mv ("e3", "e4");
    ASSERT_EQ (0, unlink (abs ("e4/d1/f4.txt").c_str ()));
    push (WT_EVENT_RENAME, "e3", "e4");
    ASSERT_FALSE (commit ().empty ());
    auto after = tree ();
    EXPECT_TRUE (after.count ("e4/f1.txt"));
    EXPECT_TRUE (after.count ("e4/d1/"));
    EXPECT_FALSE (after.count ("e4/d1/f4.txt"));
    EXPECT_FALSE (after.count ("e3/"));
}

// Protected members cannot be reached through an EventTableTest pointer from the test's derived
// class. These public wrappers let the case lambdas, which only get that pointer, act on the disk.
class EventTableTest : public ApplyEventsTest {
public:
    std::string act_abs (const std::string &rel) { return abs (rel); }
    void act_mv (const std::string &from, const std::string &to) { mv (from, to); }
    void act_rm (const std::string &rel) { rm (rel); }
    void act_write (const std::string &rel, const std::string &content) { write (rel, content); }
    // new_path stays empty for events that name only one path.
    void act_push (int type, const std::string &path, const std::string &new_path = "")
    {
        push (type, path, new_path);
    }
};

// One row: files committed first, then what happens on disk with the
// events the monitor would queue, and what the next commit must hold.
struct EventCase {
    // Used as the SCOPED_TRACE label, so a failed check names its case.
    const char *name;
    // Written and committed before any case acts.
    std::vector<std::pair<std::string, std::string>> files; // committed first
    // Runs the disk changes and pushes the matching events. It runs after the folder permissions
    // are set.
    std::function<void (EventTableTest *)> act;
    // Paths that must be in the tree after the shared commit.
    std::vector<std::string> present;
    // Paths that must not be in the tree after the shared commit.
    std::vector<std::string> absent;
    // When the first path is not empty, its id before must equal the second path's id after. An
    // empty first path skips the check.
    std::pair<std::string, std::string> same_id; // old path, new path
    // Each one must be found by has_error after the commit.
    std::vector<SyncErr> errors;
};

TEST_F (EventTableTest, EachKindOfEvent)
{
    // The outside folder sits beside the worktree in m_dir, so "../outside/" from the worktree
    // reaches it.
    std::string outside = m_dir.join ("outside");
    g_mkdir_with_parents (outside.c_str (), 0755);
    write ("../outside/secret.txt", "not in the library");

    // Every case shares one worktree and one commit, so each case works under its own top-level
    // name to keep results apart.
    const EventCase cases[] = {
        {"rename of a file keeps its id",
         {{"r1/r.txt", "rename me"}},
         [] (EventTableTest *s) {
             s->act_mv ("r1/r.txt", "r1/r2.txt");
             s->act_push (WT_EVENT_RENAME, "r1/r.txt", "r1/r2.txt");
         },
         {"r1/r2.txt"},
         {"r1/r.txt"},
         {"r1/r.txt", "r1/r2.txt"},
         {}},
        {"rename of a folder moves what it holds",
         {{"f/1.txt", "one"}, {"f/s/2.txt", "two"}},
         [] (EventTableTest *s) {
             s->act_mv ("f", "g");
             s->act_push (WT_EVENT_RENAME, "f", "g");
         },
         {"g/1.txt", "g/s/2.txt"},
         {"f/", "f/1.txt"},
         {"f/s/2.txt", "g/s/2.txt"},
         {}},
        {"rename to a name Windows refuses takes the file out",
         {{"w/w.txt", "w"}},
         [] (EventTableTest *s) {
             // '<' is a character Windows refuses. The file leaves the tree and the error is
             // recorded on the new path.
             s->act_mv ("w/w.txt", "w/a<b.txt");
             s->act_push (WT_EVENT_RENAME, "w/w.txt", "w/a<b.txt");
         },
         {"w/"},
         {"w/w.txt", "w/a<b.txt"},
         {},
         {{"w/a<b.txt", SYNC_ERROR_ID_PATH_INVALID_CHARACTER}}},
        {"create below a folder whose name ends in a period",
         {},
         [] (EventTableTest *s) {
             // Both the folder and its file stay out. The error is recorded on the folder path
             // without a slash.
             s->act_write ("dot./in.txt", "x");
             s->act_push (WT_EVENT_CREATE_OR_UPDATE, "dot.");
             s->act_push (WT_EVENT_CREATE_OR_UPDATE, "dot./in.txt");
         },
         {},
         {"dot./", "dot./in.txt"},
         {},
         {{"dot.", SYNC_ERROR_ID_PATH_END_SPACE_PERIOD}}},
        {"rename into an ignored name takes the file out",
         {{"i/t.txt", "t"}},
         [] (EventTableTest *s) {
             // The "~" suffix is an ignored name, so the renamed file drops out like a delete.
             s->act_mv ("i/t.txt", "i/t.txt~");
             s->act_push (WT_EVENT_RENAME, "i/t.txt", "i/t.txt~");
         },
         {"i/"},
         {"i/t.txt", "i/t.txt~"},
         {},
         {}},
        {"rename from an ignored name adds the file",
         {{"j/keep.txt", "k"}},
         [] (EventTableTest *s) {
             // The draft is first written under an ignored .tmp name, so only the rename brings it
             // into view.
             s->act_write ("j/draft.tmp", "draft");
             s->act_mv ("j/draft.tmp", "j/draft.txt");
             s->act_push (WT_EVENT_RENAME, "j/draft.tmp", "j/draft.txt");
         },
         {"j/draft.txt"},
         {"j/draft.tmp"},
         {},
         {}},
        {"saving a workbook through a temporary name",
         {{"x/Book.xlsx", "old book"}, {"x/A1B2C3", "temporary, seen by an earlier commit"}},
         [] (EventTableTest *s) {
             s->act_write ("x/A1B2C3", "new book content");
             s->act_mv ("x/Book.xlsx", "x/D4E5.tmp");
             s->act_push (WT_EVENT_RENAME, "x/Book.xlsx", "x/D4E5.tmp");
             s->act_mv ("x/A1B2C3", "x/Book.xlsx");
             s->act_push (WT_EVENT_RENAME, "x/A1B2C3", "x/Book.xlsx");
             s->act_rm ("x/D4E5.tmp");
             s->act_push (WT_EVENT_DELETE, "x/D4E5.tmp");
         },
         {"x/Book.xlsx"},
         {"x/A1B2C3", "x/D4E5.tmp"},
         {},
         {}},
        {"deleting the last file of a folder keeps the folder",
         {{"e/only.txt", "o"}},
         [] (EventTableTest *s) {
             s->act_rm ("e/only.txt");
             s->act_push (WT_EVENT_DELETE, "e/only.txt");
         },
         {"e/"},
         {"e/only.txt"},
         {},
         {}},
        {"a folder moved and then emptied by moving its file out",
         {{"m/1.txt", "1"}},
         [] (EventTableTest *s) {
             // The rename is applied before the file is moved out of the new folder. m1.txt must
             // keep the id of m/1.txt.
             s->act_mv ("m", "n");
             s->act_push (WT_EVENT_RENAME, "m", "n");
             s->act_mv ("n/1.txt", "m1.txt");
             s->act_push (WT_EVENT_RENAME, "n/1.txt", "m1.txt");
         },
         {"n/", "m1.txt"},
         {"m/", "n/1.txt"},
         {"m/1.txt", "m1.txt"},
         {}},
        {"a folder moved and then emptied by deleting its file",
         {{"q/1.txt", "1"}},
         [] (EventTableTest *s) {
             // Like the case above, but the file is deleted instead of moved out. q2 remains as an
             // empty folder.
             s->act_mv ("q", "q2");
             s->act_push (WT_EVENT_RENAME, "q", "q2");
             s->act_rm ("q2/1.txt");
             s->act_push (WT_EVENT_DELETE, "q2/1.txt");
         },
         {"q2/"},
         {"q/", "q2/1.txt"},
         {},
         {}},
        {"deleting a folder",
         {{"k/1.txt", "1"}, {"k/s/2.txt", "2"}},
         [] (EventTableTest *s) {
             s->act_rm ("k");
             s->act_push (WT_EVENT_DELETE, "k");
         },
         {},
         {"k/", "k/1.txt", "k/s/2.txt"},
         {},
         {}},
        {"a folder moved out of the worktree and another moved in",
         {{"out/1.txt", "1"}},
         [outside] (EventTableTest *s) {
             // One shell command moves out to the outside folder, builds in/2.txt outside, and
             // moves it in. The worktree only sees a folder vanish and another appear, reported as
             // a delete and a create.
             std::string cmd = "mv '" + s->act_abs ("out") + "' '" + outside + "/out' && mkdir '" +
                               outside + "/in' && echo in > '" + outside + "/in/2.txt' && mv '" +
                               outside + "/in' '" + s->act_abs ("in") + "'";
             ASSERT_EQ (0, system (cmd.c_str ()));
             s->act_push (WT_EVENT_DELETE, "out");
             s->act_push (WT_EVENT_CREATE_OR_UPDATE, "in");
         },
         {"in/2.txt"},
         {"out/", "out/1.txt"},
         {},
         {}},
        {"a folder replaced by a file of its name",
         {{"p/1.txt", "1"}},
         [] (EventTableTest *s) {
             s->act_rm ("p");
             s->act_write ("p", "now a file");
             s->act_push (WT_EVENT_DELETE, "p");
             s->act_push (WT_EVENT_CREATE_OR_UPDATE, "p");
         },
         {"p"},
         {"p/", "p/1.txt"},
         {},
         {}},
        {"links are never followed",
         {{"l/keep.txt", "k"}},
         [outside] (EventTableTest *s) {
             // One link points to the outside folder and one to the outside file. Events name the
             // links and a path through the folder link.
             ASSERT_EQ (0, symlink (outside.c_str (), s->act_abs ("l/ext").c_str ()));
             ASSERT_EQ (0, symlink ((outside + "/secret.txt").c_str (),
                                    s->act_abs ("l/file.txt").c_str ()));
             s->act_push (WT_EVENT_CREATE_OR_UPDATE, "l/ext");
             s->act_push (WT_EVENT_CREATE_OR_UPDATE, "l/ext/secret.txt");
             s->act_push (WT_EVENT_CREATE_OR_UPDATE, "l/file.txt");
         },
         {"l/keep.txt"},
         {"l/ext/", "l/ext", "l/ext/secret.txt", "l/file.txt"},
         {},
         {}},
        {"a change where the folder permissions forbid it",
         {{"ro/old.txt", "old"}},
         [] (EventTableTest *s) {
             // This case relies on the read-only permission set on /ro after the first commit. The
             // new file is refused with an error, and the deleted old.txt stays in the tree.
             s->act_write ("ro/new.txt", "new");
             s->act_rm ("ro/old.txt");
             s->act_push (WT_EVENT_CREATE_OR_UPDATE, "ro/new.txt");
             s->act_push (WT_EVENT_DELETE, "ro/old.txt");
         },
         {"ro/old.txt"},
         {"ro/new.txt"},
         {},
         {{"ro/new.txt", SYNC_ERROR_ID_UPDATE_TO_READ_ONLY_REPO}}},
    };

    // Every case's files are written 100 seconds in the past, then committed together as the
    // "before" state.
    for (const EventCase &k : cases)
        for (const auto &f : k.files)
            write (f.first, f.second, time (nullptr) - 100);
    // No case lists a file under l, so the folder is made here for the link case to place its
    // links in.
    g_mkdir_with_parents (abs ("l").c_str (), 0755);
    watch (true);
    ASSERT_FALSE (commit ().empty ());
    auto before = tree ();

    // Set after the first commit, so ro/old.txt was already committed before /ro became read-only
    // ("r").
    FolderPerm *perm = folder_perm_new ("/ro", "r");
    ASSERT_EQ (0, lumv_repo_manager_update_folder_perm (m_s->repo_mgr, REPO_ID,
                                                        FOLDER_PERM_TYPE_USER, perm));
    folder_perm_free (perm);

    // All acts run before one commit, so the events of every case sit in a single queue, in case
    // order.
    for (const EventCase &k : cases)
        k.act (this);
    ASSERT_FALSE (commit ().empty ());
    auto after = tree ();

    for (const EventCase &k : cases) {
        SCOPED_TRACE (k.name);
        for (const std::string &p : k.present)
            EXPECT_TRUE (after.count (p)) << p;
        for (const std::string &p : k.absent)
            EXPECT_FALSE (after.count (p)) << p;
        // Skipped for cases with no rename to check.
        if (!k.same_id.first.empty ()) {
            EXPECT_EQ (before[k.same_id.first], after[k.same_id.second]);
        }
        for (const SyncErr &e : k.errors)
            EXPECT_TRUE (has_error (e.path, e.err_id)) << e.path << " " << e.err_id;
    }
    // The two cases where new content replaced a name are checked against the disk here, outside
    // the per-case loop.
    EXPECT_TRUE (same_content ("x/Book.xlsx", after["x/Book.xlsx"]));
    EXPECT_TRUE (same_content ("p", after["p"]));
}

TEST_F (ApplyEventsTest, NamesDifferingInCaseAreNeverBothCommitted)
{
    write ("Doc.txt", "first");
    write ("d/Sub/a.txt", "a");
    watch (true);
    ASSERT_FALSE (commit ().empty ());

    // The index knows Doc.txt and d/Sub: the other spellings wait.
    write ("doc.txt", "second");
    write ("d/sub/b.txt", "b");
    write ("r.txt", "renamed onto a case twin");
    mv ("r.txt", "DOC.txt");
    push (WT_EVENT_CREATE_OR_UPDATE, "doc.txt");
    push (WT_EVENT_CREATE_OR_UPDATE, "d/sub");
    push (WT_EVENT_CREATE_OR_UPDATE, "d/sub/b.txt");
    push (WT_EVENT_RENAME, "r.txt", "DOC.txt");
    // This commit's result is not checked. The tree and the errors below carry the test.
    commit ();
    auto t = tree ();
    EXPECT_TRUE (t.count ("Doc.txt"));
    EXPECT_FALSE (t.count ("doc.txt"));
    EXPECT_FALSE (t.count ("DOC.txt"));
    EXPECT_FALSE (t.count ("d/sub/"));
    EXPECT_TRUE (t.count ("d/Sub/a.txt"));
    // Each refused spelling gets its own case-conflict error under the path it has on disk.
    EXPECT_TRUE (has_error ("doc.txt", SYNC_ERROR_ID_CASE_CONFLICT));
    EXPECT_TRUE (has_error ("DOC.txt", SYNC_ERROR_ID_CASE_CONFLICT));
    EXPECT_TRUE (has_error ("d/sub", SYNC_ERROR_ID_CASE_CONFLICT));

    // Once the synced spelling is gone, the first of the others takes its
    // place.
    rm ("Doc.txt");
    push (WT_EVENT_DELETE, "Doc.txt");
    ASSERT_FALSE (commit ().empty ());
    t = tree ();
    EXPECT_FALSE (t.count ("Doc.txt"));
    EXPECT_TRUE (t.count ("DOC.txt"));
    EXPECT_FALSE (t.count ("doc.txt"));
    EXPECT_TRUE (same_content ("DOC.txt", t["DOC.txt"]));
}

// Multipart operations as the sync manager would keep them.
struct Multipart {
    // Counts begin calls for this library.
    int started = 0;
    // Taken from the first begin call only.
    gint64 total = 0;
    // Counts end calls for this library.
    int ended = 0;
} g_multipart;

// Calls for other libraries are not counted. The post-increment keeps only the first total: the
// first call sets total, and a second call just raises started to 2.
void record_multipart (const char *repo_id, gint64 total_bytes)
{
    if (strcmp (repo_id, REPO_ID) == 0 && g_multipart.started++ == 0)
        g_multipart.total = total_bytes;
}

// Counts only end calls whose library id matches REPO_ID.
void record_end (const char *repo_id)
{
    if (strcmp (repo_id, REPO_ID) == 0)
        g_multipart.ended++;
}

// Passed to lumv_repo_set_multipart_ops. The begin and end callbacks sit in the table's field
// order.
const LumvMultipartOps kMultipartOps = {record_multipart, record_end};

TEST_F (ApplyEventsTest, LargeAdditionIsCommittedInParts)
{
    // g_multipart is shared by every test, so it is reset before use.
    g_multipart = Multipart ();
    lumv_repo_set_multipart_ops (&kMultipartOps);
    watch (true);
    // The empty worktree yields no commit, so "" comes back. Partial commits are turned on only
    // after this.
    EXPECT_EQ ("", commit ()); // the empty worktree
    m_repo->create_partial_commit = TRUE;

    // Fifteen files of 10 MiB (holes read as zeros) in one new folder.
    g_mkdir_with_parents (abs ("big").c_str (), 0755);
    for (int i = 0; i < 15; i++) {
        char name[32];
        snprintf (name, sizeof (name), "big/f%02d.bin", i);
        int fd = open (abs (name).c_str (), O_CREAT | O_WRONLY | O_TRUNC, 0644);
        ASSERT_GE (fd, 0);
        // ftruncate makes a sparse 10 MiB file that reads as zeros.
        ASSERT_EQ (0, ftruncate (fd, 10 * MiB));
        // One distinct byte each, so that no two files are the same.
        ASSERT_EQ (1, pwrite (fd, name, 1, i));
        close (fd);
    }
    // A single event for the folder stands for all 15 new files.
    push (WT_EVENT_CREATE_OR_UPDATE, "big");

    ASSERT_FALSE (commit ().empty ());
    gint64 first = tree_bytes ();
    // The first part holds from 100 MiB up to under 150 MiB, that is 10 to 14 of the files.
    EXPECT_GE (first, 100 * MiB);
    EXPECT_LT (first, 150 * MiB);
    EXPECT_EQ (1, g_multipart.started);
    EXPECT_EQ (150 * MiB, g_multipart.total);
    EXPECT_EQ (0, g_multipart.ended);
    // partial_commit stays set while files remain for a later part.
    EXPECT_EQ (1, g_atomic_int_get (&m_status->partial_commit));
    EXPECT_TRUE (m_log.contains ("Creating partial commit after adding big."));
    EXPECT_TRUE (m_log.contains ("Remain files for big."));

    // Files left for the next part meet the same tests as the first part:
    // one is now locked on the server, one waits for a program that holds
    // it.
    ASSERT_EQ (
        0, lumv_filelock_manager_mark_file_locked (m_s->filelock_mgr, REPO_ID, "big/f14.bin", 0));
    LockedFileSet *fset = lumv_locked_file_set_new (m_s->repo_mgr, REPO_ID);
    // Registers f13 as a locked file with a pending update.
    ASSERT_EQ (0, lumv_locked_file_set_add_update (fset, "big/f13.bin", "update", 0,
                                                   "0123456789012345678901234567890123456789"));
    lumv_locked_file_set_free (fset);

    ASSERT_FALSE (commit ().empty ());
    EXPECT_TRUE (m_log.contains ("Adding remaining files for big."));
    auto t = tree ();
    // 130 MiB is 13 files: f00 to f12 are in, and the locked f13 and f14 are left out.
    EXPECT_EQ (130 * MiB, tree_bytes ());
    EXPECT_TRUE (t.count ("big/f12.bin"));
    EXPECT_FALSE (t.count ("big/f13.bin"));
    EXPECT_FALSE (t.count ("big/f14.bin"));
    // The second part ends the multipart operation once.
    EXPECT_EQ (1, g_multipart.ended);
    EXPECT_EQ (0, g_atomic_int_get (&m_status->partial_commit));
    // Nothing is left to commit after the final part.
    EXPECT_EQ ("", commit ());
}

TEST_F (ApplyEventsTest, SmallAdditionsAreNotCut)
{
    g_multipart = Multipart ();
    lumv_repo_set_multipart_ops (&kMultipartOps);
    m_repo->create_partial_commit = TRUE;
    write ("s/a.txt", "a");
    write ("s/b.txt", "b");
    watch (true);
    ASSERT_FALSE (commit ().empty ());
    // Two files plus the folder entry "s/".
    EXPECT_EQ (2u + 1u, tree ().size ());
    EXPECT_EQ (0, g_multipart.started);
    EXPECT_EQ (0, g_atomic_int_get (&m_status->partial_commit));
    EXPECT_TRUE (
        m_log.contains ("All events are processed for repo " + std::string (REPO_ID) + "."));
}

TEST_F (ApplyEventsTest, OfficeLockFilesAskForLocksAndIgnoreFileReloadsTheRules)
{
    // The library's server URL is set, and that server is given is_pro TRUE, before any lock file
    // appears.
    lumv_repo_replace_text (m_repo, &m_repo->server_url, "https://files.example.com");
    ASSERT_EQ (0, lumv_repo_manager_set_server_property (m_s->repo_mgr, "https://files.example.com",
                                                         "is_pro", "TRUE"));
    write ("Document.docx", "doc");
    watch (true);
    ASSERT_FALSE (commit ().empty ());

    /* A lock file appears, then goes: one lock job for the document, then
     * one unlock job; the lock file itself is never committed. */
    auto lock_file_round = [&] (const char *lock_file, const char *document) {
        SCOPED_TRACE (lock_file);
        for (int created : {1, 0}) {
            if (created)
                write (lock_file, "lock");
            else
                rm (lock_file);
            push (created ? WT_EVENT_CREATE_OR_UPDATE : WT_EVENT_DELETE, lock_file);
            commit ();
            // g_async_queue_try_pop returns null on an empty queue, which the next assert catches.
            auto *job = static_cast<OfficeLockJob *> (
                g_async_queue_try_pop (m_s->repo_mgr->lock_office_queue));
            ASSERT_NE (nullptr, job);
            EXPECT_STREQ (document, job->path);
            EXPECT_EQ (created, job->lock);
            // The popped job belongs to the test, which frees its path and the job itself.
            g_free (job->path);
            g_free (job);
        }
        // The lock file never reaches the tree.
        EXPECT_FALSE (tree ().count (lock_file));
    };
    lock_file_round ("~$cument.docx", "Document.docx");
    // The lock file of an office suite on Linux asks for the same.
    write ("Sheet.ods", "sheet");
    push (WT_EVENT_CREATE_OR_UPDATE, "Sheet.ods");
    ASSERT_FALSE (commit ().empty ());
    lock_file_round (".~lock.Sheet.ods#", "Sheet.ods");

    // Files the old rules hid are added once the ignore file drops them.
    write ("lumivar-ignore.txt", "build/\n");
    write ("build/out.o", "o");
    push (WT_EVENT_CREATE_OR_UPDATE, "lumivar-ignore.txt");
    push (WT_EVENT_CREATE_OR_UPDATE, "build");
    commit ();
    EXPECT_FALSE (tree ().count ("build/out.o"));
    // The new rules hold only a comment line. The check comes after two commits with no event for
    // build pushed.
    write ("lumivar-ignore.txt", "# nothing\n");
    push (WT_EVENT_CREATE_OR_UPDATE, "lumivar-ignore.txt");
    commit ();
    commit ();
    EXPECT_TRUE (tree ().count ("build/out.o"));
}

} // namespace
