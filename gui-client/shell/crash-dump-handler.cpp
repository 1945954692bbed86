/*
 * Installs one process-wide minidump handler and reports each step on standard error. init creates
 * the folder first, so a failed mkpath is only reported and installation still goes ahead.
 * onMinidumpWritten is the callback handed to the platform installer and passes the dump's success
 * back as its result.
 */
#include "crash-dump-handler.h"

#include <QDir>
#include <QFile>

#include <platform/crash.h>

#include <unistd.h>

#include <cstdio>

namespace {

// Runs inside the signal handler: plain writes only.
bool onMinidumpWritten(const char *, const char *, void *, bool succeeded)
{
    platform::crash_write(STDERR_FILENO, "[breakpad] crash detected\n");
    if (succeeded) {
        platform::crash_write(STDERR_FILENO, "[breakpad] minidump generated\n");
        return true;
    }
    platform::crash_write(STDERR_FILENO, "Failed to generate minidump.\n");
    return false;
}

} // namespace

CrashDumpHandler &CrashDumpHandler::instance()
{
    static CrashDumpHandler handler;
    return handler;
}

void CrashDumpHandler::init(const QString &dumpDir)
{
    if (!QDir().mkpath(dumpDir))
        fputs("[breakpad] failed to create crash directory\n", stderr);
    if (m_installed)
        return;
    std::string err;
    if (!platform::crash_handler_install(QFile::encodeName(dumpDir).toStdString(),
                                         onMinidumpWritten, nullptr, &err)) {
        fprintf(stderr, "[breakpad] failed to install the crash handler: %s\n", err.c_str());
        return;
    }
    // Set only after a successful install, so a failed install lets a later init try again, while
    // a successful one makes every later call stop at the check above.
    m_installed = true;
    fputs("[breakpad] initialized\n", stderr);
}
