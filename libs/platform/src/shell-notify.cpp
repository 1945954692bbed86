/*
 * Records shell change notifications in a bounded in-process log and broadcasts each as a Unix
 * datagram to every listener socket in the user's runtime folder. A notification is first appended
 * to the log under g_lock, the oldest entry dropping out once kShellNotifyRecordMax is reached,
 * and is then delivered outside the lock. ShellNotifyListener binds a socket named with the
 * listener prefix, the process id and a counter, which is how deliver finds it by scanning the
 * folder. read drains pending datagrams without blocking, and close removes the socket file.
 */
#include "platform/shell-notify.h"

#include "platform/pipe.h"

#include <dirent.h>
#include <errno.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <deque>
#include <mutex>

namespace platform {

namespace {
/* Never destroyed: threads that run until the process ends (the daemon's
 * refresh loop) may record while static destructors run. */
std::mutex &g_lock = *new std::mutex;
std::deque<ShellNotifyCall> &g_calls = *new std::deque<ShellNotifyCall>;

constexpr char kListenerPrefix[] = "shell-notify-";

// Fails when the path and its terminating NUL do not fit in sun_path, which is why the check uses
// >=.
bool socket_address (const std::string &path, struct sockaddr_un *addr)
{
    if (path.size () >= sizeof (addr->sun_path))
        return false;
    memset (addr, 0, sizeof (*addr));
    addr->sun_family = AF_UNIX;
    memcpy (addr->sun_path, path.c_str (), path.size () + 1);
    return true;
}

/* One datagram: "A" and the path, or "C". */
void deliver (ShellEvent event, const std::string &path)
{
    /* Only a folder of this user: another's could collect the paths. */
    const std::string dir = runtime_dir ();
    if (dir.empty ())
        return;
    DIR *folder = opendir (dir.c_str ());
    if (!folder)
        return;
    // Attribute messages carry the path after "A"; an association change needs no payload.
    const std::string message = event == ShellEvent::Attributes ? "A" + path : "C";
    int s = -1;
    // One socket is made on the first matching entry and reused for every target; when nothing
    // matches, none is created.
    while (struct dirent *entry = readdir (folder)) {
        if (strncmp (entry->d_name, kListenerPrefix, sizeof (kListenerPrefix) - 1) != 0)
            continue;
        const std::string target = dir + "/" + entry->d_name;
        struct sockaddr_un addr;
        if (!socket_address (target, &addr))
            continue;
        if (s < 0)
            s = socket (AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (s < 0)
            break;
        // The socket is non-blocking, so a listener with a full queue loses the message instead of
        // stalling the notifier. ECONNREFUSED means nothing is bound to that file any more, so the
        // file is removed.
        if (sendto (s, message.data (), message.size (), MSG_NOSIGNAL, (struct sockaddr *)&addr,
                    sizeof (addr)) < 0 &&
            errno == ECONNREFUSED)
            unlink (target.c_str ()); /* its listener is gone */
    }
    if (s >= 0)
        ::close (s);
    closedir (folder);
}

void record (ShellEvent event, const std::string &path)
{
    {
        std::lock_guard<std::mutex> guard (g_lock);
        if (g_calls.size () >= kShellNotifyRecordMax)
            g_calls.pop_front ();
        g_calls.push_back ({event, path});
    }
    // Delivery runs outside the lock, so a slow folder scan does not hold up shell_notify_calls or
    // other recorders.
    deliver (event, path);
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
    // A copy taken under the lock, oldest call first.
    return std::vector<ShellNotifyCall> (g_calls.begin (), g_calls.end ());
}

void shell_notify_clear ()
{
    std::lock_guard<std::mutex> guard (g_lock);
    g_calls.clear ();
}

ShellNotifyListener::~ShellNotifyListener ()
{
    close ();
}

// Any earlier socket is closed first. The static counter keeps several listeners in one process on
// different names.
bool ShellNotifyListener::open (std::string *err)
{
    close ();
    const std::string dir = runtime_dir (err);
    if (dir.empty ())
        return false;
    static std::atomic<int> counter{0};
    m_path =
        dir + "/" + kListenerPrefix + std::to_string (getpid ()) + "-" + std::to_string (counter++);
    struct sockaddr_un addr;
    if (!socket_address (m_path, &addr)) {
        if (err)
            *err = "the runtime folder's path is too long for " + m_path;
        m_path.clear ();
        return false;
    }
    m_fd = socket (AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    // Removes a leftover file of the same name, since bind fails on a path that exists.
    unlink (m_path.c_str ());
    if (m_fd < 0 || bind (m_fd, (struct sockaddr *)&addr, sizeof (addr)) < 0) {
        if (err)
            *err = std::string ("cannot listen on ") + m_path + ": " + strerror (errno);
        close ();
        return false;
    }
    /* Room for a burst of calls (a sync of many files). */
    int size = 4 * 1024 * 1024;
    // The kernel may grant less than asked; the result is not checked.
    setsockopt (m_fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof (size));
    return true;
}

std::vector<ShellNotifyCall> ShellNotifyListener::read ()
{
    std::vector<ShellNotifyCall> calls;
    if (m_fd < 0)
        return calls;
    char buffer[8192];
    for (;;) {
        // Because the socket is non-blocking, recv ends the loop with EAGAIN once the queue is
        // empty; an empty datagram also ends it. Datagrams longer than 8192 bytes are cut short.
        const ssize_t n = recv (m_fd, buffer, sizeof (buffer), 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        // Datagrams with any other first byte are skipped.
        if (buffer[0] == 'A')
            calls.push_back ({ShellEvent::Attributes, std::string (buffer + 1, size_t (n - 1))});
        else if (buffer[0] == 'C')
            calls.push_back ({ShellEvent::AssocChanged, std::string ()});
    }
    return calls;
}

// Can run repeatedly, since both the descriptor and the path are reset; open and the destructor
// rely on that.
void ShellNotifyListener::close ()
{
    if (m_fd >= 0)
        ::close (m_fd);
    m_fd = -1;
    if (!m_path.empty ())
        unlink (m_path.c_str ());
    m_path.clear ();
}

} // namespace platform
