// The commit of a library's worktree: what a commit records, when none is
// made, and how failures are reported.
#include "commit_fixture.h"

#include "block-mgr.h"
#include "branch-mgr.h"
#include "commit.h"
#include "fs-layer.h"
#include "fs-mgr.h"
#include "fs-obj.h"
#include "index.h"
#include "log.h"
#include "lumivar-error.h"
#include "repo-commit.h"
#include "utils.h"
#include "no_threads.h"
#include "wt-listings.h"
#include "wt-monitor.h"
#include "wt-status.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

using namespace committest;

namespace {

void count_signal (LumivarSession *, void *repo, int *count)
{
    if (repo && strcmp (static_cast<LumvRepo *> (repo)->id, REPO_ID) == 0)
        (*count)++;
}

std::string read_file (const std::string &path)
{
    std::ifstream in (path);
    std::stringstream ss;
    ss << in.rdbuf ();
    return ss.str ();
}

std::string branch (LumivarSession *s, const char *name)
{
    LumvBranch *b = lumv_branch_manager_get_branch (s->branch_mgr, REPO_ID, name);
    std::string id = b ? b->commit_id : "";
    lumv_branch_unref (b);
    return id;
}

class CommitTest : public CommitFixture {};

TEST_F (CommitTest, CommitRecordsItsMakerMovesLocalAndLogsItsEvents)
{
    lumivar_session_replace_text (&m_s->client_name, "desk-7");
    std::string event_log = m_dir.join ("events.log");
    ASSERT_EQ (0, lumivar_event_log_init (event_log.c_str ()));
    int signals = 0;
    gulong handler = g_signal_connect (m_s, "repo-committed", G_CALLBACK (count_signal), &signals);
    write ("a.txt", "alpha", time (nullptr) - 100);
    write ("d/b.txt", "beta");
    watch (true);

    std::string parent = branch (m_s, "local");
    std::string id = commit ();
    ASSERT_FALSE (id.empty ());
    LumvCommit *c = head_commit ();
    ASSERT_NE (nullptr, c);
    EXPECT_EQ (id, c->commit_id);
    EXPECT_STREQ ("me@example.com", c->creator_name);
    EXPECT_STREQ (m_s->client_id, c->creator_id);
    EXPECT_STREQ ("9.0.21", c->client_version);
    EXPECT_STREQ ("desk-7", c->device_name);
    EXPECT_EQ (parent, c->parent_id);
    EXPECT_EQ (nullptr, c->second_parent_id);
    EXPECT_STREQ ("Lib", c->repo_name);
    EXPECT_EQ (1, c->version);
    EXPECT_FALSE (c->encrypted);
    EXPECT_NE (std::string (c->desc).find ("a.txt"), std::string::npos) << c->desc;
    lumv_commit_unref (c);
    EXPECT_EQ (id, branch (m_s, "local"));
    EXPECT_EQ (parent, branch (m_s, "master"));
    EXPECT_EQ (1, signals);
    auto t = tree ();
    EXPECT_EQ (3u, t.size ());
    EXPECT_TRUE (t.count ("a.txt") && t.count ("d/") && t.count ("d/b.txt"));
    std::string log = read_file (event_log);
    EXPECT_NE (log.find ("Lib " + std::string (REPO_ID) + " " + id + "\n[event 1] scan dir,  \n"),
               std::string::npos)
        << log;

    // Nothing changed: no commit, neither from the (empty) queue nor from a
    // full scan, and no signal.
    EXPECT_EQ ("", commit ());
    EXPECT_EQ ("", commit (true));
    EXPECT_EQ (id, branch (m_s, "local"));
    EXPECT_EQ (1, signals);

    // A touched file (same content, new time) and an edited one (new
    // content, new time) are each one modified file.
    std::string old_a = t["a.txt"];
    write ("a.txt", "alpha", time (nullptr) - 50);
    push (WT_EVENT_CREATE_OR_UPDATE, "a.txt");
    std::string touched = commit ();
    ASSERT_FALSE (touched.empty ());
    c = head_commit ();
    EXPECT_STREQ ("Added or modified \"a.txt\".\n", c->desc);
    EXPECT_EQ (id, c->parent_id);
    lumv_commit_unref (c);
    EXPECT_EQ (old_a, tree ()["a.txt"]);

    write ("a.txt", "ALPHA", time (nullptr) - 20);
    push (WT_EVENT_CREATE_OR_UPDATE, "a.txt");
    push (WT_EVENT_CREATE_OR_UPDATE, "a.txt");
    std::string edited = commit ();
    ASSERT_FALSE (edited.empty ());
    c = head_commit ();
    EXPECT_STREQ ("Added or modified \"a.txt\".\n", c->desc);
    EXPECT_EQ (touched, c->parent_id);
    lumv_commit_unref (c);
    EXPECT_NE (old_a, tree ()["a.txt"]);
    log = read_file (event_log);
    EXPECT_NE (
        log.find (edited + "\n[event 1] create/update, a.txt \n[event 2] create/update, a.txt \n"),
        std::string::npos)
        << log;
    EXPECT_EQ (3, signals);
    g_signal_handler_disconnect (m_s, handler);
}

TEST_F (CommitTest, IgnoredChangesAndChangesUndoneMakeNoCommit)
{
    write ("keep.txt", "k");
    watch (true);
    ASSERT_FALSE (commit ().empty ());
    std::string head = branch (m_s, "local");

    write ("notes.txt~", "backup");
    write ("Thumbs.db", "x");
    push (WT_EVENT_CREATE_OR_UPDATE, "notes.txt~");
    push (WT_EVENT_CREATE_OR_UPDATE, "Thumbs.db");
    EXPECT_EQ ("", commit ());
    // A file created and gone again before the commit leaves nothing.
    push (WT_EVENT_CREATE_OR_UPDATE, "gone.txt");
    push (WT_EVENT_DELETE, "gone.txt");
    EXPECT_EQ ("", commit ());
    EXPECT_EQ (head, branch (m_s, "local"));
    EXPECT_EQ (1u, tree ().size ());
}

TEST_F (CommitTest, LibraryWithoutAccountEmail)
{
    lumv_repo_replace_text (m_repo, &m_repo->email, nullptr);
    write ("a.txt", "a");
    watch (true);
    ASSERT_FALSE (commit ().empty ());
    LumvCommit *c = head_commit ();
    EXPECT_STREQ ("unknown", c->creator_name);
    lumv_commit_unref (c);
    write ("b.txt", "b");
    ASSERT_FALSE (commit (true).empty ());
    EXPECT_TRUE (tree ().count ("b.txt"));
}

TEST_F (CommitTest, NotReadyAndFailures)
{
    GError *error = nullptr;
    // Not watched: the events cannot be read.
    write ("a.txt", "a");
    EXPECT_EQ (nullptr, lumv_repo_commit_worktree (m_repo, FALSE, FALSE, nullptr, &error));
    ASSERT_NE (nullptr, error);
    EXPECT_EQ (LUMIVAR_ERR_GENERAL, error->code);
    EXPECT_STREQ ("Failed to add", error->message);
    EXPECT_TRUE (m_log.contains ("Can't find worktree status for repo Lib(7c1d2e3f)."));
    g_clear_error (&error);
    EXPECT_EQ (nullptr, m_repo->changeset);

    // A damaged index file.
    watch (true);
    std::string index = std::string (m_s->repo_mgr->index_dir) + "/" + REPO_ID;
    {
        std::ofstream out (index);
        out << "DIRC but not an index";
    }
    EXPECT_EQ (nullptr, lumv_repo_commit_worktree (m_repo, FALSE, FALSE, nullptr, &error));
    ASSERT_NE (nullptr, error);
    EXPECT_EQ (LUMIVAR_ERR_INTERNAL, error->code);
    EXPECT_STREQ ("Internal data structure error", error->message);
    g_clear_error (&error);
    unlink (index.c_str ());

    // A worktree that is gone: not ready, no error.
    std::string moved = m_wt + ".moved";
    ASSERT_EQ (0, rename (m_wt.c_str (), moved.c_str ()));
    EXPECT_EQ (nullptr, lumv_repo_commit_worktree (m_repo, FALSE, FALSE, nullptr, &error));
    EXPECT_EQ (nullptr, error);
    ASSERT_EQ (0, rename (moved.c_str (), m_wt.c_str ()));

    // The head commit is missing from the store.
    LumvBranch *head = lumv_repo_get_head (m_repo);
    std::string real = head->commit_id;
    lumv_branch_set_commit (head, "0123456789abcdef0123456789abcdef01234567");
    EXPECT_EQ (nullptr, lumv_repo_commit_worktree (m_repo, FALSE, FALSE, nullptr, &error));
    ASSERT_NE (nullptr, error);
    EXPECT_EQ (LUMIVAR_ERR_INTERNAL, error->code);
    g_clear_error (&error);
    lumv_branch_set_commit (head, real.c_str ());
    lumv_branch_unref (head);

    // With everything in place the same events make the commit.
    push (WT_EVENT_SCAN_DIR, "");
    EXPECT_FALSE (commit ().empty ());
    EXPECT_TRUE (tree ().count ("a.txt"));
}

TEST_F (CommitTest, EncryptedLibraryCommitsCarryItsParameters)
{
    struct Case {
        const char *name;
        int enc_version;
        const char *pwd_hash_algo;
        bool magic, key, salt, pwd_hash;
    } cases[] = {
        {"version 2", 2, nullptr, true, true, false, false},
        {"version 4", 4, nullptr, true, true, true, false},
        {"version 2, password hash", 2, "pbkdf2_sha256", false, true, false, true},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE (k.name);
        m_repo->encrypted = TRUE;
        m_repo->enc_version = k.enc_version;
        g_strlcpy (m_repo->magic, k.pwd_hash_algo ? "" : std::string (64, 'a').c_str (),
                   sizeof (m_repo->magic));
        g_strlcpy (m_repo->random_key, std::string (96, 'b').c_str (), sizeof (m_repo->random_key));
        g_strlcpy (m_repo->salt, std::string (64, 'c').c_str (), sizeof (m_repo->salt));
        g_strlcpy (m_repo->pwd_hash, std::string (64, 'd').c_str (), sizeof (m_repo->pwd_hash));
        m_repo->pwd_hash_algo = k.pwd_hash_algo ? g_strdup (k.pwd_hash_algo) : nullptr;
        m_repo->pwd_hash_params = k.pwd_hash_algo ? g_strdup ("iterations=1000") : nullptr;

        char id[41];
        ASSERT_EQ (0, lumv_repo_create_commit (m_repo, EMPTY_SHA1, "desc", id));
        LumvCommit *c = head_commit ();
        ASSERT_NE (nullptr, c);
        EXPECT_EQ (std::string (id), c->commit_id);
        EXPECT_TRUE (c->encrypted);
        EXPECT_EQ (k.enc_version, c->enc_version);
        EXPECT_EQ (k.magic, c->magic != nullptr);
        EXPECT_EQ (k.key, c->random_key != nullptr);
        EXPECT_EQ (k.salt, c->salt != nullptr);
        EXPECT_EQ (k.pwd_hash, c->pwd_hash != nullptr);
        if (k.pwd_hash) {
            EXPECT_STREQ ("pbkdf2_sha256", c->pwd_hash_algo);
        }
        lumv_commit_unref (c);
        g_free (m_repo->pwd_hash_algo);
        g_free (m_repo->pwd_hash_params);
        m_repo->pwd_hash_algo = m_repo->pwd_hash_params = nullptr;
    }
    m_repo->encrypted = FALSE;
}

/* With no thread to be had, the folders are listed, files indexed and
 * chunked on the calling thread: the commit ends, within the time limit,
 * instead of waiting for workers that never start. */
TEST_F (CommitTest, WithoutThreadsTheScanAndTheChunkingRunOnTheCallingThread)
{
    if (tvtest::no_threads_unsupported ())
        GTEST_SKIP () << "no address-space limit fits a sanitizer's shadow memory";
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    /* Chunks of at most 128 KiB: a file of 1 MiB goes to the writer
     * threads, and the folder of small files is indexed ahead. */
    m_s->fs_mgr->block_size = 64 << 10;
    std::string big (1 << 20, '\0');
    guint32 x = 99;
    for (char &c : big)
        c = (char)((x = x * 1103515245u + 12345u) >> 24);
    write ("big.bin", big);
    for (int i = 0; i < 6; i++)
        write ("d/f" + std::to_string (i), "small file " + std::to_string (i));
    watch (true);

    EXPECT_EXIT (
        {
            std::string why;
            if (!tvtest::forbid_new_threads (120, &why)) {
                fprintf (stderr, "%s\n", why.c_str ());
                _exit (2);
            }
            WtListings listings;
            int root = open (m_wt.c_str (), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            listings.take (lumv_fs_real (), root, m_wt.c_str (), nullptr, nullptr, 4);
            close (root);
            if (!listings.find ("d"))
                _exit (3);
            GError *error = nullptr;
            char *id = lumv_repo_commit_worktree (m_repo, TRUE, FALSE, nullptr, &error);
            if (!id)
                _exit (4);
            unsigned char sha1[20];
            gint64 size = 0;
            if (lumv_fs_manager_index_blocks (m_s->fs_mgr, REPO_ID, 1, abs ("big.bin").c_str (),
                                              sha1, &size, nullptr, TRUE, FALSE, nullptr) < 0 ||
                size != (gint64)big.size ())
                _exit (5);
            _exit (0);
        },
        ::testing::ExitedWithCode (0), "");
}

/* Sessions on a disk that records its calls: the stores flush no block
 * on its own, a branch head or an index that comes to name it flushes the
 * file system first. */
class CommitPowerCutTest : public CommitFixture {
protected:
    CommitPowerCutTest ()
    {
        lumv_fs_free (m_fs);
        m_rec = lumv_fs_recording_new (lumv_fs_real (), FALSE);
        m_fs = lumv_fs_fault_new (m_rec);
    }

    /* Block files renamed into the store with no flush of the file system
     * after them: after a power cut each may be there with no bytes. */
    std::vector<std::string> unflushed_blocks ()
    {
        std::vector<std::string> out;
        GPtrArray *calls = lumv_fs_recording_calls (m_rec);
        for (guint i = 0; i < calls->len; i++) {
            LumvFsCall *c = (LumvFsCall *)calls->pdata[i];
            if (c->result < 0)
                continue;
            if (c->op == LUMV_FS_OP_FLUSH_ALL)
                out.clear ();
            else if (c->op == LUMV_FS_OP_RENAME && c->path2 &&
                     strstr (c->path2, "/storage/blocks/"))
                out.push_back (c->path2);
        }
        g_ptr_array_set_free_func (calls, (GDestroyNotify)lumv_fs_call_free);
        g_ptr_array_free (calls, TRUE);
        return out;
    }

    LumvFs *m_rec = nullptr; /* never freed, as the sessions using it */
};

TEST_F (CommitPowerCutTest, BlockLeftEmptyByAPowerCutIsWrittenAgain)
{
    std::string content (300000, '\0');
    guint32 x = 12345;
    for (char &c : content)
        c = (char)((x = x * 1103515245u + 12345u) >> 24);
    write ("f.bin", content);
    write ("small.txt", "small");
    watch (true);

    /* The power goes at the first flush: the blocks are renamed into the
     * store, nothing names them yet. */
    lumv_fs_recording_clear (m_rec);
    lumv_fs_fault_fail (m_fs, LUMV_FS_OP_FLUSH_ALL, nullptr, 1, -1, EIO);
    GError *error = nullptr;
    char *id = lumv_repo_commit_worktree (m_repo, TRUE, FALSE, nullptr, &error);
    EXPECT_EQ (id, nullptr);
    g_free (id);
    g_clear_error (&error);
    std::vector<std::string> cut = unflushed_blocks ();
    ASSERT_FALSE (cut.empty ());
    for (const std::string &path : cut)
        ASSERT_EQ (truncate (path.c_str (), 0), 0) << path;
    lumv_fs_fault_clear (m_fs);

    /* A restart: a new session on the same folders commits the same files. */
    wt_status_unref (m_status);
    m_status = nullptr;
    lumv_wt_monitor_free (m_s->wt_monitor);
    m_s->wt_monitor = nullptr;
    lumv_repo_unref (m_repo);
    open_session ();
    m_repo = lumv_repo_manager_get_repo (m_s->repo_mgr, REPO_ID);
    ASSERT_NE (m_repo, nullptr);
    watch (true);
    ASSERT_FALSE (commit (true).empty ());

    /* Every block the head names is whole. */
    std::map<std::string, Node> files = nodes ();
    ASSERT_EQ (files["f.bin"].size, (gint64)content.size ());
    for (const auto &n : files) {
        if (n.second.id == "dir")
            continue;
        LumvFile *f = lumv_fs_manager_get_file (m_s->fs_mgr, REPO_ID, 1, n.second.id.c_str ());
        ASSERT_NE (f, nullptr) << n.first;
        for (guint32 i = 0; i < f->n_blocks; i++)
            EXPECT_TRUE (lumv_block_manager_verify_block (m_s->block_mgr, REPO_ID, 1,
                                                          f->blk_sha1s[i], nullptr))
                << n.first << " names damaged block " << f->blk_sha1s[i];
        lumv_file_unref (f);
    }
}

} // namespace
