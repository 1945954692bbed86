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

int killProcessesByName(const char *name, const ProcessArgumentsFilter &accept)
{
    return platform::process_kill_all(name, [&accept](const std::vector<std::string> &args) {
        QStringList arguments;
        for (const std::string &arg : args)
            arguments.append(QString::fromStdString(arg));
        return accept(arguments);
    });
}

pid_t findProcessByName(const char *name)
{
    return platform::process_find(name);
}

int killProcessByName(const char *name)
{
    return platform::process_kill(name);
}
