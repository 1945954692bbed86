/*
 * Shared pieces of the benchmark programs run by scripts/bench: a clock,
 * seeded data, folder removal, repeated timing and the result line.
 *
 * Every program times what the daemon does and a reference in the same
 * run, interleaved, and keeps the best (shortest) time of each: on a shared
 * machine the best time is the one least disturbed by other work. The last
 * line a program prints is its result (print_result), which scripts/bench
 * collects into its table.
 */
#ifndef TV_BENCH_COMMON_H
#define TV_BENCH_COMMON_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace tvbench {

/* Seconds of the monotonic clock. */
double now ();

/* Deterministic pseudo-random bytes (xorshift64); `state` carries on. */
void fill_random (unsigned char *buf, size_t len, uint64_t &state);

/* Processor seconds (user and system) used so far by this process, all its
 * threads (`children` false), or by its children that have ended (`children`
 * true). Unlike wall time, this hardly changes with the load of other work
 * on the machine, so it compares programs on a busy machine. */
double cpu_seconds (bool children);

/* Runs `cmd` through the shell; -1 when it fails. */
int run (const std::string &cmd);

/* Removes a folder tree (rm -rf). */
void remove_tree (const std::string &path);

/* Peak resident memory of this process so far, in KiB (VmHWM). */
long peak_rss_kib ();

/* Resets the peak so that VmHWM shows what follows; false when the kernel
 * does not allow it. */
bool reset_peak_rss ();

/* Creates a new folder under $TMPDIR or /tmp with `stem` in its name. */
std::string make_temp_dir (const char *stem);

/* Keeps warnings and criticals on stderr and drops the rest of the log. */
void quiet_logs ();

/* The result line:
 *   RESULT <name> | <figure> | <reference> | <ratio> | <goal> | <verdict>
 * `ratio_text` and `verdict` are given by the caller (ok / MISSED / info). */
void print_result (const char *name, const std::string &figure, const std::string &reference,
                   const std::string &ratio_text, const std::string &goal, const char *verdict);

/* printf into a std::string. */
std::string fmt (const char *format, ...) __attribute__ ((format (printf, 1, 2)));

double best (const std::vector<double> &v);

/* The median (the mean of the two middle values for an even count). */
double median (std::vector<double> v);

} // namespace tvbench

#endif
