#include "away-probe.h"

namespace exthost {

AwayProbe::AwayProbe (WatchedFiles &files, EmblemWorker &worker)
    : m_files (files), m_worker (worker)
{}

AwayProbe::~AwayProbe ()
{
    stop ();
}

void AwayProbe::add (const std::string &path)
{
    if (!m_waiting.insert (path).second)
        return;
    m_turns.push_back (path);
    if (!m_timer)
        m_timer = g_timeout_add (kProbeMs, onTick, this);
}

void AwayProbe::answered (const std::string &path)
{
    m_waiting.erase (path);
    if (m_waiting.empty ())
        return;
    // The client answers again. The files asked now that still get no
    // answer come back through add.
    std::set<std::string> waiting;
    waiting.swap (m_waiting);
    m_turns.clear ();
    for (const std::string &other : waiting)
        ask (other);
}

void AwayProbe::stop ()
{
    if (m_timer)
        g_source_remove (m_timer);
    m_timer = 0;
    m_waiting.clear ();
    m_turns.clear ();
}

void AwayProbe::ask (const std::string &path)
{
    if (const WatchedFiles::Entry *shown = m_files.find (path))
        m_worker.queue (EmblemJob{path, shown->isFolder, nullptr, false});
}

gboolean AwayProbe::onTick (gpointer self)
{
    auto *probe = static_cast<AwayProbe *> (self);
    while (!probe->m_turns.empty ()) {
        std::string path = std::move (probe->m_turns.front ());
        probe->m_turns.pop_front ();
        if (!probe->m_waiting.count (path))
            continue;
        if (!probe->m_files.find (path)) {
            probe->m_waiting.erase (path);
            continue;
        }
        probe->ask (path);
        probe->m_turns.push_back (std::move (path));
        break;
    }
    if (!probe->m_waiting.empty ())
        return G_SOURCE_CONTINUE;
    probe->m_turns.clear ();
    probe->m_timer = 0;
    return G_SOURCE_REMOVE;
}

} // namespace exthost
