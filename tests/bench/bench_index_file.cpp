// Times reading and writing an index of 100000 entries (names spread over
// folders as in a real worktree). Prints the figures; not a test.
#include "index.h"
#include "fs-layer.h"

#include <fcntl.h>
#include <glib.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>

namespace {

double now_ms ()
{
    using namespace std::chrono;
    // Steady clock in milliseconds as a double; its epoch is unspecified, so only differences
    // between two calls mean anything.
    return duration<double, std::milli> (steady_clock::now ().time_since_epoch ()).count ();
}

} // namespace

int main (int argc, char **argv)
{
    // Entry count from the first argument; atoi yields 0 for non-numeric text, giving an empty
    // index.
    int n = argc > 1 ? atoi (argv[1]) : 100000;
    int rounds = 5;
    char tmpl[] = "/tmp/index-bench-XXXXXX";
    if (!mkdtemp (tmpl))
        return 1;
    std::string path = std::string (tmpl) + "/index";

    IndexState is = {};
    is.has_modifiers = 1;
    for (int i = 0; i < n; i++) {
        char name[128];
        // Names spread over 397 projects and 23 modules, e.g. i=400 gives
        // "projects/p003/src/module-09/file-000400.txt".
        snprintf (name, sizeof (name), "projects/p%03d/src/module-%02d/file-%06d.txt", i % 397,
                  i % 23, i);
        CacheEntry *ce = cache_entry_new (name);
        ce->ce_mode = CE_MODE_FILE;
        ce->ce_mtime_sec = 1700000000 + i;
        ce->ce_size = (guint64)i * 17;
        // Every byte of the id is i&0xff, so ids repeat every 256 entries.
        memset (ce->sha1, i & 0xff, sizeof (ce->sha1));
        ce->modifier = g_strdup ("someone@example.com");
        index_add_cache_entry (&is, ce, INDEX_ADD_OK_TO_ADD);
    }

    // Each figure keeps the fastest of the rounds; the huge start makes the first round's time
    // win.
    double best_write = 1e18, best_save = 1e18, best_read = 1e18;
    for (int r = 0; r < rounds; r++) {
        std::string plain = path + ".plain";
        int fd = open (plain.c_str (), O_RDWR | O_CREAT | O_TRUNC, 0644);
        double t0 = now_ms ();
        // The open failure is checked here, inside the timed span, so a bad descriptor exits
        // before any figure is kept.
        if (fd < 0 || index_write_to_fd (&is, fd) < 0)
            return 1;
        best_write = std::min (best_write, now_ms () - t0);
        close (fd);
        unlink (plain.c_str ());

        t0 = now_ms ();
        if (index_write_to_file (lumv_fs_real (), &is, path.c_str ()) < 0)
            return 1;
        best_save = std::min (best_save, now_ms () - t0);

        IndexState back = {};
        t0 = now_ms ();
        // The read must return exactly n entries, or the program exits with 1.
        if (index_read_from_file (&back, path.c_str (), 1) != n)
            return 1;
        best_read = std::min (best_read, now_ms () - t0);
        discard_index (&back);
    }
    struct stat st;
    // Size of the file saved in the last round, which stays on disk until the end.
    stat (path.c_str (), &st);
    printf ("index of %d entries, %lld bytes (best of %d):\n"
            "  write to a descriptor   %8.1f ms\n"
            "  save whole (with fsync) %8.1f ms\n"
            "  read                    %8.1f ms\n",
            n, (long long)st.st_size, rounds, best_write, best_save, best_read);
    discard_index (&is);
    unlink (path.c_str ());
    // rmdir only succeeds once the index file above has been unlinked.
    rmdir (tmpl);
    return 0;
}
