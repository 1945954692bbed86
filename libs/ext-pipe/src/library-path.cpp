/*
 * Splits path and folder into lists of names, requires the folder's names as an exact prefix of
 * the path's, then resolves ".." in the rest and joins it with '/'. Example: "/a/Lib/x/../y"
 * against "/a/Lib" leaves x, .., y, which reduces to y and returns "/y".
 */
#include "ext-pipe/library-path.h"

#include <string_view>
#include <vector>

namespace extpipe {

namespace {

// The names of `text` ('\' read as '/'), without empty and "." ones; ".."
// kept. `rooted`: the text began with a separator.
std::vector<std::string_view> pathNames (std::string_view text, std::string *storage, bool *rooted)
{
    // The returned views point into *storage, so the caller keeps that string alive while it uses
    // them.
    storage->assign (text);
    for (char &c : *storage)
        if (c == '\\')
            c = '/';
    const std::string_view path (*storage);
    *rooted = !path.empty () && path.front () == '/';
    std::vector<std::string_view> names;
    size_t start = 0;
    // Using <= also visits the text after the last separator, even when it is empty: "a/b/" yields
    // "a", "b" and "", and the empty one is dropped.
    while (start <= path.size ()) {
        size_t end = path.find ('/', start);
        if (end == std::string_view::npos)
            end = path.size ();
        const std::string_view name = path.substr (start, end - start);
        if (!name.empty () && name != ".")
            names.push_back (name);
        start = end + 1;
    }
    return names;
}

} // namespace

std::optional<std::string> pathInLibrary (const std::string &path, const std::string &folder)
{
    std::string pathText;
    std::string folderText;
    bool pathRooted = false;
    bool folderRooted = false;
    const std::vector<std::string_view> names = pathNames (path, &pathText, &pathRooted);
    const std::vector<std::string_view> folderNames =
        pathNames (folder, &folderText, &folderRooted);
    // A folder of "/" alone has no names and so holds nothing; a rooted "/x" never matches a
    // relative "x".
    if (folderNames.empty () || pathRooted != folderRooted || names.size () < folderNames.size ())
        return std::nullopt;
    for (size_t i = 0; i < folderNames.size (); ++i)
        if (names[i] == ".." || names[i] != folderNames[i])
            return std::nullopt;
    std::vector<std::string_view> inside;
    for (size_t i = folderNames.size (); i < names.size (); ++i) {
        if (names[i] != "..") {
            inside.push_back (names[i]);
            continue;
        }
        // A ".." with no name left to remove would climb above the folder.
        if (inside.empty ())
            return std::nullopt;
        inside.pop_back ();
    }
    std::string rest;
    for (const std::string_view name : inside) {
        rest += '/';
        rest += name;
    }
    return rest;
}

} // namespace extpipe
