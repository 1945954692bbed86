// The delete confirmation: local commits that delete many files wait for
// the client's answer before they are uploaded.
#include "sync_fixture.h"

#include "branch-mgr.h"
#include "commit-mgr.h"
#include "commit.h"
#include "fs-mgr.h"
#include "fs-obj.h"
#include "rpc-functions.h"
#include "sync-error.h"
#include "utils.h"

#include <sys/stat.h>

#include <algorithm>
#include <regex>

using namespace tvtest;

namespace {

class SyncDeleteTest : public SyncTest {
protected:
    /* A folder object of empty files named f000... (and the sub-folders
     * given), saved; its id. */
    std::string save_dir (const SyncedLib &lib, int n_files,
                          const std::vector<std::pair<std::string, std::string>> &dirs = {})
    {
        GList *entries = nullptr;
        for (int i = 0; i < n_files; i++) {
            char name[16];
            g_snprintf (name, sizeof (name), "f%03d", i);
            entries = g_list_prepend (
                entries, lumv_dirent_new (1, EMPTY_SHA1, S_IFREG, name, 1, SYNC_OWNER, 0));
        }
        for (auto &[name, id] : dirs)
            entries = g_list_prepend (
                entries, lumv_dirent_new (1, id.c_str (), S_IFDIR, name.c_str (), 1, nullptr, 0));
        entries = g_list_sort (entries, [] (gconstpointer a, gconstpointer b) {
            return -strcmp (static_cast<const LumvFsDirent *> (a)->name,
                            static_cast<const LumvFsDirent *> (b)->name);
        });
        LumvDir *dir = lumv_dir_new (nullptr, entries, 1);
        EXPECT_EQ (lumv_dir_save (m_session->fs_mgr, lib.id.c_str (), 1, dir), 0);
        std::string id = dir->dir_id;
        lumv_dir_free (dir);
        return id;
    }

    /* A commit of `root` on top of `parent`; its id. */
    std::string make_commit (const SyncedLib &lib, const std::string &root,
                             const std::string &parent)
    {
        LumvCommit *commit =
            lumv_commit_new (nullptr, lib.id.c_str (), root.c_str (), SYNC_OWNER,
                             "0123456789012345678901234567890123456789", "test", 0);
        commit->parent_id = g_strdup (parent.c_str ());
        commit->repo_name = g_strdup ("lib");
        commit->repo_desc = g_strdup ("");
        commit->version = 1;
        EXPECT_EQ (lumv_commit_manager_add_commit (m_session->commit_mgr, commit), 0);
        std::string id = commit->commit_id;
        lumv_commit_unref (commit);
        return id;
    }

    void set_branch (const SyncedLib &lib, const char *name, const std::string &commit_id)
    {
        LumvBranch *branch = lumv_branch_new (name, lib.id.c_str (), commit_id.c_str ());
        EXPECT_EQ (lumv_branch_manager_update_branch (m_session->branch_mgr, branch), 0);
        if (strcmp (name, "local") == 0)
            lumv_repo_set_head (lib.repo, branch);
        lumv_branch_unref (branch);
    }

    /* A run that learns the server head, so that the client reads the
     * task's own state afterwards. */
    void first_run (const SyncedLib &lib)
    {
        ASSERT_TRUE (prime_protocol (lib));
        ASSERT_EQ (sync_repo (m_mgr, lib.repo, TRUE), 0);
        ASSERT_TRUE (wait_idle (lib));
    }

