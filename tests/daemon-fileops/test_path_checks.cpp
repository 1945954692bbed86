/*
 * Checks three path helpers against tables of inputs and expected results.
 * check_windows_invalid_path sorts each path into valid, invalid by a trailing dot or space, or
 * invalid by a name rule. expand_path replaces the "~" forms with the home folder, drops trailing
 * separators and refuses any result that is LUMV_PATH_MAX characters or longer.
 * strdup_strip_trailing_slash removes one trailing slash. Every returned string is freed with
 * g_free.
 */
#include "path-utils.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

struct InvalidCase {
    const char *path;
    bool invalid;
    // kind is compared only when invalid is true, so the 0 in the valid rows is never checked.
    int kind;
};

TEST (WindowsInvalidPath, Table)
{
    // T marks a component that ends in a dot or a space. N marks every other name rule, such as a
    // reserved character, "." or "..", a control byte or a device name.
    const int T = LUMV_INVALID_PATH_TRAILING, N = LUMV_INVALID_PATH_NAME;
    const InvalidCase cases[] = {
        {"a/b", false, 0},
        {"", false, 0},
        {"a//b", false, 0},
        {"/a/b/", false, 0},
        {"dir.with.dots/f.txt", false, 0},
        {"\xc3\xa9t\xc3\xa9/\xe6\x96\x87.txt", false, 0},
        {"del\x7f", false, 0},
        {"a/b.", true, T},
        {"a/b /c", true, T},
        {"trailing/space ", true, T},
        {"a/b:c", true, N},
        {"a/../b", true, N},
        {"./a", true, N},
        {"a/..", true, N},
        {"a\\b", true, N},
        {"tab\there", true, N},
        {"bs\bhere", true, N},
        {"ctl\x01", true, N},
        {"ctl\x1f", true, N},
        {"star*", true, N},
        {"q?", true, N},
        {"quote\"", true, N},
        {"lt<gt>", true, N},
        {"pi|pe", true, N},
        // The first component that breaks a rule decides the kind.
        {"a./b:", true, T},
        {"a:/b.", true, N},
        // Reserved device names, any case, with or without an extension.
        {"CON", true, N},
        {"dir/prn", true, N},
        {"Aux.txt", true, N},
        {"nul.tar.gz", true, N},
        {"x/COM1", true, N},
        {"com9.log", true, N},
        {"LPT1/x", true, N},
        {"lpt9", true, N},
        {"con .txt", true, N},
        // The trailing rule comes first.
        {"aux.", true, T},
        // Not reserved.
        {"COM0", false, 0},
        {"COM10", false, 0},
        {"LPT", false, 0},
        {"console", false, 0},
        {"auxiliary.txt", false, 0},
        {"x.con", false, 0},
        {"nul_file", false, 0},
    };
    for (const auto &c : cases) {
        // The -1 start value makes it visible whether the call wrote a kind; for valid paths the
        // value is left unchecked.
        int kind = -1;
        gboolean got = check_windows_invalid_path (c.path, &kind);
        EXPECT_EQ (got != FALSE, c.invalid) << "path: " << c.path;
        if (c.invalid) {
            EXPECT_EQ (kind, c.kind) << "path: " << c.path;
        }
    }
}

TEST (WindowsInvalidPath, KindMayBeOmitted)
{
    // A NULL kind pointer is accepted, and the invalid result is still returned.
    EXPECT_TRUE (check_windows_invalid_path ("a:b", NULL));
}

struct TextCase {
    const char *in;
    std::string out;
};

TEST (ExpandPath, Table)
{
    // The expected results are built from the real home folder at run time, so the table holds for
    // whoever runs it.
    std::string home = g_get_home_dir ();
    const TextCase cases[] = {
        {"~/tovik/", home + "/tovik"},
        {"~", home},
        {"~/", home},
        {"/a/b//", "/a/b"},
        {"a\\\\", "a"},
        {"/", "/"},
        {"relative", "relative"},
        // "~name" is not the home folder joined with "name".
        {"~foo", "~foo"},
    };
    for (const auto &c : cases) {
        char *got = expand_path (c.in);
        ASSERT_NE (got, nullptr) << c.in;
        EXPECT_EQ (std::string (got), c.out) << c.in;
        g_free (got);
    }
}

TEST (ExpandPath, RefusesResultsThatDoNotFit)
{
    // A path of LUMV_PATH_MAX - 1 characters is accepted and one of LUMV_PATH_MAX characters is
    // refused, which fixes the exact limit.
    std::string fits (LUMV_PATH_MAX - 1, 'a');
    char *got = expand_path (fits.c_str ());
    EXPECT_NE (got, nullptr);
    g_free (got);

    std::string too_long (LUMV_PATH_MAX, 'a');
    EXPECT_EQ (expand_path (too_long.c_str ()), nullptr);
    // Trailing separators are gone before the length counts.
    std::string stripped = fits + "///";
    // The same 'a' path with "///" appended is still accepted, so the length is counted after the
    // separators are stripped.
    got = expand_path (stripped.c_str ());
    EXPECT_NE (got, nullptr);
    g_free (got);
}

TEST (StripTrailingSlash, Table)
{
    // Only one slash is removed: "a//" becomes "a/", and "/" stays the root.
    const TextCase cases[] = {
        {"https://srv/", "https://srv"},
        {"https://srv", "https://srv"},
        {"a//", "a/"},
        {"/", "/"},
        {"", ""},
    };
    for (const auto &c : cases) {
        char *got = strdup_strip_trailing_slash (c.in);
        EXPECT_EQ (std::string (got), c.out) << c.in;
        g_free (got);
    }
    // A NULL input gives NULL, not an empty string.
    EXPECT_EQ (strdup_strip_trailing_slash (NULL), nullptr);
}

} // namespace
