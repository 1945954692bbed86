#include "platform/elevate.h"

#include <errno.h>
#include <spawn.h>
#include <sys/wait.h>

extern char **environ;

namespace platform {

namespace {
// What Windows answers for a start that handed back no usable result.
const uint32_t kGeneralFailure = 31;
} // namespace

uint32_t run_elevated_and_wait (const std::string &program, const std::vector<std::string> &args)
{
    std::vector<std::string> words = {"pkexec", program};
    words.insert (words.end (), args.begin (), args.end ());
    std::vector<char *> argv;
    for (auto &w : words)
        argv.push_back (w.data ());
    argv.push_back (nullptr);

    pid_t pid;
    int rc = posix_spawnp (&pid, "pkexec", nullptr, nullptr, argv.data (), environ);
    if (rc != 0)
        return uint32_t (rc);
    int status;
    while (waitpid (pid, &status, 0) < 0)
        if (errno != EINTR)
            return kGeneralFailure;
    return WIFEXITED (status) ? uint32_t (WEXITSTATUS (status)) : kGeneralFailure;
}

} // namespace platform
