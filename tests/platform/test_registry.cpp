/*
 * Tests a registry kept in INI-style text files, one per root. Writes go through reg_set_value,
 * reads through reg_get_value or reg_get_value_user_first, and keys are removed with
 * reg_delete_tree and reg_delete_value. Before each test the fixture points both roots into a
 * temporary folder through environment variables, so every path the functions derive lands there.
 * The tests cover typed parsing of hand-written files, lookups that ignore case but keep the first
 * spelling, the exact text a rewrite produces, deletion of whole subtrees, and two forked
 * processes writing at once.
 */
#include "platform/registry.h"
#include "scoped_env.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

namespace {

using platform::RegRoot;
using platform::RegValue;

const RegRoot kUser = RegRoot::CurrentUser;
const RegRoot kMachine = RegRoot::LocalMachine;
// Writes use this spelling; lookups ignore case, so a read with "software\\TINDERVALE" finds the
// same key.
const char kBrandKey[] = "SOFTWARE\\Tindervale";

/* Both roots in a private folder: the user's through XDG_CONFIG_HOME, the
 * machine's through its environment variable. */
class RegistryTest : public ::testing::Test {
protected:
    void SetUp () override
    {
        // reg_file_path reads these variables at call time, as FilesOfBothRoots shows by unsetting
        // one in the middle of the test, so they must be set before any registry call.
        m_env.set ("XDG_CONFIG_HOME", m_tmp.join ("config"));
        m_env.set ("TINDERVALE_MACHINE_REGISTRY", m_tmp.join ("etc/registry.ini"));
    }
    std::string user_file () const { return m_tmp.join ("config/tindervale/registry.ini"); }

