/*
 * CrashDumpHandler: crash dumps of the client.
 *
 * main installs it first of all, before the application object exists, so
 * that crashes during start-up are caught too:
 *
 *     CrashDumpHandler::instance().init(pathJoin(defaultConfigDir(), "crash-applet"));
 *
 * When the client then crashes, on any thread, the platform's handler
 * (libs/platform/crash.h) writes one dump file "<id>.dmp" into the folder
 * and the client writes "[breakpad] crash detected\n" and
 * "[breakpad] minidump generated\n" (or "Failed to generate minidump.\n")
 * to standard error; the crash then ends the process as it would have. The
 * dumps are only written: nothing in the client reads, sends or removes
 * them.
 *
 * Failures never stop the start: a folder that cannot be created only
 * writes "[breakpad] failed to create crash directory\n" (the handler is
 * installed all the same and its dump fails at crash time). Main thread,
 * before other threads exist.
 */
#ifndef TV_CLIENT_CRASH_DUMP_HANDLER_H
#define TV_CLIENT_CRASH_DUMP_HANDLER_H

#include <QString>

class CrashDumpHandler
{
public:
    // The one object of the process.
    static CrashDumpHandler &instance();

    // Creates `dumpDir` with its parents and, the first time only, installs
    // the handler for it ("[breakpad] initialized\n"). A later call creates
    // its folder but never installs a second handler.
    void init(const QString &dumpDir);

private:
    CrashDumpHandler() = default;
    CrashDumpHandler(const CrashDumpHandler &) = delete;
    CrashDumpHandler &operator=(const CrashDumpHandler &) = delete;

    bool m_installed = false;
};

#endif
