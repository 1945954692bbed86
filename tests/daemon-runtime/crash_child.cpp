// Installs the daemon's crash handler and then crashes the way argv[1]
// says: "segv" (a write to a page that allows none) or "abort".
#include "crash-reporter.h"

#include "fileops.h"
#include "path-utils.h"

#include <glib.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>

int main (int argc, char **argv)
{
    char *dump_dir = expand_path (LUMV_CRASH_DUMP_DIR);
    /* argv[2] "no-folder" leaves the dump folder missing. */
    if (argc < 3 || strcmp (argv[2], "no-folder") != 0)
        mkdir_with_parents_mode (dump_dir, 0700);
    if (!lumv_crash_reporter_init (dump_dir))
        return 3;

    if (argc > 1 && strcmp (argv[1], "abort") == 0)
        abort ();
    /* A real fault rather than a sent signal; a page of its own keeps the
     * sanitizers from catching it first. */
    void *page = mmap (nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (page == MAP_FAILED)
        return 4;
    *static_cast<volatile int *> (page) = 1;
    return 0;
}
