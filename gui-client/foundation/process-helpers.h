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
 * Nothing is logged; a listing that fails counts as no process. Called at
 * start-up on the GUI thread; no shared state.
 */
#ifndef TV_CLIENT_PROCESS_HELPERS_H
#define TV_CLIENT_PROCESS_HELPERS_H

#include <sys/types.h>

// The number of matching processes, the caller included.
int countProcesses(const char *name);

// Ends every other matching process, looking again until none is left
// (within a bounded number of passes). Returns -1, "none left".
int killProcessesByName(const char *name);

// The first other matching process; -1 when there is none.
pid_t findProcessByName(const char *name);

// Ends the first other matching process: 0, or -1 when none was found.
int killProcessByName(const char *name);

#endif
