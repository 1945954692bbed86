/*
 * Telling the desktop's file manager that files changed, so that it asks
 * again for the overlay icons of the daemon's libraries.
 *
 * On Windows these calls are the shell's change notifications (attributes of
 * one path changed; all file associations changed). Here the layer records
 * each call (tests read the record to see what the daemon asked for) and
 * hands it to every file manager of the user that listens: the
 * extension's module in the file manager opens a ShellNotifyListener, a
 * datagram socket "shell-notify-PID-N" in the runtime folder (pipe.h), and
 * each call sends one datagram to each such socket, without waiting (a
 * listener that is gone is removed; one whose queue is full misses the
 * call). A runtime folder that another user owns gets nothing: the paths
 * are the user's. Only this layer changes in a port.
 *
 * Any thread may call any function. The record keeps the newest
 * kShellNotifyRecordMax calls; older ones are dropped so that a long-running
 * daemon does not grow.
 */
#ifndef PLATFORM_SHELL_NOTIFY_H
#define PLATFORM_SHELL_NOTIFY_H

#include <cstddef>
#include <string>
#include <vector>

namespace platform {

enum class ShellEvent {
    Attributes,   /* the attributes of one path changed */
    AssocChanged, /* every file association changed: redraw all overlays */
};

struct ShellNotifyCall {
    ShellEvent event;
    std::string path; /* empty for AssocChanged */
};

constexpr size_t kShellNotifyRecordMax = 100000;

/* The attributes of `path` (UTF-8, '/' separated; the Windows layer turns
 * the separators into '\' and the text into UTF-16) changed. */
void shell_notify_attributes (const std::string &path);

/* Every file association changed. */
void shell_notify_assoc_changed ();

/* A copy of the calls recorded so far, oldest first. */
std::vector<ShellNotifyCall> shell_notify_calls ();

/* Forgets the recorded calls. */
void shell_notify_clear ();

/* The receiving end, for a file manager's module: calls of any program of
 * the user (the daemon, the client) arrive on its descriptor.
 *
 *     ShellNotifyListener listener;
 *     if (listener.open ())
 *         ...watch listener.fd () for input, then
 *         for (const ShellNotifyCall &call : listener.read ()) ...
 */
class ShellNotifyListener {
public:
    ShellNotifyListener () = default;
    ~ShellNotifyListener ();
    ShellNotifyListener (const ShellNotifyListener &) = delete;
    ShellNotifyListener &operator= (const ShellNotifyListener &) = delete;

    /* False (with `err` set when given) when the socket cannot be made. */
    bool open (std::string *err = nullptr);
    /* The descriptor to watch for input; -1 when not open. */
    int fd () const { return m_fd; }
    /* The calls that have arrived, oldest first, without waiting. */
    std::vector<ShellNotifyCall> read ();
    /* Closes and removes the socket. */
    void close ();

private:
    int m_fd = -1;
    std::string m_path;
};

} // namespace platform

#endif
