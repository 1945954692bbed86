/*
 * Thin wrappers over the platform process functions. The filtered variants turn each process's
 * argument vector into a QStringList, program first, before handing it to the caller's filter.
 * countProcessesSharingPipes and the filtered countProcesses walk the process list themselves. The
 * other functions hand their work to the platform layer.
 */
#include "process-helpers.h"

#include <platform/pipe.h>
#include <platform/process.h>

#include <unistd.h>

int countProcesses(const char *name)
{
    return platform::process_count(name);
}

int killProcessesByName(const char *name)
{
    return platform::process_kill_all(name);
}

namespace {

// Arguments are converted from UTF-8 one by one, keeping their order.
QStringList toQStringList(const std::vector<std::string> &args)
{
    QStringList arguments;
    for (const std::string &arg : args)
        arguments.append(QString::fromStdString(arg));
    return arguments;
}

} // namespace

int countProcessesSharingPipes(const char *name, const ProcessArgumentsFilter &accept)
{
    // Compared with each candidate's own runtime folder, so copies from another session or a test
    // folder are skipped.
    const std::string ours = platform::process_runtime_dir(getpid());
    int count = 0;
    for (const platform::ProcessInfo &process : platform::process_list()) {
        if (!platform::process_name_matches(name, process.image)
            || platform::process_runtime_dir(process.pid) != ours)
            continue;
        std::vector<std::string> args;
        // Without a filter, arguments are never read, so a process that has just exited still
        // counts; with one, a failed read drops it.
        if (accept
            && (!platform::process_arguments(process.pid, &args) || !accept(toQStringList(args))))
            continue;
        ++count;
    }
    return count;
}

int killProcessesByName(const char *name, const ProcessArgumentsFilter &accept)
{
    // The lambda holds accept by reference, so it is used only during this call.
    return platform::process_kill_all(name, [&accept](const std::vector<std::string> &args) {
        return accept(toQStringList(args));
    });
}

int countProcesses(const char *name, const ProcessArgumentsFilter &accept)
{
    int count = 0;
    for (const platform::ProcessInfo &process : platform::process_list()) {
        std::vector<std::string> args;
        // Here arguments are always read and accept always called, and there is no runtime-folder
        // check.
        if (platform::process_name_matches(name, process.image)
            && platform::process_arguments(process.pid, &args) && accept(toQStringList(args)))
            ++count;
    }
    return count;
}

pid_t findProcessByName(const char *name)
{
    return platform::process_find(name);
}

int killProcessByName(const char *name)
{
    return platform::process_kill(name);
}
