// Sync benchmarks against the test server (tests/server) on the loopback,
// with a started daemon session of this process whose loop the program
// runs.
//
//   bench-sync clone [--mib N] [--dir D]
//     Clone of a library holding one file of N MiB (default 1024) of seeded
//     bytes, until the clone task is done (commit, fs objects, every block
//     fetched and the file written), against curl fetching the same blocks
//     from the same server in one run (one connection, kept alive) and
//     writing them to one file. Then the file changes in place on the
//     server (a few blocks) and the synced library checks the new version
//     out: the blocks it fetched against the blocks that changed, and its
//     time against cp of the file.
//
//   bench-sync onefolder [--files N] [--dir D]
//     Clone of N files of 4 KiB in one folder (default 50000) against the
//     clone of N/5 such files: the time must grow with the number of files.
//
//   bench-sync files [--files N] [--dir D]
//     Clone of a library of N files of 4 KiB (default 10000), then upload of
//     N new files of 4 KiB from a synced library (monitor, commit, upload,
//     server head moved); files per second and server requests per file,
//     against the same bytes as one curl transfer, against curl asking for
//     (putting) the same blocks one request each over one connection, and
//     against the same with as many connections at once as the daemon
//     opens: what the test server can serve it, the ratio's reference, which
//     says whether the server or the daemon bounds the row.
//
//   With --latency MS (files and onefolder), the server holds each batch
//   request of fs objects and id checks MS milliseconds before it answers,
//   as a server across a network would: the round trips that the batches
//   going out side by side save show.
//
//   bench-sync idle [--libs N] [--seconds S] [--dir D]
//     N synced libraries (default 100), unchanged on both sides, for S
//     seconds (default 60) once settled: this process's CPU time and the
//     server requests per minute.
//
// Needs TV_PYTHON3 and TV_TEST_SOURCE_DIR in the environment (scripts/bench
// sets them).
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <event2/event.h>
#include <jansson.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "bench_common.h"
#include "branch-mgr.h"
#include "cdc.h"
#include "checkout-files.h"
#include "clone-mgr.h"
#include "fileops.h"
#include "http-upload.h"
#include "lumivar-session.h"
#include "session-start.h"
#include "repo-mgr.h"
#include "sync-mgr.h"
#include "test_server.h"
#include "wt-monitor.h"

using namespace tvbench;
using tvtest::SyncTestServer;

