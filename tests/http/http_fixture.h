/*
 * A daemon session of its own for each test, in a private folder, with its
 * main loop run by the test, and a capture of the log messages.
 */
#ifndef TV_TEST_HTTP_FIXTURE_H
#define TV_TEST_HTTP_FIXTURE_H

#include "http-tx-mgr.h"
#include "fs-layer.h"
#include "lumivar-session.h"
#include "session-start.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <event2/event.h>
#include <glib.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

namespace tvtest {

/* Every log message of the default domain while it lives. Threads of the
 * session may log while a capture ends: one handler, installed once and
 * never removed, hands each message to the captures alive, under one lock. */
class LogCapture {
public:
    LogCapture ()
    {
        Router &r = router ();
        std::lock_guard<std::mutex> guard (r.lock);
        r.captures.push_back (this);
    }
    ~LogCapture ()
    {
        Router &r = router ();
        std::lock_guard<std::mutex> guard (r.lock);
        r.captures.erase (std::find (r.captures.begin (), r.captures.end (), this));
    }

    bool contains (const std::string &part)
    {
        std::lock_guard<std::mutex> guard (router ().lock);
        for (const auto &m : m_messages)
            if (m.find (part) != std::string::npos)
                return true;
        return false;
    }
    void clear ()
    {
        std::lock_guard<std::mutex> guard (router ().lock);
        m_messages.clear ();
    }

private:
    struct Router {
        std::mutex lock;
        std::vector<LogCapture *> captures;
    };
    static Router &router ()
    {
        static Router *r = [] {
            Router *made = new Router;
            g_log_set_handler (nullptr, GLogLevelFlags (G_LOG_LEVEL_MASK), handler, made);
            return made;
        }();
        return *r;
    }
    static void handler (const gchar *domain, GLogLevelFlags level, const gchar *message,
                         gpointer data)
    {
        Router *r = static_cast<Router *> (data);
        {
            std::lock_guard<std::mutex> guard (r->lock);
            for (LogCapture *c : r->captures)
                c->m_messages.emplace_back (message);
        }
        g_log_default_handler (domain, level, message, nullptr);
    }
    std::vector<std::string> m_messages;
};

class SessionTest : public ::testing::Test {
protected:
    void SetUp () override
    {
        /* Requests to the test server must not go through a proxy of the
         * environment. */
        for (const char *var :
             {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
            g_unsetenv (var);
        /* The session's disk goes through a fault layer that passes every
         * call until a test adds a rule. Sessions are never freed, so
         * neither is the layer. */
        m_fs = lumv_fs_fault_new (m_inner_fs ? m_inner_fs : lumv_fs_real ());
        m_session = lumv_session_new_with_fs (m_dir.join ("data").c_str (),
                                              m_dir.join ("worktree").c_str (),
                                              m_dir.join ("conf").c_str (), m_fs);
        ASSERT_NE (m_session, nullptr);
        lumv = m_session;
        m_mgr = m_session->http_tx_mgr;
    }

    /* Runs the main loop until `done` holds or `limit_ms` passed. */
    template <typename Pred> bool run_until (Pred done, int limit_ms = 20000)
    {
        auto end = std::chrono::steady_clock::now () + std::chrono::milliseconds (limit_ms);
        while (!done ()) {
            if (std::chrono::steady_clock::now () > end)
                return false;
            struct timeval tick = {0, 10 * 1000};
            event_base_loopexit (m_session->ev_base, &tick);
            event_base_dispatch (m_session->ev_base);
        }
        return true;
    }

    /* Runs the main loop for `ms` milliseconds. */
    void run_for (int ms)
    {
        auto end = std::chrono::steady_clock::now () + std::chrono::milliseconds (ms);
        run_until ([&] { return std::chrono::steady_clock::now () > end; }, ms + 1000);
    }

    TempDir m_dir;
    /* The disk below the fault layer: the real one unless a test's
     * constructor sets another (never freed either). */
    LumvFs *m_inner_fs = nullptr;
    LumvFs *m_fs = nullptr;
    LumivarSession *m_session = nullptr;
    HttpTxManager *m_mgr = nullptr;
    LogCapture m_log;
};

} // namespace tvtest

#endif
