// Replays corpora through a fuzz target without libFuzzer: each argument is
// a file or a folder, whose files are fed in name order. A finding aborts
// (through the sanitizers or a failed property); otherwise the exit code is
// 0 and one line says how many inputs ran.
#include "fuzz_common.h"

#include <dirent.h>
#include <stdio.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" __attribute__ ((weak)) int LLVMFuzzerInitialize (int *argc, char ***argv);

namespace {

bool read_file (const std::string &path, std::vector<uint8_t> &out)
{
    std::ifstream in (path, std::ios::binary);
    if (!in)
        return false;
    out.assign (std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char> ());
    return !in.bad ();
}

/* The regular files of `path` (itself when it is one), in name order. */
bool list_inputs (const std::string &path, std::vector<std::string> &out)
{
    struct stat st;
    if (stat (path.c_str (), &st) < 0)
        return false;
    if (!S_ISDIR (st.st_mode)) {
        out.push_back (path);
        return true;
    }
    DIR *dir = opendir (path.c_str ());
    if (!dir)
        return false;
    std::vector<std::string> names;
    while (struct dirent *e = readdir (dir)) {
        std::string child = path + "/" + e->d_name;
        if (e->d_name[0] != '.' && stat (child.c_str (), &st) == 0 && S_ISREG (st.st_mode))
            names.push_back (child);
    }
    closedir (dir);
    std::sort (names.begin (), names.end ());
    out.insert (out.end (), names.begin (), names.end ());
    return true;
}

} // namespace

int main (int argc, char **argv)
{
    if (LLVMFuzzerInitialize)
        LLVMFuzzerInitialize (&argc, &argv);
    std::vector<std::string> inputs;
    for (int i = 1; i < argc; i++) {
        if (!list_inputs (argv[i], inputs)) {
            fprintf (stderr, "cannot read %s\n", argv[i]);
            return 2;
        }
    }
    for (const std::string &path : inputs) {
        std::vector<uint8_t> data;
        if (!read_file (path, data)) {
            fprintf (stderr, "cannot read %s\n", path.c_str ());
            return 2;
        }
        // Named first, so that the input of a finding is known.
        fprintf (stderr, "%s\n", path.c_str ());
        // A copy of exactly the input's size, so that reads past its end
        // are caught as they are under libFuzzer.
        uint8_t *copy = new uint8_t[data.size () ? data.size () : 1];
        std::copy (data.begin (), data.end (), copy);
        LLVMFuzzerTestOneInput (copy, data.size ());
        delete[] copy;
    }
    printf ("%s: %zu inputs replayed\n", argv[0], inputs.size ());
    return 0;
}
