// Checking a file out of its blocks: replacing, resuming, conflict copies.
#include <gtest/gtest.h>

#include <malloc.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
/* The sanitizers' allocator replaces malloc's: its own count of the bytes
 * it holds (declared here: not every compiler ships the header). */
extern "C" size_t __sanitizer_get_current_allocated_bytes (void);
#define TV_SANITIZER_ALLOCATOR 1
#endif

#include "crypt.h"
#include "fs_env.h"
#include "merge.h"
#include "utils.h"

namespace {

struct BlockSource {
    FsEnv *env;
    int fail_at = -1; // index of the call that fails
    int calls = 0;
    std::function<void (int)> before_call; // what the user does meanwhile
};

// Copies the stored block into the file, as the download does with fetched ones.
int copy_block (const char *repo_id, const char *block_id, int fd, struct LumvCrypt *crypt,
                void *data)
{
    BlockSource *src = (BlockSource *)data;
    if (src->before_call)
        src->before_call (src->calls);
    if (src->calls++ == src->fail_at)
        return -1;
    std::string bytes = src->env->block (block_id);
    if (bytes == "<missing>")
        return -1;
    return lumv_writen (fd, bytes.data (), bytes.size ()) == (gssize)bytes.size () ? 0 : -1;
}

class Checkout : public ::testing::Test {
protected:
    void SetUp () override
    {
        setenv ("TZ", "UTC", 1);
        tzset ();
        env.fs->block_size = 1024;
        // Four blocks of 1 KiB: 2 KiB and more is where a resume can start.
        for (int i = 0; i < 4096; i++)
            content.push_back ((char)('a' + (i * 7) % 26));
        env.dir.write ("src", content);
        unsigned char id[20];
        gint64 size = 0;
        ASSERT_EQ (0, lumv_fs_manager_index_blocks (env.fs, TEST_REPO_ID, 1,
                                                    env.dir.join ("src").c_str (), id, &size,
                                                    nullptr, TRUE, FALSE, nullptr));
        char hex[41];
        rawdata_to_hex (id, hex, 20);
        file_id = hex;
    }

    FileCheckoutRequest request (const std::string &rel)
    {
        path = env.wt (rel);
        FileCheckoutRequest req;
        memset (&req, 0, sizeof (req));
        req.repo_id = TEST_REPO_ID;
        req.version = 1;
        req.file_id = file_id.c_str ();
        req.file_path = path.c_str ();
        req.mode = 0100644;
        req.mtime = 1700000000;
        req.in_repo_path = "f.txt";
        req.conflicted = &conflicted;
        return req;
    }

    int run (FileCheckoutRequest &req, BlockSource &src)
    {
        error = 0;
        return lumv_fs_manager_checkout_file (env.fs, &req, &error, copy_block, &src);
    }

    std::string read (const std::string &p) const
    {
        gchar *data = nullptr;
        gsize len = 0;
        if (!g_file_get_contents (p.c_str (), &data, &len, nullptr))
            return "<missing>";
        std::string s (data, len);
        g_free (data);
        return s;
    }

    /* Empties the worktree folder. */
    void clear_worktree () const
    {
        for (const std::string &name : listing ()) {
            std::string p = env.wt (name);
            if (g_file_test (p.c_str (), G_FILE_TEST_IS_DIR))
                for (GDir *d = g_dir_open (p.c_str (), 0, nullptr); d;
                     d = (g_dir_close (d), nullptr))
                    while (const char *n = g_dir_read_name (d))
                        lumv_unlink ((p + "/" + n).c_str ());
            remove (p.c_str ());
        }
    }

    std::vector<std::string> listing () const
    {
        std::vector<std::string> names;
        GDir *d = g_dir_open (env.wt ("").c_str (), 0, nullptr);
        while (const char *n = g_dir_read_name (d))
            names.push_back (n);
        g_dir_close (d);
        std::sort (names.begin (), names.end ());
        return names;
    }

