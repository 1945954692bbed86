/*
 * Crash dumps.
 *
 * A process installs one crash handler early, for its whole life. When the
 * process crashes (SIGSEGV, SIGBUS, SIGILL, SIGFPE or SIGABRT here; an
 * unhandled exception on Windows) the handler writes a small dump file into
 * the dump folder, named by a new dump id ("<id>.dmp": the signal, the
 * faulting address and a backtrace), then calls the process's callback and
 * lets the crash end the process as it would have without the handler.
 *
 * The callback runs inside the signal handler, on an alternate stack when
 * the crashing thread is the one that installed the handler: it may only
 * use async-signal-safe calls (write, no stdio, no allocation).
 *
 * Calling sequence: crash_handler_install once, on the main thread, before
 * other threads exist. Errors: install returns nullptr and says why in
 * `err`; the process then runs without crash dumps.
 */
#ifndef PLATFORM_CRASH_H
#define PLATFORM_CRASH_H

#include <string>

namespace platform {

/* Called after the dump was attempted: the dump folder, the dump id and
 * whether the dump file was written. The result tells whether the crash
 * counts as handled; here the process ends either way. */
using CrashDumpCallback = bool (*) (const char *dump_dir, const char *dump_id, void *context,
                                    bool succeeded);

struct CrashHandler;

/* Installs the handler for `dump_dir` (which should exist). Returns the
 * handler, which is never destroyed, or nullptr. */
CrashHandler *crash_handler_install (const std::string &dump_dir, CrashDumpCallback callback,
                                     void *context, std::string *err = nullptr);

/* Writes `text` to `fd` with async-signal-safe calls only. */
void crash_write (int fd, const char *text);

} // namespace platform

#endif
