// Two-way sync of a watched library against the test server, with every
// part of the engine in play: the monitor, the commit, the delete
// confirmation, the upload, the head check, the notification client's
// push messages, the download and the checkout.
#include "sync_fixture.h"

#include "disk_tree.h"
#include "holding_process.h"
#include "notif-mgr.h"
#include "office-lock.h"
#include "rpc-functions.h"
#include "wt-fileops.h"
#include "sync-error.h"

#include <dirent.h>
#include <stdio.h>
#include <sys/stat.h>

#include <atomic>
#include <memory>
#include <fstream>
#include <map>
#include <set>

using namespace tvtest;
using tvtest::HoldingProcess;

namespace {

class SyncTwoWayTest : public SyncTest {
protected:
    using Files = std::map<std::string, std::string>;

    /* The library's files on the server (head tree). */
    Files server_files (const SyncedLib &lib) { return s_server->tree_files (lib.id); }

    /* The library's folders on the server (head tree). */
    std::set<std::string> server_dirs (const SyncedLib &lib)
    {
        std::set<std::string> out;
        json_t *tree = s_server->control ("GET", "/_test/repos/" + lib.id + "/tree");
        json_t *dirs = tree ? json_object_get (tree, "dirs") : nullptr;
        size_t i;
        json_t *value;
        json_array_foreach (dirs, i, value)
            out.insert (json_string_value (value));
        json_decref (tree);
        return out;
    }

    /* Number of commits the server holds for the library. */
    size_t server_commits (const SyncedLib &lib)
    {
        json_t *objects = s_server->control ("GET", "/_test/repos/" + lib.id + "/objects");
        size_t n = json_array_size (json_object_get (objects, "commits"));
        json_decref (objects);
        return n;
    }

    Files worktree_files (const SyncedLib &lib)
    {
        Files out;
        read_disk_tree (lib.worktree, &out, nullptr);
        return out;
    }

    /* Waits for the worktree and the server to hold the same files, with
     * `commits` commits on the server and no run going on. Indexing a
     * thousand files takes a while in the sanitizer build on a busy
     * machine. */
    bool in_step (const SyncedLib &lib, size_t commits)
    {
        return sync_until (
            [&] {
                return !lumv_sync_manager_repo_in_sync (m_mgr, lib.id.c_str ()) &&
                       server_commits (lib) == commits &&
                       server_files (lib) == worktree_files (lib);
            },
            120000);
    }

    /* Server changes reach the library by push messages once it is
     * subscribed on the notification connection. */
    bool subscribed (const SyncedLib &lib)
    {
        return sync_until (
            [&] { return lumv_notif_manager_is_repo_subscribed (m_session->notif_mgr, lib.repo); });
    }

