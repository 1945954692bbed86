/*
 * Walks a folder tree recursively with opendir and readdir, checking each entry with lstat so that
 * links are neither followed nor recorded. Regular files are read whole in binary mode into
 * `files` and folders go into `dirs`, both keyed by their "/"-joined path below `top`.
 * read_disk_tree starts the walk with an empty relative path, so the top folder itself is never
 * recorded.
 */
#include "disk_tree.h"

#include <dirent.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

namespace tvtest {

namespace {

void walk (const std::string &top, const std::string &rel,
           std::map<std::string, std::string> *files, std::set<std::string> *dirs)
{
    DIR *d = opendir ((rel.empty () ? top : top + "/" + rel).c_str ());
    if (!d)
        return;
    while (struct dirent *e = readdir (d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        std::string child = rel.empty () ? name : rel + "/" + name;
        struct stat st;
        // An entry that disappears between readdir and lstat is skipped without an error.
        if (lstat ((top + "/" + child).c_str (), &st) != 0)
            continue;
        if (S_ISDIR (st.st_mode)) {
            if (dirs)
                dirs->insert (child);
            // The walk goes down even when `dirs` is NULL, so the files below are still collected.
            walk (top, child, files, dirs);
        } else if (S_ISREG (st.st_mode) && files) {
            std::ifstream in (top + "/" + child, std::ios::binary);
            if (!in)
                continue;
            std::ostringstream ss;
            ss << in.rdbuf ();
            (*files)[child] = ss.str ();
        }
    }
    closedir (d);
}

} // namespace

void read_disk_tree (const std::string &top, std::map<std::string, std::string> *files,
                     std::set<std::string> *dirs)
{
    walk (top, "", files, dirs);
}

} // namespace tvtest
