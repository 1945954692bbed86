/*
 * Forwards Windows version checks, display scaling, per-user pipe naming, Base64, elevated runs
 * and network-path tests to the platform layer, converting between Qt and standard strings at the
 * boundary.
 */
#include "system-helpers.h"

#include <QProcess>
#include <QStringList>

#include <platform/elevate.h>
#include <platform/network-path.h>
#include <platform/windows-version.h>

#include <errno.h>
#include <vector>

bool isWindowsVersionAtLeast(quint32 major, quint32 minor)
{
    return platform::windows_version_at_least(major, minor);
}

bool isWindows8OrLater()
{
    // Windows 8 reports itself as version 6.2.
    return isWindowsVersionAtLeast(6, 2);
}

bool isWindows10OrLater()
{
    return isWindowsVersionAtLeast(10, 0);
}

bool setupHiDpiScaleFactors()
{
    return platform::setup_hidpi_scale_factors();
}

platform::MonitorDpi firstMonitorDpi()
{
    return platform::first_monitor_dpi();
}

QByteArray pipeNameForCurrentUser(const char *prefix)
{
    const std::string user = platform::user_name();
    // An empty name means the name could not be read; the bare prefix is still returned as a pipe
    // name.
    if (user.empty()) {
        qWarning("Failed to get user name, GLE=%lu\n", (unsigned long)errno);
        return QByteArray(prefix);
    }
    return QByteArray::fromStdString(platform::user_pipe_name(prefix, &user));
}

QByteArray base64NoLineBreaks(const char *text)
{
    return QByteArray::fromStdString(platform::base64_encode(std::string(text)));
}

quint32 runElevatedAndWait(const QString &file, const QString &parameters, int showMode)
{
    Q_UNUSED(showMode);
    std::vector<std::string> args;
    // splitCommand honours double quotes, so /S "C:\a b" becomes two arguments, /S and C:\a b.
    for (const QString &arg : QProcess::splitCommand(parameters))
        args.push_back(arg.toStdString());
    return platform::run_elevated_and_wait(file.toStdString(), args);
}

bool isNetworkPath(const QString &path)
{
    return platform::is_network_path(path.toStdString());
}
