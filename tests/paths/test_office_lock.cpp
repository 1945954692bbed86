// Office auto-lock with a recording server, and the locked-file records.
#include "paths_fixture.h"

#include "office-lock.h"

#include <unistd.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// One request the fake server received; a null host or token is stored as "".
struct Call {
    std::string op, host, token, repo_id, path;
};

// The fakes may run on the office thread (see TheThreadCarriesJobsOut), so g_calls is only touched
// under this mutex. g_result is what every fake request returns; -1 makes it fail.
std::mutex g_calls_lock;
std::vector<Call> g_calls;
int g_result = 0;

int record (const char *op, const char *host, const char *token, const char *repo_id,
            const char *path)
{
    std::lock_guard<std::mutex> guard (g_calls_lock);
    g_calls.push_back ({op, host ? host : "", token ? token : "", repo_id, path});
    return g_result;
}

// The gboolean argument is ignored by both fakes.
int fake_lock (const char *host, gboolean, const char *token, const char *repo_id, const char *path)
{
    return record ("lock", host, token, repo_id, path);
}

int fake_unlock (const char *host, gboolean, const char *token, const char *repo_id,
                 const char *path)
{
    return record ("unlock", host, token, repo_id, path);
}

// Installed in SetUp in place of the real server calls, in the order {lock, unlock}.
const LumvOfficeLockServerOps kFakeServer = {fake_lock, fake_unlock};

// Returns a copy taken under the lock; each calls () is a fresh snapshot, so size is checked
// before indexing.
std::vector<Call> calls ()
{
    std::lock_guard<std::mutex> guard (g_calls_lock);
    return g_calls;
}

class OfficeLock : public PathsFixture {
protected:
    void SetUp () override
    {
        // The recorder globals outlive each fixture, so they are reset before every test.
        PathsFixture::SetUp ();
        {
            std::lock_guard<std::mutex> guard (g_calls_lock);
            g_calls.clear ();
            g_result = 0;
        }
        lumv_office_lock_set_server_ops (&kFakeServer);
        // Only REPO_A's server is marked is_pro; REPO_B on the other server is the "not a
        // professional server" case. The property URL has a trailing slash, yet the recorded host
        // has none.
        add_repo (REPO_A, "lib", "https://pro.example.org");
        add_repo (REPO_B, "other", "https://free.example.org");
        ASSERT_EQ (lumv_repo_manager_set_server_property (
                       session->repo_mgr, "https://pro.example.org/", "is_pro", "TRUE"),
                   0);
        // A document in each worktree: "lib" is REPO_A's, "other" is REPO_B's.
        dir.write ("worktrees/lib/docs/Report.docx", "doc");
        dir.write ("worktrees/other/Report.docx", "doc");
        locks = session->filelock_mgr;
    }

    /* Queues the event and runs the jobs it queued, as the office thread. */
    bool event (const char *repo_id, const char *path, bool created)
    {
        // Returns whether a job was queued; the loop then pops every queued job without waiting
        // and runs it on this thread, so each test sees the result synchronously with no office
        // thread running.
        gboolean queued = lumv_office_lock_queue_event (session->repo_mgr, repo_id, path, created);
        while (auto *job = static_cast<OfficeLockJob *> (
                   g_async_queue_try_pop (session->repo_mgr->lock_office_queue)))
            lumv_office_lock_handle_job (job);
        return queued;
    }

    int lock_status (const char *path)
    {
        return lumv_filelock_manager_get_lock_status (locks, REPO_A, path);
    }

    LumvFilelockManager *locks = nullptr;
};

TEST_F (OfficeLock, LockFileBesideTheDocumentLocksAndUnlocksIt)
{
    // The owner file "~$Report.docx" sits beside "Report.docx", and the lock request names the
    // document, not the lock file.
    dir.write ("worktrees/lib/docs/~$Report.docx", "owner");
    EXPECT_TRUE (event (REPO_A, "docs/~$Report.docx", true));
    ASSERT_EQ (calls ().size (), 1u);
    EXPECT_EQ (calls ()[0].op, "lock");
    EXPECT_EQ (calls ()[0].path, "docs/Report.docx");
    EXPECT_EQ (calls ()[0].repo_id, REPO_A);
    EXPECT_EQ (calls ()[0].host, "https://pro.example.org");
    EXPECT_EQ (calls ()[0].token, "token-1");
    EXPECT_EQ (lock_status ("docs/Report.docx"), FILE_LOCKED_BY_ME_AUTO);

    /* The program saves again: already locked, nothing is sent. */
    EXPECT_TRUE (event (REPO_A, "docs/~$Report.docx", true));
    EXPECT_EQ (calls ().size (), 1u);

    // The lock file is removed before the event is sent with created false, which leads to the
    // unlock request.
    unlink (dir.join ("worktrees/lib/docs/~$Report.docx").c_str ());
    EXPECT_TRUE (event (REPO_A, "docs/~$Report.docx", false));
    ASSERT_EQ (calls ().size (), 2u);
    EXPECT_EQ (calls ()[1].op, "unlock");
    EXPECT_EQ (calls ()[1].path, "docs/Report.docx");
    EXPECT_EQ (lock_status ("docs/Report.docx"), FILE_NOT_LOCKED);
}

