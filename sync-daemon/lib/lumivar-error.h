/*
 * The error domain and codes that RPC functions hand to the client. Managers
 * that report through an RPC function set their errors with these too.
 */
#ifndef LUMIVAR_ERROR_H
#define LUMIVAR_ERROR_H

#include <glib.h>

/* Made once, on first use, under the language's own guard: glib's quark
 * table serialises its look-ups with a lock inside glib that the thread
 * sanitizer cannot see, so RPC threads making the quark at the same time
 * would be reported as racing on it. */
inline GQuark lumivar_error_quark ()
{
    static const GQuark quark = g_quark_from_static_string ("lumivar");
    return quark;
}

#define LUMIVAR_DOMAIN lumivar_error_quark ()

enum {
    LUMIVAR_ERR_GENERAL = 500,       /* refused or missing */
    LUMIVAR_ERR_BAD_REPO = 501,      /* library not found */
    LUMIVAR_ERR_BAD_ARGS = 503,      /* argument refused, or library unknown */
    LUMIVAR_ERR_INTERNAL = 504,      /* storing failed */
    LUMIVAR_ERR_NO_WORKTREE = 512,   /* the library's worktree is missing */
    LUMIVAR_ERR_DIR_MISSING = 515,   /* a folder of a path lookup cannot be loaded */
    LUMIVAR_ERR_PATH_NO_EXIST = 516, /* a path component does not exist */
};

#endif
