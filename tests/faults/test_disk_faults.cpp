// A full or failing disk at every stage of a sync: clone, download and
// checkout, commit, upload. Each stage is run once to count its calls to
// the disk, then again with the first, a middle and the last of them
// failing (and every call after it, as a full disk would) with ENOSPC and
// with EIO. Each run must end in the error that names the cause, lose or
// cut no user file, leave no cut-short block or object in the stores, and
// once the disk is well again converge by itself.
#include "sync_fixture.h"

#include "clone_fixture.h"

#include "branch-mgr.h"
#include "clone-mgr.h"
#include "commit-mgr.h"
#include "disk_tree.h"
#include "fileops.h"
#include "fs-layer.h"
#include "fs-mgr.h"
#include "lumivar-config.h"
#include "repo-mgr.h"
#include "sha1-hasher.h"
#include "sync-error.h"
#include "sync-mgr-priv.h"
#include "utils.h"

#include <errno.h>

#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

using namespace tvtest;

namespace {

using Files = std::map<std::string, std::string>;

enum Stage { CLONE, DOWNLOAD, COMMIT, UPLOAD };

const char *stage_name (Stage s)
{
    static const char *const names[] = {"clone", "download", "commit", "upload"};
    return names[s];
}

class DiskFaultTest : public SyncTest {
protected:
    void SetUp () override
    {
        SyncTest::SetUp ();
        /* Runs that ended in an error are tried again after this long. */
        m_mgr->sync_interval = 1;
        /* No "sync done" notifications: reading the commit they describe
         * would add calls after the end of each stage. */
        lumivar_session_config_set_string (m_session, KEY_NOTIFY_SYNC, "off");
    }

    Files server_files (const std::string &repo_id) { return s_server->tree_files (repo_id); }

    static Files disk_files (const std::string &top)
    {
        Files out;
        read_disk_tree (top, &out, nullptr);
        return out;
    }

    /* The files a user would look at: temporary files left for a resume
     * ("name~") are the daemon's. */
    static Files user_files (const std::string &top)
    {
        Files out;
        for (auto &kv : disk_files (top))
            if (!g_str_has_suffix (kv.first.c_str (), "~"))
                out.insert (kv);
        return out;
    }

    static void write (const std::string &path, const std::string &content)
    {
        std::ofstream (path, std::ios::binary) << content;
    }

    /* Every stored block hashes to its id, every fs object and commit
     * loads whole: nothing cut short was published in the stores. Read
     * past the fault layer, whose faults may still be on. */
    void check_stores (const std::string &repo_id, const std::string &what)
    {
        if (!m_check_fs) {
            m_check_fs = lumv_fs_manager_new (lumv_fs_real (), m_dir.join ("data").c_str ());
            m_check_commits =
                lumv_commit_manager_new (lumv_fs_real (), m_dir.join ("data").c_str ());
        }
        std::string blocks = m_dir.join ("data/storage/blocks/" + repo_id);
        Files stored;
        read_disk_tree (blocks, &stored, nullptr);
        for (auto &kv : stored) {
            std::string id = kv.first.substr (0, 2) + kv.first.substr (3);
            EXPECT_TRUE (kv.first.size () == 41 && is_object_id_valid (id.c_str ()))
                << what << ": " << kv.first << " in the block store";
            LumvSha1 sha;
            sha.update (kv.second.data (), kv.second.size ());
            unsigned char raw[20];
            char hex[41];
            sha.finish (raw);
            rawdata_to_hex (raw, hex, 20);
            EXPECT_EQ (id, hex) << what << ": block " << kv.first;
        }
        Files objects;
        read_disk_tree (m_dir.join ("data/storage/fs/" + repo_id), &objects, nullptr);
        for (auto &kv : objects) {
            std::string id = kv.first.substr (0, 2) + kv.first.substr (3);
            EXPECT_TRUE (kv.first.size () == 41 && is_object_id_valid (id.c_str ()))
                << what << ": " << kv.first << " in the fs store";
            gboolean io_error = FALSE;
            EXPECT_TRUE (lumv_fs_manager_verify_object (m_check_fs, repo_id.c_str (), 1,
                                                        id.c_str (), TRUE, &io_error))
                << what << ": fs object " << id;
        }
        Files commits;
        read_disk_tree (m_dir.join ("data/storage/commits/" + repo_id), &commits, nullptr);
        for (auto &kv : commits) {
            std::string id = kv.first.substr (0, 2) + kv.first.substr (3);
            LumvCommit *c =
                lumv_commit_manager_get_commit (m_check_commits, repo_id.c_str (), 1, id.c_str ());
            EXPECT_NE (c, nullptr) << what << ": commit " << id;
            lumv_commit_unref (c);
        }
    }

