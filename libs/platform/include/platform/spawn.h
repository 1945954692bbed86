/*
 * Running a helper program (found on PATH) and waiting for it.
 */
#ifndef PLATFORM_SPAWN_H
#define PLATFORM_SPAWN_H

#include <string>
#include <vector>

namespace platform {

/* Runs argv[0] (looked up on PATH) with `argv` and waits for it to end.
 * With `quiet` its output goes to /dev/null. Returns 0 when it ran, with its
 * exit status in *exit_code (-1 when it ended by a signal), or the errno of
 * the start (ENOENT when the program is not installed). */
int spawn_and_wait (const std::vector<std::string> &argv, int *exit_code, bool quiet = false);

} // namespace platform

#endif
