// RPC threads and a websocket thread calling into the sync manager while
// the main loop runs passes and runs: nothing may crash or corrupt the
// records (run under the sanitizer build too).
#include "sync_fixture.h"

#include "rpc-functions.h"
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

    std::vector<std::thread> threads;
    for (int i = 0; i < 4; i++)
        threads.emplace_back (rpc, i * 7);
    threads.emplace_back (websocket);

    auto end = std::chrono::steady_clock::now () + std::chrono::seconds (4);
    bool destroyed = false;
    while (std::chrono::steady_clock::now () < end) {
        pass ();
        run_for (50);
        /* A removal from an RPC thread in the middle of it all. */
        if (!destroyed && std::chrono::steady_clock::now () > end - std::chrono::seconds (2)) {
            std::thread remover ([&] { lumivar_destroy_repo (ids[3].c_str (), nullptr); });
            remover.join ();
            destroyed = true;
        }
    }
    stop = true;
    for (std::thread &t : threads)
        t.join ();
    EXPECT_GT (calls.load (), 100);

    for (const SyncedLib &lib : libs)
        ASSERT_TRUE (wait_idle (lib));
    EXPECT_EQ (m_mgr->n_running_tasks, 0);
    EXPECT_EQ (lumv_repo_manager_get_repo (m_session->repo_mgr, ids[3].c_str ()), nullptr);
}

} // namespace