    /* ---- the stages ---- */

    /* A library in step with the server, holding `files`. */
    SyncedLib synced_with (const std::string &name, const Files &files)
    {
        SyncedLib lib = add_library (name, true);
        EXPECT_TRUE (prime_protocol (lib));
        for (auto &kv : files)
            write (lib.worktree + "/" + kv.first, kv.second);
        EXPECT_TRUE (in_step (lib.id, lib.worktree));
        return lib;
    }

    bool in_step (const std::string &repo_id, const std::string &worktree, int limit_ms = 60000)
    {
        return sync_until (
            [&] {
                int error = 0;
                std::string state = state_word_of (repo_id, &error);
                return !lumv_sync_manager_repo_in_sync (m_mgr, repo_id.c_str ()) &&
                       state == "synchronized" && server_files (repo_id) == disk_files (worktree);
            },
            limit_ms);
    }

    std::string state_word_of (const std::string &repo_id, int *error)
    {
        SyncedLib lib;
        lib.id = repo_id;
        return state_word (lib, error);
    }

    /* Asks the servers for their heads now, as the daemon's thread does
     * every 30 seconds, so that a server change is seen at the next pass. */
    void refresh_heads ()
    {
        std::vector<std::pair<std::string, HttpServerState *>> servers;
        g_mutex_lock (&m_mgr->priv->servers_lock);
        GHashTableIter iter;
        gpointer key, value;
        g_hash_table_iter_init (&iter, m_mgr->http_server_states);
        while (g_hash_table_iter_next (&iter, &key, &value))
            servers.emplace_back (static_cast<const char *> (key),
                                  static_cast<HttpServerState *> (value));
        g_mutex_unlock (&m_mgr->priv->servers_lock);
        for (auto &[url, state] : servers)
            update_server_head_commits (m_mgr, url.c_str (), state);
    }

    /* Waits for the library's run to end in an error; its id. */
    int run_error (const std::string &repo_id)
    {
        int error = SYNC_ERROR_ID_NO_ERROR;
        sync_until (
            [&] {
                return state_word_of (repo_id, &error) == "error" &&
                       !lumv_sync_manager_repo_in_sync (m_mgr, repo_id.c_str ());
            },
            30000);
        return error;
    }

    void TearDown () override
    {
        lumv_fs_manager_free (m_check_fs);
        lumv_commit_manager_free (m_check_commits);
        SyncTest::TearDown ();
    }

    LumvFSManager *m_check_fs = nullptr;
    LumvCommitManager *m_check_commits = nullptr;

