/*
 * What a folder holds as the user sees it: every regular file below it
 * with its content, and every folder, by "/"-separated relative path.
 * Links and special files are left out and never followed; a file that
 * vanishes while it is read is left out too.
 */
#ifndef TV_TEST_DISK_TREE_H
#define TV_TEST_DISK_TREE_H

#include <map>
#include <set>
#include <string>

namespace tvtest {

/* Fills `files` (path to content) and `dirs` (either may be NULL) from the
 * folder `top`; a folder that cannot be listed adds nothing. */
void read_disk_tree (const std::string &top, std::map<std::string, std::string> *files,
                     std::set<std::string> *dirs);

} // namespace tvtest

#endif