    FsEnv env;
    std::string content, file_id, path;
    gboolean conflicted = FALSE;
    int error = 0;
};

// Every way a checkout can end, one row each: the worktree before, the
// request, and the result, the error, the conflict flag and the worktree
// after ("f.txt~" is the temporary file, "f.txt.sbak" the backup). NEW
// stands for the checked-out content, DIR for a folder; names are regular
// expressions.
const char *const NEW = "<new>";
const char *const DIR = "<dir>";

gboolean no_library (const char *)
{
    return FALSE;
}

struct OutcomeRow {
    const char *name;
    std::vector<std::pair<std::string, std::string>> before;
    // The request.
    bool marked_backup = false; // "f.txt.sbak" carries a checkout's mark
    bool force_conflict = false;
    const char *email = nullptr;
    bool encrypted = false;
    int fail_at = -1;               // the block call that fails
    bool missing_object = false;    // a file id that is not stored
    bool library_unknown = false;   // the library is no longer synced
    const char *conflict_head = ""; // "bob": a history naming bob; "": none; else a missing commit
    int resume_block = 0, resume_offset = 0;
    // The result.
    int ret = 0;
    int error = 0;
    bool conflicted = false;
    int block_calls = 4; // -1: not checked
    std::vector<std::pair<std::string, std::string>> after;
};

TEST_F (Checkout, EachOutcome)
{
    GList *entries = g_list_append (nullptr, lumv_dirent_new (1, file_id.c_str (), 0100644, "f.txt",
                                                              1709647629, "bob/../x", 4096));
    const std::string bob_head =
        env.commit (save_dir (env.fs, entries), nullptr, "bob", 1709647700);
    const std::string other_id = "8ab7c0e6f1d2a3b4c5d6e7f8091a2b3c4d5e6f70";
    const std::string local_copy = "f \\(LVConflict me@example\\.com \\d{4}(-\\d\\d){5}\\)\\.txt";

    const OutcomeRow rows[] = {
        {.name = "new file", .after = {{"f.txt", NEW}}},
        {.name = "replaces the local file",
         .before = {{"f.txt", "old"}},
         .after = {{"f.txt", NEW}}},
        {.name = "takes over the backup of a cut-short checkout",
         .before = {{"f.txt.sbak", "old"}},
         .marked_backup = true,
         .after = {{"f.txt", NEW}}},
        {.name = "a user's own file of the backup's name is kept",
         .before = {{"f.txt.sbak", "mine"}},
         .after = {{"f.txt", NEW}, {"f.txt.sbak", "mine"}}},
        {.name = "missing file object",
         .before = {{"f.txt", "old"}},
         .missing_object = true,
         .ret = -1,
         .error = CHECKOUT_ERR_FAILED,
         .block_calls = 0,
         .after = {{"f.txt", "old"}}},
        {.name = "failed block: a plain library keeps the partial file",
         .before = {{"f.txt", "old"}},
         .fail_at = 2,
         .ret = -1,
         .error = CHECKOUT_ERR_BLOCK,
         .block_calls = 3,
         .after = {{"f.txt", "old"}, {"f.txt~", "<first 2048>"}}},
        {.name = "failed block: an encrypted library keeps nothing",
         .encrypted = true,
         .fail_at = 1,
         .ret = -1,
         .error = CHECKOUT_ERR_BLOCK,
         .block_calls = 2,
         .after = {}},
        {.name = "temporary file cannot be made",
         .before = {{"f.txt", "old"}, {"f.txt~/x", "x"}},
         .ret = -1,
         .error = CHECKOUT_ERR_FAILED,
         .block_calls = 0,
         .after = {{"f.txt", "old"}, {"f.txt~", DIR}}},
        {.name = "partial file of another version is not resumed",
         .before = {{"f.txt~", "XXXXXXXXXXXXXXXXXXXXXXXXXXXXXX"}},
         .resume_block = 2,
         .resume_offset = 20,
         .after = {{"f.txt", NEW}}},
        {.name = "no partial file to resume",
         .resume_block = 2,
         .resume_offset = 20,
         .after = {{"f.txt", NEW}}},
        {.name = "local file cannot move aside: the new file becomes a conflict copy",
         .before = {{"f.txt", "mine"}, {"f.txt.sbak/keep", "x"}},
         .conflict_head = "bob",
         .conflicted = true,
         .after = {{"f \\(LVConflict bob_\\.__x 2024-03-05-14-07-09\\)\\.txt", NEW},
                   {"f.txt", "mine"},
                   {"f.txt.sbak", DIR}}},
        {.name = "local file cannot move aside and the history names no copy",
         .before = {{"f.txt", "mine"}, {"f.txt.sbak/keep", "x"}},
         .conflict_head = "0000000000000000000000000000000000000001",
         .ret = -1,
         .error = CHECKOUT_ERR_FAILED,
         .conflicted = true,
         .after = {{"f.txt", "mine"}, {"f.txt.sbak", DIR}}},
        {.name = "forced conflict: the local file becomes the conflict copy",
         .before = {{"f.txt", "mine"}},
         .force_conflict = true,
         .email = "me@example.com",
         .conflicted = true,
         .after = {{local_copy, "mine"}, {"f.txt", NEW}}},
        {.name = "forced conflict without a local file",
         .force_conflict = true,
         .email = "me@example.com",
         .conflicted = true,
         .after = {{"f.txt", NEW}}},
        {.name = "forced conflict for a library no longer synced fails before any move",
         .before = {{"f.txt", "mine"}},
         .force_conflict = true,
         .library_unknown = true,
         .ret = -1,
         .error = CHECKOUT_ERR_FAILED,
         .after = {{"f.txt", "mine"}}},
    };

    for (const OutcomeRow &r : rows) {
        SCOPED_TRACE (r.name);
        clear_worktree ();
        for (const auto &[rel, data] : r.before)
            env.dir.write ("wt/" + rel, data);
        if (r.before.size () && r.before[0].first == "f.txt~") {
            ASSERT_EQ (0, write_alternate_data_stream (env.wt ("f.txt~").c_str (), "user.file-id",
                                                       other_id.c_str (), 41));
        }
        if (r.marked_backup) {
            ASSERT_EQ (0, write_alternate_data_stream (env.wt ("f.txt.sbak").c_str (),
                                                       "user.backup-of", "f.txt", 5));
        }
        env.fs->repo_known = r.library_unknown ? no_library : nullptr;

        FileCheckoutRequest req = request ("f.txt");
        if (r.missing_object)
            req.file_id = other_id.c_str ();
        req.force_conflict = r.force_conflict;
        req.email = r.email;
        req.resume_block = r.resume_block;
        req.resume_offset = r.resume_offset;
        req.conflict_head_id = strcmp (r.conflict_head, "bob") == 0 ? bob_head.c_str ()
                               : *r.conflict_head                   ? r.conflict_head
                                                                    : nullptr;
        unsigned char key[32] = {1}, iv[16] = {2};
        req.crypt = r.encrypted ? lumv_crypt_new (2, key, iv) : nullptr;
        BlockSource src{&env, r.fail_at};
        conflicted = FALSE;
        EXPECT_EQ (r.ret, run (req, src));
        lumv_crypt_free (req.crypt);
        EXPECT_EQ (r.error, error);
        EXPECT_EQ (r.conflicted, (bool)conflicted);
        if (r.block_calls >= 0) {
            EXPECT_EQ (r.block_calls, src.calls);
        }

        std::vector<std::string> names = listing ();
        ASSERT_EQ (r.after.size (), names.size ()) << testing::PrintToString (names);
        for (size_t i = 0; i < names.size (); i++) {
            const auto &[pattern, expected] = r.after[i];
            EXPECT_TRUE (std::regex_match (names[i], std::regex (pattern)))
                << names[i] << " !~ " << pattern;
            std::string p = env.wt (names[i]);
            std::string want = expected == NEW              ? content
                               : expected == "<first 2048>" ? content.substr (0, 2048)
                                                            : expected;
            if (expected == DIR) {
                EXPECT_TRUE (g_file_test (p.c_str (), G_FILE_TEST_IS_DIR)) << names[i];
            } else {
                EXPECT_EQ (want, read (p)) << names[i];
            }
        }
        // A file put in place carries the version's time.
        LumvStat st;
        if (r.ret == 0 && read (path) == content && lumv_stat (path.c_str (), &st) == 0) {
            EXPECT_EQ (1700000000, st.st_mtime);
        }
    }
    env.fs->repo_known = nullptr;
}

TEST_F (Checkout, ResumeGivesTheSameBytesAsAFullCheckout)
{
    FileCheckoutRequest req = request ("f.txt");
    BlockSource failing{&env, 2};
    ASSERT_EQ (-1, run (req, failing));
    // A partial block past the resume point is dropped.
    env.dir.write ("wt/f.txt~", content.substr (0, 2048) + "junk");

    req.resume_block = 2;
    req.resume_offset = 2048;
    BlockSource src{&env};
    ASSERT_EQ (0, run (req, src));
    EXPECT_EQ (2, src.calls);
    EXPECT_EQ (content, read (path));
    EXPECT_EQ (std::vector<std::string> ({"f.txt"}), listing ());
}

// A second conflict against the same version (within the same second, so
// with the same name) never overwrites the first copy.
TEST_F (Checkout, SecondConflictDoesNotOverwriteTheFirst)
{
    for (const char *mine : {"mine 1", "mine 2"}) {
        env.dir.write ("wt/f.txt", mine);
        FileCheckoutRequest req = request ("f.txt");
        req.force_conflict = TRUE;
        req.email = "me";
        BlockSource src{&env};
        ASSERT_EQ (0, run (req, src));
    }
    std::vector<std::string> names = listing ();
    ASSERT_EQ (3u, names.size ());
    EXPECT_EQ ("f.txt", names[2]);
    EXPECT_EQ (content, read (path));
    std::vector<std::string> copies = {read (env.wt (names[0])), read (env.wt (names[1]))};
    std::sort (copies.begin (), copies.end ());
    EXPECT_EQ (std::vector<std::string> ({"mine 1", "mine 2"}), copies);
}

// A checkout cut short after placing the new file leaves its marked backup;
// the next one, finding the file already new, removes it. The user's own
// "f.txt.sbak" and a backup without its file are left alone.
TEST_F (Checkout, BackupLeftBesideAPlacedFileIsDropped)
{
    struct Row {
        const char *name;
        bool file_there, marked, backup_stays;
    } rows[] = {{"marked, file placed", true, true, false},
                {"the user's own", true, false, true},
                {"marked, without its file", false, true, true}};
    for (const Row &r : rows) {
        SCOPED_TRACE (r.name);
        clear_worktree ();
        if (r.file_there)
            env.dir.write ("wt/f.txt", "new");
        env.dir.write ("wt/f.txt.sbak", "old");
        if (r.marked) {
            ASSERT_EQ (0, write_alternate_data_stream (env.wt ("f.txt.sbak").c_str (),
                                                       "user.backup-of", "f.txt", 5));
        }
        lumv_fs_manager_drop_checkout_backup (env.fs, env.wt ("f.txt").c_str ());
        EXPECT_EQ (r.backup_stays ? "old" : "<missing>", read (env.wt ("f.txt.sbak")));
        EXPECT_EQ (r.file_there ? "new" : "<missing>", read (env.wt ("f.txt")));
    }
}

// When the local file cannot become a conflict copy the checkout fails and
// the local file stays where it was, never only in ".sbak".
TEST_F (Checkout, LocalFileStaysWhenNoConflictNameIsFree)
{
    FileCheckoutRequest req = request ("f.txt");
    req.force_conflict = TRUE;
    req.email = "me";
    // Every name the next seconds could give is taken; when taking them
    // outlasts the window, the following seconds are taken too.
    gint64 start;
    do {
        start = (gint64)time (nullptr);
        for (gint64 t = start; t <= start + 3; t++) {
            for (int n = 0; n <= 1000; n++) {
                char *name = make_conflict_copy_name (path.c_str (), "me", t);
                std::string s = name;
                g_free (name);
                if (n)
                    s.insert (s.size () - 5, "-" + std::to_string (n));
                if (!lumv_file_exists (s.c_str ()))
                    env.dir.write ("wt/" + s.substr (env.wt ("").size ()), "x");
            }
        }
    } while ((gint64)time (nullptr) > start + 1);
    env.dir.write ("wt/f.txt", "mine");
    BlockSource src{&env};
    EXPECT_EQ (-1, run (req, src));
    EXPECT_EQ (CHECKOUT_ERR_FAILED, error);
    EXPECT_EQ ("mine", read (path));
    EXPECT_EQ ("<missing>", read (path + ".sbak"));
    EXPECT_EQ ("<missing>", read (path + "~"));
}

/* Every file below the worktree, by path from it, with its content. */
void collect (const std::string &root, const std::string &rel,
              std::map<std::string, std::string> &out)
{
    GDir *d = g_dir_open ((root + rel).c_str (), 0, nullptr);
    if (!d)
        return;
    while (const char *n = g_dir_read_name (d)) {
        std::string sub = rel + n;
        std::string full = root + sub;
        if (g_file_test (full.c_str (), G_FILE_TEST_IS_DIR)) {
            out[sub + "/"] = "";
            collect (root, sub + "/", out);
            continue;
        }
        gchar *data = nullptr;
        gsize len = 0;
        g_file_get_contents (full.c_str (), &data, &len, nullptr);
        out[sub] = std::string (data ? data : "", len);
        g_free (data);
    }
    g_dir_close (d);
}

// The user moves the folder that a file downloads into: whichever way the
// checkout ends, its temporary file does not stay in the moved folder (nor
// anywhere else), and the user's files there are untouched. The new file
// is not placed; a later checkout places it where the server says.
TEST_F (Checkout, FolderMovedMidDownloadKeepsNoTemporaryFile)
{
    struct Row {
        const char *name;
        int move_at;         // the block call before which "d" becomes "d2"; -1: after writing
        int fail_at = -1;    // the block call that fails
        bool remake = false; // the user makes a new "d" at once
        bool force_conflict = false;
        int error = CHECKOUT_ERR_FAILED;
    };
    const Row rows[] = {
        {.name = "moved while blocks arrive", .move_at = 1},
        {.name = "moved before the first block", .move_at = 0},
        {.name = "moved after the file is written, before it is placed", .move_at = -1},
        {.name = "a block fails after the move: nothing kept to resume",
         .move_at = 1,
         .fail_at = 2,
         .error = CHECKOUT_ERR_BLOCK},
        {.name = "a new folder of the old name", .move_at = 2, .remake = true},
        {.name = "forced conflict", .move_at = 1, .force_conflict = true},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE (r.name);
        clear_worktree ();
        env.dir.write ("wt/d/f.txt", "old");
        env.dir.write ("wt/d/other.txt", "keep");
        auto move = [&] () {
            ASSERT_EQ (0, rename (env.wt ("d").c_str (), env.wt ("d2").c_str ()));
            if (r.remake) {
                ASSERT_EQ (0, mkdir (env.wt ("d").c_str (), 0755));
            }
        };
        FileCheckoutRequest req = request ("d/f.txt");
        req.force_conflict = r.force_conflict;
        req.email = r.force_conflict ? "me" : nullptr;
        BlockSource src{&env, r.fail_at};
        src.before_call = [&] (int call) {
            if (call == r.move_at)
                move ();
        };
        error = 0;
        int ret;
        if (r.move_at >= 0) {
            ret = run (req, src);
        } else {
            req.flush = TRUE;
            LumvAtomicFile *written = nullptr;
            ASSERT_EQ (0, lumv_fs_manager_checkout_write (env.fs, &req, &error, copy_block, &src,
                                                          &written));
            move ();
            ret = lumv_fs_manager_checkout_place (env.fs, &req, written, &error);
        }
        EXPECT_EQ (-1, ret);
        EXPECT_EQ (r.error, error);

        std::map<std::string, std::string> want = {
            {"d2/", ""}, {"d2/f.txt", "old"}, {"d2/other.txt", "keep"}};
        if (r.remake)
            want["d/"] = "";
        std::map<std::string, std::string> got;
        collect (env.wt (""), "", got);
        EXPECT_EQ (want, got);
    }
}

/* Bytes the allocator holds for the program now. */
size_t allocated_bytes ()
{
#ifdef TV_SANITIZER_ALLOCATOR
    return __sanitizer_get_current_allocated_bytes ();
#else
    return mallinfo2 ().uordblks;
#endif
}

TEST_F (Checkout, AuxRecordIsFreed)
{
    /* Texts large enough to stand out from the allocator's own noise, and
     * below the size it maps on its own. The count is the whole program's:
     * a pool thread left from the set-up's indexing may allocate meanwhile,
     * so a record that stays allocated is one that stays so in every try. */
    const std::string text (20000, 'x');
    size_t left = SIZE_MAX;
    int measured = 0;
    for (int attempt = 0; attempt < 20 && left > 64; attempt++) {
        size_t before = allocated_bytes ();
        CheckoutBlockAux *aux = g_new0 (CheckoutBlockAux, 1);
        aux->repo_id = g_strdup (text.c_str ());
        aux->host = g_strdup (text.c_str ());
        aux->token = g_strdup (text.c_str ());
        size_t held = allocated_bytes ();
        bool undisturbed = held >= before + 3 * text.size ();
        checkout_block_aux_free (aux);
        size_t after = allocated_bytes ();
        /* Another thread freed memory meanwhile: this try shows nothing. */
        if (!undisturbed)
            continue;
        measured++;
        left = after > before ? after - before : 0;
    }
    ASSERT_GT (measured, 0) << "no try saw the texts allocated";
    EXPECT_LE (left, 64u) << "the texts or the record stay allocated";
    checkout_block_aux_free (nullptr);
}

} // namespace