    /* The clone task's state and error. */
    std::string clone_state (const std::string &repo_id, int *error)
    {
        LumvCloneTask *t = lumv_clone_manager_get_task (m_session->clone_mgr, repo_id.c_str ());
        if (!t)
            return "";
        *error = t->error;
        return clone_state_name (t->state);
    }
};

const Files kBefore = {{"keep.txt", "kept as it is"}, {"edit.txt", "the old version"}};
const Files kServerChange = {{"edit.txt", "the new version, longer than the old"},
                             {"new/added.txt", std::string (300000, 'a')},
                             {"big.bin", pseudo_random_bytes (3 << 20, 11)}};
const Files kLocal = {{"local/one.txt", std::string (200000, 'o')},
                      {"two.bin", pseudo_random_bytes (2 << 20, 5)}};

/* One test per stage, so that the stages run side by side: each is a
 * few dozen runs that mostly wait for the loop's passes. */
class DiskFaultStageTest : public DiskFaultTest, public ::testing::WithParamInterface<Stage> {};

TEST_P (DiskFaultStageTest, SurvivesAFullOrFailingDisk)
{
    int libs = 0;
    Stage stage = GetParam ();
    /* The calls of the stage that a fault may meet. The upload reads
     * the stores and moves a branch; moving the blocks it sent aside and
     * deleting them is a clean-up that the next run does again, not one
     * of its steps. */
    unsigned ops =
        stage == UPLOAD
            ? ((LUMV_FS_OPS_CHANGING & ~(LUMV_FS_OP_UNLINK | LUMV_FS_OP_RENAME)) | LUMV_FS_OP_READ)
            : LUMV_FS_OPS_CHANGING;
    std::string scope = stage == UPLOAD ? m_dir.join ("data") + "*" : "*";

    /* One run of the stage up to its end; `nth` 0 counts the calls
     * and returns their number, else the disk fails from the nth call
     * on with `err`, and the run returns 0 when the stage met the
     * fault, or the calls it made when it ended before the nth. */
    auto run = [&] (int nth, int err) -> int {
        std::string name = std::string (stage_name (stage)) + "-" + std::to_string (libs++);
        std::string what = name + " from call " + std::to_string (nth) + ": " + strerror (err);
        SCOPED_TRACE (what);
        LumvFsFault rule = {ops, scope.c_str (), nth > 0 ? nth : G_MAXINT, -1, err, 0};
        std::string repo_id, worktree;
        Files before, after;

        if (stage == CLONE) {
            Files seeded = kServerChange;
            seeded.insert (kBefore.begin (), kBefore.end ());
            SeededRepo repo = seed_repo (*s_server, seeded, {}, name);
            repo_id = repo.id;
            worktree = m_dir.join ("worktrees/" + name);
            after = seeded;
            lumv_fs_fault_add (m_fs, &rule);
            json_t *more = json_pack ("{s:s}", "server_url", s_server->url ().c_str ());
            char *more_text = json_dumps (more, 0);
            json_decref (more);
            GError *error = nullptr;
            char *id = lumv_clone_manager_add_task (
                m_session->clone_mgr, repo.id.c_str (), 1, name.c_str (), repo.token.c_str (),
                nullptr, nullptr, 0, nullptr, worktree.c_str (), SYNC_OWNER, more_text, &error);
            free (more_text);
            EXPECT_NE (id, nullptr) << (error ? error->message : "");
            g_clear_error (&error);
            g_free (id);
        } else {
            SyncedLib lib = synced_with (name, kBefore);
            repo_id = lib.id;
            worktree = lib.worktree;
            before = kBefore;
            after = kBefore;
            if (stage == DOWNLOAD) {
                for (auto &kv : kServerChange) {
                    after[kv.first] = kv.second;
                    server_change (lib, kv.first, kv.second);
                }
                refresh_heads ();
                lumv_fs_fault_add (m_fs, &rule);
            } else {
                after.insert (kLocal.begin (), kLocal.end ());
                if (stage == COMMIT) {
                    lumv_fs_fault_add (m_fs, &rule);
                    /* Counted up to the upload, which the server
                     * refuses meanwhile. */
                    if (nth == 0)
                        add_fault (lib, "permission-check.*", 500, -1);
                } else {
                    /* The commit is made while the server refuses
                     * uploads; the disk fails for the upload alone. */
                    add_fault (lib, "permission-check.*", 500, -1);
                }
                g_mkdir_with_parents ((worktree + "/local").c_str (), 0755);
                for (auto &kv : kLocal)
                    write (worktree + "/" + kv.first, kv.second);
                before = after;
                if (stage == UPLOAD) {
                    EXPECT_EQ (run_error (repo_id), SYNC_ERROR_ID_SERVER);
                    json_decref (s_server->control ("DELETE", "/_test/faults"));
                    lumv_fs_fault_add (m_fs, &rule);
                    /* The next run starts. */
                    int e = 0;
                    EXPECT_TRUE (sync_until ([&] {
                        return state_word_of (repo_id, &e) != "error" || e != SYNC_ERROR_ID_SERVER;
                    }));
                }
            }
        }

        /* Counted up to the end of the stage, not beyond. */
        int seen = 0;
        if (nth == 0) {
            if (stage == COMMIT) {
                EXPECT_EQ (run_error (repo_id), SYNC_ERROR_ID_SERVER);
                json_decref (s_server->control ("DELETE", "/_test/faults"));
            } else if (stage == CLONE) {
                int error = 0;
                EXPECT_TRUE (
                    run_until ([&] { return clone_state (repo_id, &error) == "done"; }, 60000));
            } else {
                /* Until the branch that the stage moves last names the
                 * server's head: passes start the run, then the loop
                 * alone runs it to its end, so that no later run adds
                 * calls. */
                auto moved = [&] {
                    json_t *tree = s_server->control ("GET", "/_test/repos/" + repo_id + "/tree");
                    const char *head = json_string_value (json_object_get (tree, "head_commit_id"));
                    std::string server_head = head ? head : "";
                    json_decref (tree);
                    LumvBranch *master = lumv_branch_manager_get_branch (
                        m_session->branch_mgr, repo_id.c_str (), "master");
                    bool done = master && server_head == master->commit_id;
                    lumv_branch_unref (master);
                    return done && (stage != UPLOAD || server_files (repo_id) == after);
                };
                EXPECT_TRUE (sync_until ([&] {
                    return lumv_sync_manager_repo_in_sync (m_mgr, repo_id.c_str ()) || moved ();
                }));
                EXPECT_TRUE (run_until ([&] {
                    return !lumv_sync_manager_repo_in_sync (m_mgr, repo_id.c_str ()) && moved ();
                }));
            }
            seen = lumv_fs_fault_seen (m_fs);
            lumv_fs_fault_clear (m_fs);
        }
        if (nth > 0) {
            /* The run ends in the error of a local write (or, for the
             * upload, of local data that cannot be read). */
            int error = SYNC_ERROR_ID_NO_ERROR;
            if (stage == CLONE) {
                run_until (
                    [&] {
                        std::string state = clone_state (repo_id, &error);
                        return state == "error" || state == "done";
                    },
                    30000);
            } else {
                error = run_error (repo_id);
            }
            /* The count of the calls can be off by the few that other
             * work of the loop makes (a pass, the new library's first
             * commit): a stage that ended before the nth call met no
             * fault, and the caller tries its last call instead. */
            bool met = lumv_fs_fault_hits (m_fs) > 0;
            if (!met) {
                seen = lumv_fs_fault_seen (m_fs);
                std::cerr << what << ": not reached, the stage made " << seen
                          << " calls this time\n";
            } else if (stage == CLONE) {
                EXPECT_EQ (clone_state (repo_id, &error), "error")
                    << "the clone met the fault and went on as if nothing failed";
                EXPECT_EQ (error, SYNC_ERROR_ID_WRITE_LOCAL_DATA);
            } else if (stage == UPLOAD) {
                EXPECT_TRUE (error == SYNC_ERROR_ID_WRITE_LOCAL_DATA ||
                             error == SYNC_ERROR_ID_LOCAL_DATA_CORRUPT)
                    << error;
                EXPECT_STRNE (sync_error_id_to_str (error), "");
            } else {
                EXPECT_EQ (error, SYNC_ERROR_ID_WRITE_LOCAL_DATA);
                EXPECT_STRNE (sync_error_id_to_str (error), "");
            }

            /* Every user file is its old or its new version, whole. */
            Files now = user_files (worktree);
            for (auto &kv : before)
                EXPECT_TRUE (now.count (kv.first)) << kv.first << " lost";
            for (auto &kv : now) {
                bool old_one = before.count (kv.first) && before[kv.first] == kv.second;
                bool new_one = after.count (kv.first) && after[kv.first] == kv.second;
                EXPECT_TRUE (old_one || new_one) << kv.first << " holds neither version";
            }
            check_stores (repo_id, what);
            lumv_fs_fault_clear (m_fs);
        }

        /* Converges with no request from the user. */
        if (stage == CLONE) {
            int error = 0;
            EXPECT_TRUE (run_until ([&] { return clone_state (repo_id, &error) == "done"; }, 60000))
                << "clone ended " << clone_state (repo_id, &error) << " " << error;
            /* A library that syncs, not only a clone that says done. */
            EXPECT_TRUE (in_step (repo_id, worktree));
            EXPECT_EQ (disk_files (worktree), after);
        } else {
            EXPECT_TRUE (in_step (repo_id, worktree));
            EXPECT_EQ (disk_files (worktree), after);
            EXPECT_EQ (server_files (repo_id), after);
        }
        check_stores (repo_id, what + ", converged");
        lumv_fs_fault_clear (m_fs);
        /* Done with: its worktree watch goes (inotify instances are few
         * per user, and other programs use them too). */
        EXPECT_EQ (0, lumv_repo_manager_set_property (m_session->repo_mgr, repo_id.c_str (),
                                                      "auto-sync", "false"));
        return seen;
    };

    int calls = run (0, 0);
    ASSERT_GT (calls, 2) << stage_name (stage);
    for (int err : {ENOSPC, EIO})
        for (int nth : {1, (calls + 1) / 2, calls}) {
            /* A case the stage did not reach is tried at the last call
             * it made; one it still does not reach fails the table,
             * since it tested nothing. */
            int fewer = run (nth, err);
            if (fewer > 0 && fewer < nth)
                fewer = run (fewer, err);
            EXPECT_EQ (fewer, 0) << stage_name (stage) << ": call " << nth << " (" << strerror (err)
                                 << ") was never reached";
        }
}

INSTANTIATE_TEST_SUITE_P (EveryStage, DiskFaultStageTest,
                          ::testing::Values (CLONE, DOWNLOAD, COMMIT, UPLOAD),
                          [] (const ::testing::TestParamInfo<Stage> &info) {
                              return std::string (stage_name (info.param));
                          });

} // namespace
