/*
 * Runs a program found through PATH with the caller's environment and blocks until it ends,
 * optionally sending its stdout and stderr to /dev/null. It returns 0 with the exit code, or an
 * errno value when spawning or waiting fails.
 */
#include "platform/spawn.h"

#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

extern char **environ;

namespace platform {

int spawn_and_wait (const std::vector<std::string> &argv, int *exit_code, bool quiet)
{
    if (argv.empty ())
        return EINVAL;
    // posix_spawnp takes non-const char pointers, so args points into this mutable copy, which
    // must outlive the spawn.
    std::vector<std::string> words = argv;
    std::vector<char *> args;
    for (auto &w : words)
        args.push_back (w.data ());
    args.push_back (nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    if (quiet) {
        posix_spawn_file_actions_addopen (&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen (&actions, 2, "/dev/null", O_WRONLY, 0);
    }
    pid_t pid;
    int rc = posix_spawnp (&pid, args[0], &actions, nullptr, args.data (), environ);
    posix_spawn_file_actions_destroy (&actions);
    if (rc != 0)
        return rc;
    int status;
    // A wait interrupted by a signal is retried.
    while (waitpid (pid, &status, 0) < 0) {
        if (errno != EINTR)
            return errno;
    }
    *exit_code = WIFEXITED (status) ? WEXITSTATUS (status) : -1;
    return 0;
}

} // namespace platform
