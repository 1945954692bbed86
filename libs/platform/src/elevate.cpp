#include "platform/elevate.h"

#include "platform/spawn.h"

namespace platform {

namespace {
// What Windows answers for a start that handed back no usable result.
const uint32_t kGeneralFailure = 31;
} // namespace

uint32_t run_elevated_and_wait (const std::string &program, const std::vector<std::string> &args)
{
    std::vector<std::string> argv = {"pkexec", program};
    argv.insert (argv.end (), args.begin (), args.end ());
    int code = 0;
    int rc = spawn_and_wait (argv, &code);
    if (rc != 0)
        return uint32_t (rc);
    return code >= 0 ? uint32_t (code) : kGeneralFailure;
}

} // namespace platform
