/*
 * Building and taking apart '/'-separated paths, and the client's default
 * folders.
 *
 * Server paths inside a library and the client's own local paths are both
 * handled as text with '/' between components. Every part of the client that
 * builds a path goes through pathJoin, getParentPath and getBaseName, so their
 * exact treatment of separators at the seams is relied on everywhere:
 *
 *     pathJoin("a/", "/b")  == "a/b"      one '/' is dropped at the seam
 *     pathJoin("a/", "//b") == "a//b"     never more than one
 *     pathJoin("", "a")     == "/a"
 *     getParentPath("a\\b\\c") == "a/b"   backslashes read as separators
 *
 * None of these functions reports an error; they hold no state apart from
 * values computed once per process, and may be called from any thread.
 */
#ifndef TV_CLIENT_PATHS_H
#define TV_CLIENT_PATHS_H

#include <QString>

// `base` and `component` with one '/' between them: one of two '/' meeting
// at the seam is dropped, a missing one is added. An empty component adds a
// trailing '/'.
QString pathJoin(const QString &base, const QString &component);
QString pathJoin3(const QString &base, const QString &c1, const QString &c2);
QString pathJoin4(const QString &base, const QString &c1, const QString &c2, const QString &c3);

// The parent of `path`: '\' is read as '/', trailing '/' are dropped. Empty
// for a path without '/', "/" for a top-level entry; a one-character path
// ("/" or a one-character name) is its own parent.
QString getParentPath(const QString &path);

// The last component of `path`, normalised as getParentPath does; the whole
// path when it has no '/'.
QString getBaseName(const QString &path);

// Creates the folder `path` with every missing parent (relative paths from
// the current folder). True when the folder exists afterwards.
bool mkpath(const QString &path);

// True when `name` holds a character that file names may not hold on
// Windows: < > : " / \ | ? * or a code point below U+0020.
bool hasInvalidPathChars(const QString &name);

// `text` with each %NAME% reference replaced by the value of the environment
// variable NAME. References to variables that are not set stay as written.
QString expandVars(const QString &text);

// `text` without one trailing U+0000 character.
QString chopTrailingNul(const QString &text);

// `text` with a leading "~" (the home folder) or "~name" (the folder "name"
// beside the home folder) replaced; the rest of the text, from the first
// '/' on, is joined to it with pathJoin, so "~" alone gives the home folder
// followed by '/'. Text not starting with '~' is returned unchanged.
QString expandUser(const QString &text);

// The client's configuration folder: $TOVIK_CONF_DIR when that variable is
// set (even to an empty value), else the folder "tovik" in the home folder.
// Nothing is created.
QString defaultConfigDir();

// The user's download folder.
QString defaultDownloadDir();

#endif
