/*
 * Display scaling at start-up.
 *
 * Before the toolkit starts, the client may hand it a screen scale factor
 * through the environment ("QT_SCREEN_SCALE_FACTORS"), taken from the DPI of
 * the first monitor that reports one. Windows reports per-monitor DPI; on
 * this system nothing does before the toolkit runs, so the monitors' DPI is
 * a value: no monitors unless set (tests and a port set it). With no DPI the
 * client leaves scaling to the toolkit.
 */
#ifndef PLATFORM_DISPLAY_SCALING_H
#define PLATFORM_DISPLAY_SCALING_H

#include <vector>

namespace platform {

struct MonitorDpi {
    double x = 0; /* horizontal DPI; 0 when the monitor reports none */
    double y = 0;
};

/* The monitors' DPI in the system's order (empty by default). */
std::vector<MonitorDpi> monitor_dpis ();

/* Replaces the monitors' DPI for the rest of the process. */
void set_monitor_dpis (const std::vector<MonitorDpi> &dpis);

/* The DPI of the first monitor with a non-zero horizontal DPI; (0, 0) when
 * none has one. */
MonitorDpi first_monitor_dpi ();

/* Settles screen scaling before the toolkit starts; the first step that
 * decides ends it:
 *   1. Windows older than 8 (windows-version.h): false;
 *   2. "QT_SCALE_FACTOR", "QT_SCREEN_SCALE_FACTORS" or
 *      "QT_AUTO_SCREEN_SCALE_FACTOR" non-empty: true, the user's setting
 *      stays;
 *   3. first monitor DPI 0 or at most 96: false;
 *   4. set "QT_SCREEN_SCALE_FACTORS" to DPI / 96 in the shortest form of
 *      up to 6 significant digits (144 gives "1.5"): true.
 * False tells the caller to let the toolkit scale on its own. */
bool setup_hidpi_scale_factors ();

} // namespace platform

#endif
