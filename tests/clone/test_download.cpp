// The download task against the test server: what it stores, how it
// batches, and what it refuses from a server that misbehaves.
#include "block-mgr.h"
#include "branch-mgr.h"
#include "clone_fixture.h"
#include "commit-mgr.h"
#include "fs-mgr.h"
#include "fs-obj.h"
#include "http-download.h"
#include "http-tx-task.h"
#include "file-sync-error.h"
#include "lumivar-file-sync-error.h"
#include "obj-store.h"
#include "repo-mgr.h"
#include "session-start.h"
#include "transfer_watch.h"
#include "utils.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <string>

namespace {

using tvtest::SeededRepo;
using tvtest::SyncTestServer;

/* How a task ended, as the end signal saw it. */
struct Ended {
    // done becomes true only in on_fetched; until then state and error stay at -1, so a caller
    // that reads an Ended whose task never signalled its end sees -1 in both.
    bool done = false;
    int state = -1;
    int error = -1;
};

// One test server is shared by every test in the suite. Each test gets its own session and
// directory from SessionTest, and m_ended gathers end signals keyed by repo id.
class DownloadTest : public tvtest::SessionTest {
protected:
    static void SetUpTestSuite ()
    {
        // The server starts once for the whole suite, so faults and request logs carry over
        // between tests unless SetUp clears them.
        s_server = new SyncTestServer;
        ASSERT_TRUE (s_server->start ());
    }
    static void TearDownTestSuite ()
    {
        delete s_server;
        s_server = nullptr;
    }
    void SetUp () override
    {
        SessionTest::SetUp ();
        lumv_session_prepare (m_session);
        // Every task end in this session lands in on_fetched with m_ended as its data, so tests
        // read results from the map rather than from the task.
        g_signal_connect (m_session, "repo-http-fetched", G_CALLBACK (on_fetched), &m_ended);
        // Removes fault rules left by an earlier test and empties the request log, so the request
        // counts and fault behaviour each test checks start from nothing. The control reply is
        // only released.
        json_decref (s_server->control ("DELETE", "/_test/faults"));
        s_server->clear_log ();
        m_host = s_server->url ();
    }

    // Keyed by repo id, so a second run for the same repo overwrites the first run's entry;
    // start() erases that entry beforehand so a stale done flag cannot end the wait early.
    static void on_fetched (LumivarSession *, HttpTxTask *task, gpointer data)
    {
        std::map<std::string, Ended> *ended = static_cast<std::map<std::string, Ended> *> (data);
        Ended &e = (*ended)[task->repo_id];
        e.done = true;
        e.state = task->state;
        e.error = task->error;
    }

    int start (const SeededRepo &repo, int is_clone = 1, GError **error = nullptr)
    {
        // Without this erase, run_until in download() would see the previous run's done flag and
        // return at once.
        m_ended.erase (repo.id);
        std::string worktree = m_dir.join ("wt");
        HttpTxOptions opts = options (repo.id.c_str (), m_host.c_str (), repo.token.c_str (),
                                      repo.head.c_str (), CLONE_OWNER, is_clone);
        // The pointer comes from the local worktree string, which lives until this function
        // returns, so it stays valid during the start call below.
        opts.worktree = worktree.c_str ();
        return http_tx_manager_start_download (m_mgr, &opts, error);
    }

    // Builds options with repo version 1 and protocol version 2 and the repo name "lib", which the
    // clone test reads back from the repo record. Every string is a borrowed pointer from the
    // caller.
    static HttpTxOptions options (const char *repo_id, const char *host, const char *token,
                                  const char *head, const char *email, int is_clone)
    {
        HttpTxOptions opts = HTTP_TX_OPTIONS_INIT;
        opts.repo_id = repo_id;
        opts.repo_version = 1;
        opts.host = host;
        opts.token = token;
        opts.protocol_version = 2;
        opts.head_id = head;
        opts.is_clone = is_clone;
        opts.email = email;
        opts.repo_name = "lib";
        return opts;
    }

    /* Runs a clone download of `repo` to its end. */
    Ended download (const SeededRepo &repo, int is_clone = 1)
    {
        // EXPECT rather than ASSERT: if the start fails, the wait below times out and the returned
        // Ended still shows done false and -1 for state and error.
        EXPECT_EQ (start (repo, is_clone), 0);
        EXPECT_TRUE (run_until ([&] { return m_ended[repo.id].done; }, 120000));
        return m_ended[repo.id];
    }