    void write (const SyncedLib &lib, const std::string &path, const std::string &content)
    {
        std::ofstream (lib.worktree + "/" + path, std::ios::binary) << content;
    }
};

/* Local creates, edits, renames and deletes each reach the server as one
 * commit; a change made on the server reaches the worktree. */
TEST_F (SyncTwoWayTest, LocalAndServerChanges)
{
    SyncedLib lib = add_library ("two-way", true);
    ASSERT_TRUE (prime_protocol (lib));
    size_t commits = server_commits (lib);
    /* The initial commit finds nothing to send. */
    ASSERT_TRUE (in_step (lib, commits));
    EXPECT_TRUE (m_log.contains ("sync state transition from 'committing' to 'initializing'"));

    write (lib, "a.txt", "first version");
    ASSERT_TRUE (in_step (lib, ++commits)) << "create";
    EXPECT_EQ (server_files (lib).count ("a.txt"), 1u);

    write (lib, "a.txt", "second, longer version");
    ASSERT_TRUE (in_step (lib, ++commits)) << "edit";
    EXPECT_EQ (server_files (lib)["a.txt"], "second, longer version");

    ASSERT_EQ (rename ((lib.worktree + "/a.txt").c_str (), (lib.worktree + "/b.txt").c_str ()), 0);
    ASSERT_TRUE (in_step (lib, ++commits)) << "rename";
    EXPECT_EQ (server_files (lib).count ("b.txt"), 1u);

    ASSERT_EQ (unlink ((lib.worktree + "/b.txt").c_str ()), 0);
    ASSERT_TRUE (in_step (lib, ++commits)) << "delete";
    EXPECT_TRUE (server_files (lib).empty ());

    /* The server's change arrives by its push message and is checked
     * out. */
    ASSERT_TRUE (subscribed (lib));
    ASSERT_FALSE (server_change (lib, "remote.txt", "made elsewhere").empty ());
    ASSERT_TRUE (in_step (lib, ++commits)) << "server change";
    EXPECT_EQ (worktree_files (lib)["remote.txt"], "made elsewhere");
    int error = 0;
    EXPECT_EQ (state_word (lib, &error), "synchronized");
    EXPECT_EQ (error, SYNC_ERROR_ID_NO_ERROR);
}

/* A local edit committed while another client changed the same file: the
 * server refuses the upload, since its head moved on. The local commit is
 * set aside, the server's head is checked out with the local file kept as
 * a conflict copy, and the change is committed again on top of it. */
TEST_F (SyncTwoWayTest, RefusedUploadIsCommittedAgainOnTheServerHead)
{
    SyncedLib lib = add_library ("refused", true);
    ASSERT_TRUE (prime_protocol (lib));
    size_t commits = server_commits (lib);
    ASSERT_TRUE (in_step (lib, commits));
    write (lib, "a.txt", "base");
    ASSERT_TRUE (in_step (lib, ++commits));

    /* No pass runs meanwhile: the commit comes before any head check. */
    write (lib, "a.txt", "local edit");
    ASSERT_FALSE (server_change (lib, "a.txt", "server edit").empty ());
    run_for (2500);
    ASSERT_TRUE (sync_until (
        [&] {
            Files server = server_files (lib);
            return !lumv_sync_manager_repo_in_sync (m_mgr, lib.id.c_str ()) &&
                   server.size () == 2 && server == worktree_files (lib);
        },
        60000))
        << "server and worktree never agreed";
    EXPECT_TRUE (m_log.contains ("moved on"));
    std::set<std::string> contents;
    for (auto &[path, content] : server_files (lib))
        contents.insert (content);
    EXPECT_EQ (contents, (std::set<std::string>{"local edit", "server edit"}));
}

/* Local deletions and renames committed while another client changed an
 * other file: once the refused commit is set aside and made again on the
 * server's head, the removed and the renamed-away paths are gone from the
 * server too, not kept there while the worktree lacks them. */
TEST_F (SyncTwoWayTest, RefusedUploadKeepsLocalDeletionsAndRenames)
{
    SyncedLib lib = add_library ("refused-removals", true);
    ASSERT_TRUE (prime_protocol (lib));
    size_t commits = server_commits (lib);
    ASSERT_TRUE (in_step (lib, commits));
    ASSERT_EQ (mkdir ((lib.worktree + "/d").c_str (), 0755), 0);
    write (lib, "deleted.txt", "deleted");
    write (lib, "d/moved.txt", "moved");
    write (lib, "other.txt", "base");
    ASSERT_TRUE (in_step (lib, ++commits));

    ASSERT_EQ (unlink ((lib.worktree + "/deleted.txt").c_str ()), 0);
    ASSERT_EQ (
        rename ((lib.worktree + "/d/moved.txt").c_str (), (lib.worktree + "/new.txt").c_str ()), 0);
    ASSERT_FALSE (server_change (lib, "other.txt", "server edit").empty ());
    run_for (2500);
    Files expected = {{"new.txt", "moved"}, {"other.txt", "server edit"}};
    ASSERT_TRUE (sync_until (
        [&] {
            return !lumv_sync_manager_repo_in_sync (m_mgr, lib.id.c_str ()) &&
                   server_files (lib) == expected && worktree_files (lib) == expected;
        },
        60000))
        << "server and worktree never agreed";
    EXPECT_TRUE (m_log.contains ("moved on"));
}

/* Deleting 600 files with the threshold at 500 asks the client once;
 * answer 0 deletes them on the server. Deleting 499 does not ask. */
TEST_F (SyncTwoWayTest, DeleteConfirmationEndToEnd)
{
    SyncedLib lib = add_library ("many", true);
    ASSERT_TRUE (prime_protocol (lib));
    size_t commits = server_commits (lib);
    ASSERT_TRUE (in_step (lib, commits));

    ASSERT_EQ (mkdir ((lib.worktree + "/big").c_str (), 0755), 0);
    ASSERT_EQ (mkdir ((lib.worktree + "/small").c_str (), 0755), 0);
    for (int i = 0; i < 600; i++)
        write (lib, "big/f" + std::to_string (i), "b" + std::to_string (i));
    for (int i = 0; i < 499; i++)
        write (lib, "small/f" + std::to_string (i), "s" + std::to_string (i));
    ASSERT_TRUE (in_step (lib, ++commits));
    take_notifications ("");

    for (int i = 0; i < 600; i++)
        ASSERT_EQ (unlink ((lib.worktree + "/big/f" + std::to_string (i)).c_str ()), 0);
    ASSERT_EQ (rmdir ((lib.worktree + "/big").c_str ()), 0);
    std::vector<std::string> asked;
    ASSERT_TRUE (sync_until ([&] {
        for (const std::string &n : take_notifications ("sync.del_confirmation"))
            asked.push_back (n);
        return !asked.empty ();
    }));
    int error = 0;
    EXPECT_EQ (state_word (lib, &error), "error");
    EXPECT_EQ (error, SYNC_ERROR_ID_DEL_CONFIRMATION_PENDING);
    EXPECT_EQ (server_commits (lib), commits) << "nothing uploaded before the answer";
    run_for (1500);
    pass ();
    EXPECT_TRUE (take_notifications ("sync.del_confirmation").empty ()) << "asked once";

    json_t *content = json_loads (asked[0].c_str (), 0, nullptr);
    ASSERT_NE (content, nullptr);
    EXPECT_STREQ (json_string_value (json_object_get (content, "repo_name")), "many");
    EXPECT_EQ (std::string (json_string_value (json_object_get (content, "delete_files")))
                   .find (" and 599 more files.\n"),
               std::string (json_string_value (json_object_get (content, "delete_files"))).size () -
                   21);
    std::string confirmation = json_string_value (json_object_get (content, "confirmation_id"));
    json_decref (content);

    ASSERT_EQ (lumivar_add_del_confirmation (confirmation.c_str (), 0, nullptr), 0);
    ASSERT_TRUE (in_step (lib, ++commits));
    EXPECT_EQ (server_files (lib).size (), 499u);

    for (int i = 0; i < 499; i++)
        ASSERT_EQ (unlink ((lib.worktree + "/small/f" + std::to_string (i)).c_str ()), 0);
    ASSERT_TRUE (in_step (lib, ++commits));
    EXPECT_TRUE (take_notifications ("sync.del_confirmation").empty ());
    EXPECT_TRUE (server_files (lib).empty ());
}

/* While an upload runs the client reads "uploading", finds the upload
 * task, and "transfer" notifications name the library. */
TEST_F (SyncTwoWayTest, UploadStateAndTransferNotification)
{
    SyncedLib lib = add_library ("uploader", true);
    ASSERT_TRUE (prime_protocol (lib));
    size_t commits = server_commits (lib);
    ASSERT_TRUE (in_step (lib, commits));
    take_notifications ("");

    /* The server takes two seconds to move its head. */
    json_t *fault =
        json_pack ("{s:s, s:s, s:f}", "path", ("/repo/" + lib.id + "/commit/HEAD/").c_str (),
                   "method", "PUT", "delay", 2.0);
    s_server->add_fault (fault);
    json_decref (fault);
    write (lib, "up.txt", "going up");
    ASSERT_TRUE (sync_until ([&] { return state_word (lib) == "uploading"; }));
    GObject *task = lumivar_find_transfer_task (lib.id.c_str (), nullptr);
    ASSERT_NE (task, nullptr);
    char *ttype = nullptr, *state = nullptr;
    g_object_get (task, "ttype", &ttype, "state", &state, nullptr);
    EXPECT_STREQ (ttype, "upload");
    EXPECT_STREQ (state, "normal");
    g_free (ttype);
    g_free (state);
    g_object_unref (task);

    std::vector<std::string> lines;
    ASSERT_TRUE (run_until (
        [&] {
            for (const std::string &n : take_notifications ("transfer"))
                lines.push_back (n);
            return !lines.empty ();
        },
        5000));
    EXPECT_EQ (lines[0].rfind ("upload\t", 0), 0u) << lines[0];
    EXPECT_EQ (lines[0].substr (lines[0].size () - 10), " uploader\n") << lines[0];
    ASSERT_TRUE (in_step (lib, ++commits));
}

/* Refusing the deletion replaces the library by a fresh clone, which
 * brings the files back. */
TEST_F (SyncTwoWayTest, RefusedDeletionRestoresFiles)
{
    SyncedLib lib = add_library ("restore", true);
    ASSERT_EQ (lumivar_set_config_int ("delete_confirm_threshold", 20, nullptr), 0);
    ASSERT_EQ (m_session->delete_confirm_threshold, 20);
    ASSERT_TRUE (prime_protocol (lib));
    size_t commits = server_commits (lib);
    ASSERT_TRUE (in_step (lib, commits));
    ASSERT_EQ (mkdir ((lib.worktree + "/docs").c_str (), 0755), 0);
    for (int i = 0; i < 30; i++)
        write (lib, "docs/f" + std::to_string (i), "content " + std::to_string (i));
    ASSERT_TRUE (in_step (lib, ++commits));
    Files before = worktree_files (lib);
    take_notifications ("");

    for (int i = 0; i < 30; i++)
        ASSERT_EQ (unlink ((lib.worktree + "/docs/f" + std::to_string (i)).c_str ()), 0);
    std::vector<std::string> asked;
    ASSERT_TRUE (sync_until ([&] {
        for (const std::string &n : take_notifications ("sync.del_confirmation"))
            asked.push_back (n);
        return !asked.empty ();
    }));
    json_t *content = json_loads (asked[0].c_str (), 0, nullptr);
    std::string confirmation = json_string_value (json_object_get (content, "confirmation_id"));
    json_decref (content);

    ASSERT_EQ (lumivar_add_del_confirmation (confirmation.c_str (), 1, nullptr), 0);
    pass ();
    EXPECT_TRUE (lib.repo->delete_pending ||
                 !lumv_repo_manager_get_repo (m_session->repo_mgr, lib.id.c_str ()));
    /* The clone of the server's state finishes and the files are back. */
    ASSERT_TRUE (run_until (
        [&] {
            LumvRepo *repo = lumv_repo_manager_get_repo (m_session->repo_mgr, lib.id.c_str ());
            bool back = repo && worktree_files (lib) == before;
            lumv_repo_unref (repo);
            return back;
        },
        30000));
    EXPECT_EQ (server_commits (lib), commits) << "the deletion never reached the server";
}

/* Empty folders made locally while another client changed a file: the
 * refused commit is set aside and made again on the server's head, with the
 * folders in it. */
TEST_F (SyncTwoWayTest, RefusedUploadKeepsNewEmptyFolders)
{
    SyncedLib lib = add_library ("refused-folders", true);
    ASSERT_TRUE (prime_protocol (lib));
    size_t commits = server_commits (lib);
    ASSERT_TRUE (in_step (lib, commits));
    write (lib, "other.txt", "base");
    ASSERT_TRUE (in_step (lib, ++commits));

    ASSERT_EQ (mkdir ((lib.worktree + "/empty").c_str (), 0755), 0);
    ASSERT_EQ (mkdir ((lib.worktree + "/outer").c_str (), 0755), 0);
    ASSERT_EQ (mkdir ((lib.worktree + "/outer/inner").c_str (), 0755), 0);
    write (lib, "outer/file.txt", "beside an empty folder");
    ASSERT_FALSE (server_change (lib, "other.txt", "server edit").empty ());
    run_for (2500);
    std::set<std::string> expected = {"empty", "outer", "outer/inner"};
    ASSERT_TRUE (sync_until (
        [&] {
            return !lumv_sync_manager_repo_in_sync (m_mgr, lib.id.c_str ()) &&
                   server_dirs (lib) == expected && server_files (lib) == worktree_files (lib);
        },
        60000))
        << "the folders never reached the server";
    EXPECT_TRUE (m_log.contains ("moved on"));
}

/* A file that another program holds open (here a process that holds it
 * open for writing, as an editor would) is updated once it is free; a
 * failed update keeps its record and is tried again. */
TEST_F (SyncTwoWayTest, HeldFileUpdatedWhenFree)
{
    SyncedLib lib = add_library ("held", true);
    ASSERT_TRUE (prime_protocol (lib));
    size_t commits = server_commits (lib);
    ASSERT_TRUE (in_step (lib, commits));
    ASSERT_TRUE (subscribed (lib));
    ASSERT_FALSE (server_change (lib, "held.txt", "version 1").empty ());
    ASSERT_TRUE (in_step (lib, ++commits));

    auto holder = std::make_unique<HoldingProcess> (lib.worktree + "/held.txt", ">>");
    ASSERT_TRUE (holder->started ());
    ASSERT_FALSE (server_change (lib, "held.txt", "version 2, longer").empty ());
    commits++;
    auto records = [&] {
        LockedFileSet *fset = lumv_locked_file_set_new (m_session->repo_mgr, lib.id.c_str ());
        guint n = g_hash_table_size (fset->locked_files);
        lumv_locked_file_set_free (fset);
        return n;
    };
    ASSERT_TRUE (sync_until ([&] {
        return records () == 1 && !lumv_sync_manager_repo_in_sync (m_mgr, lib.id.c_str ());
    }));
    EXPECT_EQ (worktree_files (lib)["held.txt"], "version 1");

    /* Free, but the server fails the block: the record stays. */
    json_t *fault = json_pack ("{s:s, s:i, s:i}", "path", ("/repo/" + lib.id + "/block/").c_str (),
                               "status", 500, "count", -1);
    s_server->add_fault (fault);
    json_decref (fault);
    holder.reset ();
    lib.repo->last_locked_files_check = 0;
    pass ();
    ASSERT_TRUE (run_until ([&] { return !lib.repo->locked_files_check_running; }));
    EXPECT_EQ (records (), 1u);
    EXPECT_EQ (worktree_files (lib)["held.txt"], "version 1");

    json_decref (s_server->control ("DELETE", "/_test/faults"));
    lib.repo->last_locked_files_check = 0;
    pass ();
    ASSERT_TRUE (run_until ([&] { return !lib.repo->locked_files_check_running; }));
    EXPECT_EQ (records (), 0u);
    EXPECT_EQ (worktree_files (lib)["held.txt"], "version 2, longer");
    ASSERT_TRUE (in_step (lib, commits)) << "the update is no local change";
}

} // namespace
