/*
 * Crash dumps of the daemon.
 *
 * main creates the dump folder "~/tovik/logs/dumps" (whatever "-c" says)
 * and then installs the crash handler for it, before anything else runs.
 * When the daemon crashes a dump file named by a new dump id is written
 * there and three lines go to standard output: whether the dump was
 * written, the folder and the id.
 *
 * Errors: a folder that cannot be used gives no handler (NULL); start-up
 * goes on without crash dumps.
 */
#ifndef LUMV_CRASH_REPORTER_H
#define LUMV_CRASH_REPORTER_H

/* The fixed dump folder, before "~" expansion. */
#define LUMV_CRASH_DUMP_DIR "~/tovik/logs/dumps/"

/* Prints "initializing crash reporter" and installs the handler for
 * `dump_dir` (UTF-8). Returns the handler, never destroyed, or NULL. */
void *lumv_crash_reporter_init (const char *dump_dir);

#endif