namespace {

const char *const OWNER = "owner@example.com";

struct Options {
    std::string mode;
    size_t mib = 1024;
    int files = 10000;
    int libs = 100;
    int seconds = 60;
    int latency_ms = 0;
    std::string dir;
};

LumivarSession *g_session;
SyncTestServer *g_server;

void loop_once ()
{
    struct timeval tick = {0, 10 * 1000};
    event_base_loopexit (g_session->ev_base, &tick);
    event_base_dispatch (g_session->ev_base);
}

template <typename Pred> bool run_until (Pred done, double limit_s)
{
    double end = now () + limit_s;
    while (!done ()) {
        if (now () > end)
            return false;
        loop_once ();
    }
    return true;
}

/* Runs the loop for `seconds` in one go (no wake-ups of our own). */
void run_for (double seconds)
{
    struct timeval span = {(time_t)seconds, (suseconds_t)((seconds - (time_t)seconds) * 1e6)};
    event_base_loopexit (g_session->ev_base, &span);
    event_base_dispatch (g_session->ev_base);
}

void start_session (const std::string &top)
{
    for (const char *var : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
        g_unsetenv (var);
    remove_tree (top + "/data");
    remove_tree (top + "/worktrees");
    g_session = lumv_session_new ((top + "/data").c_str (), (top + "/worktrees").c_str (),
                                  (top + "/conf").c_str ());
    if (!g_session)
        exit (1);
    lumv = g_session;
    lumv_session_prepare (g_session);
    lumv_session_start (g_session);
    if (!run_until ([] { return g_session->started; }, 30)) {
        fprintf (stderr, "the session did not start\n");
        exit (1);
    }
}

void start_server (int latency_ms = 0)
{
    g_server = new SyncTestServer;
    if (!g_server->start ()) {
        fprintf (stderr, "the test server did not start\n");
        exit (1);
    }
    json_t *user = json_pack ("{s:s}", "email", OWNER);
    json_decref (g_server->control ("POST", "/_test/users", user));
    json_decref (user);
    /* Without notification server the heads are polled: what the
     * scheduling does for a server that pushes nothing. */
    json_t *config = json_pack ("{s:b}", "notification", 0);
    json_decref (g_server->control ("PUT", "/_test/config", config));
    json_decref (config);
    if (latency_ms > 0) {
        json_t *slow =
            json_pack ("{s:s, s:i, s:f}", "path", "/(pack-fs|check-fs|recv-fs|check-blocks)/$",
                       "count", -1, "delay", latency_ms / 1000.0);
        json_decref (g_server->control ("POST", "/_test/faults", slow));
        json_decref (slow);
    }
}

struct Library {
    std::string id, token, head;
};

/* A library on the server made from the files of `folder` (empty: none). */
Library seed_library (const std::string &name, const std::string &folder)
{
    json_t *body = folder.empty () ? json_pack ("{s:s, s:s, s:{s:{}}}", "owner", OWNER, "name",
                                                name.c_str (), "tree", "files")
                                   : json_pack ("{s:s, s:s, s:s}", "owner", OWNER, "name",
                                                name.c_str (), "folder", folder.c_str ());
    long status = 0;
    json_t *reply = g_server->control ("POST", "/_test/repos", body, &status);
    json_decref (body);
    if (!reply || status != 200) {
        fprintf (stderr, "seeding %s failed (%ld)\n", name.c_str (), status);
        exit (1);
    }
    Library lib;
    lib.id = json_string_value (json_object_get (reply, "repo_id"));
    lib.token = json_string_value (json_object_get (reply, "token"));
    lib.head = json_string_value (json_object_get (reply, "head_commit_id"));
    json_decref (reply);
    return lib;
}

std::string server_head (const std::string &repo_id)
{
    json_t *reply = g_server->control ("GET", "/_test/repos/" + repo_id + "/commits/HEAD");
    const char *id = reply ? json_string_value (json_object_get (reply, "commit_id")) : NULL;
    std::string out = id ? id : "";
    json_decref (reply);
    return out;
}

/* The sequence number of the server's last logged request. */
long long last_seq ()
{
    json_t *log = g_server->log ();
    long long seq = 0;
    size_t n = json_array_size (log);
    if (n)
        seq = json_integer_value (json_object_get (json_array_get (log, n - 1), "seq"));
    json_decref (log);
    return seq;
}

/* Requests the server logged after `seq`; with `kinds`, also how many of
 * each method and path (library ids and object ids left out). */
size_t requests_since (long long seq, std::string *kinds = NULL)
{
    json_t *log = g_server->control ("GET", fmt ("/_test/log?since=%lld", seq));
    size_t n = json_array_size (log);
    if (kinds) {
        std::map<std::string, int> count;
        size_t i;
        json_t *e;
        json_array_foreach (log, i, e) {
            const char *path = json_string_value (json_object_get (e, "path"));
            std::string kind =
                std::string (json_string_value (json_object_get (e, "method"))) + " ";
            for (const char *p = path ? path : ""; *p;) {
                const char *slash = strchr (p + 1, '/');
                std::string part (p, slash ? (size_t)(slash - p) : strlen (p));
                kind += part.size () >= 33 ? "/<id>" : part;
                p += part.size ();
            }
            count[kind]++;
        }
        kinds->clear ();
        for (const auto &kv : count)
            *kinds += fmt ("%s%s x%d", kinds->empty () ? "" : ", ", kv.first.c_str (), kv.second);
    }
    json_decref (log);
    return n;
}

/* Where the time of a transfer that began at `start` (wall clock, s) and
 * ended at `end` went, from the server's log after `seq`: until the first
 * request, until the first block, the blocks, and after the last block. */
struct PhaseTimes {
    bool seen = false;
    double to_request = 0, to_block = 0, blocks = 0, after = 0;
    /* From the first fs-object request (fetch, check or send) to the first
     * block: the batch requests and what the daemon does between them. */
    double fs = 0;
    /* What is not the blocks: the daemon's own work before and after. */
    double outside () const { return to_request + to_block + after; }
};

PhaseTimes phase_times (long long seq, double start, double end)
{
    json_t *log = g_server->control ("GET", fmt ("/_test/log?since=%lld", seq));
    double first = 0, first_block = 0, last_block = 0, first_fs = 0;
    size_t i;
    json_t *e;
    json_array_foreach (log, i, e) {
        double t = json_number_value (json_object_get (e, "time"));
        const char *path = json_string_value (json_object_get (e, "path"));
        if (first == 0)
            first = t;
        if (first_fs == 0 && path &&
            (strstr (path, "/pack-fs/") || strstr (path, "/check-fs/") ||
             strstr (path, "/recv-fs/") || strstr (path, "/check-blocks/")))
            first_fs = t;
        if (getenv ("TV_BENCH_TRACE"))
            fprintf (stderr, "TRACE %.3f %s\n", t - start, path);
        if (path && strstr (path, "/block/")) {
            if (first_block == 0)
                first_block = t;
            last_block = t;
        }
    }
    json_decref (log);
    PhaseTimes p;
    if (first == 0 || first_block == 0)
        return p;
    p.seen = true;
    p.to_request = first - start;
    p.to_block = first_block - first;
    p.blocks = last_block - first_block;
    p.after = end - last_block;
    p.fs = first_fs > 0 && first_fs < first_block ? first_block - first_fs : 0;
    return p;
}

std::string phases_text (const PhaseTimes &p)
{
    if (!p.seen)
        return "no requests";
    return fmt ("%.2f s to the first request, %.2f s to the first block (of which %.2f s from "
                "the first fs-object request), %.2f s of blocks, %.2f s after the last block",
                p.to_request, p.to_block, p.fs, p.blocks, p.after);
}

std::string phases (long long seq, double start, double end)
{
    return phases_text (phase_times (seq, start, end));
}

/* What bounds a small-file row, for its note: the ratio to curl over as
 * many connections as the daemon opens (the server's pace), and whether
 * the daemon's block phase alone keeps that pace; the time outside the
 * blocks (commit or clone set-up, fs objects, head update, checkout's
 * flush and placing) is the daemon's own work, one step after another.
 * The upload's includes the wait before its commit: a change is committed
 * once it is 2 s old, seen by a pulse each second, and the files were
 * written 1 s before the clock starts, so up to 2 s of it. */
std::string bound_note (double ratio, const PhaseTimes &p, double curl_parallel, int files,
                        double goal)
{
    if (!p.seen)
        return fmt ("%.3f", ratio);
    /* A goal that curl itself misses on those connections is past what the
     * server answers: no daemon could meet it against this server. */
    std::string past = files / curl_parallel < goal
                           ? fmt ("; the goal is past the server's pace: that curl reaches %.0f "
                                  "files/s",
                                  files / curl_parallel)
                           : std::string ();
    return fmt ("%.3f (%s; its blocks %.2f s against that curl's %.2f s: %s; outside the blocks "
                "%.2f s of its own steps%s)",
                ratio, ratio >= 0.8 ? "server bound" : "daemon bound", p.blocks, curl_parallel,
                p.blocks <= 1.25 * curl_parallel ? "the server's pace" : "slower than the server",
                p.outside (), past.c_str ());
}

/* Starts a clone of `lib` into `worktree`; the clone task's id. */
void add_clone (const Library &lib, const std::string &name, const std::string &worktree)
{
    std::string more = "{\"server_url\": \"" + g_server->url () + "\"}";
    GError *error = NULL;
    char *id = lumv_clone_manager_add_task (g_session->clone_mgr, lib.id.c_str (), 1, name.c_str (),
                                            lib.token.c_str (), NULL, NULL, 0, NULL,
                                            worktree.c_str (), OWNER, more.c_str (), &error);
    if (!id) {
        fprintf (stderr, "clone refused: %s\n", error ? error->message : "?");
        exit (1);
    }
    g_free (id);
}

/* The clone task's state (-1 when there is none). */
int clone_state (const std::string &repo_id)
{
    int state = -1;
    g_mutex_lock (&g_session->clone_mgr->lock);
    LumvCloneTask *task =
        (LumvCloneTask *)g_hash_table_lookup (g_session->clone_mgr->tasks, repo_id.c_str ());
    if (task)
        state = task->state;
    g_mutex_unlock (&g_session->clone_mgr->lock);
    return state;
}

bool wait_clones (const std::vector<Library> &libs, double limit_s)
{
    bool ok = run_until (
        [&] {
            for (const Library &lib : libs) {
                int s = clone_state (lib.id);
                if (s != CLONE_STATE_DONE && s != CLONE_STATE_ERROR)
                    return false;
            }
            return true;
        },
        limit_s);
    for (const Library &lib : libs)
        if (clone_state (lib.id) != CLONE_STATE_DONE) {
            fprintf (stderr, "clone of %s did not end well (state %d)\n", lib.id.c_str (),
                     clone_state (lib.id));
            return false;
        }
    return ok;
}

std::string branch_head (const std::string &repo_id, const char *name)
{
    LumvBranch *b = lumv_branch_manager_get_branch (g_session->branch_mgr, repo_id.c_str (), name);
    std::string out = b ? b->commit_id : "";
    if (b)
        lumv_branch_unref (b);
    return out;
}

/* The block ids the server holds for the library. */
std::set<std::string> server_blocks (const Library &lib)
{
    json_t *objects = g_server->control ("GET", "/_test/repos/" + lib.id + "/objects");
    std::set<std::string> out;
    size_t i;
    json_t *b;
    json_array_foreach (json_object_get (objects, "blocks"), i, b)
        out.insert (json_string_value (b));
    json_decref (objects);
    return out;
}

/* curl's options for `parallel` transfers at once (0: one after the other
 * over one connection). */
std::string curl_parallel (int parallel)
{
    return parallel > 0 ? fmt ("parallel\nparallel-max = %d\n", parallel) : "";
}

/* curl fetching every block of the library in one run (one connection, or
 * `parallel` at once) and writing them to one file, then, when `flushed`,
 * that file's data flushed to the disk as a clone's is; seconds. */
double curl_blocks (const Library &lib, const std::string &dir, int parallel = 0,
                    bool flushed = false)
{
    json_t *objects = g_server->control ("GET", "/_test/repos/" + lib.id + "/objects");
    json_t *blocks = json_object_get (objects, "blocks");
    std::string cfg = dir + "/curl-blocks.cfg";
    FILE *fp = fopen (cfg.c_str (), "w");
    fprintf (fp, "silent\nfail\nnoproxy = \"*\"\nheader = \"Lumivar-Repo-Token: %s\"\n%s",
             lib.token.c_str (), curl_parallel (parallel).c_str ());
    size_t i;
    json_t *b;
    json_array_foreach (blocks, i, b) {
        fprintf (fp, "url = \"%s/repo/%s/block/%s\"\n", g_server->url ().c_str (), lib.id.c_str (),
                 json_string_value (b));
    }
    fclose (fp);
    json_decref (objects);
    std::string out = dir + "/curl-blocks.bin";
    double t0 = now ();
    if (run ("curl -K '" + cfg + "' > '" + out + "'" +
             (flushed ? " && sync -d '" + out + "'" : std::string ())) < 0)
        fprintf (stderr, "curl failed\n");
    double t = now () - t0;
    unlink (out.c_str ());
    return t;
}

/* Time on a processor and time runnable but waiting for one, in seconds,
 * of a set of threads, from the scheduler's own accounts
 * (/proc/.../schedstat). Over a transfer, they tell what its wall time was
 * made of: a side whose threads wait long in the run queue is held by the
 * machine's load, not by its own work nor by the other side. */
struct SchedTimes {
    double run = 0, queued = 0;
    SchedTimes operator- (const SchedTimes &o) const { return {run - o.run, queued - o.queued}; }
};

/* Sums every thread of process `pid` (0: this process). Threads that
 * ended are not counted (this process's processor time is taken from
 * getrusage, which counts them). */
SchedTimes sched_times (pid_t pid)
{
    SchedTimes t;
    std::string task = pid ? fmt ("/proc/%d/task", (int)pid) : std::string ("/proc/self/task");
    GDir *dir = g_dir_open (task.c_str (), 0, NULL);
    if (!dir)
        return t;
    const char *tid;
    while ((tid = g_dir_read_name (dir))) {
        gchar *text = NULL;
        unsigned long long run = 0, queued = 0;
        if (g_file_get_contents ((task + "/" + tid + "/schedstat").c_str (), &text, NULL, NULL) &&
            sscanf (text, "%llu %llu", &run, &queued) == 2) {
            t.run += run / 1e9;
            t.queued += queued / 1e9;
        }
        g_free (text);
    }
    g_dir_close (dir);
    return t;
}

/* The server's share of a transfer of `wall` seconds: on a processor,
 * waiting for one, and idle (waiting for requests). */
std::string server_sched_text (double wall, const SchedTimes &server)
{
    return fmt ("the server on a processor %.2f s, waiting for one %.2f s, idle %.2f s", server.run,
                server.queued, wall - server.run - server.queued);
}

/* Writes `n` files of 4 KiB of seeded bytes under `dir`, `per_folder` in
 * each folder. */
void write_small_files (const std::string &dir, int n, uint64_t seed, int per_folder = 100)
{
    unsigned char buf[4096];
    for (int i = 0; i < n; i++) {
        std::string folder = dir + fmt ("/d%03d", i / per_folder);
        if (i % per_folder == 0)
            mkdir_with_parents (folder.c_str ());
        fill_random (buf, sizeof (buf), seed);
        std::string path = folder + fmt ("/f%05d.bin", i);
        FILE *fp = fopen (path.c_str (), "w");
        fwrite (buf, 1, sizeof (buf), fp);
        fclose (fp);
    }
}

/* The file of the cloned library `lib` changes in place on the server (a
 * few regions far apart); a sync of the library checks it out. */
int checkout_changed_in_place (const Options &o, const Library &lib, const std::string &file)
{
    std::string changed = o.dir + "/clone-changed.bin";
    run ("cp '" + file + "' '" + changed + "'");
    FILE *fp = fopen (changed.c_str (), "r+");
    if (!fp)
        return 1;
    uint64_t state = 0x510e527fade682d1ULL;
    unsigned char patch[4096];
    const int regions = 8;
    for (int i = 0; i < regions; i++) {
        fill_random (patch, sizeof (patch), state);
        fseeko (fp, (off_t)i * (off_t)(o.mib << 20) / regions + 12345, SEEK_SET);
        fwrite (patch, 1, sizeof (patch), fp);
    }
    fclose (fp);

    std::set<std::string> before = server_blocks (lib);
    json_t *body = json_pack ("{s:[{s:s, s:s, s:s}]}", "ops", "op", "put", "path", "data.bin",
                              "file", changed.c_str ());
    long status = 0;
    json_t *reply = g_server->control ("POST", "/_test/repos/" + lib.id + "/change", body, &status);
    json_decref (body);
    const char *head = reply ? json_string_value (json_object_get (reply, "head_commit_id")) : NULL;
    if (!head || status != 200) {
        fprintf (stderr, "changing the file on the server failed (%ld)\n", status);
        return 1;
    }
    std::string new_head = head;
    json_decref (reply);
    size_t changed_blocks = 0;
    for (const std::string &id : server_blocks (lib))
        changed_blocks += before.count (id) ? 0 : 1;

    LumvSyncManager *mgr = g_session->sync_mgr;
    run_until ([&] { return !lumv_sync_manager_repo_in_sync (mgr, lib.id.c_str ()); }, 60);
    long long seq = last_seq ();
    double t0 = now (), wall0 = g_get_real_time () / 1e6;
    lumv_sync_manager_add_sync_task (mgr, lib.id.c_str (), NULL);
    bool done = run_until (
        [&] {
            return branch_head (lib.id, "master") == new_head &&
                   branch_head (lib.id, "local") == new_head &&
                   !lumv_sync_manager_repo_in_sync (mgr, lib.id.c_str ());
        },
        600);
    double fig = now () - t0;
    if (!done) {
        fprintf (stderr, "the changed file was not checked out\n");
        return 1;
    }
    std::string kinds;
    requests_since (seq, &kinds);
    printf ("INFO checkout of the changed file: requests %s; %s\n", kinds.c_str (),
            phases (seq, wall0, g_get_real_time () / 1e6).c_str ());
    json_t *log = g_server->control ("GET", fmt ("/_test/log?since=%lld", seq));
    size_t fetched = 0, i;
    json_t *e;
    json_array_foreach (log, i, e) {
        const char *path = json_string_value (json_object_get (e, "path"));
        fetched += path && strstr (path, "/block/") ? 1 : 0;
    }
    json_decref (log);

    std::string copy = o.dir + "/clone-copy.bin";
    std::vector<double> cps;
    for (int r = 0; r < 2; r++) {
        double c0 = now ();
        run ("cp '" + changed + "' '" + copy + "'");
        cps.push_back (now () - c0);
        unlink (copy.c_str ());
    }
    unlink (changed.c_str ());
    double cp = best (cps);
    print_result (fmt ("checkout-%zu-MiB-changed-in-place", o.mib).c_str (),
                  fmt ("%.2f s (%zu blocks fetched, %zu changed)", fig, fetched, changed_blocks),
                  fmt ("cp of the file %.2f s", cp), fmt ("%.2f x", fig / cp),
                  "changed blocks only", fetched <= changed_blocks ? "ok" : "MISSED");
    return 0;
}

int bench_clone (const Options &o)
{
    std::string src = o.dir + fmt ("/clone-src-%zu", o.mib);
    std::string file = src + "/data.bin";
    struct stat st;
    if (stat (file.c_str (), &st) < 0 || (size_t)st.st_size != o.mib << 20) {
        mkdir_with_parents (src.c_str ());
        FILE *fp = fopen (file.c_str (), "w");
        std::vector<unsigned char> buf (1 << 20);
        uint64_t state = 0x6a09e667f3bcc908ULL;
        for (size_t i = 0; i < o.mib; i++) {
            fill_random (buf.data (), buf.size (), state);
            fwrite (buf.data (), 1, buf.size (), fp);
        }
        fclose (fp);
    }
    start_server ();
    Library lib = seed_library ("big", src);
    start_session (o.dir);

    std::vector<double> refs;
    SchedTimes curl_server0 = sched_times (g_server->pid ());
    refs.push_back (curl_blocks (lib, o.dir));
    SchedTimes curl_server = sched_times (g_server->pid ()) - curl_server0;
    printf ("INFO curl of the blocks, scheduler accounts: %.2f s: %s\n", refs.back (),
            server_sched_text (refs.back (), curl_server).c_str ());
    long long seq = last_seq ();
    SchedTimes daemon0 = sched_times (0), server0 = sched_times (g_server->pid ());
    double cpu0 = cpu_seconds (false);
    double t0 = now (), wall0 = g_get_real_time () / 1e6;
    add_clone (lib, "big", o.dir + "/worktrees/big");
    if (!wait_clones ({lib}, 600))
        return 1;
    double fig = now () - t0;
    SchedTimes daemon = sched_times (0) - daemon0,
               server = sched_times (g_server->pid ()) - server0;
    printf ("INFO clone, scheduler accounts: %.2f s: the daemon on a processor %.2f s (its "
            "living threads waiting for one %.2f s), %s\n",
            fig, cpu_seconds (false) - cpu0, daemon.queued,
            server_sched_text (fig, server).c_str ());
    PhaseTimes clone_phases = phase_times (seq, wall0, g_get_real_time () / 1e6);
    printf ("INFO clone: %s\n", phases_text (clone_phases).c_str ());
    size_t requests = requests_since (seq);
    refs.push_back (curl_blocks (lib, o.dir));
    /* The clone flushes the file's data before it takes its name; curl
     * with the same flush shows what the disk allows. */
    double flushed = curl_blocks (lib, o.dir, 0, true);

    double mb = (double)(o.mib << 20) / 1e6, ref = best (refs), ratio = ref / fig;
    print_result (fmt ("clone-%zu-MiB", o.mib).c_str (),
                  fmt ("%.2f s (%.0f MB/s, %zu requests)", fig, mb / fig, requests),
                  fmt ("curl blocks to a file %.2f s (%.0f MB/s)", ref, mb / ref),
                  /* Outside the blocks: the set-up, and the flush and
                   * placing of the file, which curl does not do. */
                  fmt ("%.2f (its blocks %.2f s, %.2f s after the last block; curl with "
                       "the file flushed to the disk %.2f s, ratio %.2f)",
                       ratio, clone_phases.blocks, clone_phases.after, flushed, flushed / fig),
                  ">= 0.8", ratio >= 0.8 ? "ok" : "MISSED");
    return checkout_changed_in_place (o, lib, file);
}

/* curl putting each file below `dir` as one block of library `lib`, one
 * request per file over one connection (or `parallel` at once); seconds. */
double curl_put_files (const Library &lib, const std::string &dir, const std::string &cfg,
                       int parallel = 0)
{
    FILE *fp = fopen (cfg.c_str (), "w");
    fprintf (fp,
             "silent\nfail\nnoproxy = \"*\"\nheader = "
             "\"Lumivar-Repo-Token: %s\"\n%s",
             lib.token.c_str (), curl_parallel (parallel).c_str ());
    gchar *out = NULL;
    g_spawn_command_line_sync (("find '" + dir + "' -type f -name '*.bin'").c_str (), &out, NULL,
                               NULL, NULL);
    gchar **paths = g_strsplit (out ? out : "", "\n", -1);
    for (gchar **p = paths; *p; p++) {
        if (!**p)
            continue;
        gchar *contents = NULL;
        gsize len = 0;
        if (!g_file_get_contents (*p, &contents, &len, NULL))
            continue;
        gchar *sha = g_compute_checksum_for_data (G_CHECKSUM_SHA1, (const guchar *)contents, len);
        fprintf (fp,
                 "upload-file = \"%s\"\nurl = \"%s/repo/%s/block/%s\"\noutput = \"/dev/null\"\n",
                 *p, g_server->url ().c_str (), lib.id.c_str (), sha);
        g_free (sha);
        g_free (contents);
    }
    g_strfreev (paths);
    g_free (out);
    fclose (fp);
    double t0 = now ();
    if (run ("curl -K '" + cfg + "'") < 0)
        fprintf (stderr, "curl failed\n");
    return now () - t0;
}

int bench_files (const Options &o)
{
    const int n = o.files;
    std::string src = o.dir + fmt ("/files-src-%d", n);
    if (access ((src + "/.complete").c_str (), F_OK) < 0) {
        remove_tree (src);
        write_small_files (src, n, 0xbb67ae8584caa73bULL);
        FILE *fp = fopen ((src + "/.complete").c_str (), "w");
        fclose (fp);
    }
    start_server (o.latency_ms);
    Library lib = seed_library ("files", src);
    Library target = seed_library ("upload", "");
    Library put_target = seed_library ("upload-reference", "");
    Library parallel_put_target = seed_library ("upload-reference-parallel", "");
    start_session (o.dir);

    /* The same bytes as one transfer: a body of n * 4 KiB put as one block
     * (the server checks its id), then fetched back. */
    std::string blob = o.dir + "/files-blob.bin";
    run (fmt ("cat $(find '%s' -type f -name '*.bin' | sort) > '%s'", src.c_str (), blob.c_str ()));
    gchar *contents = NULL;
    gsize len = 0;
    g_file_get_contents (blob.c_str (), &contents, &len, NULL);
    gchar *sha = g_compute_checksum_for_data (G_CHECKSUM_SHA1, (const guchar *)contents, len);
    g_free (contents);
    std::string block_url = g_server->url () + "/repo/" + target.id + "/block/" + sha;
    g_free (sha);
    std::string header =
        "-H 'Lumivar-Repo-Token: " + target.token + "' --noproxy '*' -s -f -o /dev/null ";
    std::vector<double> put_refs, get_refs;
    for (int r = 0; r < 2; r++) {
        double t0 = now ();
        run ("curl " + header + "-T '" + blob + "' '" + block_url + "'");
        put_refs.push_back (now () - t0);
        t0 = now ();
        run ("curl " + header + "'" + block_url + "'");
        get_refs.push_back (now () - t0);
    }

    /* What the server can serve: the same n blocks asked one by one over
     * one connection by curl. */
    double blocks_ref = curl_blocks (lib, o.dir);
    /* And with as many connections as the checkout's workers open: when the
     * daemon comes near it, the server bounds the clone. */
    SchedTimes curl_server0 = sched_times (g_server->pid ());
    double blocks_par_ref = curl_blocks (lib, o.dir, CHECKOUT_FILE_WORKERS);
    SchedTimes curl_server = sched_times (g_server->pid ()) - curl_server0;

    /* Clone of the n files. */
    long long seq = last_seq ();
    SchedTimes daemon0 = sched_times (0), server0 = sched_times (g_server->pid ());
    double cpu0 = cpu_seconds (false);
    double t0 = now (), clone_wall0 = g_get_real_time () / 1e6;
    add_clone (lib, "files", o.dir + "/worktrees/files");
    if (!wait_clones ({lib}, 600))
        return 1;
    double clone_s = now () - t0;
    SchedTimes daemon = sched_times (0) - daemon0,
               server = sched_times (g_server->pid ()) - server0;
    printf ("INFO clone of files, scheduler accounts: clone %.2f s: the daemon on a processor "
            "%.2f s (its living threads waiting for one %.2f s), %s; curl x3 %.2f s: %s\n",
            clone_s, cpu_seconds (false) - cpu0, daemon.queued,
            server_sched_text (clone_s, server).c_str (), blocks_par_ref,
            server_sched_text (blocks_par_ref, curl_server).c_str ());
    std::string kinds;
    size_t clone_requests = requests_since (seq, &kinds);
    PhaseTimes clone_phases = phase_times (seq, clone_wall0, g_get_real_time () / 1e6);
    printf ("INFO clone of files: requests %s; %s\n", kinds.c_str (),
            phases_text (clone_phases).c_str ());

    /* Upload of n new files from an empty synced library. */
    add_clone (target, "upload", o.dir + "/worktrees/upload");
    if (!wait_clones ({target}, 120))
        return 1;
    LumvSyncManager *mgr = g_session->sync_mgr;
    run_until ([&] { return !lumv_sync_manager_repo_in_sync (mgr, target.id.c_str ()); }, 60);
    lumv_sync_manager_disable_auto_sync (mgr);
    write_small_files (o.dir + "/worktrees/upload", n, 0x3c6ef372fe94f82bULL);
    run_for (1); /* the monitor queues the files' events */
    std::string before = server_head (target.id);
    seq = last_seq ();
    t0 = now ();
    double wall0 = g_get_real_time () / 1e6;
    lumv_sync_manager_enable_auto_sync (mgr);
    bool ok = run_until (
        [&] {
            std::string master = branch_head (target.id, "master");
            return master != before && master == branch_head (target.id, "local") &&
                   !lumv_sync_manager_repo_in_sync (mgr, target.id.c_str ());
        },
        600);
    double upload_s = now () - t0;
    PhaseTimes upload_phases = phase_times (seq, wall0, g_get_real_time () / 1e6);
    size_t upload_requests = requests_since (seq, &kinds);
    double puts_ref = curl_put_files (put_target, o.dir + "/worktrees/upload", o.dir + "/put.cfg");
    double puts_par_ref = curl_put_files (parallel_put_target, o.dir + "/worktrees/upload",
                                          o.dir + "/put-parallel.cfg", HTTP_UPLOAD_BLOCK_WORKERS);
    printf ("INFO upload: requests %s; %s\n", kinds.c_str (), phases_text (upload_phases).c_str ());
    if (!ok || server_head (target.id) == before) {
        fprintf (stderr, "the upload did not end\n");
        return 1;
    }

    double mb = (double)n * 4096 / 1e6;
    double get_ref = best (get_refs), put_ref = best (put_refs);
    /* The ratio is the daemon's rate against curl's over as many
     * connections as the daemon opens: near 1 the server (with the
     * loopback) bounds the row, well below it the daemon does. */
    double clone_ratio = blocks_par_ref / clone_s, upload_ratio = puts_par_ref / upload_s;
    print_result (fmt ("clone-%d-files", n).c_str (),
                  fmt ("%.2f s (%.0f files/s, %.2f requests/file)", clone_s, n / clone_s,
                       (double)clone_requests / n),
                  fmt ("curl one GET of %.0f MB %.3f s; curl %d block GETs %.2f s (%.0f/s), "
                       "%d at once %.2f s (%.0f/s)",
                       mb, get_ref, n, blocks_ref, n / blocks_ref, CHECKOUT_FILE_WORKERS,
                       blocks_par_ref, n / blocks_par_ref),
                  bound_note (clone_ratio, clone_phases, blocks_par_ref, n, 5000),
                  ">= 5000 files/s", n / clone_s >= 5000 ? "ok" : "MISSED");
    print_result (fmt ("upload-%d-files", n).c_str (),
                  fmt ("%.2f s (%.0f files/s, %.2f requests/file)", upload_s, n / upload_s,
                       (double)upload_requests / n),
                  fmt ("curl one PUT of %.0f MB %.3f s; curl %d block PUTs %.2f s (%.0f/s), "
                       "%d at once %.2f s (%.0f/s)",
                       mb, put_ref, n, puts_ref, n / puts_ref, HTTP_UPLOAD_BLOCK_WORKERS,
                       puts_par_ref, n / puts_par_ref),
                  bound_note (upload_ratio, upload_phases, puts_par_ref, n, 3000),
                  ">= 3000 files/s", n / upload_s >= 3000 ? "ok" : "MISSED");
    return 0;
}

int bench_onefolder (const Options &o)
{
    const int large = o.files, small = o.files / 5;
    std::vector<Library> libs;
    std::vector<double> seconds;
    start_server (o.latency_ms);
    for (int n : {small, large}) {
        std::string src = o.dir + fmt ("/onefolder-src-%d", n);
        if (access ((src + "/.complete").c_str (), F_OK) < 0) {
            remove_tree (src);
            write_small_files (src, n, 0xa54ff53a5f1d36f1ULL, n);
            FILE *fp = fopen ((src + "/.complete").c_str (), "w");
            fclose (fp);
        }
        libs.push_back (seed_library (fmt ("onefolder-%d", n), src));
    }
    start_session (o.dir);
    for (size_t i = 0; i < libs.size (); i++) {
        std::string name = fmt ("onefolder-%zu", i);
        double t0 = now ();
        add_clone (libs[i], name, o.dir + "/worktrees/" + name);
        if (!wait_clones ({libs[i]}, 1800))
            return 1;
        seconds.push_back (now () - t0);
    }
    double ratio = seconds[1] / seconds[0];
    /* Five times the files: five times the time when the cost per file
     * does not grow with the folder. */
    print_result (
        fmt ("clone-%d-files-one-folder", large).c_str (),
        fmt ("%.2f s (%.0f files/s)", seconds[1], large / seconds[1]),
        fmt ("%d files in one folder %.2f s (%.0f files/s)", small, seconds[0], small / seconds[0]),
        fmt ("%.1f x", ratio), "<= 6 x (linear: 5 x)", ratio <= 6 ? "ok" : "MISSED");
    return 0;
}

/* Name and CPU seconds of each living thread of this process, by thread
 * id. */
std::map<std::string, std::pair<std::string, double>> cpu_by_thread ()
{
    std::map<std::string, std::pair<std::string, double>> out;
    GDir *dir = g_dir_open ("/proc/self/task", 0, NULL);
    if (!dir)
        return out;
    const char *tid;
    const double tick = (double)sysconf (_SC_CLK_TCK);
    while ((tid = g_dir_read_name (dir))) {
        gchar *stat = NULL;
        if (!g_file_get_contents (fmt ("/proc/self/task/%s/stat", tid).c_str (), &stat, NULL, NULL))
            continue;
        const char *open = strchr (stat, '('), *close = strrchr (stat, ')');
        if (open && close) {
            std::string name (open + 1, close - open - 1);
            unsigned long utime = 0, stime = 0;
            /* Fields after the name: state is the 3rd, utime the 14th. */
            if (sscanf (close + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime,
                        &stime) == 2)
                out[tid] = std::make_pair (name, (utime + stime) / tick);
        }
        g_free (stat);
    }
    g_dir_close (dir);
    return out;
}

int bench_idle (const Options &o)
{
    start_server ();
    start_session (o.dir);
    std::vector<Library> libs;
    for (int i = 0; i < o.libs; i++) {
        libs.push_back (seed_library (fmt ("idle-%03d", i), ""));
        add_clone (libs.back (), fmt ("idle-%03d", i), o.dir + fmt ("/worktrees/idle-%03d", i));
    }
    if (!wait_clones (libs, 300))
        return 1;
    /* Settled: every library has had its first check of the worktree
     * (one commit job at a time, so about a second per library) and no
     * run is going on; then the server's heads are cached (refreshed every
     * 30 s). */
    LumvSyncManager *mgr = g_session->sync_mgr;
    double settle0 = now ();
    bool settled = run_until (
        [&] {
            for (const Library &lib : libs) {
                LumvWTStatus *status =
                    lumv_wt_monitor_get_worktree_status (g_session->wt_monitor, lib.id.c_str ());
                bool checked = status && status->last_check != 0;
                if (status)
                    wt_status_unref (status);
                if (!checked || lumv_sync_manager_repo_in_sync (mgr, lib.id.c_str ()))
                    return false;
            }
            return true;
        },
        600);
    if (!settled) {
        fprintf (stderr, "the libraries did not settle\n");
        return 1;
    }
    printf ("INFO idle: %d libraries settled in %.0f s\n", o.libs, now () - settle0);
    run_for (5);

    long long seq = last_seq ();
    std::map<std::string, std::pair<std::string, double>> threads0 = cpu_by_thread ();
    double cpu0 = cpu_seconds (false), t0 = now ();
    run_for (o.seconds);
    double wall = now () - t0, cpu = cpu_seconds (false) - cpu0;
    std::map<std::string, std::pair<std::string, double>> threads1 = cpu_by_thread ();
    /* Threads alive at both ends, summed by name; the rest of the process's
     * time went to threads that started or ended in the window (a thread
     * that ended takes its time before the window out of the sums, so
     * threads are matched by id, not by name). */
    std::map<std::string, double> by_name;
    double in_living = 0;
    for (const auto &kv : threads1) {
        auto before = threads0.find (kv.first);
        if (before == threads0.end ())
            continue;
        double used = kv.second.second - before->second.second;
        by_name[kv.second.first] += used;
        in_living += used;
    }
    std::string split;
    for (const auto &kv : by_name)
        split += fmt ("%s %.2f s, ", kv.first.c_str (), kv.second);
    printf ("INFO idle: CPU by thread: %sthreads that started or ended %.2f s\n", split.c_str (),
            std::max (0.0, cpu - in_living));
    std::string kinds;
    size_t requests = requests_since (seq, &kinds);
    printf ("INFO idle: requests %s\n", kinds.c_str ());
    double share = cpu / wall * 100, per_minute = requests * 60.0 / wall;
    /* One request for the heads of all libraries of the server every 30 s;
     * nothing per library while the cached heads match. */
    print_result (fmt ("idle-%d-libs", o.libs).c_str (),
                  fmt ("CPU %.2f%% of one core, %.1f requests/min (%zu in %.0f s)", share,
                       per_minute, requests, wall),
                  "-", "-", "<= 0.3% CPU; 2 requests/min",
                  share <= 0.3 && per_minute <= 2.5 ? "ok" : "MISSED");
    return 0;
}

} // namespace

int main (int argc, char **argv)
{
    Options o;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if (i == 1 && a[0] != '-')
            o.mode = a;
        else if (a == "--mib" && i + 1 < argc)
            o.mib = strtoul (argv[++i], NULL, 10);
        else if (a == "--files" && i + 1 < argc)
            o.files = atoi (argv[++i]);
        else if (a == "--libs" && i + 1 < argc)
            o.libs = atoi (argv[++i]);
        else if (a == "--latency" && i + 1 < argc)
            o.latency_ms = atoi (argv[++i]);
        else if (a == "--seconds" && i + 1 < argc)
            o.seconds = atoi (argv[++i]);
        else if (a == "--dir" && i + 1 < argc)
            o.dir = argv[++i];
        else
            o.mode = "";
    }
    if (o.mode != "clone" && o.mode != "files" && o.mode != "idle" && o.mode != "onefolder") {
        fprintf (stderr, "usage: bench-sync clone|files|idle|onefolder [--mib N] [--files N] "
                         "[--libs N] [--seconds S] [--latency MS] [--dir D]\n");
        return 2;
    }
    bool own_dir = o.dir.empty ();
    if (own_dir)
        o.dir = make_temp_dir ("tv-bench-sync");
    mkdir_with_parents (o.dir.c_str ());
    quiet_logs ();
    cdc_init ();
    int ret = o.mode == "clone"       ? bench_clone (o)
              : o.mode == "files"     ? bench_files (o)
              : o.mode == "onefolder" ? bench_onefolder (o)
                                      : bench_idle (o);
    /* The session's threads are left to the end of the process. */
    delete g_server;
    if (own_dir)
        remove_tree (o.dir);
    fflush (stdout);
    _exit (ret);
}
