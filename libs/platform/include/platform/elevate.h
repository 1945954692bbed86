/*
 * Running a program with administrator rights.
 *
 * Windows asks through its elevation prompt; here the program runs through
 * pkexec, which asks for an administrator's password.
 */
#ifndef PLATFORM_ELEVATE_H
#define PLATFORM_ELEVATE_H

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

/* Runs `program` with `args` elevated and waits for it to end. Returns its
 * exit code; when it could not run, a non-zero code: the errno of the start
 * (ENOENT without pkexec), pkexec's own refusal (126 when the prompt was
 * dismissed, 127 when not authorised) or 31 when it ended by a signal. */
uint32_t run_elevated_and_wait (const std::string &program, const std::vector<std::string> &args);

} // namespace platform

#endif
