// Worktree benchmarks of one library in a session of this process.
//
//   bench-worktree scan [--files N] [--folders F] [--dir D] [--repeat R]
//     Full rescan of an unchanged tree of N files in F folders (the first
//     scan indexes every file and is not timed) against `git status` on the
//     same tree (its repository kept outside the tree), with
//     `find <tree> -printf '%s %T@\n'` printed beside; also prints the peak
//     resident memory of the whole run (index, change set and scan of every
//     file).
//
//   bench-worktree commit [--files N] [--dir D]
//     First commit (full scan, chunk, hash and store every file, build the
//     tree, commit) of N files of 0 to 8 KiB against
//     `find <tree> -type f -print0 | xargs -0 sha1sum`, with
//     `git add -A && git commit` of the same tree printed beside.
//
// Trees are generated with fixed seeds and kept in D for the next run.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bench_common.h"
#include "branch-mgr.h"
#include "cdc.h"
#include "changeset.h"
#include "commit-mgr.h"
#include "commit.h"
#include "fileops.h"
#include "index.h"
#include "lumivar-session.h"
#include "session-start.h"
#include "office-lock.h"
#include "repo-commit.h"
#include "repo-mgr.h"
#include "utils.h"
#include "wt-fileops.h"
#include "wt-ignore.h"
#include "wt-scan.h"

using namespace tvbench;