    /* "master" with `root_before`, "local" with `root_after` on top. */
    std::string stage_delete (const SyncedLib &lib, const std::string &root_before,
                              const std::string &root_after)
    {
        std::string master = make_commit (lib, root_before, lib.head);
        std::string local = make_commit (lib, root_after, master);
        set_branch (lib, "master", master);
        set_branch (lib, "local", local);
        return local;
    }
};

/* The description counts deleted files, those of deleted folders too;
 * below the threshold, and for no deletion at all, there is none; a
 * threshold below 1 counts as 500. */
TEST_F (SyncDeleteTest, DescriptionAndThreshold)
{
    SyncedLib lib = add_library ("count");
    struct Case {
        const char *name;
        int root_files, folder_files, kept_files, threshold;
        int expected; /* deleted files described, 0 for none */
    } cases[] = {
        {"600 at the root", 600, 0, 0, 500, 600},
        {"exactly the threshold", 500, 0, 0, 500, 500},
        {"one below", 499, 0, 0, 500, 0},
        {"folder of 300 and 300 files", 300, 300, 0, 500, 600},
        {"threshold 0 counts as 500", 500, 0, 0, 0, 500},
        {"threshold -3, 499 files", 499, 0, 0, -3, 0},
        {"threshold 1, nothing deleted", 0, 0, 3, 1, 0},
        {"threshold 1, one file", 1, 0, 0, 1, 1},
    };
    for (const Case &c : cases) {
        std::vector<std::pair<std::string, std::string>> dirs;
        if (c.folder_files)
            dirs.emplace_back ("sub", save_dir (lib, c.folder_files));
        std::string before = save_dir (lib, c.root_files + c.kept_files, dirs);
        std::string after = c.kept_files ? save_dir (lib, c.kept_files) : EMPTY_SHA1;
        if (c.kept_files && !c.root_files)
            after = before;
        stage_delete (lib, before, after);

        char *desc = check_delete_confirmation (lib.repo, c.threshold);
        if (!c.expected) {
            EXPECT_EQ (desc, nullptr) << c.name;
        } else {
            ASSERT_NE (desc, nullptr) << c.name;
            std::regex pattern ("Deleted \"f\\d{3}\" and " + std::to_string (c.expected - 1) +
                                " more files\\.\n");
            EXPECT_TRUE (std::regex_match (desc, pattern)) << c.name << ": " << desc;
        }
        g_free (desc);
    }
}

/* 600 deletions with threshold 500: one "sync.del_confirmation" and one
 * error 33; the library then waits quietly until the client answers;
 * answer 0 uploads. */
TEST_F (SyncDeleteTest, ConfirmationThenUpload)
{
    SyncedLib lib = add_library ("confirm");
    first_run (lib);
    std::string local = stage_delete (lib, save_dir (lib, 600), EMPTY_SHA1);
    take_notifications ("");

    g_atomic_int_set (&lib.repo->last_sync_time, 0);
    pass ();
    std::vector<std::string> asked = take_notifications ("sync.del_confirmation");
    ASSERT_EQ (asked.size (), 1u);
    json_t *content = json_loads (asked[0].c_str (), 0, nullptr);
    ASSERT_NE (content, nullptr);
    EXPECT_STREQ (json_string_value (json_object_get (content, "repo_name")), "confirm");
    EXPECT_TRUE (std::regex_match (json_string_value (json_object_get (content, "delete_files")),
                                   std::regex ("Deleted \"f\\d{3}\" and 599 more files\\.\n")));
    EXPECT_EQ (json_string_value (json_object_get (content, "confirmation_id")), local);
    /* Compact, members in this order. */
    EXPECT_EQ (asked[0].find ("{\"repo_name\":"), 0u);
    EXPECT_LT (asked[0].find ("\"delete_files\""), asked[0].find ("\"confirmation_id\""));
    json_decref (content);
    int error = 0;
    EXPECT_EQ (state_word (lib, &error), "error");
    EXPECT_EQ (error, SYNC_ERROR_ID_DEL_CONFIRMATION_PENDING);
    EXPECT_TRUE (m_log.contains ("Delete more than 500 files, add delete confirmation."));

    /* No answer yet: the library waits quietly, pass after pass: no new
     * run, question, error, notification or row, and its status does not
     * turn to "error". */
    LumvSyncTask *asking = get_sync_info (m_mgr, lib.id.c_str ())->current_task;
    m_log.clear ();
    for (int i = 0; i < 4; i++) {
        pass ();
        run_for (100);
    }
    EXPECT_TRUE (take_notifications ("sync.del_confirmation").empty ());
    EXPECT_TRUE (take_notifications ("sync.error").empty ());
    EXPECT_EQ (get_sync_info (m_mgr, lib.id.c_str ())->current_task, asking);
    EXPECT_EQ (get_sync_info (m_mgr, lib.id.c_str ())->err_cnt, 1);
    EXPECT_FALSE (m_log.contains ("Waiting for confirmation"));
    GList *rows = lumivar_get_file_sync_errors (0, 100, nullptr);
    EXPECT_EQ (g_list_length (rows), 1u);
    g_list_free_full (rows, g_object_unref);
    char *root = lumv_path_status_get (lumv->path_status, lib.id.c_str (), "", TRUE);
    EXPECT_STRNE (root, "error");
    g_free (root);
    EXPECT_EQ (state_word (lib, &error), "error");
    EXPECT_EQ (error, SYNC_ERROR_ID_DEL_CONFIRMATION_PENDING);

    ASSERT_EQ (lumivar_add_del_confirmation (local.c_str (), 0, nullptr), 0);
    m_log.clear ();
    pass ();
    EXPECT_EQ (get_sync_info (m_mgr, lib.id.c_str ())->del_confirmation_pending, 0);
    EXPECT_TRUE (m_log.contains ("sync state transition from 'synchronized' to 'uploading'"));
    EXPECT_TRUE (take_notifications ("sync.del_confirmation").empty ());
    wait_idle (lib);
}

/* An answer other than 0 ends the run and replaces the library by a clone
 * of the server's state. */
TEST_F (SyncDeleteTest, RefusalResyncs)
{
    SyncedLib lib = add_library ("refuse");
    first_run (lib);
    std::string local = stage_delete (lib, save_dir (lib, 600), EMPTY_SHA1);
    g_atomic_int_set (&lib.repo->last_sync_time, 0);
    pass ();
    ASSERT_EQ (take_notifications ("sync.del_confirmation").size (), 1u);

    ASSERT_EQ (lumivar_add_del_confirmation (local.c_str (), 1, nullptr), 0);
    pass ();
    EXPECT_EQ (get_sync_info (m_mgr, lib.id.c_str ())->del_confirmation_pending, 0);
    EXPECT_EQ (lumv_repo_manager_get_repo (m_session->repo_mgr, lib.id.c_str ()), nullptr)
        << "removed for the clone";
}

/* 499 deletions upload without asking. */
TEST_F (SyncDeleteTest, BelowThresholdDoesNotAsk)
{
    SyncedLib lib = add_library ("few");
    first_run (lib);
    stage_delete (lib, save_dir (lib, 499), EMPTY_SHA1);
    take_notifications ("");
    g_atomic_int_set (&lib.repo->last_sync_time, 0);
    pass ();
    EXPECT_TRUE (take_notifications ("sync.del_confirmation").empty ());
    EXPECT_EQ (get_sync_info (m_mgr, lib.id.c_str ())->del_confirmation_pending, 0);
    wait_idle (lib);
}

} // namespace