    // Looks only in the fs object store under version 1, the version every download here uses.
    bool fs_stored (const SeededRepo &repo, const std::string &id)
    {
        return lumv_obj_store_obj_exists (m_session->fs_mgr->obj_store, repo.id.c_str (), 1,
                                          id.c_str ());
    }

public:
    /* A real "pack-fs" reply of the server for `ids`. */
    std::string pack (const SeededRepo &repo, const std::vector<std::string> &ids)
    {
        // Sends the id array straight to the server, without going through the client, so hostile
        // replies can be cut from real records. It is public because the test bodies' lambdas call
        // it through a DownloadTest pointer, and the derived test class could not reach a
        // protected member that way.
        json_t *array = json_array ();
        for (auto &id : ids)
            json_array_append_new (array, json_string (id.c_str ()));
        char *body = json_dumps (array, 0);
        std::string reply = tvtest::raw_post (*s_server, "/lumvhttp/repo/" + repo.id + "/pack-fs/",
                                              repo.token, body);
        free (body);
        json_decref (array);
        return reply;
    }

protected:
    static SyncTestServer *s_server;
    std::string m_host;
    std::map<std::string, Ended> m_ended;
};

// The suite's server lives here between SetUpTestSuite and TearDownTestSuite.
SyncTestServer *DownloadTest::s_server = nullptr;

/* The stored object of `id` parsed as a directory. */
LumvDir *load_dir (LumivarSession *session, const std::string &repo_id, const std::string &id)
{
    void *data = nullptr;
    int len = 0;
    // A read failure returns nullptr. On success the caller owns the directory and frees it with
    // lumv_dir_free.
    if (lumv_obj_store_read_obj (session->fs_mgr->obj_store, repo_id.c_str (), 1, id.c_str (),
                                 &data, &len) < 0)
        return nullptr;
    LumvDir *dir = lumv_dir_from_data (id.c_str (), (const char *)data, len, 1);
    g_free (data);
    return dir;
}

// Returns the id of the first entry whose name matches, scanning the list in order. It returns an
// empty string when no entry has that name.
std::string entry_id (LumvDir *dir, const char *name)
{
    for (GList *l = dir->entries; l; l = l->next) {
        LumvFsDirent *d = static_cast<LumvFsDirent *> (l->data);
        if (g_strcmp0 (d->name, name) == 0)
            return d->id;
    }
    return "";
}

// A write callback with the libcurl signature: it appends the chunk to the std::string passed as
// data and reports every byte as taken.
size_t append_block (char *ptr, size_t size, size_t nmemb, void *data)
{
    static_cast<std::string *> (data)->append (ptr, size * nmemb);
    return size * nmemb;
}

TEST_F (DownloadTest, CloneStoresCommitFsObjectsAndBranchesInBatchesOfAtMost100)
{
    // Covers an empty file, a nested path and a 30 MiB file (30 << 20 = 31457280 bytes). The large
    // file is big enough to be split into several blocks.
    std::map<std::string, std::string> files = {
        {"empty.txt", ""},
        {"top.txt", "top"},
        {"a/b/c/deep.txt", "deep"},
        {"big.bin", tvtest::pseudo_random_bytes (30 << 20, 1)},
    };
    /* Enough folders and files for more than one batch of fs objects. */
    for (int i = 0; i < 70; i++)
        files["many/d" + std::to_string (i) + "/f.txt"] = "file " + std::to_string (i);
    // The second list names empty folders, which have no file entry of their own.
    SeededRepo repo = tvtest::seed_repo (*s_server, files, {"empty-dir", "a/empty-inner"});
    ASSERT_FALSE (repo.id.empty ());

    Ended end = download (repo);
    EXPECT_EQ (end.state, HTTP_TASK_STATE_FINISHED);
    EXPECT_EQ (end.error, HTTP_TASK_NO_ERROR);

    // The head commit is stored in the commit manager's own store, separate from the fs objects.
    EXPECT_TRUE (lumv_obj_store_obj_exists (m_session->commit_mgr->obj_store, repo.id.c_str (), 1,
                                            repo.head.c_str ()));
    std::vector<std::string> fs_ids = tvtest::server_objects (*s_server, repo.id, "fs");
    ASSERT_GT (fs_ids.size (), 140u);
    for (auto &id : fs_ids)
        EXPECT_TRUE (fs_stored (repo, id)) << id;

    // After a clone, both the local and master branches point at the server head.
    for (const char *name : {"local", "master"}) {
        LumvBranch *b =
            lumv_branch_manager_get_branch (m_session->branch_mgr, repo.id.c_str (), name);
        ASSERT_NE (b, nullptr) << name;
        EXPECT_EQ (std::string (b->commit_id), repo.head);
        lumv_branch_unref (b);
    }
    LumvRepo *record = lumv_repo_manager_get_repo (m_session->repo_mgr, repo.id.c_str ());
    ASSERT_NE (record, nullptr);
    EXPECT_STREQ (lumv_repo_get_text (&record->name), "lib");
    lumv_repo_unref (record);
    // Once the clone has finished, the download-head property holds EMPTY_SHA1.
    char *dl_head =
        lumv_repo_manager_get_property (m_session->repo_mgr, repo.id.c_str (), "download-head");
    EXPECT_STREQ (dl_head, EMPTY_SHA1);
    g_free (dl_head);

    HttpTxTask *task = http_tx_manager_find_task (m_mgr, repo.id.c_str ());
    ASSERT_NE (task, nullptr);
    // The task's progress counters reach their total, so the figures reported at the end are
    // complete.
    EXPECT_EQ (task->fs_objects_done, task->fs_objects_total);

    /* Each request body is a JSON array of ids written as ["id", "id"]:
     * 44 bytes an id. */
    json_t *log = s_server->log ();
    auto packs = tvtest::logged_requests (log, "/pack-fs/");
    ASSERT_GE (packs.size (), 2u);
    // Adds up the ids asked across all batches. Each body holds 42 bytes per quoted id and 2 per
    // separator, plus 2 brackets. For 3 ids that is 3*42 + 2*2 + 2 = 132 = 3*44.
    size_t asked = 0;
    for (json_t *entry : packs) {
        json_int_t size = json_integer_value (json_object_get (entry, "body_size"));
        EXPECT_EQ (size % 44, 0);
        EXPECT_LE (size / 44, 100);
        asked += size / 44;
    }
    // The ids asked across all batches add up to exactly the number of fs objects the server
    // holds.
    EXPECT_EQ (asked, fs_ids.size ());
    json_decref (log);

    /* The blocks of the large file arrive checked and whole. */
    LumvDir *root = load_dir (m_session, repo.id, repo.root);
    ASSERT_NE (root, nullptr);
    std::string big_id = entry_id (root, "big.bin");
    lumv_dir_free (root);
    void *data = nullptr;
    int len = 0;
    ASSERT_EQ (lumv_obj_store_read_obj (m_session->fs_mgr->obj_store, repo.id.c_str (), 1,
                                        big_id.c_str (), &data, &len),
               0);
    LumvFile *file = lumv_file_from_data (big_id.c_str (), (const char *)data, len, 1);
    g_free (data);
    ASSERT_NE (file, nullptr);
    std::string content;
    // Each block is fetched by id with the file's size as the size limit, and its bytes are
    // appended in block order, so the joined result must equal the whole file.
    for (guint32 i = 0; i < file->n_blocks; i++) {
        int err = 0;
        ASSERT_EQ (http_tx_manager_fetch_block (
                       m_mgr, repo.id.c_str (), file->blk_sha1s[i], m_host.c_str (),
                       repo.token.c_str (), 0, file->file_size, task, &err, append_block, &content),
                   0);
    }
    EXPECT_TRUE (content == files["big.bin"]);
    EXPECT_EQ (task->tx_bytes + task->rate >= 0, true);

    /* Fetched block after block into one string, as the checkout's
     * fetchers do: each block replaces the one before, whatever its size. */
    std::string reused, joined;
    for (guint32 i = 0; i < file->n_blocks; i++) {
        int err = 0;
        ASSERT_EQ (http_tx_manager_fetch_block_bytes (m_mgr, repo.id.c_str (), file->blk_sha1s[i],
                                                      m_host.c_str (), repo.token.c_str (), 0,
                                                      file->file_size, task, &err, &reused),
                   0);
        joined += reused;
    }
    EXPECT_TRUE (joined == files["big.bin"]);

    // The block map holds one size per block. Their sum must equal the 31457280 bytes of the file.
    gint64 *map = nullptr;
    int n = 0;
    ASSERT_EQ (http_tx_manager_get_block_map (m_mgr, repo.id.c_str (), big_id.c_str (),
                                              m_host.c_str (), repo.token.c_str (), 0, &map, &n),
               0);
    EXPECT_EQ ((guint32)n, file->n_blocks);
    gint64 sum = 0;
    for (int i = 0; i < n; i++)
        sum += map[i];
    EXPECT_EQ (sum, (gint64)(30 << 20));
    g_free (map);
    lumv_file_unref (file);
}

TEST_F (DownloadTest, BlocksThatDoNotMatchTheirIdOrAreTooLargeAreRefused)
{
    // 5000 bytes make a single block, which the check below asserts. The clone first creates the
    // task whose error field the store path reports through.
    std::string content = tvtest::pseudo_random_bytes (5000, 2);
    SeededRepo repo = tvtest::seed_repo (*s_server, {{"f.bin", content}});
    ASSERT_EQ (download (repo).state, HTTP_TASK_STATE_FINISHED);
    std::vector<std::string> blocks = tvtest::server_objects (*s_server, repo.id, "blocks");
    ASSERT_EQ (blocks.size (), 1u);
    const std::string &block = blocks[0];
    HttpTxTask *task = http_tx_manager_find_task (m_mgr, repo.id.c_str ());
    ASSERT_NE (task, nullptr);

    // max_size is the size limit passed to each fetch. The no-fault case uses 4999, one byte below
    // the block's 5000, and the end of the test accepts exactly 5000, so the limit is inclusive.
    struct Case {
        const char *name;
        bool fault;
        gint64 max_size;
    } cases[] = {
        {"content that is not the block", true, 0},
        {"larger than its file allows", false, 4999},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE (c.name);
        // Each of the three fetch paths below gets its own fault, added just before it, so each
        // one meets the wrong bytes.
        if (c.fault)
            tvtest::add_bytes_fault (*s_server, "/block/" + block, 200,
                                     "garbage of the wrong block");
        std::string got;
        int err = 0;
        // The callback path must fail with -1 and code 21 and must not have passed any bytes to
        // the callback.
        EXPECT_EQ (http_tx_manager_fetch_block (m_mgr, repo.id.c_str (), block.c_str (),
                                                m_host.c_str (), repo.token.c_str (), 0, c.max_size,
                                                nullptr, &err, append_block, &got),
                   -1);
        EXPECT_EQ (err, 21);
        EXPECT_TRUE (got.empty ());

        /* A string that held an earlier block keeps none of it. */
        if (c.fault)
            tvtest::add_bytes_fault (*s_server, "/block/" + block, 200,
                                     "garbage of the wrong block");
        std::string reused = "bytes of an earlier block";
        err = 0;
        EXPECT_EQ (http_tx_manager_fetch_block_bytes (m_mgr, repo.id.c_str (), block.c_str (),
                                                      m_host.c_str (), repo.token.c_str (), 0,
                                                      c.max_size, nullptr, &err, &reused),
                   -1);
        EXPECT_EQ (err, 21);
        EXPECT_TRUE (reused.empty ());

        if (c.fault)
            tvtest::add_bytes_fault (*s_server, "/block/" + block, 200,
                                     "garbage of the wrong block");
        // Resetting the task's error first means the 21 read below comes from this call and not
        // from an earlier one.
        task->error = HTTP_TASK_NO_ERROR;
        EXPECT_EQ (http_tx_task_fetch_block_to_store (task, block.c_str (), c.max_size), -1);
        EXPECT_EQ (task->error, 21);
        // A refused block leaves nothing in the block store under its id.
        EXPECT_FALSE (lumv_block_manager_block_exists (m_session->block_mgr, repo.id.c_str (), 1,
                                                       block.c_str ()));
    }

    /* The same block from an honest server is stored. */
    task->error = HTTP_TASK_NO_ERROR;
    // The same call with a limit equal to the block's size succeeds and stores the block, so the
    // refusal above came from the bad bytes or the limit.
    EXPECT_EQ (http_tx_task_fetch_block_to_store (task, block.c_str (), 5000), 0);
    EXPECT_TRUE (lumv_block_manager_block_exists (m_session->block_mgr, repo.id.c_str (), 1,
                                                  block.c_str ()));
}

TEST_F (DownloadTest, HostilePackRepliesStoreNothingBadAndFailWithError21)
{
    // A second library supplies fs objects that the downloads below never asked for.
    SeededRepo other = tvtest::seed_repo (*s_server, {{"x.txt", "another library"}});
    std::vector<std::string> other_fs = tvtest::server_objects (*s_server, other.id, "fs");
    ASSERT_FALSE (other_fs.empty ());

    struct Case {
        const char *name;
        /* Builds the reply from the library's two fs ids (root, file). */
        std::function<std::string (DownloadTest *, const SeededRepo &, const std::string &,
                                   const std::string &)>
            reply;
        /* Which of the two must be stored afterwards. */
        bool first_stored;
    } cases[] = {
        {"last record cut short",
         [] (DownloadTest *t, const SeededRepo &r, const std::string &a, const std::string &b) {
             // Dropping the last 5 bytes cuts off the final record (the file), while the root's
             // record before it stays whole, so only the root is expected to be stored.
             std::string whole = t->pack (r, {a, b});
             return whole.substr (0, whole.size () - 5);
         },
         true},
        {"an object nobody asked for",
         [&] (DownloadTest *t, const SeededRepo &, const std::string &, const std::string &) {
             // The reply holds only the other library's object, so neither requested id arrives.
             return t->pack (other, {other_fs[0]});
         },
         false},
        {"a record whose content is another object",
         [] (DownloadTest *t, const SeededRepo &r, const std::string &a, const std::string &b) {
             std::string rec = t->pack (r, {b});
             // The one-record reply for b has its first 40 characters replaced by a's id, so b's
             // content arrives under a's id. Neither object may be stored.
             return a + rec.substr (40);
         },
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE (c.name);
        // A new library for each case, with text that includes the case name, so each case has
        // file ids of its own and no earlier case's stored objects can match.
        SeededRepo repo =
            tvtest::seed_repo (*s_server, {{"f.txt", std::string ("text of ") + c.name}});
        std::vector<std::string> ids = tvtest::server_objects (*s_server, repo.id, "fs");
        ASSERT_EQ (ids.size (), 2u);
        const std::string &root = repo.root;
        // The library has exactly two fs objects, the root and the file, so the file is whichever
        // id is not the root.
        const std::string &file = ids[0] == root ? ids[1] : ids[0];
        std::string body = c.reply (this, repo, root, file);
        tvtest::add_bytes_fault (*s_server, "/repo/" + repo.id + "/pack-fs/", 200, body);

        Ended end = download (repo);
        EXPECT_EQ (end.state, HTTP_TASK_STATE_ERROR);
        EXPECT_EQ (end.error, 21);
        // Records that were whole before the damage are kept (the root in the truncated case).
        // Anything else is not.
        EXPECT_EQ (fs_stored (repo, root), c.first_stored);
        EXPECT_FALSE (fs_stored (repo, file));
        // The other library's objects must not be stored under this repo, even when the server
        // sent them.
        for (auto &id : other_fs)
            EXPECT_FALSE (lumv_obj_store_obj_exists (m_session->fs_mgr->obj_store, repo.id.c_str (),
                                                     1, id.c_str ()));
    }
}

TEST_F (DownloadTest, OmittedIdsFailAfterThreeRoundsAndADroppedFetchCanBeRetried)
{
    SeededRepo repo = tvtest::seed_repo (*s_server, {{"a/b.txt", "b"}, {"c.txt", "c"}});

    // Every pack request gets a 200 with an empty body, so each round omits every id.
    json_t *omit = json_pack ("{s:s, s:i, s:s, s:i}", "path", "/pack-fs/", "status", 200, "body",
                              "", "count", -1);
    s_server->add_fault (omit);
    json_decref (omit);
    Ended end = download (repo);
    EXPECT_EQ (end.state, HTTP_TASK_STATE_ERROR);
    EXPECT_EQ (end.error, 21);
    json_t *log = s_server->log ();
    // The task asks three times in all before failing with 21.
    EXPECT_EQ (tvtest::logged_requests (log, "/pack-fs/").size (), 3u);
    json_decref (log);

    json_decref (s_server->control ("DELETE", "/_test/faults"));
    /* Dropped every time: libcurl itself retries a request whose reused
     * connection was closed once. */
    json_t *drop = json_pack ("{s:s, s:b, s:i}", "path", "/pack-fs/", "drop", 1, "count", -1);
    s_server->add_fault (drop);
    json_decref (drop);
    end = download (repo);
    // Faults are cleared right after the dropped run, so the third download meets a working
    // server. A retry after a transport failure then completes and stores every object.
    json_decref (s_server->control ("DELETE", "/_test/faults"));
    EXPECT_EQ (end.state, HTTP_TASK_STATE_ERROR);
    // A connection dropped every time ends in an error other than 21, the code for bad or missing
    // objects.
    EXPECT_NE (end.error, 21);

    end = download (repo);
    EXPECT_EQ (end.state, HTTP_TASK_STATE_FINISHED);
    for (auto &id : tvtest::server_objects (*s_server, repo.id, "fs"))
        EXPECT_TRUE (fs_stored (repo, id));
}

/* Start times of the logged requests whose path holds `part`, in order. */
std::vector<double> request_starts (json_t *log, const char *part)
{
    std::vector<double> starts;
    for (json_t *entry : tvtest::logged_requests (log, part))
        starts.push_back (json_number_value (json_object_get (entry, "time")));
    // Sorted because the log's order need not match the order in which requests started.
    std::sort (starts.begin (), starts.end ());
    return starts;
}

TEST_F (DownloadTest, FsBatchesGoOutThreeAtATimeAndAFailedOneStopsTheOthers)
{
    /* Over 400 fs objects: five batches. */
    std::map<std::string, std::string> files;
    // 400 files with distinct text in 10 folders, plus the folders and the root, make 411 fs
    // objects. In batches of at most 100 that is 5 requests.
    for (int i = 0; i < 400; i++)
        files["d" + std::to_string (i % 10) + "/f" + std::to_string (i)] = std::to_string (i);
    SeededRepo repo = tvtest::seed_repo (*s_server, files);
    ASSERT_FALSE (repo.id.empty ());

    /* Each batch is held 0.5 s by the server: one after another they could
     * not start less than that apart. */
    json_t *slow = json_pack ("{s:s, s:i, s:f}", "path", "/pack-fs/", "count", -1, "delay", 0.5);
    s_server->add_fault (slow);
    json_decref (slow);
    Ended end = download (repo);
    EXPECT_EQ (end.state, HTTP_TASK_STATE_FINISHED);
    for (auto &id : tvtest::server_objects (*s_server, repo.id, "fs"))
        EXPECT_TRUE (fs_stored (repo, id)) << id;
    json_t *log = s_server->log ();
    std::vector<double> starts = request_starts (log, "/pack-fs/");
    std::set<json_int_t> ports;
    for (json_t *entry : tvtest::logged_requests (log, "/pack-fs/"))
        ports.insert (json_integer_value (json_object_get (entry, "peer_port")));
    json_decref (log);
    ASSERT_EQ (starts.size (), 5u);
    // Starts less than 0.4 s apart under a 0.5 s delay show the batches were not sent one after
    // another.
    EXPECT_LT (starts[1] - starts[0], 0.4) << "the second batch waited for the first";
    // At least two client ports mean the batches went over more than one connection.
    EXPECT_GE (ports.size (), 2u);
    /* Never more than three out at once: the fourth starts once one of the
     * first three was answered. */
    EXPECT_GE (starts[3] - starts[0], 0.45);

    /* One refused batch fails the task with its error; nothing waits for
     * the batches left. */
    json_decref (s_server->control ("DELETE", "/_test/faults"));
    s_server->clear_log ();
    // Same files under a new library id, so nothing from the first run is already stored.
    SeededRepo second = tvtest::seed_repo (*s_server, files);
    // One 403 among the batches. It ends the task with 10, the same code a 403 with no known
    // reason gives at the permission check.
    json_t *refuse = json_pack ("{s:s, s:i, s:i, s:i}", "path", "/pack-fs/", "status", 403, "after",
                                1, "count", 1);
    s_server->add_fault (refuse);
    json_decref (refuse);
    end = download (second);
    EXPECT_EQ (end.state, HTTP_TASK_STATE_ERROR);
    EXPECT_EQ (end.error, 10);
}

TEST_F (DownloadTest, CancelEndsAStalledListRequest)
{
    SeededRepo repo = tvtest::seed_repo (*s_server, {{"a.txt", "a"}});
    // The list request is held 60 s, far longer than the 5 s limit checked after the cancel.
    json_t *stall = json_pack ("{s:s, s:i}", "path", "/fs-id-list/", "delay", 60);
    s_server->add_fault (stall);
    json_decref (stall);

    ASSERT_EQ (start (repo), 0);
    HttpTxTask *task = http_tx_manager_find_task (m_mgr, repo.id.c_str ());
    ASSERT_NE (task, nullptr);
    // Waits for the fs step, then a further 300 so the list request is in flight when the cancel
    // arrives.
    ASSERT_TRUE (
        run_until ([&] { return g_atomic_int_get (&task->rt_state) == HTTP_TASK_RT_STATE_FS; }));
    run_for (300);
    gint64 t0 = g_get_monotonic_time ();
    http_tx_manager_cancel_task (m_mgr, repo.id.c_str (), HTTP_TASK_TYPE_DOWNLOAD);
    ASSERT_TRUE (run_until ([&] { return m_ended[repo.id].done; }, 10000));
    // The cancel must end the task well before the stalled request would return.
    EXPECT_LT (g_get_monotonic_time () - t0, 5 * G_USEC_PER_SEC);
    EXPECT_EQ (m_ended[repo.id].state, HTTP_TASK_STATE_CANCELED);
    // A canceled task reports no error.
    EXPECT_EQ (m_ended[repo.id].error, HTTP_TASK_NO_ERROR);
}

TEST_F (DownloadTest, PermissionRefusalsAndArguments)
{
    SeededRepo repo = tvtest::seed_repo (*s_server, {{"a.txt", "a"}});
    struct Case {
        const char *name;
        int status;
        const char *body;
        int error;
    } cases[] = {
        {"unsyncable share", 403,
         R"({"reason": "unsyncable share permission", "unsyncable_path": "/a"})", 8},
        {"no write permission", 403, R"({"reason": "no write permission"})", 11},
        {"other reason", 403, R"({"reason": "who knows"})", 10},
        {"empty 403", 403, "", 10},
        {"not JSON", 403, "<html>", 10},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE (c.name);
        tvtest::add_bytes_fault (*s_server, "/permission-check/", c.status, c.body);
        Ended end = download (repo);
        EXPECT_EQ (end.state, HTTP_TASK_STATE_ERROR);
        EXPECT_EQ (end.error, c.error);
    }

    // Each case empties or nulls one argument. The start call refuses it at once with -1 and a
    // GError of code 503 whose message names that argument.
    struct ArgCase {
        const char *repo_id, *token, *host, *head, *email;
        int is_clone;
        const char *message;
    } args[] = {
        {"", "t", "h", repo.head.c_str (), "e", 1, "Empty argument(repo_id)"},
        {repo.id.c_str (), nullptr, "h", repo.head.c_str (), "e", 1, "Empty argument(token)"},
        {repo.id.c_str (), "t", "", repo.head.c_str (), "e", 1, "Empty argument(host)"},
        {repo.id.c_str (), "t", "h", "", "e", 1, "Empty argument(server_head_id)"},
        {repo.id.c_str (), "t", "h", repo.head.c_str (), nullptr, 1, "Empty argument(email)"},
        {repo.id.c_str (), "t", "h", repo.head.c_str (), "e", 0, "Repo not found"},
    };
    for (const ArgCase &a : args) {
        GError *error = nullptr;
        HttpTxOptions opts = options (a.repo_id, a.host, a.token, a.head, a.email, a.is_clone);
        EXPECT_EQ (http_tx_manager_start_download (m_mgr, &opts, &error), -1);
        ASSERT_NE (error, nullptr) << a.message;
        EXPECT_STREQ (error->message, a.message);
        EXPECT_EQ (error->code, 503);
        g_clear_error (&error);
    }
}

TEST_F (DownloadTest, SyncOfAKnownLibraryWithoutMasterFailsWith22)
{
    SeededRepo repo = tvtest::seed_repo (*s_server, {{"a.txt", "a"}});
    // A finished clone first, so the library is known locally before its master branch is removed.
    ASSERT_EQ (download (repo).state, HTTP_TASK_STATE_FINISHED);
    ASSERT_EQ (lumv_branch_manager_del_branch (m_session->branch_mgr, repo.id.c_str (), "master"),
               0);
    // is_clone 0 makes this a sync of the known library, which fails with 22 when master is
    // missing.
    Ended end = download (repo, 0);
    EXPECT_EQ (end.state, HTTP_TASK_STATE_ERROR);
    EXPECT_EQ (end.error, 22);
}

TEST_F (DownloadTest, TransferFiguresAreReadWhileTheTaskRuns)
{
    /* Small blocks, each answered late, and a late fs object reply: the
     * task stays in each step long enough to be read there. */
    json_t *blocks = json_pack ("{s:i}", "block_size", 4096);
    // 24 blocks of 4096 bytes, 98304 bytes in all, at the 4096-byte block size given to the
    // server.
    std::string content = tvtest::pseudo_random_bytes (24 * 4096, 7);
    SeededRepo repo = tvtest::seed_repo (*s_server, {{"d/big.bin", content}, {"small.txt", "s"}},
                                         {}, "lib", blocks);
    json_decref (blocks);
    size_t fs_count = tvtest::server_objects (*s_server, repo.id, "fs").size ();
    /* One block in the middle answers 1.5 s late: the task then stands
     * half written, to be read there even by a watch that a busy machine
     * (or the thread sanitizer) leaves without a processor while blocks
     * are landing. */
    json_t *pause = json_pack ("{s:s, s:i, s:i, s:f}", "path", "/block/", "after", 12, "count", 1,
                               "delay", 1.5);
    s_server->add_fault (pause);
    json_decref (pause);
    // Every pack and block reply is also slowed by 0.05 s, so the watch can read the task during
    // each step.
    for (const char *path : {"/pack-fs/", "/block/"}) {
        json_t *slow = json_pack ("{s:s, s:i, s:f}", "path", path, "count", -1, "delay", 0.05);
        s_server->add_fault (slow);
        json_decref (slow);
    }

    ASSERT_EQ (g_mkdir_with_parents (m_dir.join ("wt").c_str (), 0700), 0);
    std::vector<tvtest::TransferReading> seen;
    {
        // The watch runs only during the download and is stopped before its scope ends, so seen
        // holds only this task's readings.
        tvtest::TransferWatch watch (repo.id);
        Ended end = download (repo);
        seen = watch.stop ();
        EXPECT_EQ (end.state, HTTP_TASK_STATE_FINISHED);
    }

    bool fs_seen = false, data_between = false;
    gint64 last_done = 0;
    for (const tvtest::TransferReading &r : seen) {
        EXPECT_EQ (r.ttype, "download");
        if (r.rt_state == "fs" && r.fs_total > 0) {
            fs_seen = true;
            EXPECT_EQ (r.fs_total, (int)fs_count);
            EXPECT_LE (r.fs_done, r.fs_total);
        } else if (r.rt_state == "data" && r.block_total > 0) {
            /* Bytes of the files to write, counted as their blocks land. */
            EXPECT_EQ (r.block_total, (gint64)content.size () + 1);
            // The block count never goes down between readings, and it never passes the total.
            EXPECT_GE (r.block_done, last_done);
            EXPECT_LE (r.block_done, r.block_total);
            last_done = r.block_done;
            // Proves that at least one reading fell strictly between the first and the last block.
            data_between = data_between || (r.block_done > 0 && r.block_done < r.block_total);
        }
    }
    EXPECT_TRUE (fs_seen);
    EXPECT_TRUE (data_between);
}

TEST_F (DownloadTest, FsIdListsThatRepeatAnIdOrNameNothing)
{
    /* An id listed twice is counted twice and asked for once. */
    SeededRepo repo = tvtest::seed_repo (*s_server, {{"a/b.txt", "b"}, {"c.txt", "c"}});
    std::vector<std::string> ids = tvtest::server_objects (*s_server, repo.id, "fs");
    json_t *list = json_array ();
    for (auto &id : ids)
        json_array_append_new (list, json_string (id.c_str ()));
    // Repeats the first id at the end of the list, so the list has one more entry than the library
    // has objects.
    json_array_append_new (list, json_string (ids[0].c_str ()));
    json_t *twice =
        json_pack ("{s:s, s:i, s:o}", "path", "/fs-id-list/", "status", 200, "body", list);
    s_server->add_fault (twice);
    json_decref (twice);
    s_server->clear_log ();
    Ended end = download (repo);
    EXPECT_EQ (end.state, HTTP_TASK_STATE_FINISHED);
    HttpTxTask *task = http_tx_manager_find_task (m_mgr, repo.id.c_str ());
    ASSERT_NE (task, nullptr);
    // The duplicate is counted in both the total and the done figures (4 objects give 5), yet the
    // ids asked below add up to 4.
    EXPECT_EQ (task->fs_objects_total, (int)ids.size () + 1);
    EXPECT_EQ (task->fs_objects_done, (int)ids.size () + 1);
    json_t *log = s_server->log ();
    size_t asked = 0;
    for (json_t *entry : tvtest::logged_requests (log, "/pack-fs/"))
        asked += json_integer_value (json_object_get (entry, "body_size")) / 44;
    EXPECT_EQ (asked, ids.size ());
    json_decref (log);

    /* A sync whose list is empty, or not a list, goes straight to the
     * checkout of what is stored. */
    std::string worktree = m_dir.join ("wt");
    ASSERT_EQ (g_mkdir_with_parents (worktree.c_str (), 0700), 0);
    LumvRepo *record = lumv_repo_manager_get_repo (m_session->repo_mgr, repo.id.c_str ());
    ASSERT_NE (record, nullptr);
    // Gives the known library a worktree, so the sync below has a place to check out what is
    // stored.
    ASSERT_EQ (lumv_repo_manager_set_worktree (m_session->repo_mgr, record, worktree.c_str ()), 0);
    lumv_repo_unref (record);
    // Both an empty list and an object instead of a list give a total of 0 and no pack request.
    for (const char *body : {"[]", "{}"}) {
        SCOPED_TRACE (body);
        tvtest::add_bytes_fault (*s_server, "/fs-id-list/", 200, body);
        s_server->clear_log ();
        end = download (repo, 0);
        EXPECT_EQ (end.state, HTTP_TASK_STATE_FINISHED);
        EXPECT_EQ (end.error, HTTP_TASK_NO_ERROR);
        task = http_tx_manager_find_task (m_mgr, repo.id.c_str ());
        ASSERT_NE (task, nullptr);
        EXPECT_EQ (task->fs_objects_total, 0);
        log = s_server->log ();
        EXPECT_TRUE (tvtest::logged_requests (log, "/pack-fs/").empty ());
        json_decref (log);
    }
}

TEST_F (DownloadTest, PermissionCheckNamesTheClientAndRecordsAnUnsyncablePath)
{
    SeededRepo repo = tvtest::seed_repo (*s_server, {{"a/x.txt", "x"}});
    // The old client id is freed before it is replaced.
    g_free (m_session->client_id);
    m_session->client_id = g_strdup ("0123abcd-id");
    // The name holds an apostrophe, spaces, a slash, a non-ASCII letter and an ampersand. Each
    // must be percent-encoded in the query, with ü as its UTF-8 bytes %C3%BC and & as %26.
    lumivar_session_replace_text (&m_session->client_name, "Jo's PC/Bür 1&2");
    tvtest::add_bytes_fault (
        *s_server, "/permission-check/", 403,
        R"({"reason": "unsyncable share permission", "unsyncable_path": "/a"})");
    s_server->clear_log ();
    Ended end = download (repo);
    EXPECT_EQ (end.error, 8);

    json_t *log = s_server->log ();
    auto checks = tvtest::logged_requests (log, "/permission-check/");
    ASSERT_EQ (checks.size (), 1u);
    EXPECT_STREQ (json_string_value (json_object_get (checks[0], "raw_query")),
                  "op=download&client_id=0123abcd-id&client_name=Jo%27s%20PC%2FB%C3%BCr%201%262");
    json_decref (log);

    // The refusal is also recorded as a file sync error for the library, carrying the server's
    // unsyncable path and code 8.
    GList *errors = lumv_repo_manager_get_file_sync_errors (m_session->repo_mgr, 0, -1);
    ASSERT_EQ (g_list_length (errors), 1u);
    LumivarFileSyncError *e = LUMIVAR_FILE_SYNC_ERROR (errors->data);
    EXPECT_STREQ (lumivar_file_sync_error_get_repo_id (e), repo.id.c_str ());
    EXPECT_STREQ (lumivar_file_sync_error_get_path (e), "/a");
    EXPECT_EQ (lumivar_file_sync_error_get_err_id (e), 8);
    g_list_free_full (errors, g_object_unref);
}

} // namespace
