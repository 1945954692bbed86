// Runs of the sync manager: the state words the client reads at each step,
// the error counters, cancelling, the scheduling limits and the
// notifications at the end of a run.
#include "sync_fixture.h"

#include "block-mgr.h"
#include "branch-mgr.h"
#include "commit-mgr.h"
#include "file-sync-error.h"
#include "held_deletions.h"
#include "lumivar-config.h"
#include "lumivar-file-sync-error.h"
#include "rpc-functions.h"
#include "sync-error.h"
#include "utils.h"
#include "wt-monitor.h"

#include <fstream>
#include <functional>
#include <thread>

#include <string.h>
#include <time.h>
#include <unistd.h>

using namespace tvtest;

namespace {

class SyncRunTest : public SyncTest {
protected:
    /* The record of the library (made when missing). */
    LumvSyncInfo *info (const SyncedLib &lib) { return get_sync_info (m_mgr, lib.id.c_str ()); }

    std::string root_status (const SyncedLib &lib)
    {
        char *word = lumv_path_status_get (lumv->path_status, lib.id.c_str (), "", TRUE);
        std::string out = word ? word : "";
        g_free (word);
        return out;
    }

    /* A manual run started on the loop, as lumivar_sync's hand-over does. */
    void manual_run (const SyncedLib &lib) { ASSERT_EQ (sync_repo (m_mgr, lib.repo, TRUE), 0); }

    /* The state words the client reads while the library's run goes on,
     * each change once, up to the end of the run. */
    std::vector<std::string> words_until_idle (const SyncedLib &lib)
    {
        std::vector<std::string> words;
        auto sample = [&] {
            std::string word = state_word (lib);
            if (words.empty () || words.back () != word)
                words.push_back (word);
        };
        sample ();
        EXPECT_TRUE (run_until ([&] {
            sample ();
            return !lumv_sync_manager_repo_in_sync (m_mgr, lib.id.c_str ());
        }));
        sample ();
        return words;
    }

    /* The server answers requests of the library matching `suffix` (and
     * `method`) only after `seconds`, once. */
    void delay (const SyncedLib &lib, const std::string &suffix, const char *method, double seconds)
    {
        json_t *fault =
            json_pack ("{s:s, s:s, s:f}", "path", ("/repo/" + lib.id + "/" + suffix).c_str (),
                       "method", method, "delay", seconds);
        s_server->add_fault (fault);
        json_decref (fault);
    }

    void write (const SyncedLib &lib, const std::string &path, const std::string &content)
    {
        std::ofstream (lib.worktree + "/" + path, std::ios::binary) << content;
    }