/* The lock files of office suites on Linux: ".~lock.NAME#" beside NAME. */
TEST_F (OfficeLock, LinuxLockFileLocksAndUnlocksTheDocument)
{
    dir.write ("worktrees/lib/docs/Report.odt", "doc");
    dir.write ("worktrees/lib/docs/.~lock.Report.odt#", "owner");
    EXPECT_TRUE (event (REPO_A, "docs/.~lock.Report.odt#", true));
    ASSERT_EQ (calls ().size (), 1u);
    EXPECT_EQ (calls ()[0].op, "lock");
    EXPECT_EQ (calls ()[0].path, "docs/Report.odt");
    EXPECT_EQ (lock_status ("docs/Report.odt"), FILE_LOCKED_BY_ME_AUTO);

    unlink (dir.join ("worktrees/lib/docs/.~lock.Report.odt#").c_str ());
    EXPECT_TRUE (event (REPO_A, "docs/.~lock.Report.odt#", false));
    ASSERT_EQ (calls ().size (), 2u);
    EXPECT_EQ (calls ()[1].op, "unlock");
    EXPECT_EQ (calls ()[1].path, "docs/Report.odt");
    EXPECT_EQ (lock_status ("docs/Report.odt"), FILE_NOT_LOCKED);

    /* Not lock files, or lock files of no document. */
    for (const char *name : {"docs/.~lock.Report.odt", "docs/.~lock.#", "docs/~lock.Report.odt#",
                             "docs/.~lock.Missing.odt#"})
        EXPECT_FALSE (event (REPO_A, name, true)) << name;
    EXPECT_EQ (calls ().size (), 2u);
}

TEST_F (OfficeLock, NoRequestWhenTheRulesSayNo)
{
    struct Row {
        const char *name;
        const char *repo_id;
        const char *lock_file;
        int existing_lock; /* -1: none */
        bool created;
        bool queued;
    };
    // queued tells whether a job is created at all. The later rows queue a job that then sends
    // nothing: a lock held by another user or taken by hand is left alone, and only an auto lock
    // is released. Row one uses REPO_B, whose Report.docx does exist, so only the server rule
    // refuses it.
    const Row rows[] = {
        {"not a professional server", REPO_B, "~$Report.docx", -1, true, false},
        {"not a lock file", REPO_A, "docs/Report.docx", -1, true, false},
        {"no document", REPO_A, "docs/~$Missing.docx", -1, true, false},
        {"locked by another user", REPO_A, "docs/~$Report.docx", LOCKED_BY_OTHERS, true, true},
        {"locked by hand", REPO_A, "docs/~$Report.docx", LOCKED_BY_ME, true, true},
        {"unlock of a hand lock", REPO_A, "docs/~$Report.docx", LOCKED_BY_ME, false, true},
        {"unlock of another user's lock", REPO_A, "docs/~$Report.docx", LOCKED_BY_OTHERS, false,
         true},
        {"unlock without a lock", REPO_A, "docs/~$Report.docx", -1, false, true},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE (r.name);
        // Each row starts from an unlocked document so a lock set by one row does not carry into
        // the next; -1 means no lock is set.
        lumv_filelock_manager_mark_file_unlocked (locks, REPO_A, "docs/Report.docx");
        if (r.existing_lock >= 0)
            lumv_filelock_manager_mark_file_locked (locks, REPO_A, "docs/Report.docx",
                                                    r.existing_lock);
        EXPECT_EQ (event (r.repo_id, r.lock_file, r.created), r.queued);
        EXPECT_TRUE (calls ().empty ());
    }
}

TEST_F (OfficeLock, ShortLockNamesAndVanishedDocuments)
{
    dir.write ("worktrees/lib/Quarterly figures.xlsx", "doc");
    // The short lock name "~$arterly figures.xlsx" still resolves to "Quarterly figures.xlsx" in
    // that folder, while a bare "~$" names no document and gives nullptr.
    char *target =
        office_lock_file_target (dir.join ("worktrees/lib").c_str (), "~$arterly figures.xlsx");
    EXPECT_STREQ (target, "Quarterly figures.xlsx");
    g_free (target);
    EXPECT_EQ (office_lock_file_target (dir.join ("worktrees/lib").c_str (), "~$"), nullptr);

    /* The document went before the job ran: nothing is sent. */
    ASSERT_TRUE (
        lumv_office_lock_queue_event (session->repo_mgr, REPO_A, "docs/~$Report.docx", TRUE));
    unlink (dir.join ("worktrees/lib/docs/Report.docx").c_str ());
    lumv_office_lock_handle_job (
        static_cast<OfficeLockJob *> (g_async_queue_pop (session->repo_mgr->lock_office_queue)));
    EXPECT_TRUE (calls ().empty ());
}

