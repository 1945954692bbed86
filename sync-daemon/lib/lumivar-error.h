/*
 * The error domain and codes that RPC functions hand to the client. Managers
 * that report through an RPC function set their errors with these too.
 */
#ifndef LUMIVAR_ERROR_H
#define LUMIVAR_ERROR_H

#include <glib.h>

#define LUMIVAR_DOMAIN g_quark_from_string ("lumivar")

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
