/*
 * A process in which no new thread can start, for the code that must cope
 * with that: it works on the calling thread or fails with an error, and
 * never waits for ever or aborts.
 *
 * Used from a child process (a GoogleTest death test) that ends after the
 * work: the limits stay until it ends.
 */
#ifndef TV_TEST_NO_THREADS_H
#define TV_TEST_NO_THREADS_H

#include <string>

namespace tvtest {

/* The sanitizer builds reserve terabytes of shadow memory: no address
 * space limit fits them, and the tests that need one skip. */
bool no_threads_unsupported ();

/* Caps the process's address space (RLIMIT_AS) some way above what it uses
 * now and makes every new thread's stack larger than what is left, so that
 * no thread can start from now on while the calling thread still has room
 * to work; also ends the process (SIGALRM) after `seconds`, so that work
 * waiting for a thread that never comes fails instead of hanging. False,
 * with `why`, when a probe thread still starts. */
bool forbid_new_threads (int seconds, std::string *why);

} // namespace tvtest

#endif