    bool logged_transition (const char *from, const char *to)
    {
        return m_log.contains (std::string ("sync state transition from '") + from + "' to '" + to +
                               "'");
    }
};

/* A manual run of a library without local or server changes goes through
 * committing and initializing to synchronized; the quiet step from
 * initializing to synchronized is not logged. */
TEST_F (SyncRunTest, ManualRunStatesOfAnUnchangedLibrary)
{
    SyncedLib lib = add_library ("plain");
    EXPECT_EQ (state_word (lib), "");
    ASSERT_TRUE (prime_protocol (lib));
    /* The server answers the head check only after three seconds, so that
     * the initializing state can be read on a loaded machine too. */
    json_t *fault = json_pack ("{s:s, s:f}", "path", ("/repo/" + lib.id + "/commit/HEAD").c_str (),
                               "delay", 3.0);
    s_server->add_fault (fault);
    json_decref (fault);

    manual_run (lib);
    int error = 0;
    EXPECT_EQ (state_word (lib, &error), "committing");
    EXPECT_EQ (error, SYNC_ERROR_ID_NO_ERROR);
    EXPECT_TRUE (lumv_sync_manager_repo_in_sync (m_mgr, lib.id.c_str ()));
    EXPECT_EQ (root_status (lib), "syncing");

    ASSERT_TRUE (run_until ([&] { return state_word (lib) == "initializing"; }));
    EXPECT_EQ (root_status (lib), "synced") << "initializing is no syncing step for the overlay";
    ASSERT_TRUE (wait_idle (lib));
    EXPECT_EQ (state_word (lib, &error), "synchronized");
    EXPECT_EQ (error, SYNC_ERROR_ID_NO_ERROR);
    EXPECT_EQ (std::string (info (lib)->head_commit), lib.head);
    EXPECT_TRUE (logged_transition ("synchronized", "committing"));
    EXPECT_TRUE (logged_transition ("committing", "initializing"));
    EXPECT_FALSE (logged_transition ("initializing", "synchronized"));
    EXPECT_EQ (m_mgr->n_running_tasks, 0);
}

/* The words of a run that uploads a local change, then of a download that
 * was interrupted and is resumed by the next pass. */
TEST_F (SyncRunTest, StateWordsOfAnUploadAndAResumedDownload)
{
    SyncedLib lib = add_library ("words");
    ASSERT_TRUE (prime_protocol (lib));
    manual_run (lib);
    ASSERT_TRUE (wait_idle (lib));

    /* Slow answers, so that every step can be read. */
    delay (lib, "commit/HEAD/$", "PUT", 0.5);
    delay (lib, "commit/HEAD$", "GET", 0.5);
    write (lib, "up.txt", "local change");
    manual_run (lib);
    EXPECT_EQ (words_until_idle (lib), (std::vector<std::string>{"committing", "uploading",
                                                                 "initializing", "synchronized"}));
    json_t *tree = s_server->control ("GET", "/_test/repos/" + lib.id + "/tree");
    ASSERT_NE (tree, nullptr);
    EXPECT_NE (json_object_get (json_object_get (tree, "files"), "up.txt"), nullptr);
    json_decref (tree);
    EXPECT_TRUE (logged_transition ("uploading", "initializing"));

    /* A download of this head was cut off: the next pass fetches it again
     * without asking the server for its head. */
    std::string head = server_change (lib, "resumed.txt", "fetched again");
    ASSERT_FALSE (head.empty ());
    lumv_repo_manager_set_property (m_session->repo_mgr, lib.id.c_str (), "download-head",
                                    head.c_str ());
    g_atomic_int_set (&lib.repo->last_sync_time, 0);
    s_server->clear_log ();
    pass ();
    EXPECT_EQ (words_until_idle (lib), (std::vector<std::string>{"downloading", "synchronized"}));
    std::ifstream written (lib.worktree + "/resumed.txt");
    std::string content ((std::istreambuf_iterator<char> (written)),
                         std::istreambuf_iterator<char> ());
    EXPECT_EQ (content, "fetched again");
    char *dl_head =
        lumv_repo_manager_get_property (m_session->repo_mgr, lib.id.c_str (), "download-head");
    EXPECT_TRUE (!dl_head || strcmp (dl_head, EMPTY_SHA1) == 0) << dl_head;
    g_free (dl_head);
}

/* The server refuses what a run uploads: the run ends in error with the
 * refusal's id, and a refusal naming a path is a file sync error of that
 * path. */
TEST_F (SyncRunTest, RefusedUploadsEndTheRunInError)
{
    struct Case {
        const char *name;
        const char *server_file; /* on the server before the local change */
        const char *control;     /* under /_test/repos/<id> */
        const char *control_body;
        const char *local_path;
        int error;
        const char *error_path; /* NULL: no file sync error with a path */
    } cases[] = {
        {"locked", "a.docx", "/locked-files", "{\"files\": {\"a.docx\": \"other@example.com\"}}",
         "a.docx", SYNC_ERROR_ID_FILE_LOCKED, "a.docx"},
        {"folder", "x/keep.txt", "/folder-perms",
         "{\"user_perms\": [{\"path\": \"/x\", \"permission\": \"r\"}], \"group_perms\": []}",
         "x/y", SYNC_ERROR_ID_FOLDER_PERM_DENIED, "x/y"},
        {"blocked", nullptr, "/settings", "{\"blocked_patterns\": [\"*.exe\"]}", "tool.exe",
         SYNC_ERROR_ID_UPLOAD_BLOCKS, nullptr},
        {"quota", nullptr, "/settings", "{\"quota\": 10}", "large.bin", SYNC_ERROR_ID_QUOTA_FULL,
         nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE (c.name);
        SyncedLib lib = add_library (std::string ("refused-") + c.name);
        ASSERT_TRUE (prime_protocol (lib));
        if (c.server_file) {
            ASSERT_FALSE (server_change (lib, c.server_file, "first version").empty ());
        }
        manual_run (lib);
        ASSERT_TRUE (wait_idle (lib));
        json_t *body = json_loads (c.control_body, 0, nullptr);
        ASSERT_NE (body, nullptr);
        json_decref (s_server->control ("PUT", "/_test/repos/" + lib.id + c.control, body));
        json_decref (body);
        json_t *tree = s_server->control ("GET", "/_test/repos/" + lib.id + "/tree");
        ASSERT_NE (tree, nullptr);
        std::string head = json_string_value (json_object_get (tree, "head_commit_id"));
        json_decref (tree);

        write (lib, c.local_path, std::string (1000, 'v'));
        manual_run (lib);
        ASSERT_TRUE (wait_idle (lib, 30000));
        int error = 0;
        EXPECT_EQ (state_word (lib, &error), "error");
        EXPECT_EQ (error, c.error);
        EXPECT_EQ (info (lib)->err_cnt, 1);

        bool recorded = false;
        GList *errors = lumv_repo_manager_get_file_sync_errors (m_session->repo_mgr, 0, -1);
        for (GList *p = errors; p; p = p->next) {
            LumivarFileSyncError *e = LUMIVAR_FILE_SYNC_ERROR (p->data);
            if (g_strcmp0 (lumivar_file_sync_error_get_repo_id (e), lib.id.c_str ()) == 0 &&
                g_strcmp0 (lumivar_file_sync_error_get_path (e), c.error_path) == 0 &&
                lumivar_file_sync_error_get_err_id (e) == c.error)
                recorded = true;
        }
        g_list_free_full (errors, g_object_unref);
        if (c.error_path) {
            EXPECT_TRUE (recorded);
        }
        LumvBranch *master =
            lumv_branch_manager_get_branch (m_session->branch_mgr, lib.id.c_str (), "master");
        ASSERT_NE (master, nullptr);
        EXPECT_EQ (std::string (master->commit_id), head) << "master stays at the server's head";
        lumv_branch_unref (master);
    }
}

/* A cancel request that lands after the loop decided on the next step and
 * before that step began is not lost: the upload is not started, nothing
 * of it reaches the server, and the run ends canceled. */
TEST_F (SyncRunTest, CancelLandingBetweenStepsIsKept)
{
    SyncedLib lib = add_library ("cancel-race");
    ASSERT_TRUE (prime_protocol (lib));
    manual_run (lib);
    ASSERT_TRUE (wait_idle (lib));

    LumvSyncTask *task = sync_task_new (m_mgr, lib.repo, TRUE, FALSE);
    transition_sync_state (task, SYNC_STATE_COMMITTING);
    /* The commit has ended and the loop goes on to upload; the client's
     * cancel comes in between. */
    lumv_sync_manager_cancel_sync_task (m_mgr, lib.id.c_str ());
    s_server->clear_log ();
    start_sync_upload (task);
    ASSERT_TRUE (wait_idle (lib));
    EXPECT_EQ (state_word (lib), "canceled");
    EXPECT_EQ (m_mgr->n_running_tasks, 0);
    json_t *log = s_server->log ();
    size_t i;
    json_t *entry;
    json_array_foreach (log, i, entry) {
        const char *path = json_string_value (json_object_get (entry, "path"));
        EXPECT_FALSE (path && strstr (path, lib.id.c_str ())) << "the upload reached the server";
    }
    json_decref (log);
}

/* A cancel while committing reads "cancel pending" until the commit ends,
 * then "canceled"; before any server head is known the client reads
 * "waiting for sync" instead. */
TEST_F (SyncRunTest, CancelWhileCommitting)
{
    SyncedLib lib = add_library ("cancel");
    ASSERT_TRUE (prime_protocol (lib));

    manual_run (lib);
    lumv_sync_manager_cancel_sync_task (m_mgr, lib.id.c_str ());
    EXPECT_EQ (state_word (lib), "cancel pending");
    EXPECT_TRUE (lumv_sync_manager_repo_in_sync (m_mgr, lib.id.c_str ()));
    ASSERT_TRUE (wait_idle (lib));
    EXPECT_EQ (state_word (lib), "waiting for sync");
    EXPECT_EQ (info (lib)->current_task->state, SYNC_STATE_CANCELED);

    /* Once the head is known the word is the task's. */
    manual_run (lib);
    ASSERT_TRUE (wait_idle (lib));
    manual_run (lib);
    lumv_sync_manager_cancel_sync_task (m_mgr, lib.id.c_str ());
    ASSERT_TRUE (wait_idle (lib));
    EXPECT_EQ (state_word (lib), "canceled");
    EXPECT_EQ (m_mgr->n_running_tasks, 0);
}

/* Three failed runs in a row put the library in error and its root status
 * to "error"; a good run resets the counters. */
TEST_F (SyncRunTest, ThreeErrorsInARowAndAGoodRun)
{
    SyncedLib lib = add_library ("errors");
    ASSERT_TRUE (prime_protocol (lib));
    /* A first good run: without a known server head the client reads
     * "waiting for sync" rather than the error. */
    manual_run (lib);
    ASSERT_TRUE (wait_idle (lib));
    add_fault (lib, "commit/HEAD", 500, 3);

    for (int i = 1; i <= 3; i++) {
        manual_run (lib);
        ASSERT_TRUE (wait_idle (lib));
        int error = 0;
        EXPECT_EQ (state_word (lib, &error), "error");
        EXPECT_EQ (error, SYNC_ERROR_ID_SERVER);
        EXPECT_EQ (info (lib)->err_cnt, i);
        EXPECT_EQ (info (lib)->in_error, i == 3 ? 1 : 0);
        EXPECT_EQ (root_status (lib), i == 3 ? "error" : "synced");
    }
    /* A library-level error is also a file sync error without a path. */
    EXPECT_FALSE (take_notifications ("sync.error").empty ());

    manual_run (lib);
    ASSERT_TRUE (wait_idle (lib));
    EXPECT_EQ (state_word (lib), "synchronized");
    EXPECT_EQ (info (lib)->err_cnt, 0);
    EXPECT_EQ (info (lib)->in_error, 0);
    EXPECT_EQ (root_status (lib), "synced");
}

/* Permission errors stop automatic runs after three in a row; a cancel
 * request clears the counters so that the scheduler takes the library up
 * again. */
TEST_F (SyncRunTest, PermissionErrorsStopSchedulingUntilCancel)
{
    SyncedLib lib = add_library ("perm");
    ASSERT_TRUE (prime_protocol (lib));
    add_fault (lib, "commit/HEAD", 403, 3);
    for (int i = 0; i < 3; i++) {
        manual_run (lib);
        ASSERT_TRUE (wait_idle (lib));
    }
    EXPECT_EQ (info (lib)->sync_perm_err_cnt, 3);

    g_atomic_int_set (&lib.repo->last_sync_time, 0);
    pass ();
    EXPECT_FALSE (lumv_sync_manager_repo_in_sync (m_mgr, lib.id.c_str ()));

    lumv_sync_manager_cancel_sync_task (m_mgr, lib.id.c_str ());
    EXPECT_EQ (info (lib)->sync_perm_err_cnt, 0);
    EXPECT_EQ (info (lib)->err_cnt, 0);
    /* The release check of held files, started by the pass, holds the
     * library back while it runs. */
    ASSERT_TRUE (run_until ([&] { return !lib.repo->locked_files_check_running; }));
    pass ();
    EXPECT_TRUE (lumv_sync_manager_repo_in_sync (m_mgr, lib.id.c_str ()));
    ASSERT_TRUE (wait_idle (lib));
    EXPECT_EQ (state_word (lib), "synchronized");
}

/* Six libraries due at once: a pass starts five runs; a manual request for
 * the sixth starts at once. */
TEST_F (SyncRunTest, AtMostFiveAutomaticRuns)
{
    std::vector<SyncedLib> libs;
    for (int i = 0; i < 6; i++)
        libs.push_back (add_library ("six-" + std::to_string (i)));
    ASSERT_TRUE (prime_protocol (libs[0]));
    for (const SyncedLib &lib : libs)
        ASSERT_TRUE (check_http_protocol (m_mgr, lib.repo));

    pass ();
    int running = 0;
    const SyncedLib *waiting = nullptr;
    for (const SyncedLib &lib : libs) {
        if (lumv_sync_manager_repo_in_sync (m_mgr, lib.id.c_str ()))
            running++;
        else
            waiting = &lib;
    }
    EXPECT_EQ (running, 5);
    EXPECT_EQ (m_mgr->n_running_tasks, 5);
    ASSERT_NE (waiting, nullptr);

    EXPECT_EQ (state_word (*waiting), "");
    ASSERT_EQ (lumv_sync_manager_add_sync_task (m_mgr, waiting->id.c_str (), nullptr), 0);
    ASSERT_TRUE (run_until ([&] { return info (*waiting)->current_task != nullptr; }));
    EXPECT_TRUE (info (*waiting)->current_task->is_manual_sync);
    for (const SyncedLib &lib : libs)
        ASSERT_TRUE (wait_idle (lib));
    EXPECT_EQ (m_mgr->n_running_tasks, 0);
}

/* lumivar_sync's checks on the calling thread. */
TEST_F (SyncRunTest, SyncRequestErrors)
{
    GError *error = nullptr;
    EXPECT_EQ (lumivar_sync (nullptr, nullptr, &error), -1);
    ASSERT_NE (error, nullptr);
    EXPECT_EQ (error->code, 503);
    EXPECT_STREQ (error->message, "Repo ID should not be null");
    g_clear_error (&error);

    EXPECT_EQ (lumivar_sync ("01234567-89ab-cdef-0123-456789abcdef", nullptr, &error), -1);
    ASSERT_NE (error, nullptr);
    EXPECT_EQ (error->code, 501);
    EXPECT_STREQ (error->message, "Invalid repo");
    g_clear_error (&error);

    SyncedLib lib = add_library ("gone-worktree");
    ASSERT_EQ (rmdir (lib.worktree.c_str ()), 0);
    EXPECT_EQ (lumivar_sync (lib.id.c_str (), nullptr, &error), -1);
    ASSERT_NE (error, nullptr);
    EXPECT_EQ (error->code, 512);
    EXPECT_STREQ (error->message, "Worktree doesn't exist");
    g_clear_error (&error);
}

/* A library without token reads as stopped by logout; one whose key is
 * empty as a corrupted key. */
TEST_F (SyncRunTest, SyncTaskOfLibraryWithoutToken)
{
    SyncedLib lib = add_library ("logout");
    lumv_repo_manager_remove_token (m_session->repo_mgr, lib.repo);
    GObject *obj = lumivar_get_repo_sync_task (lib.id.c_str (), nullptr);
    ASSERT_NE (obj, nullptr);
    char *state = nullptr;
    int error = 0;
    gboolean force = TRUE;
    g_object_get (obj, "state", &state, "error", &error, "force-upload", &force, nullptr);
    EXPECT_STREQ (state, "error");
    EXPECT_EQ (error, SYNC_ERROR_ID_STOPPED_BY_LOGOUT);
    EXPECT_FALSE (force);
    g_free (state);
    g_object_unref (obj);

    lumv_repo_manager_set_token (m_session->repo_mgr, lib.repo, lib.token.c_str ());
    lib.repo->empty_enc_key = TRUE;
    int err = 0;
    EXPECT_EQ (state_word (lib, &err), "error");
    EXPECT_EQ (err, SYNC_ERROR_ID_EMPTY_ENC_KEY);
    lib.repo->empty_enc_key = FALSE;
}

/* An encrypted library whose key was never loaded reads as a corrupted
 * key and gets no run; a loaded key whose first byte happens to be zero
 * is a key like any other. */
TEST_F (SyncRunTest, EncryptedLibraryRunsWhateverItsKeysFirstByte)
{
    struct Case {
        const char *name;
        unsigned char rest; /* the key's bytes after the first, a zero */
        bool runs;
    } cases[] = {{"no-key", 0, false}, {"zero-first-byte", 0x5a, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE (c.name);
        SyncedLib lib = add_library (c.name, true);
        ASSERT_TRUE (prime_protocol (lib));
        g_mutex_lock (&lib.repo->lock);
        lib.repo->encrypted = TRUE;
        lib.repo->enc_version = 2;
        memset (lib.repo->enc_key, c.rest, sizeof (lib.repo->enc_key));
        lib.repo->enc_key[0] = 0;
        memset (lib.repo->enc_iv, c.rest, sizeof (lib.repo->enc_iv));
        g_mutex_unlock (&lib.repo->lock);

        pass ();
        EXPECT_EQ (lumv_sync_manager_repo_in_sync (m_mgr, lib.id.c_str ()), c.runs);
        EXPECT_EQ (lib.repo->empty_enc_key, !c.runs);
        ASSERT_TRUE (wait_idle (lib));
        if (!c.runs) {
            int error = 0;
            EXPECT_EQ (state_word (lib, &error), "error");
            EXPECT_EQ (error, SYNC_ERROR_ID_EMPTY_ENC_KEY);
        }
    }
}

/* An unchanged library whose cached server head is fresh gets no run;
 * a stale cache, a head announced by the server or a failed last run
 * lead to a head check. */
TEST_F (SyncRunTest, CachedServerHeads)
{
    SyncedLib lib = add_library ("cached");
    ASSERT_TRUE (prime_protocol (lib));
    HttpServerState *state = sync_mgr_repo_server_state (m_mgr, lib.repo);
    ASSERT_NE (state, nullptr);
    update_server_head_commits (m_mgr, s_server->url ().c_str (), state);
    ASSERT_TRUE (state->head_commits_filled);

    g_atomic_int_set (&lib.repo->last_sync_time, 0);
    pass ();
    EXPECT_FALSE (lumv_sync_manager_repo_in_sync (m_mgr, lib.id.c_str ()));
    EXPECT_EQ (state_word (lib), "");
    EXPECT_GT (lib.repo->last_sync_time, 0);

    /* Older than 90 seconds: no longer trusted. */
    state->last_head_commits_update -= 100;
    g_atomic_int_set (&lib.repo->last_sync_time, 0);
    pass ();
    EXPECT_TRUE (lumv_sync_manager_repo_in_sync (m_mgr, lib.id.c_str ()));
    ASSERT_TRUE (wait_idle (lib));

    update_server_head_commits (m_mgr, s_server->url ().c_str (), state);
    std::string head = server_change (lib, "new.txt", "from the server");
    ASSERT_FALSE (head.empty ());
    lumv_sync_manager_update_server_head (m_mgr, lib.repo, head.c_str ());
    EXPECT_EQ (lib.repo->last_sync_time, 0);
    pass ();
    EXPECT_TRUE (lumv_sync_manager_repo_in_sync (m_mgr, lib.id.c_str ()));
    ASSERT_TRUE (run_until ([&] { return std::string (info (lib)->head_commit) == head; }));
    ASSERT_TRUE (wait_idle (lib));
}

/* The first automatic run after watching starts is an initial commit that
 * checks the server head; a change is committed once it is two seconds
 * old. */
TEST_F (SyncRunTest, WatchedLibraryCommits)
{
    SyncedLib lib = add_library ("watched", true);
    ASSERT_TRUE (prime_protocol (lib));

    pass ();
    ASSERT_TRUE (lumv_sync_manager_repo_in_sync (m_mgr, lib.id.c_str ()));
    EXPECT_TRUE (info (lib)->current_task->is_initial_commit);
    EXPECT_TRUE (lib.repo->create_partial_commit);
    ASSERT_TRUE (wait_idle (lib));
    EXPECT_TRUE (logged_transition ("committing", "initializing"));
    EXPECT_EQ (state_word (lib), "synchronized");

    LumvWTStatus *status =
        lumv_wt_monitor_get_worktree_status (m_session->wt_monitor, lib.id.c_str ());
    ASSERT_NE (status, nullptr);
    gint checked = status->last_check;
    EXPECT_GT (checked, 0);
    /* The change must come after the last check. */
    run_until ([&] { return (gint)time (nullptr) > checked; });
    std::ofstream (lib.worktree + "/a.txt") << "local";
    ASSERT_TRUE (run_until ([&] { return g_atomic_int_get (&status->last_changed) != 0; }));

    pass ();
    EXPECT_FALSE (lumv_sync_manager_repo_in_sync (m_mgr, lib.id.c_str ()))
        << "the change is too new";
    int changed = g_atomic_int_get (&status->last_changed);
    ASSERT_TRUE (run_until ([&] { return (gint)time (nullptr) - changed >= 2; }, 5000));
    pass ();
    EXPECT_TRUE (lumv_sync_manager_repo_in_sync (m_mgr, lib.id.c_str ()));
    EXPECT_FALSE (info (lib)->current_task->is_initial_commit);
    EXPECT_EQ (state_word (lib), "committing");
    ASSERT_TRUE (wait_idle (lib));
    wt_status_unref (status);
}

/* A library with its own sync interval is not watched; a pass runs it, as
 * a manual run, only once the interval has passed since its last sync. */
TEST_F (SyncRunTest, LibraryWithItsOwnSyncIntervalRunsWhenDue)
{
    SyncedLib lib = add_library ("interval", true);
    ASSERT_TRUE (prime_protocol (lib));
    ASSERT_EQ (lumv_repo_manager_set_property (m_session->repo_mgr, lib.id.c_str (),
                                               "sync-interval", "60"),
               0);
    EXPECT_EQ (lib.repo->sync_interval, 60);
    EXPECT_EQ (lumv_wt_monitor_get_worktree_status (m_session->wt_monitor, lib.id.c_str ()),
               nullptr);

    struct Case {
        int seconds_since_last_sync;
        bool runs;
    } cases[] = {{0, false}, {40, false}, {50, false}, {61, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE (c.seconds_since_last_sync);
        g_atomic_int_set (&lib.repo->last_sync_time,
                          (gint32)time (nullptr) - c.seconds_since_last_sync);
        pass ();
        ASSERT_EQ (lumv_sync_manager_repo_in_sync (m_mgr, lib.id.c_str ()), c.runs);
        if (c.runs) {
            EXPECT_TRUE (info (lib)->current_task->is_manual_sync);
            ASSERT_TRUE (wait_idle (lib));
            EXPECT_EQ (state_word (lib), "synchronized");
            /* The run counts as the last sync: the next pass leaves it. */
            pass ();
            EXPECT_FALSE (lumv_sync_manager_repo_in_sync (m_mgr, lib.id.c_str ()));
        }
    }
}

/* A change on the server is found by the head check and downloaded; the
 * end of the run publishes "sync.done" for the server's commit. */
TEST_F (SyncRunTest, ServerChangeIsDownloaded)
{
    SyncedLib lib = add_library ("download");
    ASSERT_TRUE (prime_protocol (lib));
    manual_run (lib);
    ASSERT_TRUE (wait_idle (lib));
    take_notifications ("");

    std::string head = server_change (lib, "from-server.txt", "server content");
    ASSERT_FALSE (head.empty ());
    g_atomic_int_set (&lib.repo->last_sync_time, 0);
    pass ();
    ASSERT_TRUE (run_until ([&] { return state_word (lib) == "downloading"; }));
    EXPECT_EQ (root_status (lib), "syncing");
    ASSERT_TRUE (wait_idle (lib));
    int error = 0;
    EXPECT_EQ (state_word (lib, &error), "synchronized");
    EXPECT_EQ (error, SYNC_ERROR_ID_NO_ERROR);
    EXPECT_EQ (std::string (info (lib)->head_commit), head);
    LumvBranch *master =
        lumv_branch_manager_get_branch (m_session->branch_mgr, lib.id.c_str (), "master");
    ASSERT_NE (master, nullptr);
    EXPECT_EQ (std::string (master->commit_id), head);
    lumv_branch_unref (master);
    EXPECT_TRUE (logged_transition ("initializing", "downloading"));
    EXPECT_TRUE (logged_transition ("downloading", "synchronized"));
    std::ifstream written (lib.worktree + "/from-server.txt");
    std::string content ((std::istreambuf_iterator<char> (written)),
                         std::istreambuf_iterator<char> ());
    EXPECT_EQ (content, "server content");

    std::vector<std::string> done = take_notifications ("sync.done");
    ASSERT_EQ (done.size (), 1u);
    gchar **fields = g_strsplit (done[0].c_str (), "\t", -1);
    ASSERT_EQ (g_strv_length (fields), 5u);
    EXPECT_STREQ (fields[0], "download");
    EXPECT_EQ (fields[1], lib.id);
    EXPECT_EQ (fields[2], head);
    EXPECT_EQ (fields[3], lib.head);
    g_strfreev (fields);
}

/* A second commit waits in one-second steps while another library's
 * commit job runs. */
TEST_F (SyncRunTest, CommitsAreSerialised)
{
    SyncedLib lib = add_library ("serial");
    ASSERT_TRUE (prime_protocol (lib));
    m_mgr->commit_job_running = 1;
    manual_run (lib);
    LumvSyncTask *task = info (lib)->current_task;
    EXPECT_NE (task->commit_timer, nullptr);
    run_for (1300);
    EXPECT_EQ (state_word (lib), "synchronized") << "still waiting, in the state of a new task";
    EXPECT_TRUE (lumv_sync_manager_repo_in_sync (m_mgr, lib.id.c_str ()));
    m_mgr->commit_job_running = 0;
    ASSERT_TRUE (
        run_until ([&] { return logged_transition ("synchronized", "committing"); }, 3000));
    EXPECT_EQ (task->commit_timer, nullptr);
    ASSERT_TRUE (wait_idle (lib));
}

/* A run waiting for another library's commit job is cancelled by each of
 * the three ways a client stops it: it ends canceled without committing
 * (and without even becoming "committing"), and the library's new file
 * stays uncommitted; a removed library is gone once the wait is over. */
TEST_F (SyncRunTest, StoppingARunThatWaitsForAnotherCommit)
{
    struct Case {
        const char *name;
        std::function<void (const SyncedLib &)> stop;
        bool removed;
    };
    const Case cases[] = {
        {"cancel",
         [&] (const SyncedLib &l) { lumv_sync_manager_cancel_sync_task (m_mgr, l.id.c_str ()); },
         false},
        {"auto-sync off",
         [] (const SyncedLib &l) {
             ASSERT_EQ (lumivar_set_repo_property (l.id.c_str (), "auto-sync", "false", nullptr),
                        0);
         },
         false},
        {"removal",
         [] (const SyncedLib &l) { ASSERT_EQ (lumivar_destroy_repo (l.id.c_str (), nullptr), 0); },
         true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE (c.name);
        SyncedLib lib = add_library (std::string ("waiting-") + c.name);
        ASSERT_TRUE (prime_protocol (lib));
        write (lib, "new.txt", "not to be committed");
        m_log.clear ();

        m_mgr->commit_job_running = 1;
        manual_run (lib);
        LumvSyncTask *task = info (lib)->current_task;
        ASSERT_NE (task->commit_timer, nullptr) << "the run waits for the other commit";
        c.stop (lib);
        run_for (1200);
        m_mgr->commit_job_running = 0;
        ASSERT_TRUE (wait_idle (lib));

        EXPECT_EQ (info (lib)->current_task, task);
        EXPECT_EQ (task->state, SYNC_STATE_CANCELED);
        EXPECT_FALSE (logged_transition ("synchronized", "committing"));
        EXPECT_EQ (m_mgr->n_running_tasks, 0);
        if (c.removed) {
            EXPECT_TRUE (run_until ([&] {
                return !lumv_repo_manager_repo_exists (m_session->repo_mgr, lib.id.c_str ()) &&
                       lumv_branch_manager_get_branch (m_session->branch_mgr, lib.id.c_str (),
                                                       "local") == nullptr;
            }));
            continue;
        }
        LumvBranch *local =
            lumv_branch_manager_get_branch (m_session->branch_mgr, lib.id.c_str (), "local");
        ASSERT_NE (local, nullptr);
        EXPECT_EQ (std::string (local->commit_id), lib.head) << "the run committed all the same";
        lumv_branch_unref (local);
    }
}

/* The client removes a library from an RPC thread while the loop is
 * deciding what to do for it (held here between its branch lookups and
 * the start of the run by the repo.db lock, which the removal needs too):
 * the removal finds no run going on, so the run the loop then starts must
 * not start at all. */
TEST_F (SyncRunTest, NoRunStartsOnceARemovalFoundNone)
{
    SyncedLib lib = add_library ("gone");
    ASSERT_TRUE (prime_protocol (lib));
    LumvRepoManager *repo_mgr = m_session->repo_mgr;

    g_mutex_lock (&repo_mgr->db_lock);
    std::thread loop ([&] { EXPECT_EQ (sync_repo (m_mgr, lib.repo, TRUE), 0); });
    g_usleep (300 * 1000);
    std::thread rpc ([&] { EXPECT_EQ (lumivar_destroy_repo (lib.id.c_str (), nullptr), 0); });
    g_usleep (300 * 1000);
    g_mutex_unlock (&repo_mgr->db_lock);
    loop.join ();
    rpc.join ();

    EXPECT_FALSE (lumv_sync_manager_repo_in_sync (m_mgr, lib.id.c_str ()));
    EXPECT_EQ (m_mgr->n_running_tasks, 0);
    EXPECT_FALSE (lumv_repo_manager_repo_exists (repo_mgr, lib.id.c_str ()));
    run_for (500);
    EXPECT_EQ (m_mgr->n_running_tasks, 0);
}

/* The end of a run with a download or an upload publishes "sync.done" with
 * five tab-separated fields (a missing parent as ""); a multipart upload
 * publishes "sync.multipart_upload" and commits the next part instead of
 * ending; "notify_sync" off publishes nothing. */
TEST_F (SyncRunTest, EndOfRunNotifications)
{
    SyncedLib lib = add_library ("notify");
    take_notifications ("");

    LumvSyncTask *task = sync_task_new (m_mgr, lib.repo, FALSE, FALSE);
    task->state = SYNC_STATE_DOWNLOADING;
    transition_sync_state (task, SYNC_STATE_SYNCHRONIZED);
    std::vector<std::string> done = take_notifications ("sync.done");
    ASSERT_EQ (done.size (), 1u);
    LumvCommit *head = lumv_commit_manager_get_commit (m_session->commit_mgr, lib.id.c_str (), 1,
                                                       lib.head.c_str ());
    ASSERT_NE (head, nullptr);
    EXPECT_EQ (done[0], "notify\t" + lib.id + "\t" + lib.head + "\t\t" + head->desc);
    lumv_commit_unref (head);
    EXPECT_FALSE (lumv_sync_manager_repo_in_sync (m_mgr, lib.id.c_str ()));

    /* A part of a multipart upload. */
    lumv_sync_manager_set_multipart_upload (m_mgr, lib.id.c_str (), 1000);
    ASSERT_TRUE (prime_protocol (lib));
    /* A manual run: its commit scans the unwatched worktree. */
    task = sync_task_new (m_mgr, lib.repo, TRUE, FALSE);
    task->state = SYNC_STATE_INITIALIZING;
    task->uploaded = 1;
    transition_sync_state (task, SYNC_STATE_SYNCHRONIZED);
    EXPECT_EQ (take_notifications ("sync.multipart_upload").size (), 1u);
    EXPECT_EQ (task->state, SYNC_STATE_COMMITTING) << "the run goes on with the next part";
    EXPECT_TRUE (lumv_sync_manager_repo_in_sync (m_mgr, lib.id.c_str ()));
    /* The commit finds nothing more: the multipart upload is over. */
    ASSERT_TRUE (wait_idle (lib));
    EXPECT_EQ (info (lib)->multipart_upload, 0);
    EXPECT_EQ (info (lib)->current_task->state, SYNC_STATE_SYNCHRONIZED);
    EXPECT_EQ (take_notifications ("sync.done").size (), 1u) << "the last part ends the run";

    lumivar_session_config_set_string (m_session, KEY_NOTIFY_SYNC, "off");
    task = sync_task_new (m_mgr, lib.repo, FALSE, FALSE);
    task->state = SYNC_STATE_DOWNLOADING;
    transition_sync_state (task, SYNC_STATE_SYNCHRONIZED);
    EXPECT_TRUE (take_notifications ("sync.done").empty ());
}

/* Bad state and error values are refused and change nothing. */
TEST_F (SyncRunTest, RefusedStateAndErrorValues)
{
    SyncedLib lib = add_library ("refused");
    LumvSyncTask *task = sync_task_new (m_mgr, lib.repo, FALSE, FALSE);
    transition_sync_state (task, SYNC_STATE_NUM);
    set_task_error (task, N_SYNC_ERROR_ID);
    EXPECT_EQ (task->state, SYNC_STATE_SYNCHRONIZED);
    EXPECT_EQ (task->error, SYNC_ERROR_ID_NO_ERROR);
    EXPECT_TRUE (lumv_sync_manager_repo_in_sync (m_mgr, lib.id.c_str ()));
    EXPECT_EQ (sync_state_to_str (9), nullptr);
    EXPECT_STREQ (sync_state_to_str (SYNC_STATE_CANCEL_PENDING), "cancel pending");
    transition_sync_state (task, SYNC_STATE_CANCELED);
    EXPECT_FALSE (lumv_sync_manager_repo_in_sync (m_mgr, lib.id.c_str ()));
}

/* A file-level error sets the error id of the current task without
 * ending it. */
TEST_F (SyncRunTest, TaskErrorCode)
{
    SyncedLib lib = add_library ("code");
    lumv_sync_manager_set_task_error_code (m_mgr, lib.id.c_str (), SYNC_ERROR_ID_CONFLICT);
    LumvSyncTask *task = sync_task_new (m_mgr, lib.repo, FALSE, FALSE);
    lumv_sync_manager_set_task_error_code (m_mgr, lib.id.c_str (), SYNC_ERROR_ID_CONFLICT);
    EXPECT_EQ (task->error, SYNC_ERROR_ID_CONFLICT);
    EXPECT_EQ (task->state, SYNC_STATE_SYNCHRONIZED);
    transition_sync_state (task, SYNC_STATE_CANCELED);
}

/* A library removed while its run is busy is only marked; the run ends as
 * canceled and removes it. */
TEST_F (SyncRunTest, LibraryRemovedDuringRun)
{
    SyncedLib lib = add_library ("removed");
    ASSERT_TRUE (prime_protocol (lib));
    manual_run (lib);
    ASSERT_EQ (lumivar_destroy_repo (lib.id.c_str (), nullptr), 0);
    EXPECT_TRUE (lib.repo->delete_pending);
    ASSERT_TRUE (wait_idle (lib));
    EXPECT_EQ (info (lib)->current_task->state, SYNC_STATE_CANCELED);
    EXPECT_TRUE (run_until ([&] {
        g_rw_lock_reader_lock (&m_session->repo_mgr->repos_lock);
        bool gone = !g_hash_table_contains (m_session->repo_mgr->repos, lib.id.c_str ());
        g_rw_lock_reader_unlock (&m_session->repo_mgr->repos_lock);
        return gone;
    }));
}

/* Runs on a disk that holds the deletions of stored blocks until the test
 * lets them go. */
class SyncBlocksTest : public SyncRunTest {
protected:
    SyncBlocksTest () : m_held (HeldDeletions::make ("/storage/blocks/"))
    {
        m_inner_fs = m_held->fs ();
    }
    void TearDown () override
    {
        m_held->release ();
        SyncRunTest::TearDown ();
    }

    /* The names in the data folder's block folder. */
    std::vector<std::string> block_folder ()
    {
        std::vector<std::string> names;
        GDir *dir = g_dir_open (m_dir.join ("data/storage/blocks").c_str (), 0, nullptr);
        while (const char *name = dir ? g_dir_read_name (dir) : nullptr)
            names.push_back (name);
        if (dir)
            g_dir_close (dir);
        return names;
    }

    HeldDeletions *m_held;
};

/* The blocks that an upload sent are deleted after its run has ended: the
 * run does not wait for the disk, and the next run's commit writes its
 * blocks into an empty store while the old ones are still being deleted. */
TEST_F (SyncBlocksTest, SentBlocksAreDeletedAfterTheRun)
{
    SyncedLib lib = add_library ("sent-blocks");
    ASSERT_TRUE (prime_protocol (lib));
    manual_run (lib);
    ASSERT_TRUE (wait_idle (lib));

    m_held->hold ();
    write (lib, "first.txt", "first upload");
    manual_run (lib);
    ASSERT_TRUE (wait_idle (lib)) << "the run waits for the deletion of the blocks it sent";
    int error = -1;
    EXPECT_EQ (state_word (lib, &error), "synchronized");
    EXPECT_EQ (error, SYNC_ERROR_ID_NO_ERROR);
    EXPECT_TRUE (run_until ([&] { return m_held->waiting () > 0; })) << "no deletion under way";
    EXPECT_EQ (block_folder ().size (), 1u);
    EXPECT_FALSE (
        g_file_test (m_dir.join ("data/storage/blocks/" + lib.id).c_str (), G_FILE_TEST_EXISTS));

    write (lib, "second.txt", "second upload");
    manual_run (lib);
    ASSERT_TRUE (wait_idle (lib));
    EXPECT_EQ (state_word (lib, &error), "synchronized");
    EXPECT_EQ (error, SYNC_ERROR_ID_NO_ERROR);
    EXPECT_EQ (s_server->tree_files (lib.id),
               (std::map<std::string, std::string>{{"first.txt", "first upload"},
                                                   {"second.txt", "second upload"}}));

    m_held->release ();
    lumv_block_manager_wait_retired (m_session->block_mgr);
    EXPECT_EQ (block_folder (), std::vector<std::string> ());
}

/* A library deleted on the server ends in error 24 and is removed. */
TEST_F (SyncRunTest, LibraryDeletedOnServer)
{
    SyncedLib lib = add_library ("deleted");
    ASSERT_TRUE (prime_protocol (lib));
    json_t *settings = json_pack ("{s:b}", "deleted", 1);
    json_decref (s_server->control ("PUT", "/_test/repos/" + lib.id + "/settings", settings));
    json_decref (settings);
    manual_run (lib);
    ASSERT_TRUE (wait_idle (lib));
    EXPECT_EQ (info (lib)->current_task->error, SYNC_ERROR_ID_SERVER_REPO_DELETED);
    EXPECT_EQ (lumv_repo_manager_get_repo (m_session->repo_mgr, lib.id.c_str ()), nullptr);
}

} // namespace
