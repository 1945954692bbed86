/*
 * Running processes, found by the name of their program.
 *
 * Callers ask for Windows image names: "tindervale-daemon.exe". A process's
 * image name here is the basename of its executable (the target of
 * /proc/PID/exe, not the 15-byte `comm`), with " (deleted)" dropped for a
 * program replaced on disk while it runs. An asked name that ends in ".exe"
 * (any letter case) matches the executable named without it, ignoring case:
 * "tool.exe" and "TOOL.EXE" both match a program "tool". Any other asked
 * name is compared unchanged, ignoring case: "tool" matches "tool", while
 * "tool.exe.bak" matches only a program named "tool.exe.bak".
 *
 * Only processes of the caller's own user (real, effective and saved uid
 * equal to the caller's real uid) are looked at: another user's processes
 * are neither counted nor ended, even for root. Processes whose executable
 * cannot be read (kernel threads, zombies, processes that are exiting) are
 * skipped. Ending a process sends SIGKILL, like a forced termination.
 *
 * A process's arguments are read from /proc/PID/cmdline, so that a caller
 * can tell apart copies of one program that serve different purposes (two
 * daemons of two configuration folders) and end only its own.
 *
 * Nothing is logged; a listing that fails counts as no process.
 */
#ifndef PLATFORM_PROCESS_H
#define PLATFORM_PROCESS_H

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace platform {

struct ProcessInfo {
    pid_t pid;
    std::string image; /* basename of the executable */
};

/* How many passes process_kill_all makes at most before it gives up. */
constexpr int kKillPassesMax = 50;

/* True when the asked `name` matches the executable basename `image`. */
bool process_name_matches (const std::string &name, const std::string &image);

/* The processes of the caller's user whose executable can be read, the
 * caller included, in increasing pid order. */
std::vector<ProcessInfo> process_list ();

/* The number of matching processes, the caller included. */
int process_count (const std::string &name);

/* The first matching process other than the caller; -1 when none. */
pid_t process_find (const std::string &name);

/* Ends the first matching process other than the caller: 0 when one was
 * told to end, -1 when none was found or no signal reached it (it went
 * away, or changed, in between). */
int process_kill (const std::string &name);

/* Ends process `pid` when it still is a matching process of ours: 0 when
 * SIGKILL was sent, -1 when it was not (gone, another program, not ours, or
 * the signal failed). */
int process_end (pid_t pid, const std::string &name);

/* Ends every matching process other than the caller, looking again until
 * none is left or after kKillPassesMax passes (a process that does not go
 * away, such as one stuck in the kernel, never keeps the caller waiting for
 * ever). Always returns -1, the "none found" answer of process_kill. */
int process_kill_all (const std::string &name);

/* The arguments of process `pid`, the program first, as it was started
 * (changes the process made to its own argument area show too). False when
 * they cannot be read: the process is gone, is a zombie or kernel thread, or
 * is not ours. */
bool process_arguments (pid_t pid, std::vector<std::string> *args);

/* The environment of process `pid` as it was started, "NAME=value" each.
 * False when it cannot be read: the process is gone, is a zombie, or is not
 * ours (its environment is unreadable then). */
bool process_environment (pid_t pid, std::vector<std::string> *vars);

/* Decides from a matching process's arguments whether to end it. */
using ProcessArgumentsFilter = std::function<bool (const std::vector<std::string> &args)>;

/* process_kill_all limited to the matching processes whose arguments
 * `accept` takes. The arguments are read again right before each signal, so
 * a pid reused in between is never hit. Always returns -1. */
int process_kill_all (const std::string &name, const ProcessArgumentsFilter &accept);

} // namespace platform

#endif
