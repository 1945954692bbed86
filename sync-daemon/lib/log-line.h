/*
 * Log lines that name the place they come from, for every layer.
 *
 * lumivar_warning and lumivar_message prefix a glib log line with the base
 * name of the source file and the line ("%.10s(%d): "). Whoever installs
 * the log handlers (common/log.h) decides where the lines go; until then
 * glib's default handler prints them. So the utilities of this folder log
 * without depending on the layer above them.
 */
#ifndef LUMV_LOG_LINE_H
#define LUMV_LOG_LINE_H

#include <glib.h>

/* The source file's base name, for the "%.10s(%d): " prefix. */
static inline const char *lumv_log_basename (const char *path)
{
    const char *base = path;
    for (const char *p = path; *p; p++)
        if (*p == '/' || *p == '\\')
            base = p + 1;
    return base;
}

#define LUMV_LOG_PREFIX "%.10s(%d): "
#define LUMV_LOG_WHERE lumv_log_basename (__FILE__), __LINE__

#define lumivar_warning(fmt, ...) g_warning (LUMV_LOG_PREFIX fmt, LUMV_LOG_WHERE, ##__VA_ARGS__)
#define lumivar_message(fmt, ...) g_message (LUMV_LOG_PREFIX fmt, LUMV_LOG_WHERE, ##__VA_ARGS__)

#endif
