/*
 * Checks made after a killed daemon has been restarted: the files of a
 * worktree by content digest, conflict-copy names, and the soundness of
 * the daemon's object stores read straight from disk (every block,
 * fs object and commit must hash to the id it is stored under, and the
 * tree of a head commit must be complete).
 *
 * The object formats are read here on their own terms, not through the
 * daemon's code, so that a fault shared by writer and reader shows up.
 * Each check returns a list of problems: empty means sound.
 */
#ifndef TV_TEST_CRASH_CHECKS_H
#define TV_TEST_CRASH_CHECKS_H

#include <map>
#include <string>
#include <vector>

namespace tvtest::crash {

/* path (relative, '/'-separated) -> lower-case hex SHA-1 of the content. */
using Digests = std::map<std::string, std::string>;

std::string sha1_hex (const std::string &data);

/* The regular files below `root`, by relative path. */
Digests worktree_digests (const std::string &root);

/* True when `name` is a conflict copy of `path`: same folder, and the
 * name is the original's with " (LVConflict ...)" before the extension. */
bool is_conflict_copy_of (const std::string &name, const std::string &path);

/* True when the last path component looks like a temporary name a
 * checkout or a store write uses ("~" or ".sbak" at the end). */
bool is_temporary_name (const std::string &path);

/* Every object below <data>/storage (blocks, fs, commits) of every
 * library: each must hash to its id. Leftover temporary files of the
 * stores (not named by an id) are not objects and are passed over.
 * `n_objects` receives the number of objects checked. */
std::vector<std::string> store_problems (const std::string &data_dir, int *n_objects = nullptr);

/* The commit `head` of library `repo_id` and every fs object of its tree
 * must be in the stores. */
std::vector<std::string> head_tree_problems (const std::string &data_dir,
                                             const std::string &repo_id, const std::string &head);

} // namespace tvtest::crash

#endif
