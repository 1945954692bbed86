// The extension's conversions, path form, splitting and its log file.
#include "common/log.h"
#include "platform/shell-api.h"
#include "windows/common/ext-utils.h"

#include "scoped_env.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

using namespace lumivar;

namespace {

// Reads the whole file at path into a string; a file that cannot be opened gives an empty string,
// so the log checks below then fail on missing text rather than on an exception.
std::string readFile (const std::string &path)
{
    std::ifstream in (path);
    std::stringstream text;
    text << in.rdbuf ();
    return text.str ();
}

// Backslashes become slashes and trailing separators are dropped: "C:\\" ends as "C:" and "/" ends
// as an empty string, while a doubled slash inside the path stays as written.
TEST (ExtUtils, NormalizedPathTurnsSeparatorsAndDropsTrailingOnes)
{
    const struct {
        const char *in, *out;
    } cases[] = {
        {"D:\\Lib\\docs\\\\", "D:/Lib/docs"},
        {"C:\\", "C:"},
        {"/", ""},
        {"", ""},
        {"/home/Ann/Lib", "/home/Ann/Lib"},
        {"/home/ann//x/", "/home/ann//x"},
    };
    // The input is streamed into the failure message so that a failing row names itself.
    for (const auto &c : cases)
        EXPECT_EQ (normalizedPath (c.in), c.out) << c.in;
}

// splitString ends at the first empty piece, so nothing after it is returned; splitFields instead
// keeps every empty field, a trailing one included.
TEST (ExtUtils, SplitStringStopsAtTheFirstEmptyPiece)
{
    using V = std::vector<std::string>;
    EXPECT_EQ (splitString ("", '\n'), V{});
    // The pieces are "a", "" and "b"; the empty second piece ends the split, so "b" is never
    // reached.
    EXPECT_EQ (splitString ("a\n\nb", '\n'), V{"a"});
    EXPECT_EQ (splitString ("a\tb\t\td", '\t'), (V{"a", "b"}));
    EXPECT_EQ (splitString ("a\tb\t", '\t'), (V{"a", "b"}));
    // The very first piece is empty, so the result has no pieces at all.
    EXPECT_EQ (splitString ("\ta", '\t'), V{});
    // Rows keep their empty fields.
    EXPECT_EQ (splitFields ("a\t\tc", '\t'), (V{"a", "", "c"}));
    // A trailing separator gives one empty last field here, while splitString drops it, as the
    // "a\tb\t" row above shows.
    EXPECT_EQ (splitFields ("a\t", '\t'), (V{"a", ""}));
    EXPECT_EQ (splitFields ("", '\t'), V{});
}

TEST (ExtUtils, ConversionsRoundTripDeepNonLatinPathsAndRefuseBrokenText)
{
    // 3000 characters of Greek, CJK and a character outside the BMP.
    std::string deep;
    // The loop stops once the UTF-8 text reaches 6000 bytes; the check below asks only for at
    // least 3000 UTF-16 units back.
    while (deep.size () < 6000)
        deep += "/\xce\xb1\xce\xb2\xe4\xb8\xad\xf0\x9f\x98\x80";
    const std::optional<std::u16string> wide = utf8ToWide (deep);
    ASSERT_TRUE (wide.has_value ());
    EXPECT_GE (wide->size (), 3000u);
    // Converting back must give the very same bytes, so no character was lost or altered in either
    // direction.
    EXPECT_EQ (wideToUtf8 (*wide), deep);

    // Each of these inputs must yield no value at all; the input is printed when a row fails.
    for (const char *bad : {"\xff", "\xc0\xaf", "\xe4\xb8", "\xed\xa0\x80", "\xf4\x90\x80\x80"})
        EXPECT_FALSE (utf8ToWide (bad).has_value ()) << bad;
    // The reverse conversion gives an empty string for an unpaired surrogate unit, whether it
    // stands alone or follows valid text.
    EXPECT_EQ (wideToUtf8 (std::u16string (1, char16_t (0xD800))), "");
    EXPECT_EQ (wideToUtf8 (u"a\xDC00"), "");
}

TEST (ExtUtils, HomeFolderIsKeptInItsNormalForm)
{
    // The drive letter is upper-cased, backslashes turned, and the trailing separator dropped.
    EXPECT_EQ (normalizedHomeDir ("c:\\users\\u1\\"), "C:/users/u1");
    // Trailing whitespace is trimmed as well as the trailing slash.
    EXPECT_EQ (normalizedHomeDir ("/home/ann/ \t"), "/home/ann");
    // Unlike normalizedPath, which turns "/" into an empty string, the home folder keeps its root.
    EXPECT_EQ (normalizedHomeDir ("/"), "/");
}

TEST (ExtUtils, ErrorTextOfNoError)
{
    // formatErrorMessage reads errno: with errno cleared the text is exactly "no error", and a
    // real error code must give other text.
    errno = 0;
    EXPECT_EQ (formatErrorMessage (), "no error");
    errno = EPIPE;
    EXPECT_NE (formatErrorMessage (), "no error");
}

TEST (ExtUtils, MenuLanguageFollowsTheFileManagersOrderOfVariables)
{
    struct Case {
        const char *language;
        const char *lcAll;
        const char *lcMessages;
        const char *lang;
        const char *code;
    };
    // nullptr: unset.
    const Case cases[] = {
        {"de:fr", nullptr, nullptr, "en_US.UTF-8", "de"},
        {"fr_FR:de", nullptr, "en_GB.UTF-8", "en_US.UTF-8", "fr"},
        {":zh_CN", nullptr, nullptr, "en_US.UTF-8", "zh"},
        // The C locale turns translations off, whatever LANGUAGE asks.
        {"de", "C", nullptr, "en_US.UTF-8", "C"},
        {"de", nullptr, nullptr, nullptr, "C"},
        {"", nullptr, nullptr, "fr_FR.UTF-8", "fr"},
        {nullptr, nullptr, "de_AT@euro", "fr_FR.UTF-8", "de"},
        {nullptr, nullptr, nullptr, nullptr, "C"},
    };
    // Examples: ":zh_CN" skips the empty first entry and gives "zh"; an empty LANGUAGE falls back
    // to LANG and gives "fr"; "de_AT@euro" in LC_MESSAGES gives "de"; and LANGUAGE "de" with no
    // locale variable set gives "C".
    for (const Case &c : cases) {
        tvtest::ScopedEnv env;
        const std::pair<const char *, const char *> vars[] = {{"LANGUAGE", c.language},
                                                              {"LC_ALL", c.lcAll},
                                                              {"LC_MESSAGES", c.lcMessages},
                                                              {"LANG", c.lang}};
        // All four variables are set or unset explicitly in each row, so no row depends on the
        // previous row or on the runner's environment.
        for (const auto &[name, value] : vars) {
            if (value)
                env.set (name, value);
            else
                env.unset (name);
        }
        // The failure message names only LANGUAGE and LANG, so rows that differ only in LC_ALL or
        // LC_MESSAGES must be told apart by these two.
        EXPECT_EQ (shell::UserLanguageCode (), c.code)
            << "LANGUAGE=" << (c.language ? c.language : "(unset)")
            << " LANG=" << (c.lang ? c.lang : "(unset)");
    }
}

// ctest runs each case as a process of its own, several at once: the log
// cases below (one turns the log file into a folder for a moment) must not
// share a home folder with any other.
TEST (ExtTestFolders, EachCaseHasAHomeAndARuntimeFolderOfItsOwn)
{
    // Without TV_TEST_BINARY_DIR the run is taken as not being under ctest, and the checks are
    // skipped.
    if (!getenv ("TV_TEST_BINARY_DIR"))
        GTEST_SKIP () << "not run by ctest";
    const ::testing::TestInfo *info = ::testing::UnitTest::GetInstance ()->current_test_info ();
    const std::string name = std::string (info->test_suite_name ()) + "." + info->name ();
    const std::string home = getenv ("HOME");
    // rfind('/') + 1 takes the text after the last slash of HOME, which must equal Suite.Name of
    // this very case, here "ExtTestFolders.EachCaseHasAHomeAndARuntimeFolderOfItsOwn".
    EXPECT_EQ (home.substr (home.rfind ('/') + 1), name);
    struct stat st;
    ASSERT_EQ (stat (home.c_str (), &st), 0);
    const std::string run = getenv ("XDG_RUNTIME_DIR");
    ASSERT_EQ (stat (run.c_str (), &st), 0);
    // Only the permission bits are compared: the runtime folder must be readable, writable and
    // searchable by its owner alone.
    EXPECT_EQ (st.st_mode & 0777, 0700u);
}

TEST (ExtLog, LinesGoToTheHomeFolderWithSourceAndAreCutAt1023Bytes)
{
    const std::string home = getenv ("HOME");
    const std::string path = home + "/tindervale_ext.log";
    // Closing and then removing the file makes the next log call start a fresh file, which must
    // hold the initialization lines checked below.
    lumv_ext_log_close ();
    std::remove (path.c_str ());
    EXPECT_EQ (getLogFilePath (), path);

    LUMV_EXT_LOG ("first %d", 1);
    // A 2000-byte message, far longer than the cut, so this line must come out truncated.
    LUMV_EXT_LOG ("%s", std::string (2000, 'x').c_str ());
    lumv_ext_log_close ();

    const std::string text = readFile (path);
    EXPECT_NE (text.find ("log file initialized: 4.1.0 " + path), std::string::npos);
    EXPECT_NE (text.find ("lumv_ext_log_start: \n"), std::string::npos);
    // Each line carries the source file and "(line ", and then the function name; the first
    // message is looked for only after that location.
    const size_t first = text.find ("test_ext_utils.cpp(line ");
    ASSERT_NE (first, std::string::npos);
    EXPECT_NE (text.find ("TestBody: first 1\n", first), std::string::npos);
    // The time prefix, then the message's first 1023 bytes and the newline.
    const size_t cut = text.find ("TestBody: xxx");
    ASSERT_NE (cut, std::string::npos);
    // The stamp runs from '[' to "] "; lineEnd - stampEnd is the length of everything after the
    // stamp, source location and function name included, and it must be exactly 1023.
    const size_t lineStart = text.rfind ('\n', cut) + 1;
    const size_t lineEnd = text.find ('\n', cut);
    ASSERT_EQ (text[lineStart], '[');
    const size_t stampEnd = text.find ("] ", lineStart) + 2;
    EXPECT_EQ (lineEnd - stampEnd, 1023u);
}

TEST (ExtLog, WithoutAUsableFolderMessagesAreDroppedAndRetried)
{
    // The home folder is found once; a log file that cannot be made drops
    // the message and the next one tries again.
    const std::string home = getenv ("HOME");
    const std::string path = home + "/tindervale_ext.log";
    lumv_ext_log_close ();
    std::remove (path.c_str ());
    // A folder under the log file's name makes the file impossible to open, so "dropped" is lost;
    // once rmdir removes the folder, the next call creates the file and "kept" appears.
    ASSERT_EQ (mkdir (path.c_str (), 0700), 0);
    LUMV_EXT_LOG ("dropped");
    ASSERT_EQ (rmdir (path.c_str ()), 0);
    LUMV_EXT_LOG ("kept");
    lumv_ext_log_close ();
    const std::string text = readFile (path);
    EXPECT_EQ (text.find ("dropped"), std::string::npos);
    EXPECT_NE (text.find ("kept"), std::string::npos);
}

} // namespace
