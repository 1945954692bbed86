/*
 * Telling the desktop's file manager that files changed, so that it asks
 * again for the overlay icons of the daemon's libraries.
 *
 * On Windows these calls are the shell's change notifications (attributes of
 * one path changed; all file associations changed). This system has no such
 * shell, so the layer records each call instead; tests read the record to
 * see what the daemon asked for. Only this layer changes in a port.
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

} // namespace platform

#endif
