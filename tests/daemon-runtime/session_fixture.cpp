/*
 * LogRecorder replaces glib's default log handler for as long as it lives and stores each message
 * under a mutex, because session threads may log at the same time. SessionTest::start_session
 * creates a session on the fixture's three folders and its fault layer, then prepares it, just as
 * a daemon start would.
 */
#include "session_fixture.h"

#include "session-start.h"

#include <sys/stat.h>

namespace tvtest {

LogRecorder::LogRecorder ()
{
    // The destructor restores the previous handler. Its user data is taken as null, because
    // g_log_set_default_handler returns only the old function.
    m_old = g_log_set_default_handler (handler, this);
    m_old_data = nullptr;
}

LogRecorder::~LogRecorder ()
{
    g_log_set_default_handler (m_old, m_old_data);
}

void LogRecorder::handler (const char *domain, GLogLevelFlags level, const char *message,
                           gpointer data)
{
    LogRecorder *self = static_cast<LogRecorder *> (data);
    std::lock_guard<std::mutex> guard (self->m_lock);
    // Domain and level are dropped, and a null message is stored as an empty line.
    self->m_lines.push_back (message ? message : "");
}

void LogRecorder::clear ()
{
    std::lock_guard<std::mutex> guard (m_lock);
    m_lines.clear ();
}

bool LogRecorder::contains (const std::string &part) const
{
    std::lock_guard<std::mutex> guard (m_lock);
    for (const auto &line : m_lines)
        if (line.find (part) != std::string::npos)
            return true;
    return false;
}

std::string LogRecorder::all () const
{
    std::lock_guard<std::mutex> guard (m_lock);
    std::string out;
    for (const auto &line : m_lines)
        out += line;
    return out;
}

LumivarSession *SessionTest::start_session ()
{
    LumivarSession *session = lumv_session_new_with_fs (
        data_dir ().c_str (), worktree_dir ().c_str (), config_dir ().c_str (), m_fs);
    // prepare runs only when creation succeeded; a null session is passed back for the test to
    // assert on.
    if (session)
        lumv_session_prepare (session);
    return session;
}

} // namespace tvtest
