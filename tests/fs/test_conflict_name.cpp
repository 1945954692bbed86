// Conflict copy names.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <time.h>

#include <regex>
#include <string>

#include "merge.h"
#include "temp_dir.h"

namespace {

// 2024-03-05 14:07:09 UTC
const gint64 T = 1709647629;

// Each test runs with TZ set to UTC because the expected names spell out the timestamp as UTC
// text; TearDown puts the previous zone back so later tests see the environment they started with.
class ConflictName : public ::testing::Test {
protected:
    void SetUp () override
    {
        const char *tz = getenv ("TZ");
        // Whether TZ existed is kept apart from its value, so TearDown can unset it again rather
        // than set it to an empty string.
        m_had_tz = tz != nullptr;
        if (tz)
            m_tz = tz;
        setenv ("TZ", "UTC", 1);
        // tzset makes the C library read TZ again; without it a zone cached by an earlier call
        // could still be used.
        tzset ();
    }
    void TearDown () override
    {
        if (m_had_tz)
            setenv ("TZ", m_tz.c_str (), 1);
        else
            unsetenv ("TZ");
        // Read TZ again after restoring it, for the same reason as in SetUp.
        tzset ();
    }

    // Returns the name as a std::string and frees the heap result with g_free. A null result
    // becomes "<null>", so a failed call shows up as a plain mismatch instead of building a string
    // from a null pointer.
    static std::string name (const char *path, const char *modifier, gint64 t = T)
    {
        char *n = make_conflict_copy_name (path, modifier, t);
        std::string s = n ? n : "<null>";
        g_free (n);
        return s;
    }

private:
    bool m_had_tz = false;
    std::string m_tz;
};

// Covers names with and without an extension, each with and without a modifier. The extension is
// cut at the last dot, so "a.tar.gz" keeps ".gz" and the marker goes after "a.tar".
TEST_F (ConflictName, FourForms)
{
    struct {
        const char *path;
        const char *modifier;
        const char *expected;
    } rows[] = {
        {"w/report.docx", "M", "w/report (LVConflict M 2024-03-05-14-07-09).docx"},
        {"w/report.docx", nullptr, "w/report (LVConflict 2024-03-05-14-07-09).docx"},
        {"w/Makefile", "M", "w/Makefile (LVConflict M 2024-03-05-14-07-09)"},
        {"w/Makefile", nullptr, "w/Makefile (LVConflict 2024-03-05-14-07-09)"},
        {"a.tar.gz", "M", "a.tar (LVConflict M 2024-03-05-14-07-09).gz"},
        // An empty modifier is left out with its blank, never an empty field.
        {"x.txt", "", "x (LVConflict 2024-03-05-14-07-09).txt"},
        // The extension is looked for in the last component only.
        {"w/dir.d/Makefile", "M", "w/dir.d/Makefile (LVConflict M 2024-03-05-14-07-09)"},
        // A leading dot begins the name.
        {"w/.bashrc", "M", "w/.bashrc (LVConflict M 2024-03-05-14-07-09)"},
        {"w/.config.json", "M", "w/.config (LVConflict M 2024-03-05-14-07-09).json"},
    };
    for (const auto &r : rows)
        EXPECT_EQ (r.expected, name (r.path, r.modifier)) << r.path;
    // Time zero checks that each date and time field is zero-padded.
    EXPECT_EQ ("f (LVConflict 1970-01-01-00-00-00).txt", name ("f.txt", nullptr, 0));
}

// A modifier from a server's tree never changes the folder of the copy.
TEST_F (ConflictName, ModifierIsSanitised)
{
    const std::regex pattern (" \\(LVConflict .+\\)");
    struct {
        const char *modifier;
        const char *expected;
    } rows[] = {
        {"alice@example.com", "d/f (LVConflict alice@example.com 2024-03-05-14-07-09).txt"},
        {"../../etc/passwd", "d/f (LVConflict .__.__etc_passwd 2024-03-05-14-07-09).txt"},
        {"a\\b:c", "d/f (LVConflict a_b_c 2024-03-05-14-07-09).txt"},
        {"x\ny\tz\x7f", "d/f (LVConflict x_y_z_ 2024-03-05-14-07-09).txt"},
        {"q*?\"<>|", "d/f (LVConflict q______ 2024-03-05-14-07-09).txt"},
    };
    for (const auto &r : rows) {
        std::string n = name ("d/f.txt", r.modifier);
        EXPECT_EQ (r.expected, n);
        // Besides the exact name, each result must start with the given folder and contain no '/'
        // after the one at index 1 and no "..". So "../../etc/passwd" becomes ".__.__etc_passwd":
        // each slash and the second dot of each ".." turn into '_'. Control characters, backslash,
        // colon and *?"<>| do the same.
        EXPECT_EQ (0u, n.rfind ("d/f (", 0));
        EXPECT_EQ (std::string::npos, n.find ('/', 2));
        EXPECT_EQ (std::string::npos, n.find (".."));
        EXPECT_TRUE (std::regex_search (n, pattern));
    }
}

// Each round writes the name just returned into the folder, so the next call finds it taken and
// adds a counter after the timestamp: no suffix, then -1, then -2.
TEST_F (ConflictName, TakenNamesGetACounter)
{
    tvtest::TempDir dir;
    std::string path = dir.join ("r.txt");
    const std::regex pattern (" \\(LVConflict .+\\)");

    for (const char *expected :
         {"r (LVConflict M 2024-03-05-14-07-09).txt", "r (LVConflict M 2024-03-05-14-07-09-1).txt",
          "r (LVConflict M 2024-03-05-14-07-09-2).txt"}) {
        char *n = make_unique_conflict_copy_name (path.c_str (), "M", T);
        ASSERT_NE (nullptr, n);
        EXPECT_EQ (dir.join (expected), n);
        EXPECT_TRUE (std::regex_search (std::string (n), pattern));
        // Without this write the next call would see the name as free and return the first form
        // again.
        dir.write (expected, "taken");
        g_free (n);
    }
}

} // namespace
