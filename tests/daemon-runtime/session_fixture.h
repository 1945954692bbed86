/*
 * A session of the daemon in this process, on folders of a TempDir, and a
 * recorder of the log lines written meanwhile.
 */
#ifndef TV_TEST_SESSION_FIXTURE_H
#define TV_TEST_SESSION_FIXTURE_H

#include "fs-layer.h"
#include "lumivar-session.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

namespace tvtest {

/* Collects every glib log line while it exists. */
class LogRecorder {
public:
    LogRecorder ();
    ~LogRecorder ();
    bool contains (const std::string &part) const;
    std::string all () const;
    void clear ();

private:
    static void handler (const char *domain, GLogLevelFlags level, const char *message,
                         gpointer data);
    mutable std::mutex m_lock;
    std::vector<std::string> m_lines;
    GLogFunc m_old;
    gpointer m_old_data;
};

class SessionTest : public ::testing::Test {
protected:
    std::string data_dir () const { return m_dir.join ("data"); }
    std::string worktree_dir () const { return m_dir.join ("worktrees"); }
    std::string config_dir () const { return m_dir.join ("conf"); }

    /* A new session on the fixture's folders, prepared: a daemon start
     * (the session of an earlier start stays alive, as a stopped daemon's
     * files would). */
    LumivarSession *start_session ();

    TempDir m_dir;
    /* The disk of every session started here: a fault layer that passes
     * every call until a test adds a rule. Sessions are never freed, so
     * neither is the layer. */
    LumvFs *m_fs = lumv_fs_fault_new (lumv_fs_real ());
    LogRecorder m_log;
};

} // namespace tvtest

#endif
