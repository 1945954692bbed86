// Entry point of tindervale-daemon: options, logs, session, RPC server and
// the event loop.
#include "cdc.h"
#include "crash-reporter.h"
#include "fileops.h"
#include "log.h"
#include "lumivar-config.h"
#include "lumivar-session.h"
#include "session-start.h"
#include "path-utils.h"
#include "rpc-service.h"

#include <curl/curl.h>
#include <event2/event.h>
#include <getopt.h>
#include <openssl/ssl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>

#ifndef LUMIVAR_VERSION
#define LUMIVAR_VERSION "9.0.21"
#endif

namespace {

const char *const short_options = "hvc:d:w:l:D:bg:G:";
const struct option long_options[] = {
    {"help", no_argument, NULL, 'h'},
    {"version", no_argument, NULL, 'v'},
    {"config-file", required_argument, NULL, 'c'},
    {"lumvdir", required_argument, NULL, 'd'},
    {"worktree", required_argument, NULL, 'w'},
    {"log", required_argument, NULL, 'l'},
    {"debug", required_argument, NULL, 'D'},
    {"daemon", no_argument, NULL, 'b'},
    {"tovik-debug-level", required_argument, NULL, 'g'},
    {"lumivar-debug-level", required_argument, NULL, 'G'},
    {NULL, 0, NULL, 0},
};

void usage ()
{
    fprintf (stderr,
             "usage: lumv-daemon [-c config_dir] [-d lumivar_dir] [-w worktree_dir] [--daemon]\n");
}

/* The dump folder is fixed: it does not follow "-c". Creating it also makes
 * the default configuration folder's "logs" folder. A folder that cannot be
 * made only means that no dump is written. */
void set_up_crash_dumps ()
{
    char *dump_dir = expand_path (LUMV_CRASH_DUMP_DIR);
    if (dump_dir)
        mkdir_with_parents_mode (dump_dir, 0700);
    lumv_crash_reporter_init (dump_dir);
    g_free (dump_dir);
}

} // namespace

int main (int argc, char **argv)
{
    set_up_crash_dumps ();
    // A peer that hangs up mid-write is an error of that write, never the
    // end of the daemon.
    signal (SIGPIPE, SIG_IGN);

    // Arguments arrive as UTF-8 here; no wide command line to convert.
    const char *config_dir = "~/tovik";
    char *data_dir = NULL;
    char *worktree_dir = NULL;
    char *logfile = NULL;
    const char *debug_str = NULL;
    const char *tovik_debug_level_str = "info";
    const char *lumivar_debug_level_str = "debug";

    opterr = 0; // the usage line is the only complaint
    int c;
    while ((c = getopt_long (argc, argv, short_options, long_options, NULL)) != EOF) {
        switch (c) {
        case 'v':
            exit (1);
        case 'c':
            config_dir = optarg;
            break;
        case 'd':
            data_dir = g_strdup (optarg);
            break;
        case 'w':
            worktree_dir = g_strdup (optarg);
            break;
        case 'l':
            logfile = g_strdup (optarg);
            break;
        case 'D':
            debug_str = optarg;
            break;
        case 'b':
            // The process never detaches.
            break;
        case 'g':
            tovik_debug_level_str = optarg;
            break;
        case 'G':
            lumivar_debug_level_str = optarg;
            break;
        case 'h':
        default:
            usage ();
            exit (1);
        }
    }

    cdc_init ();
    /* Before libcurl: OpenSSL keeps its state at exit, so that a transfer
     * thread still running then never uses freed locks. */
    OPENSSL_init_ssl (OPENSSL_INIT_NO_ATEXIT, NULL);
    curl_global_init (CURL_GLOBAL_ALL);

    if (!debug_str)
        debug_str = g_getenv ("LUMIVAR_DEBUG");
    lumivar_debug_set_flags_string (debug_str);

    if (!logfile)
        logfile = g_build_filename (config_dir, "logs", "tindervale.log", NULL);
    if (lumivar_log_init (logfile, tovik_debug_level_str, lumivar_debug_level_str) < 0) {
        g_warning ("Failed to init log.\n");
        exit (1);
    }

    gchar *event_log = g_build_filename (config_dir, "logs", "events.log", NULL);
    if (lumivar_event_log_init (event_log) < 0) {
        g_warning ("Failed to init event log.\n");
        exit (1);
    }
    g_free (event_log);
    lumivar_event_message ("Starting record lumivar events.\n");
    lumivar_log_start_rotate ();

    if (!data_dir)
        data_dir = g_build_filename (config_dir, "tindervale-data", NULL);
    if (!worktree_dir)
        worktree_dir = g_build_filename (g_get_home_dir (), "lumivar", NULL);
    lumv = lumv_session_new (data_dir, worktree_dir, config_dir);
    if (!lumv) {
        g_warning ("Failed to create lumivar session.\n");
        exit (1);
    }

    g_message ("starting lumivar client " LUMIVAR_VERSION "\n");

    lumv_session_prepare (lumv);
    lumv_session_start (lumv);

    if (start_rpc_server () < 0) {
        g_warning ("Failed to start zendel server.\n");
        exit (1);
    }
    g_message ("rpc server started.\n");

    lumivar_session_config_set_string (lumv, KEY_WORKTREE, lumv->worktree_dir);

    // Runs for the life of the process, also while no event is pending.
    event_base_loop (lumv->ev_base, EVLOOP_NO_EXIT_ON_EMPTY);
    return 0;
}
