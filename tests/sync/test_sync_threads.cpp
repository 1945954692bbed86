// RPC threads and a websocket thread calling into the sync manager while
// the main loop runs passes and starts runs, and libraries removed from RPC
// threads meanwhile: nothing may crash or corrupt the records, and the
// count of running tasks ends at 0 (run under both sanitizer builds). RPC
// calls that need the managers may also come while the session starts them.
#include "sync_fixture.h"

#include "rpc-functions.h"
#include "session-start.h"
#include "sync-error.h"

#include <atomic>
#include <thread>

using namespace tvtest;

namespace {

class SyncThreadsTest : public SyncTest {};

TEST_F (SyncThreadsTest, RpcThreadsWhileTheLoopRuns)
{
    std::vector<SyncedLib> libs;
    for (int i = 0; i < 4; i++)
        libs.push_back (add_library ("threads-" + std::to_string (i), i % 2 == 0));
    ASSERT_TRUE (prime_protocol (libs[0]));
    /* Short intervals so that passes keep starting runs. */
    m_mgr->sync_interval = 0;
    std::vector<std::string> ids;
    for (const SyncedLib &lib : libs)
        ids.push_back (lib.id);
    std::string url = s_server->url ();

    std::atomic<bool> stop{false};
    std::atomic<int> calls{0};
    auto rpc = [&] (int seed) {
        unsigned n = seed;
        while (!stop) {
            const std::string &id = ids[n++ % ids.size ()];
            switch (n % 9) {
            case 0:
                lumivar_sync (id.c_str (), nullptr, nullptr);
                break;
            case 1:
                if (GObject *obj = lumivar_get_repo_sync_task (id.c_str (), nullptr))
                    g_object_unref (obj);
                break;
            case 2:
                lumv_sync_manager_cancel_sync_task (m_mgr, id.c_str ());
                break;
            case 3:
                g_free (lumivar_get_path_sync_status (id.c_str (), "", 1, nullptr));
                break;
            case 4:
                if (GObject *obj = lumivar_find_transfer_task (id.c_str (), nullptr))
                    g_object_unref (obj);
                lumv_sync_manager_repo_in_sync (m_mgr, id.c_str ());
                break;
            case 5:
                lumivar_add_del_confirmation (id.c_str (), n % 2, nullptr);
                lumv_sync_manager_set_task_error_code (m_mgr, id.c_str (), SYNC_ERROR_ID_CONFLICT);
                break;
            case 6:
                lumv_sync_manager_add_multipart_uploaded_bytes (m_mgr, id.c_str (), 10);
                lumivar_is_auto_sync_enabled (nullptr);
                break;
            case 7:
                if (n % 50 == 7) {
                    lumivar_disable_auto_sync (nullptr);
                    lumivar_enable_auto_sync (nullptr);
                }
                break;
            default:
                lumivar_get_upload_rate (nullptr);
                break;
            }
            calls++;
        }
    };
    /* The notification client's thread. */
    auto websocket = [&] () {
        unsigned n = 0;
        while (!stop) {
            const SyncedLib &lib = libs[n++ % libs.size ()];
            lumv_sync_manager_update_server_head (m_mgr, lib.repo,
                                                  "0123456789012345678901234567890123456789");
            lumv_sync_manager_check_locks_and_folder_perms (m_mgr, url.c_str ());
            g_usleep (2000);
        }
    };

    /* Threads that returned: an RPC call may wait for the loop, so the loop
     * runs until every thread is done, and only then are they joined. */
    std::atomic<int> finished{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; i++)
        threads.emplace_back ([&, i] {
            rpc (i * 7);
            finished++;
        });
    threads.emplace_back ([&] {
        websocket ();
        finished++;
    });

    /* Removals from RPC threads while the loop goes on starting runs: one
     * after a second, one after two. */
    std::vector<std::thread> removers;
    for (int i = 2; i < 4; i++)
        removers.emplace_back ([&, i] {
            g_usleep ((i - 1) * G_USEC_PER_SEC);
            EXPECT_EQ (lumivar_destroy_repo (ids[i].c_str (), nullptr), 0);
            finished++;
        });

    auto end = std::chrono::steady_clock::now () + std::chrono::seconds (4);
    while (std::chrono::steady_clock::now () < end) {
        pass ();
        run_for (50);
    }
    stop = true;
    const int total = (int)(threads.size () + removers.size ());
    EXPECT_TRUE (sync_until ([&] { return finished.load () == total; }, 120000));
    for (std::thread &t : threads)
        t.join ();
    for (std::thread &t : removers)
        t.join ();
    EXPECT_GT (calls.load (), 100);

    /* Sync requests handed to the loop may still start runs: wait until
     * every library is idle at the same time. */
    ASSERT_TRUE (run_until ([&] {
        for (const SyncedLib &lib : libs)
            if (lumv_sync_manager_repo_in_sync (m_mgr, lib.id.c_str ()))
                return false;
        return true;
    }));
    EXPECT_EQ (m_mgr->n_running_tasks, 0);
    for (int i = 2; i < 4; i++)
        EXPECT_EQ (lumv_repo_manager_get_repo (m_session->repo_mgr, ids[i].c_str ()), nullptr);
}

class SessionStartThreadsTest : public SessionTest {};

/* A call that needs the managers, made while the loop starts them, sees
 * the session either not started (and refuses) or started (and works). */
TEST_F (SessionStartThreadsTest, RpcCallsWhileTheManagersStart)
{
    lumv_session_prepare (m_session);
    std::atomic<bool> refused{false}, accepted{false};
    std::thread rpc ([&] {
        while (!accepted) {
            if (lumivar_disable_auto_sync (nullptr) == 0) {
                EXPECT_EQ (lumivar_enable_auto_sync (nullptr), 0);
                accepted = true;
            } else {
                refused = true;
                g_usleep (500);
            }
        }
    });
    while (!refused)
        std::this_thread::yield ();
    lumv_session_start (m_session);
    EXPECT_TRUE (run_until ([&] { return accepted.load (); }));
    accepted = true;
    rpc.join ();
    EXPECT_TRUE (lumv_session_is_started (m_session));
    EXPECT_TRUE (lumv_sync_manager_is_auto_sync_enabled (m_session->sync_mgr));

    run_for (200);
    g_atomic_int_set (&m_session->sync_mgr->priv->stop_heads_thread, 1);
    lumv_path_status_stop_refresh (lumv->path_status);
}

} // namespace
