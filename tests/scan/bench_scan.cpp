// Times a full scan of an unchanged worktree next to find(1) walking the
// same tree. Usage: scan-bench [FOLDER [FILES [FOLDERS]]]; the folder is
// created (and left in place) when it does not exist.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <string>
#include <vector>

#include "branch-mgr.h"
#include "cdc.h"
#include "changeset.h"
#include "commit-mgr.h"
#include "commit.h"
#include "fileops.h"
#include "index.h"
#include "lumivar-session.h"
#include "office-lock.h"
#include "repo-mgr.h"
#include "utils.h"
#include "wt-fileops.h"
#include "wt-ignore.h"
#include "wt-scan.h"

namespace {

// The commit, branch, library and index file name all use this one id, so every scan finds the
// same library and index.
const char *const REPO_ID = "5d2c8a41-0b6e-4f39-9a7d-1e2f3a4b5c6d";

// A monotonic clock keeps changes of the wall clock out of the timings; the result is in seconds.
double now ()
{
    struct timespec ts;
    clock_gettime (CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

// per_folder rounds up. For example, 100000 files in 5000 folders gives 20 per folder, and 10
// files in 3 folders gives 4, 4 and 2, because `made < files` stops the last folder short. d % 100
// spreads the folders over 100 group folders.
void make_tree (const std::string &wt, int files, int folders)
{
    int per_folder = (files + folders - 1) / folders;
    int made = 0;
    for (int d = 0; d < folders && made < files; d++) {
        // Two levels, as real trees have.
        char dir[64];
        snprintf (dir, sizeof (dir), "/group%03d/folder%05d", d % 100, d);
        std::string full = wt + dir;
        mkdir_with_parents (full.c_str ());
        for (int f = 0; f < per_folder && made < files; f++, made++) {
            char name[64];
            snprintf (name, sizeof (name), "/file-%05d.txt", f);
            std::string path = full + name;
            FILE *fp = fopen (path.c_str (), "w");
            fprintf (fp, "content of %s\n", path.c_str ());
            fclose (fp);
        }
    }
}

// The first commit has EMPTY_SHA1 as its tree, and the "local" branch points at it. The commit is
// added before the branch that names its id. The library is added before its head, worktree and
// email are set. The returned reference belongs to the caller.
LumvRepo *make_library (LumivarSession *s, const std::string &wt)
{
    LumvCommit *commit = lumv_commit_new (NULL, REPO_ID, EMPTY_SHA1, "me@example.com",
                                          "0123456789012345678901234567890123456789", "Added", 0);
    commit->repo_name = g_strdup ("Bench");
    commit->repo_desc = g_strdup ("");
    commit->version = 1;
    lumv_commit_manager_add_commit (s->commit_mgr, commit);
    LumvBranch *local = lumv_branch_new ("local", REPO_ID, commit->commit_id);
    lumv_branch_manager_add_branch (s->branch_mgr, local);
    LumvRepo *repo = lumv_repo_new (REPO_ID, "Bench", NULL);
    lumv_repo_from_commit (repo, commit);
    lumv_repo_manager_add_repo (s->repo_mgr, repo);
    lumv_repo_set_head (repo, local);
    lumv_repo_manager_set_worktree (s->repo_mgr, repo, wt.c_str ());
    lumv_repo_manager_set_email (s->repo_mgr, repo, "me@example.com");
    lumv_branch_unref (local);
    lumv_commit_unref (commit);
    return repo;
}

// One full scan as a commit runs it; returns the seconds of the scan alone.
double scan_once (LumvRepo *repo, const std::string &index_path, bool save, double *read_time)
{
    // The index state is zeroed before the read fills it.
    IndexState is;
    memset (&is, 0, sizeof (is));
    double t0 = now ();
    if (index_read_from_file (&is, index_path.c_str (), 1) < 0) {
        fprintf (stderr, "cannot read the index\n");
        exit (1);
    }
    if (read_time)
        *read_time = now () - t0;
    // Each scan gets a fresh changeset, which is freed and set to NULL afterwards. It uses the
    // global lumv, which main sets before the first scan.
    repo->changeset = lumv_changeset_new (REPO_ID);
    LockedFileSet *fset = lumv_locked_file_set_new (lumv->repo_mgr, REPO_ID);
    GList *ignore = ignore_list_load (repo->worktree);
    // The timer starts after the index read and the ignore list load, so `elapsed` counts the scan
    // alone.
    double t1 = now ();
    if (lumv_repo_scan_worktree (&is, repo, NULL, ignore, fset) < 0) {
        fprintf (stderr, "scan failed\n");
        exit (1);
    }
    double elapsed = now () - t1;
    // Only the first scan writes the index, which it has just filled with every file. The timed
    // scans leave it unchanged, so all of them compare against the same index.
    if (save)
        write_index_via_shadow (&is, index_path.c_str ());
    ignore_list_free (ignore);
    lumv_locked_file_set_free (fset);
    lumv_changeset_free (repo->changeset);
    repo->changeset = NULL;
    discard_index (&is);
    return elapsed;
}

double time_find (const std::string &wt)
{
    // find prints the size and modification time of each entry, the same stat work a scan needs;
    // its output is discarded.
    std::string cmd = "find '" + wt + "' -printf '%s %T@\\n' > /dev/null";
    double t0 = now ();
    if (system (cmd.c_str ()) != 0)
        fprintf (stderr, "find failed\n");
    return now () - t0;
}

// v is a copy, so sorting it leaves the caller's samples as they were. With 5 samples this picks
// index 2, the middle one.
double median (std::vector<double> v)
{
    std::sort (v.begin (), v.end ());
    return v[v.size () / 2];
}

} // namespace

int main (int argc, char **argv)
{
    // Defaults: 100000 files in 5000 folders under /tmp/tv-scan-bench.
    std::string top = argc > 1 ? argv[1] : "/tmp/tv-scan-bench";
    int files = argc > 2 ? atoi (argv[2]) : 100000;
    int folders = argc > 3 ? atoi (argv[3]) : 5000;
    std::string wt = top + "/worktree";
    // The data folder is named after the process id, so each run starts with no index while the
    // worktree is reused.
    std::string data = top + "/data-" + std::to_string (getpid ());

    // Only critical and warning messages are printed, so the output holds little but the timings.
    g_log_set_default_handler ([] (const gchar *, GLogLevelFlags level, const gchar *msg, gpointer) {
        if (level & (G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING))
            fputs (msg, stderr);
    }, NULL);

    struct stat st;
    // The tree is built only when the worktree is missing; an existing one is used as it is.
    if (stat (wt.c_str (), &st) < 0) {
        double t0 = now ();
        make_tree (wt, files, folders);
        printf ("created %d files in %d folders in %.1f s\n", files, folders, now () - t0);
    }

    cdc_init ();
    LumivarSession *s = lumv_session_new (data.c_str (), (top + "/worktrees").c_str (), (top + "/conf").c_str ());
    if (!s)
        return 1;
    // scan_once reads lumv->repo_mgr, so the global must be set before any scan.
    lumv = s;
    lumv_session_prepare (s);
    LumvRepo *repo = make_library (s, wt);
    std::string index_path = std::string (s->repo_mgr->index_dir) + "/" + REPO_ID;

    double first = scan_once (repo, index_path, true, NULL);
    printf ("first scan (indexes every file): %.2f s\n", first);

    std::vector<double> scans, finds, reads;
    // Scans and find runs alternate, so that both see a similar state of the file cache.
    for (int i = 0; i < 5; i++) {
        double read_time = 0;
        scans.push_back (scan_once (repo, index_path, false, &read_time));
        reads.push_back (read_time);
        finds.push_back (time_find (wt));
    }
    double scan_t = median (scans), find_t = median (finds);
    printf ("full scan of the unchanged tree: %.3f s (index read %.3f s)\n", scan_t, median (reads));
    printf ("find -printf '%%s %%T@\\n':          %.3f s\n", find_t);
    printf ("ratio scan / find: %.2f\n", scan_t / find_t);
    lumv_repo_unref (repo);
    return 0;
}
