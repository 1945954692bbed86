/*
 * Sync manager tests: the test server for the whole suite, a started
 * daemon session of this process whose main loop the test runs, and
 * synced libraries that are in step with a library seeded on the server
 * (an empty tree: the head commit is fetched from the server and becomes
 * "master" and "local").
 *
 * The scheduling timer is stopped after the start: tests run passes with
 * pass() so that what a pass starts is known.
 */
#ifndef TV_TEST_SYNC_FIXTURE_H
#define TV_TEST_SYNC_FIXTURE_H

#include "http_fixture.h"
#include "lumivar-session.h"
#include "repo-mgr.h"
#include "sync-mgr-priv.h"
#include "sync-mgr.h"
#include "temp_dir.h"
#include "test_server.h"

#include <gtest/gtest.h>
#include <jansson.h>

#include <map>
#include <string>
#include <vector>

namespace tvtest {

#define SYNC_OWNER "owner@example.com"

/* A library seeded on the server and synced here. */
struct SyncedLib {
    std::string id, token, head, worktree;
    LumvRepo *repo = nullptr; /* a reference held by the fixture */
};

class SyncTest : public ::testing::Test {
protected:
    static void SetUpTestSuite ();
    static void TearDownTestSuite ();
    void SetUp () override;
    void TearDown () override;

    /* Runs the main loop until `done` holds or `limit_ms` passed. */
    template <typename Pred> bool run_until (Pred done, int limit_ms = 20000)
    {
        auto end = std::chrono::steady_clock::now () + std::chrono::milliseconds (limit_ms);
        while (!done ()) {
            if (std::chrono::steady_clock::now () > end)
                return false;
            loop_once ();
        }
        return true;
    }
    void run_for (int ms);
    void loop_once ();

    /* One scheduling pass, once the release checks of held files that
     * earlier passes started have ended (a library waits for its check). */
    void pass ();

    /* Runs passes, as the daemon's timer does, until `done` holds after
     * one of them. */
    template <typename Pred> bool sync_until (Pred done, int limit_ms = 30000)
    {
        auto end = std::chrono::steady_clock::now () + std::chrono::milliseconds (limit_ms);
        do {
            if (std::chrono::steady_clock::now () > end)
                return false;
            pass ();
            run_for (250);
        } while (!done ());
        return true;
    }

    /* Seeds an empty library on the server and makes it a synced library
     * here with a worktree (watched when `watch`). */
    SyncedLib add_library (const std::string &name, bool watch = false,
                           const std::string &server_url = "");

    /* Runs the loop until the library's server protocol version is known
     * (no run is started). */
    bool prime_protocol (const SyncedLib &lib);

    /* A fault of the test server on requests of the library whose path
     * ends with `suffix` (regex), answering `status`, `count` times. */
    void add_fault (const SyncedLib &lib, const std::string &suffix, int status, int count = 1);

    /* The state word and error of the library's run as the client reads
     * them ("" when there is no task). */
    std::string state_word (const SyncedLib &lib, int *error = nullptr);

    /* Waits until the library's run has ended. */
    bool wait_idle (const SyncedLib &lib, int limit_ms = 20000);

    /* A commit of the library on the server made as another client would. */
    std::string server_change (const SyncedLib &lib, const std::string &path,
                               const std::string &content);

    /* The notifications of `type` queued meanwhile (popping every other). */
    std::vector<std::string> take_notifications (const std::string &type);

    /* A GET of `url` with the library token header; the body, status in
     * `*status`. */
    static std::string raw_get (const std::string &url, const std::string &token,
                                long *status = nullptr);

    static SyncTestServer *s_server;
    TempDir m_dir;
    /* The disk below the session's fault layer; a test's constructor may
     * put a layer of its own there (it must outlive the session). */
    LumvFs *m_inner_fs = lumv_fs_real ();
    LumvFs *m_fs = nullptr;
    LumivarSession *m_session = nullptr;
    LumvSyncManager *m_mgr = nullptr;
    LogCapture m_log;
    std::vector<SyncedLib> m_libs;
};

} // namespace tvtest

#endif
