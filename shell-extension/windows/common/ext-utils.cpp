/*
 * Converts text between the host's UTF-16 and the extension's UTF-8, and provides small path and
 * string helpers, errno text, and the user's home directory. The home directory is looked up on
 * first use and cached under a mutex that is never destroyed. Only a non-empty lookup is cached,
 * so a failed one is tried again on the next call. The log file path and the module path are built
 * from these helpers.
 */
#include "ext-utils.h"

#include "../../platform/module.h"

#include <platform/user.h>

#include <errno.h>
#include <string.h>

#include <cstdio>
#include <mutex>

namespace lumivar {

namespace {

// Callers pass at most U+10FFFF; with four bytes the top one covers the rest. U+00E9 gives 0xC3
// 0xA9.
void appendUtf8 (std::string &out, char32_t c)
{
    if (c < 0x80) {
        out += char (c);
    } else if (c < 0x800) {
        out += char (0xC0 | (c >> 6));
        out += char (0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char (0xE0 | (c >> 12));
        out += char (0x80 | ((c >> 6) & 0x3F));
        out += char (0x80 | (c & 0x3F));
    } else {
        out += char (0xF0 | (c >> 18));
        out += char (0x80 | ((c >> 12) & 0x3F));
        out += char (0x80 | ((c >> 6) & 0x3F));
        out += char (0x80 | (c & 0x3F));
    }
}

// Never destroyed: a send thread may log while the process's static
// objects go at exit.
std::mutex &g_homeMutex = *new std::mutex;
std::string &g_homeDir = *new std::string;

} // namespace

// An unpaired surrogate makes the result empty, the same as for empty input.
std::string wideToUtf8 (const std::u16string &text)
{
    std::string out;
    // Each UTF-16 unit gives at least one byte.
    out.reserve (text.size ());
    for (size_t i = 0; i < text.size (); ++i) {
        char32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 >= text.size () || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF)
                return {};
            // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            return {};
        }
        appendUtf8 (out, c);
    }
    return out;
}

// nullopt marks invalid input, unlike an empty string, which is valid.
std::optional<std::u16string> utf8ToWide (const std::string &text)
{
    std::u16string out;
    out.reserve (text.size ());
    const auto *s = reinterpret_cast<const unsigned char *> (text.data ());
    const size_t n = text.size ();
    for (size_t i = 0; i < n;) {
        const unsigned char b = s[i];
        char32_t c;
        size_t len;
        char32_t min;
        // The lead byte sets the length and the smallest value that length may carry. A stray
        // continuation byte (0x80–0xBF) or a byte from 0xF8 up is rejected in the else branch.
        if (b < 0x80) {
            c = b, len = 1, min = 0;
        } else if ((b & 0xE0) == 0xC0) {
            c = b & 0x1F, len = 2, min = 0x80;
        } else if ((b & 0xF0) == 0xE0) {
            c = b & 0x0F, len = 3, min = 0x800;
        } else if ((b & 0xF8) == 0xF0) {
            c = b & 0x07, len = 4, min = 0x10000;
        } else {
            return std::nullopt;
        }
        // A sequence cut short by the end of the text is rejected.
        if (i + len > n)
            return std::nullopt;
        for (size_t k = 1; k < len; ++k) {
            if ((s[i + k] & 0xC0) != 0x80)
                return std::nullopt;
            c = (c << 6) | (s[i + k] & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
        if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
            return std::nullopt;
        // 0x1F600 - 0x10000 = 0xF600; 0xF600 >> 10 = 0x3D gives D83D, and the low 10 bits 0x200
        // give DE00.
        if (c >= 0x10000) {
            c -= 0x10000;
            out += char16_t (0xD800 + (c >> 10));
            out += char16_t (0xDC00 + (c & 0x3FF));
        } else {
            out += char16_t (c);
        }
        i += len;
    }
    return out;
}

// "C:\\a\\" becomes "C:/a"; "/" alone becomes "".
std::string normalizedPath (const std::string &path)
{
    std::string out = path;
    for (char &c : out)
        if (c == '\\')
            c = '/';
    while (!out.empty () && out.back () == '/')
        out.pop_back ();
    return out;
}

// Stops at the first empty piece: "a,,b" gives {"a"}, a leading delimiter gives {}, and "a," gives
// {"a"}.
std::vector<std::string> splitString (const std::string &text, char delimiter)
{
    std::vector<std::string> pieces;
    size_t start = 0;
    while (start < text.size ()) {
        size_t end = text.find (delimiter, start);
        if (end == std::string::npos)
            end = text.size ();
        if (end == start)
            break;
        pieces.push_back (text.substr (start, end - start));
        start = end + 1;
    }
    return pieces;
}

// Unlike splitString it keeps empty fields: "a,,b" gives {"a", "", "b"} and "a," gives {"a", ""}.
// Only empty text gives no fields.
std::vector<std::string> splitFields (const std::string &text, char delimiter)
{
    std::vector<std::string> fields;
    if (text.empty ())
        return fields;
    size_t start = 0;
    for (;;) {
        size_t end = text.find (delimiter, start);
        if (end == std::string::npos) {
            fields.push_back (text.substr (start));
            return fields;
        }
        fields.push_back (text.substr (start, end - start));
        start = end + 1;
    }
}

// errno is saved and put back, so logging a failure does not change what the caller sees.
std::string formatErrorMessage ()
{
    const int code = errno;
    if (code == 0)
        return "no error";
    char buffer[256];
    // The GNU form returns the text, which need not be `buffer`.
    const char *text = strerror_r (code, buffer, sizeof (buffer));
    errno = code;
    return text ? text : "";
}

std::string normalizedHomeDir (std::string dir)
{
    if (!dir.empty () && dir[0] >= 'a' && dir[0] <= 'z')
        dir[0] = char (dir[0] - 'a' + 'A');
    for (char &c : dir)
        if (c == '\\')
            c = '/';
    while (dir.size () > 1 && (dir.back () == '/' || dir.back () == ' ' || dir.back () == '\t' ||
                               dir.back () == '\r' || dir.back () == '\n'))
        dir.pop_back ();
    return dir;
}

std::string getHomeDir ()
{
    std::lock_guard<std::mutex> lock (g_homeMutex);
    // An empty lookup is not cached, so it is retried on the next call.
    if (g_homeDir.empty ()) {
        const std::string found = platform::home_dir ();
        if (!found.empty ())
            g_homeDir = normalizedHomeDir (found);
    }
    return g_homeDir;
}

std::string getLogFilePath ()
{
    const std::string home = getHomeDir ();
    printf ("home dir: %s\n", home.c_str ());
    // Without a home directory there is no log path; callers get an empty string.
    if (home.empty ())
        return {};
    return home + "/tindervale_ext.log";
}

std::string getThisDllPath ()
{
    // The module path with forward slashes and no trailing slash.
    return normalizedPath (extplatform::module_file_path ());
}

} // namespace lumivar
