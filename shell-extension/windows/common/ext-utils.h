/*
 * The small conversions every part of the extension uses.
 *
 * Texts inside the extension are UTF-8; UTF-16 appears only at the file
 * manager's interfaces (platform/shell-interfaces.h). Paths are compared in
 * their normalised form: every '\' turned into '/', every trailing '/'
 * removed (so "C:\" becomes "C:" and "/" becomes ""), nothing else changed;
 * letter case counts.
 *
 * Conversions grow with their input: a deep path is never cut. A text that
 * is not valid UTF-8 or UTF-16 fails to convert (an empty result), and
 * callers take an empty path as no path.
 */
#ifndef TV_EXT_UTILS_H
#define TV_EXT_UTILS_H

#include <optional>
#include <string>
#include <vector>

namespace lumivar {

// UTF-16 to UTF-8; empty when `text` holds an unpaired surrogate.
std::string wideToUtf8 (const std::u16string &text);

// UTF-8 to UTF-16; nothing when `text` is not valid UTF-8.
std::optional<std::u16string> utf8ToWide (const std::string &text);

// The normalised form of `path` (above).
std::string normalizedPath (const std::string &path);

// The pieces of `text` between `delimiter`s, in order, up to the end or the
// first empty piece, whichever comes first; an empty piece is not stored
// and nothing after it is read. A trailing delimiter adds nothing.
std::vector<std::string> splitString (const std::string &text, char delimiter);

// Every piece of `text` between `delimiter`s, empty ones included ("a\t\tb"
// gives three); an empty text gives none.
std::vector<std::string> splitFields (const std::string &text, char delimiter);

// The text of the calling thread's last error (errno): "no error" for 0.
std::string formatErrorMessage ();

// The user's home folder (the profile folder of this platform), found once
// and kept; empty when it cannot be found (the next call tries again).
std::string getHomeDir ();

// `dir` as the home folder is kept: a first letter a-z upper-cased, '\'
// turned into '/', trailing white space and '/' removed (never the first
// character).
std::string normalizedHomeDir (std::string dir);

// getHomeDir() + "/tindervale_ext.log"; empty without a home folder.
// Prints "home dir: %s\n" with the home folder on standard output.
std::string getLogFilePath ();

// The normalised full path of the extension library; empty when unknown.
std::string getThisDllPath ();

} // namespace lumivar

#endif
