#include "platform/shell-notify.h"

#include <deque>
#include <mutex>

namespace platform {

namespace {
/* Never destroyed: threads that run until the process ends (the daemon's
 * refresh loop) may record while static destructors run. */
std::mutex &g_lock = *new std::mutex;
std::deque<ShellNotifyCall> &g_calls = *new std::deque<ShellNotifyCall>;

void record (ShellEvent event, const std::string &path)
{
    std::lock_guard<std::mutex> guard (g_lock);
    if (g_calls.size () >= kShellNotifyRecordMax)
        g_calls.pop_front ();
    g_calls.push_back ({event, path});
}
} // namespace

void shell_notify_attributes (const std::string &path)
{
    record (ShellEvent::Attributes, path);
}

void shell_notify_assoc_changed ()
{
    record (ShellEvent::AssocChanged, std::string ());
}

std::vector<ShellNotifyCall> shell_notify_calls ()
{
    std::lock_guard<std::mutex> guard (g_lock);
    return std::vector<ShellNotifyCall> (g_calls.begin (), g_calls.end ());
}

void shell_notify_clear ()
{
    std::lock_guard<std::mutex> guard (g_lock);
    g_calls.clear ();
}

} // namespace platform
