/*
 * Holds a mutex-guarded list of monitor DPIs set by the caller. When windows_version reports at
 * least 6.2, it turns the first monitor with a nonzero x DPI into Qt's QT_SCREEN_SCALE_FACTORS.
 */
#include "platform/display-scaling.h"

#include "platform/windows-version.h"

#include <charconv>
#include <cstdlib>
#include <mutex>

namespace platform {

namespace {

const double kBaseDpi = 96;

std::mutex g_dpi_lock;
std::vector<MonitorDpi> g_dpis;

bool env_set (const char *name)
{
    const char *v = getenv (name);
    return v && *v;
}

} // namespace

std::vector<MonitorDpi> monitor_dpis ()
{
    std::lock_guard<std::mutex> guard (g_dpi_lock);
    return g_dpis;
}

void set_monitor_dpis (const std::vector<MonitorDpi> &dpis)
{
    std::lock_guard<std::mutex> guard (g_dpi_lock);
    g_dpis = dpis;
}

MonitorDpi first_monitor_dpi ()
{
    for (const auto &dpi : monitor_dpis ())
        if (dpi.x != 0)
            return dpi;
    return {};
}

bool setup_hidpi_scale_factors ()
{
    if (!windows_version_at_least (6, 2))
        return false;
    // A Qt scaling variable the user already set wins: nothing is changed and the result is still
    // true.
    if (env_set ("QT_SCALE_FACTOR") || env_set ("QT_SCREEN_SCALE_FACTORS") ||
        env_set ("QT_AUTO_SCREEN_SCALE_FACTOR"))
        return true;
    MonitorDpi dpi = first_monitor_dpi ();
    // At or below 96 DPI nothing is set; 144 DPI gives 144 / 96 = 1.5, written as "1.5" with at
    // most six significant digits.
    if (dpi.x <= kBaseDpi)
        return false;
    // to_chars: the decimal point must not follow the locale.
    char factor[32];
    auto res = std::to_chars (factor, factor + sizeof (factor) - 1, dpi.x / kBaseDpi,
                              std::chars_format::general, 6);
    *res.ptr = '\0';
    setenv ("QT_SCREEN_SCALE_FACTORS", factor, 1);
    return true;
}

} // namespace platform