TEST_F (OfficeLock, FailedRequestLeavesTheStateForALaterTry)
{
    // A failed request leaves the status FILE_NOT_LOCKED, so the next create event tries again and
    // is recorded as the second call.
    g_result = -1;
    EXPECT_TRUE (event (REPO_A, "docs/~$Report.docx", true));
    EXPECT_EQ (calls ().size (), 1u);
    EXPECT_EQ (lock_status ("docs/Report.docx"), FILE_NOT_LOCKED);
    g_result = 0;
    EXPECT_TRUE (event (REPO_A, "docs/~$Report.docx", true));
    EXPECT_EQ (calls ().size (), 2u);
    EXPECT_EQ (lock_status ("docs/Report.docx"), FILE_LOCKED_BY_ME_AUTO);
}

TEST_F (OfficeLock, TheThreadCarriesJobsOut)
{
    // Starting the manager runs the thread that takes jobs from lock_office_queue; the test polls
    // every 10 ms for up to 10 s.
    ASSERT_EQ (lumv_repo_manager_start (session->repo_mgr), 0);
    ASSERT_TRUE (
        lumv_office_lock_queue_event (session->repo_mgr, REPO_A, "docs/~$Report.docx", TRUE));
    auto start = std::chrono::steady_clock::now ();
    while (lock_status ("docs/Report.docx") != FILE_LOCKED_BY_ME_AUTO &&
           std::chrono::steady_clock::now () - start < std::chrono::seconds (10))
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    EXPECT_EQ (lock_status ("docs/Report.docx"), FILE_LOCKED_BY_ME_AUTO);
    ASSERT_EQ (calls ().size (), 1u);
    EXPECT_EQ (calls ()[0].op, "lock");
}

TEST_F (OfficeLock, LockedFileRecords)
{
    LumvRepoManager *mgr = session->repo_mgr;
    const char *id1 = "0123456789012345678901234567890123456789";
    const char *id2 = "abcdefabcdefabcdefabcdefabcdefabcdefabcd";
    // Records are kept per repo and read back by a fresh set. Trace: a.docx "delete" at 100 then
    // "update" at 200 with id1 gives update, old_mtime 100, id1; b.docx "update" at 300 with id2
    // then "delete" at 400 with no id gives delete, id2.
    LockedFileSet *set = lumv_locked_file_set_new (mgr, REPO_A);
    ASSERT_EQ (lumv_locked_file_set_add_update (set, "a.docx", "delete", 100, nullptr), 0);
    ASSERT_EQ (lumv_locked_file_set_add_update (set, "a.docx", "update", 200, id1), 0);
    ASSERT_EQ (lumv_locked_file_set_add_update (set, "b.docx", "update", 300, id2), 0);
    ASSERT_EQ (lumv_locked_file_set_add_update (set, "b.docx", "delete", 400, nullptr), 0);
    // Removing a path with no record succeeds.
    EXPECT_EQ (lumv_locked_file_set_remove (set, "none.docx", FALSE), 0);
    lumv_locked_file_set_free (set);

    /* What a later checkout reads back. */
    set = lumv_locked_file_set_new (mgr, REPO_A);
    LockedFile *a = lumv_locked_file_set_lookup (set, "a.docx");
    ASSERT_NE (a, nullptr);
    EXPECT_STREQ (a->operation, "update");
    EXPECT_EQ (a->old_mtime, 100) << "the first mtime stays";
    EXPECT_STREQ (a->file_id, id1);
    LockedFile *b = lumv_locked_file_set_lookup (set, "b.docx");
    ASSERT_NE (b, nullptr);
    EXPECT_STREQ (b->operation, "delete");
    EXPECT_STREQ (b->file_id, id2) << "no new id keeps the stored one, on disk as in memory";

    // With TRUE the record stays in memory, yet the fresh set below finds it gone from storage, as
    // it does b.docx.
    ASSERT_EQ (lumv_locked_file_set_remove (set, "a.docx", TRUE), 0);
    EXPECT_NE (lumv_locked_file_set_lookup (set, "a.docx"), nullptr)
        << "kept in memory while walking";
    ASSERT_EQ (lumv_locked_file_set_remove (set, "b.docx", FALSE), 0);
    EXPECT_EQ (lumv_locked_file_set_lookup (set, "b.docx"), nullptr);
    lumv_locked_file_set_free (set);

    set = lumv_locked_file_set_new (mgr, REPO_A);
    EXPECT_EQ (g_hash_table_size (set->locked_files), 0u);
    lumv_locked_file_set_free (set);
    // REPO_B never had records, since they are stored per repo.
    set = lumv_locked_file_set_new (mgr, REPO_B);
    EXPECT_EQ (g_hash_table_size (set->locked_files), 0u);
    lumv_locked_file_set_free (set);
}

} // namespace
