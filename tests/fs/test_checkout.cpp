// Checking a file out of its blocks: replacing, resuming, conflict copies.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "crypt.h"
#include "fs_env.h"
#include "merge.h"
#include "utils.h"

namespace {

struct BlockSource {
    FsEnv *env;
    int fail_at = -1;  // index of the call that fails
    int calls = 0;
};

// Copies the stored block into the file, as the download does with fetched ones.
int copy_block (const char *repo_id, const char *block_id, int fd, struct LumvCrypt *crypt, void *data)
{
    BlockSource *src = (BlockSource *)data;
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
        ASSERT_EQ (0, lumv_fs_manager_index_blocks (env.fs, TEST_REPO_ID, 1, env.dir.join ("src").c_str (),
                                                    id, &size, nullptr, TRUE, FALSE, nullptr));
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

TEST_F (Checkout, ReplacesAnExistingFileAndLeavesNothingBehind)
{
    env.dir.write ("wt/f.txt", "old");
    FileCheckoutRequest req = request ("f.txt");
    BlockSource src{&env};
    ASSERT_EQ (0, run (req, src));
    EXPECT_EQ (content, read (path));
    EXPECT_FALSE (conflicted);
    EXPECT_EQ (std::vector<std::string> ({"f.txt"}), listing ());
    LumvStat st;
    ASSERT_EQ (0, lumv_stat (path.c_str (), &st));
    EXPECT_EQ (1700000000, st.st_mtime);
}

// A daemon killed between moving the old file to ".sbak" and the new one
// into place leaves the backup alone; the checkout run again after the
// restart takes it as its own backup and removes it.
TEST_F (Checkout, BackupLeftByAnInterruptedCheckoutIsRemoved)
{
    env.dir.write ("wt/f.txt.sbak", "old");
    FileCheckoutRequest req = request ("f.txt");
    BlockSource src{&env};
    ASSERT_EQ (0, run (req, src));
    EXPECT_EQ (content, read (path));
    EXPECT_FALSE (conflicted);
    EXPECT_EQ (std::vector<std::string> ({"f.txt"}), listing ());
}

TEST_F (Checkout, MissingFileObjectFails)
{
    FileCheckoutRequest req = request ("f.txt");
    req.file_id = "8ab7c0e6f1d2a3b4c5d6e7f8091a2b3c4d5e6f70";
    BlockSource src{&env};
    EXPECT_EQ (-1, run (req, src));
    EXPECT_EQ (CHECKOUT_ERR_FAILED, error);
    EXPECT_TRUE (listing ().empty ());
}

TEST_F (Checkout, FailedBlockKeepsThePartialFileOfAPlainLibrary)
{
    env.dir.write ("wt/f.txt", "old");
    FileCheckoutRequest req = request ("f.txt");
    BlockSource src{&env, 2};
    EXPECT_EQ (-1, run (req, src));
    EXPECT_EQ (CHECKOUT_ERR_BLOCK, error);
    EXPECT_EQ ("old", read (path));
    EXPECT_EQ (content.substr (0, 2048), read (path + "~"));
    char stream[41];
    ASSERT_EQ (41, read_alternate_data_stream ((path + "~").c_str (), "user.file-id", stream, sizeof (stream)));
    EXPECT_EQ (file_id, std::string (stream));
}

TEST_F (Checkout, FailedBlockOfAnEncryptedLibraryLeavesNothing)
{
    FileCheckoutRequest req = request ("f.txt");
    unsigned char key[32] = {1}, iv[16] = {2};
    req.crypt = lumv_crypt_new (2, key, iv);
    BlockSource src{&env, 1};
    EXPECT_EQ (-1, run (req, src));
    lumv_crypt_free (req.crypt);
    EXPECT_EQ (CHECKOUT_ERR_BLOCK, error);
    EXPECT_TRUE (listing ().empty ());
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

// A temporary file of another file version, or none at all, is not resumed.
TEST_F (Checkout, ResumeOnlyFromTheSameFileVersion)
{
    for (bool write_temp : {true, false}) {
        SCOPED_TRACE (write_temp);
        if (write_temp) {
            env.dir.write ("wt/g.txt~", "XXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXX");
            ASSERT_EQ (0, write_alternate_data_stream (env.wt ("g.txt~").c_str (), "user.file-id",
                                                       "8ab7c0e6f1d2a3b4c5d6e7f8091a2b3c4d5e6f70", 41));
        }
        FileCheckoutRequest req = request ("g.txt");
        req.resume_block = 2;
        req.resume_offset = 20;
        BlockSource src{&env};
        ASSERT_EQ (0, run (req, src));
        EXPECT_EQ (4, src.calls);
        EXPECT_EQ (content, read (path));
        lumv_unlink (path.c_str ());
    }
}

TEST_F (Checkout, ForcedConflictKeepsTheLocalVersion)
{
    env.dir.write ("wt/f.txt", "mine");
    FileCheckoutRequest req = request ("f.txt");
    req.force_conflict = TRUE;
    req.email = "me@example.com";
    BlockSource src{&env};
    time_t before = time (nullptr);
    ASSERT_EQ (0, run (req, src));
    EXPECT_TRUE (conflicted);
    EXPECT_EQ (content, read (path));

    std::vector<std::string> names = listing ();
    ASSERT_EQ (2u, names.size ());
    const std::regex copy ("f \\(LVConflict me@example\\.com (\\d{4}(-\\d\\d){5})\\)\\.txt");
    std::smatch m;
    ASSERT_TRUE (std::regex_match (names[0], m, copy)) << names[0];
    EXPECT_EQ ("f.txt", names[1]);
    EXPECT_EQ ("mine", read (env.wt (names[0])));
    char *expected_now = make_conflict_copy_name ("f.txt", "me@example.com", before);
    char *expected_later = make_conflict_copy_name ("f.txt", "me@example.com", time (nullptr));
    EXPECT_TRUE (names[0] == expected_now || names[0] == expected_later);
    g_free (expected_now);
    g_free (expected_later);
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

TEST_F (Checkout, ForcedConflictForAnUnknownLibraryFailsBeforeAnyMove)
{
    env.fs->repo_known = [] (const char *) -> gboolean { return FALSE; };
    env.dir.write ("wt/f.txt", "mine");
    FileCheckoutRequest req = request ("f.txt");
    req.force_conflict = TRUE;
    BlockSource src{&env};
    EXPECT_EQ (-1, run (req, src));
    EXPECT_EQ (CHECKOUT_ERR_FAILED, error);
    EXPECT_EQ ("mine", read (path));
    EXPECT_EQ (std::vector<std::string> ({"f.txt"}), listing ());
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

// When the local file cannot be moved aside, the server's version becomes a
// conflict copy named from the history.
TEST_F (Checkout, UnmovableLocalFileSendsTheServerVersionToAConflictCopy)
{
    GList *entries = g_list_append (nullptr, lumv_dirent_new (1, file_id.c_str (), 0100644, "f.txt",
                                                              1709647629, "bob/../x", 4096));
    std::string root = save_dir (env.fs, entries);
    std::string head = env.commit (root, nullptr, "bob", 1709647700);

    env.dir.write ("wt/f.txt", "mine");
    env.dir.write ("wt/f.txt.sbak/keep", "a folder where the backup should go");
    FileCheckoutRequest req = request ("f.txt");
    req.conflict_head_id = head.c_str ();
    BlockSource src{&env};
    ASSERT_EQ (0, run (req, src));
    EXPECT_TRUE (conflicted);
    EXPECT_EQ ("mine", read (path));
    EXPECT_EQ (content, read (env.wt ("f (LVConflict bob_.__x 2024-03-05-14-07-09).txt")));
    EXPECT_EQ ("<missing>", read (path + "~"));
}

TEST_F (Checkout, AuxRecordIsFreed)
{
    CheckoutBlockAux *aux = g_new0 (CheckoutBlockAux, 1);
    aux->repo_id = g_strdup (TEST_REPO_ID);
    aux->host = g_strdup ("https://example.com");
    aux->token = g_strdup ("secret");
    checkout_block_aux_free (aux);
    checkout_block_aux_free (nullptr);
}

} // namespace