    tvtest::TempDir m_tmp;
    // Declared after m_tmp, so it is destroyed first: members are destroyed in reverse order of
    // declaration.
    tvtest::ScopedEnv m_env;
};

TEST_F (RegistryTest, FilesOfBothRoots)
{
    // The user file sits under the XDG_CONFIG_HOME folder at user_file(). The machine file is the
    // variable's value itself, and without the variable it is a fixed path under /etc.
    EXPECT_EQ (platform::reg_file_path (kUser), user_file ());
    EXPECT_EQ (platform::reg_file_path (kMachine), m_tmp.join ("etc/registry.ini"));
    m_env.unset ("TINDERVALE_MACHINE_REGISTRY");
    EXPECT_EQ (platform::reg_file_path (kMachine), "/etc/tindervale/registry.ini");
}

TEST_F (RegistryTest, TypedReadsUserOverMachine)
{
    // The machine file as an administrator would write it by hand.
    m_tmp.write ("etc/registry.ini", "; preconfigured by the administrator\n"
                                     "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tindervale]\n"
                                     "\"PreconfigureServerAddr\"=\"https://machine.example\"\n"
                                     "PreconfigureUsername=\"admin@example\"\n"
                                     "\"PreconfigureKeepConfigWhenUninstall\"=dword:1\n"
                                     "\"PreconfigureDirectory\"=expand:\"%HOME%\\\\Sync\"\n"
                                     "\"Servers\"=hex(7):61,00,00,00\n"
                                     "\"Big\"=hex(b):01,00,00,00,00,00,00,00\n"
                                     "\"Blob\"=hex:de,ad\n"
                                     "this line is a mistake\n");
    // The user root gets its own values for two names that the machine file also has. The second
    // replaces a dword with a string, so the user value wins whatever its type.
    ASSERT_EQ (platform::reg_set_value (kUser, kBrandKey, "PreconfigureServerAddr",
                                        RegValue::string ("https://user.example")),
               0);
    ASSERT_EQ (platform::reg_set_value (kUser, kBrandKey, "PreconfigureKeepConfigWhenUninstall",
                                        RegValue::string ("0")),
               0);

    // root is the root the value must come from, or nullopt where neither root has it and the call
    // must return -1. The lowercase name must still be found. The hex(7), hex(b) and hex: entries
    // come back as their raw bytes. The comment and the unparsable line in the machine file must
    // not stop the lines after them from being read.
    const struct {
        const char *name;
        std::optional<RegRoot> root;
        uint32_t type;
        std::string data;
    } cases[] = {
        {"PreconfigureServerAddr", kUser, platform::kRegSz, "https://user.example"},
        {"preconfigureserveraddr", kUser, platform::kRegSz, "https://user.example"},
        {"PreconfigureUsername", kMachine, platform::kRegSz, "admin@example"},
        {"PreconfigureKeepConfigWhenUninstall", kUser, platform::kRegSz,
         "0"}, // text 0 over number 1
        {"PreconfigureDirectory", kMachine, platform::kRegExpandSz, "%HOME%\\Sync"},
        {"Servers", kMachine, platform::kRegMultiSz, std::string ("a\0\0\0", 4)},
        {"Big", kMachine, platform::kRegQword, std::string ("\1\0\0\0\0\0\0\0", 8)},
        {"Blob", kMachine, platform::kRegBinary, "\xde\xad"},
        {"PreconfigureShibbolethLoginUrl", std::nullopt, 0, ""},
    };
    for (const auto &c : cases) {
        RegValue v;
        RegRoot root;
        // Looks in the user root first, then falls back to the machine root, and reports through
        // root which one answered; rc is 0 on a hit.
        int rc = platform::reg_get_value_user_first (kBrandKey, c.name, &v, &root);
        if (!c.root) {
            EXPECT_EQ (rc, -1) << c.name;
            continue;
        }
        ASSERT_EQ (rc, 0) << c.name;
        EXPECT_EQ (root, *c.root) << c.name;
        EXPECT_EQ (v.type, c.type) << c.name;
        EXPECT_EQ (v.data, c.data) << c.name;
    }

    RegValue v;
    uint32_t n = 0;
    // The key path is spelled in another case here and still matches; dword:1 parses to kRegDword
    // holding 1.
    ASSERT_EQ (platform::reg_get_value (kMachine, "software\\TINDERVALE",
                                        "PreconfigureKeepConfigWhenUninstall", &v),
               0);
    EXPECT_EQ (v.type, platform::kRegDword);
    EXPECT_TRUE (v.to_dword (&n));
    EXPECT_EQ (n, 1u);
    ASSERT_EQ (platform::reg_get_value (kMachine, kBrandKey, "Big", &v), 0);
    // to_dword accepts only 4 bytes of data, and Big holds 8.
    EXPECT_FALSE (v.to_dword (&n)) << "an 8-byte value is no 4-byte number";

    // Missing keys and values.
    EXPECT_EQ (platform::reg_get_value (kUser, "SOFTWARE\\Nothing", "x", &v), -1);
    // A missing key and a missing value both give -1, with nothing to tell them apart.
    EXPECT_EQ (platform::reg_get_value (kUser, kBrandKey, "Nothing", &v), -1);
    EXPECT_FALSE (platform::reg_key_exists (kUser, "SOFTWARE\\Nothing"));
    // Only the brand key was written to the user root, yet its parent Software counts as existing,
    // found in a different case.
    EXPECT_TRUE (platform::reg_key_exists (kUser, "Software"));
}

// A second write to the same key and name in another spelling (other case, trailing backslash,
// doubled separator) updates the entry in place and keeps the first spelling of both. The empty
// name is written as @.
TEST_F (RegistryTest, NamesKeepTheirCaseAndTextsRoundTrip)
{
    // Holds a quote, a backslash, a newline, a tab, the INI special characters and a control byte,
    // all of which the writer must escape, plus two non-ASCII bytes that the expected text shows
    // passing through unchanged.
    const std::string awkward = "quote \" back \\ line\nbreak\ttab = ; [x] \x01 \xc3\xa9";
    ASSERT_EQ (platform::reg_set_value (kUser, "Software\\Tindervale", "ShellExtDisabled",
                                        RegValue::dword (1)),
               0);
    ASSERT_EQ (platform::reg_set_value (kUser, "SOFTWARE\\TINDERVALE\\", "shellextdisabled",
                                        RegValue::dword (0)),
               0);
    // The doubled backslash collapses to one separator, so this value lands in the same section.
    ASSERT_EQ (
        platform::reg_set_value (kUser, "Software\\\\Tindervale", "", RegValue::string (awkward)),
        0);
    ASSERT_EQ (platform::reg_set_value (kUser, "Software\\Tindervale", "a \"name\" = x",
                                        RegValue::expand_string ("")),
               0);

    std::string text = m_tmp.read ("config/tindervale/registry.ini");
    // Exactly one section remains. The dword is written as eight hex digits, and only the 0 from
    // the second write of ShellExtDisabled survives.
    EXPECT_EQ (text, "[HKEY_CURRENT_USER\\Software\\Tindervale]\n"
                     "\"ShellExtDisabled\"=dword:00000000\n"
                     "@=\"quote \\\" back \\\\ line\\nbreak\\ttab = ; [x] \\x01 \xc3\xa9\"\n"
                     "\"a \\\"name\\\" = x\"=expand:\"\"\n");
    RegValue v;
    ASSERT_EQ (platform::reg_get_value (kUser, "software\\tindervale", "", &v), 0);
    EXPECT_EQ (v.data, awkward);
    // Names are compared ignoring case, so this finds the quoted name written above.
    ASSERT_EQ (platform::reg_get_value (kUser, "software\\tindervale", "A \"NAME\" = X", &v), 0);
    EXPECT_EQ (v.type, platform::kRegExpandSz);

    // Owner-only, replaced whole: no temporary file is left beside it.
    struct stat st;
    ASSERT_EQ (stat (user_file ().c_str (), &st), 0);
    // The permission bits must be exactly owner read and write.
    EXPECT_EQ (st.st_mode & 0777, 0600u);
    for (const auto &entry :
         std::filesystem::directory_iterator (m_tmp.join ("config/tindervale"))) {
        std::string name = entry.path ().filename ().string ();
        // A lock file may stay beside the registry; any other name, such as a temporary file left
        // by a rewrite, fails the check.
        EXPECT_TRUE (name == "registry.ini" || name == "registry.ini.lock") << name;
    }
}

TEST_F (RegistryTest, HandEditedLinesSurviveARewrite)
{
    // The hand-written file has a comment before the first header, a # comment, a value line that
    // does not parse, and a second header that differs only in case.
    m_tmp.write ("config/tindervale/registry.ini", "; my notes\n"
                                                   "[HKEY_CURRENT_USER\\Software\\Tindervale]\n"
                                                   "# keep me\n"
                                                   "\"Old\"=oops no quotes\n"
                                                   "\"A\"=\"1\"\n"
                                                   "[hkey_current_user\\software\\tindervale]\n"
                                                   "\"B\"=\"2\"\n");
    ASSERT_EQ (platform::reg_set_value (kUser, kBrandKey, "C", RegValue::string ("3")), 0);
    // After one write, a blank line separates the leading comment from the header. The second
    // header is dropped and B moves into the first section. Unparsed lines are kept verbatim, and
    // C goes at the end of the section.
    EXPECT_EQ (m_tmp.read ("config/tindervale/registry.ini"),
               "; my notes\n"
               "\n"
               "[HKEY_CURRENT_USER\\Software\\Tindervale]\n"
               "# keep me\n"
               "\"Old\"=oops no quotes\n"
               "\"A\"=\"1\"\n"
               "\"B\"=\"2\"\n"
               "\"C\"=\"3\"\n");
    RegValue v;
    // A line that does not parse stays in the file but is never read as a value.
    EXPECT_EQ (platform::reg_get_value (kUser, kBrandKey, "Old", &v), -1);
}

TEST_F (RegistryTest, DeletesValuesAndWholeTrees)
{
    const char *const keys[] = {"Software\\Classes\\tindervale",
                                "Software\\Classes\\tindervale\\shell\\open\\command",
                                "Software\\Classes\\tindervale-other", "Software\\Classes\\other"};
    for (const char *key : keys)
        ASSERT_EQ (platform::reg_set_value (kUser, key, "", RegValue::string (key)), 0);
    // Creates a key with no values; the tree deletion below must remove it too.
    ASSERT_EQ (platform::reg_create_key (kUser, "Software\\Classes\\tindervale\\empty"), 0);
    // Shell was never written itself; it exists as a parent of shell\open\command and is found in
    // a different case.
    EXPECT_TRUE (platform::reg_key_exists (kUser, "Software\\Classes\\Tindervale\\Shell"));

    std::string err;
    // Removes the key and every key below it, matching case-insensitively on whole path
    // components. That is why tindervale-other, which shares the text prefix, survives.
    EXPECT_EQ (platform::reg_delete_tree (kUser, "Software\\Classes\\TINDERVALE", &err), 0) << err;
    EXPECT_FALSE (platform::reg_key_exists (kUser, "Software\\Classes\\tindervale"));
    EXPECT_FALSE (
        platform::reg_key_exists (kUser, "Software\\Classes\\tindervale\\shell\\open\\command"));
    EXPECT_FALSE (platform::reg_key_exists (kUser, "Software\\Classes\\tindervale\\empty"));
    EXPECT_TRUE (platform::reg_key_exists (kUser, "Software\\Classes\\tindervale-other"))
        << "a sibling with the same prefix";
    EXPECT_TRUE (platform::reg_key_exists (kUser, "Software\\Classes\\other"));

    // Deleting a tree that is already gone is an error, not a no-op.
    EXPECT_EQ (platform::reg_delete_tree (kUser, "Software\\Classes\\tindervale", &err), -1);
    EXPECT_EQ (platform::reg_delete_tree (kUser, "", &err), -1) << "never the root";

    EXPECT_EQ (platform::reg_delete_value (kUser, "Software\\Classes\\other", ""), 0);
    // The second delete finds no value and returns -1.
    EXPECT_EQ (platform::reg_delete_value (kUser, "Software\\Classes\\other", ""), -1);
    EXPECT_TRUE (platform::reg_key_exists (kUser, "Software\\Classes\\other"))
        << "the key outlives its values";
}

TEST_F (RegistryTest, TwoWritingProcessesLoseNothingAndValuesOutliveThem)
{
    // Each child writes its own values at the same time as the other; every
    // value must be there afterwards, read by this process from the file.
    const int kPerChild = 60;
    pid_t children[2];
    for (int c = 0; c < 2; ++c) {
        children[c] = fork ();
        ASSERT_GE (children[c], 0);
        // In the child, _exit skips atexit handlers and static destructors, so the forked copy of
        // the test framework neither reports nor cleans up. Exit status 1 marks a failed write.
        if (children[c] == 0) {
            for (int i = 0; i < kPerChild; ++i) {
                std::string name = "child" + std::to_string (c) + "-" + std::to_string (i);
                // Each write rewrites the shared file. If the two processes' updates were not
                // serialized, one child's rewrite could drop values the other had just written,
                // and the final loop would miss them.
                if (platform::reg_set_value (kUser, kBrandKey, name,
                                             RegValue::dword (uint32_t (i))) < 0)
                    _exit (1);
            }
            _exit (0);
        }
    }
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ (waitpid (pid, &status, 0), pid);
        // A child whose write failed exits with 1 and fails here.
        EXPECT_TRUE (WIFEXITED (status) && WEXITSTATUS (status) == 0);
    }
    // All 120 values, 60 per child, must be readable, each holding its own index.
    for (int c = 0; c < 2; ++c) {
        for (int i = 0; i < kPerChild; ++i) {
            std::string name = "child" + std::to_string (c) + "-" + std::to_string (i);
            RegValue v;
            uint32_t n = 0;
            ASSERT_EQ (platform::reg_get_value (kUser, kBrandKey, name, &v), 0) << name;
            EXPECT_TRUE (v.to_dword (&n));
            EXPECT_EQ (n, uint32_t (i));
        }
    }
}

} // namespace
