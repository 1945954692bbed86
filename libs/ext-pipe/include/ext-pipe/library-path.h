/*
 * The one rule for "this path lies in that library", which the desktop
 * client and the file-manager extension both apply to the paths of the
 * extension pipe: the extension to choose emblems and menus, the client to
 * carry out the menu's commands. They must agree, or a path gets a menu
 * whose commands the client drops.
 *
 * The library's folder is a place on this file system: the path's leading
 * components must be the folder's, compared byte for byte as the file
 * system keeps names (here letter case counts: "/home/ann/tindervale/lib"
 * is not in "/home/ann/Tindervale/lib"). The names below it are the
 * library's, which the daemon compares without regard to letter case; they
 * are handed on as written, and the daemon resolves them.
 *
 * Both texts are read with '\' as '/', doubled separators and "."
 * components dropped, one trailing '/' ignored. A ".." below the folder
 * steps back within it; a ".." that would climb out of the folder, or one
 * before the path reaches it, puts the path in no library at all (its text
 * names one place and the file system may read another).
 *
 *     pathInLibrary ("/home/ann/Lib/docs/a.txt", "/home/ann/Lib")  ->  "/docs/a.txt"
 *     pathInLibrary ("/home/ann/Lib", "/home/ann/Lib")             ->  ""
 *     pathInLibrary ("/home/ann/Lib2/a", "/home/ann/Lib")          ->  nothing
 *     pathInLibrary ("/home/ann/lib/a", "/home/ann/Lib")           ->  nothing
 *     pathInLibrary ("/home/ann/Lib/x/../../Other/a", "/home/ann/Lib") -> nothing
 */
#ifndef TV_EXT_PIPE_LIBRARY_PATH_H
#define TV_EXT_PIPE_LIBRARY_PATH_H

#include <optional>
#include <string>

namespace extpipe {

// The path inside the library whose folder is `folder` ("" for the folder
// itself, else '/' and the names below it, '/'-separated); nothing when
// `path` does not lie in it by the rule above. An empty folder holds no
// path.
std::optional<std::string> pathInLibrary (const std::string &path, const std::string &folder);

} // namespace extpipe

#endif
