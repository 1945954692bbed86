/*
 * Helpers of the scan tests: captured log lines, a session object that
 * carries only the settings the rules read, and worktree fixtures.
 */
#ifndef TV_SCAN_TEST_UTIL_H
#define TV_SCAN_TEST_UTIL_H

#include <gtest/gtest.h>
#include <glib.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <mutex>
#include <string>
#include <vector>

#include "temp_dir.h"

namespace scantest {

/* Collects the messages logged while it lives. */
class LogCapture {
public:
    LogCapture () { m_old = g_log_set_default_handler (&LogCapture::handler, this); }
    ~LogCapture () { g_log_set_default_handler (m_old, NULL); }
    bool contains (const std::string &text) const
    {
        std::lock_guard<std::mutex> guard (m_lock);
        for (const auto &m : m_messages)
            if (m.find (text) != std::string::npos)
                return true;
        return false;
    }
    void clear ()
    {
        std::lock_guard<std::mutex> guard (m_lock);
        m_messages.clear ();
    }

private:
    static void handler (const gchar *, GLogLevelFlags, const gchar *message, gpointer data)
    {
        LogCapture *self = static_cast<LogCapture *> (data);
        std::lock_guard<std::mutex> guard (self->m_lock);
        self->m_messages.push_back (message ? message : "");
    }
    mutable std::mutex m_lock;
    std::vector<std::string> m_messages;
    GLogFunc m_old;
};

/* Sets the modification time of `path` (not following a link). */
inline void set_mtime (const std::string &path, time_t mtime)
{
    struct timeval tv[2] = {{mtime, 0}, {mtime, 0}};
    ASSERT_EQ (0, lutimes (path.c_str (), tv)) << path;
}

inline bool exists (const std::string &path)
{
    struct stat st;
    return lstat (path.c_str (), &st) == 0;
}

} // namespace scantest

#endif
