/*
 * Running processes found by the name of their program.
 *
 * Names are Windows image names: "tindervale-daemon.exe" (or without
 * ".exe") matches the program tindervale-daemon, ignoring letter case; a
 * name with ".exe" elsewhere ("a.exe.bak") is compared as it stands. Only
 * the user's own processes are seen, and the calling process is never
 * ended. See libs/platform/process.h for the mapping.
 *
 *     if (countProcesses("tindervale-client") < 2) ... // the only instance
 *     killProcessesByName("tindervale-daemon.exe");    // leftovers of a crash
 *
 * A filter on a process's arguments (the program first, as it was started)
 * limits the ending to the copies that are the caller's own business, such
 * as the daemons of one configuration folder.
 *
 * Nothing is logged; a listing that fails counts as no process. Called at
 * start-up on the GUI thread; no shared state.
 */
#ifndef TV_CLIENT_PROCESS_HELPERS_H
#define TV_CLIENT_PROCESS_HELPERS_H

#include <QStringList>

#include <sys/types.h>

#include <functional>

// The number of matching processes, the caller included.
int countProcesses(const char *name);

// Decides from a process's arguments (the program first) whether it counts
// or is to be ended.
using ProcessArgumentsFilter = std::function<bool(const QStringList &arguments)>;

// The number of matching processes, the caller included, that name their
// pipes in the caller's runtime folder (platform/pipe.h): the copies that
// could reach the caller's pipes and it theirs. A client of another
// runtime folder (another login session, a test's private folder) is left
// out, and so is one whose arguments `accept` (when given) refuses or that
// ended before they could be read.
int countProcessesSharingPipes(const char *name, const ProcessArgumentsFilter &accept = {});

// Ends every other matching process, looking again until none is left
// (within a bounded number of passes). Returns -1, "none left".
int killProcessesByName(const char *name);

// killProcessesByName limited to the processes whose arguments `accept`
// takes (read again right before each one is ended). Returns -1.
int killProcessesByName(const char *name, const ProcessArgumentsFilter &accept);

// The number of matching processes whose arguments `accept` takes, the
// caller included when it matches.
int countProcesses(const char *name, const ProcessArgumentsFilter &accept);

// The first other matching process; -1 when there is none.
pid_t findProcessByName(const char *name);

// Ends the first other matching process: 0 when it was sent the signal, -1
// when none was found or none was sent (it went away in between).
int killProcessByName(const char *name);

#endif
