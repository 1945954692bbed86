#include "process-helpers.h"

#include <platform/process.h>

int countProcesses(const char *name)
{
    return platform::process_count(name);
}

int killProcessesByName(const char *name)
{
    return platform::process_kill_all(name);
}

pid_t findProcessByName(const char *name)
{
    return platform::process_find(name);
}

int killProcessByName(const char *name)
{
    return platform::process_kill(name);
}
