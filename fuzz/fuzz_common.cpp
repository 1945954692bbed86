/*
 * Shared helpers for the fuzz targets. init silences glib logging once per process unless
 * TV_FUZZ_LOG is 1, temp_dir creates one temporary folder on first call and registers its removal
 * at exit, and fail reports a broken property and aborts.
 */
#include "fuzz_common.h"

#include <glib.h>
#include <glib/gstdio.h>

#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tvfuzz {

namespace {

void drop_message (const gchar *, GLogLevelFlags, const gchar *, gpointer) {}

GLogWriterOutput drop_structured (GLogLevelFlags, const GLogField *, gsize, gpointer)
{
    return G_LOG_WRITER_HANDLED;
}

std::string *g_temp = nullptr;

int open_up (const char *path, const struct stat *st, int type, struct FTW *)
{
    // Owner read, write and search rights are added so that the second walk can enter and empty
    // folders left read-only.
    if (type == FTW_D || type == FTW_DNR)
        chmod (path, (st->st_mode & 07777) | S_IRWXU);
    return 0;
}

int remove_one (const char *path, const struct stat *, int type, struct FTW *)
{
    if (type == FTW_DP)
        rmdir (path);
    else
        unlink (path);
    return 0;
}

/* Targets may leave read-only files and folders: open the folders first,
 * then remove bottom-up. Links are removed, never followed. */
void remove_temp ()
{
    if (!g_temp)
        return;
    nftw (g_temp->c_str (), open_up, 16, FTW_PHYS);
    // FTW_DEPTH visits a folder after its contents, so each rmdir meets an empty folder.
    nftw (g_temp->c_str (), remove_one, 16, FTW_PHYS | FTW_DEPTH);
}

} // namespace

void init ()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    if (g_strcmp0 (g_getenv ("TV_FUZZ_LOG"), "1") == 0)
        return;
    g_log_set_default_handler (drop_message, nullptr);
    // Both the classic and the structured log paths are replaced, so messages sent through either
    // one are dropped.
    g_log_set_writer_func (drop_structured, nullptr, nullptr);
}

const std::string &temp_dir ()
{
    if (!g_temp) {
        GError *error = nullptr;
        char *dir = g_dir_make_tmp ("tv-fuzz-XXXXXX", &error);
        if (!dir) {
            fprintf (stderr, "cannot make a temporary folder: %s\n", error->message);
            abort ();
        }
        g_temp = new std::string (dir);
        g_free (dir);
        atexit (remove_temp);
    }
    return *g_temp;
}

void fail (const char *what)
{
    fprintf (stderr, "fuzz property failed: %s\n", what);
    abort ();
}

} // namespace tvfuzz