namespace {

const char *const REPO_ID = "5d2c8a41-0b6e-4f39-9a7d-1e2f3a4b5c6d";

struct Options {
    std::string mode;
    int files = 0;
    int folders = 5000;
    std::string dir;
    int repeat = 5;
};

/* Files spread evenly over folders two levels deep, as real trees have.
 * Sizes: `max_size` 0 gives a short text per file; otherwise seeded sizes
 * from 0 to max_size bytes of seeded content. A marker file tells a
 * complete tree from one cut short. */
int make_tree (const std::string &wt, int files, int folders, size_t max_size)
{
    std::string marker = wt + "/.complete";
    if (access (marker.c_str (), F_OK) == 0)
        return 0;
    remove_tree (wt);
    double t0 = now ();
    int per_folder = (files + folders - 1) / folders;
    uint64_t state = 0x2545f4914f6cdd1dULL;
    std::vector<unsigned char> buf (max_size + 8);
    int made = 0;
    for (int d = 0; d < folders && made < files; d++) {
        std::string dir = wt + fmt ("/group%03d/folder%05d", d % 100, d);
        if (mkdir_with_parents (dir.c_str ()) < 0)
            return -1;
        for (int f = 0; f < per_folder && made < files; f++, made++) {
            std::string path = dir + fmt ("/file-%05d.txt", f);
            FILE *fp = fopen (path.c_str (), "w");
            if (!fp)
                return -1;
            if (max_size == 0) {
                fprintf (fp, "content of %s\n", path.c_str ());
            } else {
                uint64_t pick = 0;
                fill_random ((unsigned char *)&pick, sizeof (pick), state);
                size_t len = (size_t)(pick % (max_size + 1));
                fill_random (buf.data (), len, state);
                fwrite (buf.data (), 1, len, fp);
            }
            fclose (fp);
        }
    }
    FILE *fp = fopen (marker.c_str (), "w");
    if (fp)
        fclose (fp);
    fprintf (stderr, "created %d files in %d folders in %.1f s\n", made, folders, now () - t0);
    return 0;
}

LumivarSession *open_session (const std::string &top)
{
    remove_tree (top + "/data");
    LumivarSession *s = lumv_session_new ((top + "/data").c_str (), (top + "/worktrees").c_str (),
                                          (top + "/conf").c_str ());
    if (!s)
        exit (1);
    lumv = s;
    lumv_session_prepare (s);
    return s;
}

/* A library at an empty commit ("local" and "master") with `wt` as its
 * worktree. */
LumvRepo *add_library (LumivarSession *s, const std::string &wt)
{
    LumvCommit *commit = lumv_commit_new (NULL, REPO_ID, EMPTY_SHA1, "me@example.com",
                                          "0123456789012345678901234567890123456789", "Added", 0);
    commit->repo_name = g_strdup ("Bench");
    commit->repo_desc = g_strdup ("");
    commit->version = 1;
    lumv_commit_manager_add_commit (s->commit_mgr, commit);
    LumvBranch *local = lumv_branch_new ("local", REPO_ID, commit->commit_id);
    LumvBranch *master = lumv_branch_new ("master", REPO_ID, commit->commit_id);
    lumv_branch_manager_add_branch (s->branch_mgr, local);
    lumv_branch_manager_add_branch (s->branch_mgr, master);
    LumvRepo *repo = lumv_repo_new (REPO_ID, "Bench", NULL);
    lumv_repo_from_commit (repo, commit);
    lumv_repo_manager_add_repo (s->repo_mgr, repo);
    lumv_repo_set_head (repo, local);
    lumv_repo_manager_set_worktree (s->repo_mgr, repo, wt.c_str ());
    lumv_repo_manager_set_email (s->repo_mgr, repo, "me@example.com");
    lumv_branch_unref (local);
    lumv_branch_unref (master);
    lumv_commit_unref (commit);
    return repo;
}

/* One full scan as a commit runs it, the index read from and (with
 * `save`) written back to its file; seconds of the scan alone. */
double scan_once (LumvRepo *repo, const std::string &index_path, bool save)
{
    IndexState is;
    memset (&is, 0, sizeof (is));
    if (index_read_from_file (&is, index_path.c_str (), 1) < 0) {
        fprintf (stderr, "cannot read the index\n");
        exit (1);
    }
    repo->changeset = lumv_changeset_new (REPO_ID);
    LockedFileSet *fset = lumv_locked_file_set_new (lumv->repo_mgr, REPO_ID);
    GList *ignore = ignore_list_load (repo->worktree);
    double t0 = now ();
    if (lumv_repo_scan_worktree (lumv_fs_real (), &is, repo, NULL, ignore, fset) < 0) {
        fprintf (stderr, "scan failed\n");
        exit (1);
    }
    double elapsed = now () - t0;
    if (save)
        write_index_via_shadow (lumv_fs_real (), &is, index_path.c_str ());
    ignore_list_free (ignore);
    lumv_locked_file_set_free (fset);
    lumv_changeset_free (repo->changeset);
    repo->changeset = NULL;
    discard_index (&is);
    return elapsed;
}

double time_command (const std::string &cmd)
{
    double t0 = now ();
    if (run (cmd) < 0)
        fprintf (stderr, "failed: %s\n", cmd.c_str ());
    return now () - t0;
}

/* git on `wt` with its repository in `git_dir` (outside the tree, so that
 * the scan does not see it) and no configuration of the machine's. */
std::string git (const std::string &git_dir, const std::string &wt)
{
    return "GIT_CONFIG_NOSYSTEM=1 GIT_CONFIG_GLOBAL=/dev/null git --git-dir='" + git_dir +
           "' --work-tree='" + wt + "' -c user.name=bench -c user.email=bench@example.com ";
}

/* `git add -A && git commit` of `wt` into a new repository; seconds. */
double git_first_commit (const std::string &git_dir, const std::string &wt)
{
    remove_tree (git_dir);
    run (git (git_dir, wt) + "init -q");
    double t =
        time_command (git (git_dir, wt) + "add -A && " + git (git_dir, wt) + "commit -q -m first");
    return t;
}

int bench_scan (const Options &o)
{
    int files = o.files ? o.files : 100000;
    std::string wt = o.dir + fmt ("/scan-%d-%d", files, o.folders);
    if (make_tree (wt, files, o.folders, 0) < 0)
        return 1;
    LumivarSession *s = open_session (o.dir);
    LumvRepo *repo = add_library (s, wt);
    std::string index_path = std::string (s->repo_mgr->index_dir) + "/" + REPO_ID;

    double first = scan_once (repo, index_path, true);
    long first_peak = peak_rss_kib ();
    bool rescan_peak_shown = reset_peak_rss ();
    std::string git_dir = o.dir + "/scan.git";
    git_first_commit (git_dir, wt);
    const std::string status = git (git_dir, wt) + "status --porcelain > /dev/null";
    std::vector<double> scans, finds, statuses, scan_cpu, status_cpu;
    const std::string find = "find '" + wt + "' -printf '%s %T@\\n' > /dev/null";
    for (int i = 0; i < o.repeat; i++) {
        finds.push_back (time_command (find));
        double c0 = cpu_seconds (true);
        statuses.push_back (time_command (status));
        status_cpu.push_back (cpu_seconds (true) - c0);
        c0 = cpu_seconds (false);
        scans.push_back (scan_once (repo, index_path, false));
        scan_cpu.push_back (cpu_seconds (false) - c0);
    }
    long rescan_peak = peak_rss_kib ();
    long peak = std::max (first_peak, rescan_peak);
    lumv_repo_unref (repo);
    remove_tree (git_dir);

    double fig = best (scans), ref = best (statuses), ratio = fig / ref;
    printf ("INFO scan: first scan indexing every file %.2f s, peak RSS %.1f MiB\n", first,
            first_peak / 1024.0);
    if (rescan_peak_shown)
        printf ("INFO scan: peak RSS of the rescans alone %.1f MiB\n", rescan_peak / 1024.0);
    /* Processor time hardly depends on other work on the machine, so it
     * shows which side does more work when a loaded machine blurs the
     * wall times. It includes the index read (ours, outside the timed
     * span, and git's). */
    printf ("INFO scan: processor seconds, median of %d: rescan %.3f s, git status %.3f s "
            "(%.2f x)\n",
            o.repeat, median (scan_cpu), median (status_cpu),
            median (scan_cpu) / median (status_cpu));
    print_result ("rescan", fmt ("%.3f s (%d files, %d folders)", fig, files, o.folders),
                  fmt ("git status %.3f s (find -printf %.3f s)", ref, best (finds)),
                  fmt ("%.2f x", ratio), "<= 1 x git status", ratio <= 1 ? "ok" : "MISSED");
    print_result ("scan-memory", fmt ("%.1f MiB peak RSS", peak / 1024.0), "-", "-", "< 200 MiB",
                  peak < 200 * 1024 ? "ok" : "MISSED");
    if (rescan_peak_shown)
        print_result ("rescan-memory", fmt ("%.1f MiB peak RSS", rescan_peak / 1024.0), "-", "-",
                      "< 100 MiB", rescan_peak < 100 * 1024 ? "ok" : "MISSED");
    return 0;
}

int bench_commit (const Options &o)
{
    int files = o.files ? o.files : 50000;
    int folders = std::max (1, files / 20);
    std::string wt = o.dir + fmt ("/commit-%d", files);
    if (make_tree (wt, files, folders, 8192) < 0)
        return 1;
    const std::string ref_cmd = "find '" + wt + "' -type f -print0 | xargs -0 sha1sum > /dev/null";
    std::string git_dir = o.dir + "/commit.git";
    std::vector<double> refs, gits;
    refs.push_back (time_command (ref_cmd));
    gits.push_back (git_first_commit (git_dir, wt));

    LumivarSession *s = open_session (o.dir);
    LumvRepo *repo = add_library (s, wt);
    GError *error = NULL;
    double t0 = now ();
    char *id = lumv_repo_commit_worktree (repo, TRUE, TRUE, nullptr, &error);
    double fig = now () - t0;
    if (!id) {
        fprintf (stderr, "commit failed: %s\n", error ? error->message : "nothing committed");
        return 1;
    }
    g_free (id);
    lumv_repo_unref (repo);
    refs.push_back (time_command (ref_cmd));
    gits.push_back (git_first_commit (git_dir, wt));
    remove_tree (o.dir + "/data");
    remove_tree (git_dir);

    double ref = best (refs), ratio = fig / ref;
    print_result ("first-commit", fmt ("%.2f s (%d files, %.0f files/s)", fig, files, files / fig),
                  fmt ("xargs sha1sum %.2f s (git add -A && git commit %.2f s)", ref, best (gits)),
                  fmt ("%.2f x", ratio), "<= 2 x sha1sum", ratio <= 2 ? "ok" : "MISSED");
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
        else if (a == "--files" && i + 1 < argc)
            o.files = atoi (argv[++i]);
        else if (a == "--folders" && i + 1 < argc)
            o.folders = atoi (argv[++i]);
        else if (a == "--dir" && i + 1 < argc)
            o.dir = argv[++i];
        else if (a == "--repeat" && i + 1 < argc)
            o.repeat = atoi (argv[++i]);
        else
            o.mode = "";
    }
    if (o.mode != "scan" && o.mode != "commit") {
        fprintf (
            stderr,
            "usage: bench-worktree scan|commit [--files N] [--folders F] [--dir D] [--repeat R]\n");
        return 2;
    }
    bool own_dir = o.dir.empty ();
    if (own_dir)
        o.dir = make_temp_dir ("tv-bench-worktree");
    mkdir_with_parents (o.dir.c_str ());
    quiet_logs ();
    cdc_init ();
    int ret = o.mode == "scan" ? bench_scan (o) : bench_commit (o);
    if (own_dir)
        remove_tree (o.dir);
    return ret;
}
