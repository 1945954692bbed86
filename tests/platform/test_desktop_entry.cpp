/*
 * Tests the desktop-entry helpers: how an Exec line is quoted and escaped, switching a login
 * autostart entry on and off, and registering a URL scheme handler. The fixture points
 * XDG_CONFIG_HOME, XDG_DATA_HOME and PATH into a private temp folder, so entries land there and
 * not in the real home. fake_helper puts logging scripts in place of external tools, so a test can
 * read from calls.log which helpers ran, with which arguments and in what order. Written files are
 * checked by the system's desktop-file-validate, which is why PATH always keeps /usr/bin:/bin.
 */
#include "platform/desktop-entry.h"
#include "scoped_env.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>

namespace {

/* XDG_CONFIG_HOME, XDG_DATA_HOME and PATH pointed into a private folder. */
class DesktopEntryTest : public ::testing::Test {
protected:
    // Only the system folders stay on PATH, so desktop-file-validate is found but no helper from
    // the user's own folders is.
    void SetUp () override
    {
        m_env.set ("XDG_CONFIG_HOME", m_tmp.join ("config"));
        m_env.set ("XDG_DATA_HOME", m_tmp.join ("data"));
        m_env.set ("PATH", "/usr/bin:/bin");
    }
    /* Puts a fake `name` first on PATH that appends its arguments to
     * calls.log. */
    void fake_helper (const std::string &name)
    {
        // The script echoes its own name and arguments, so calls.log gets one line per call in
        // call order.
        std::string path = m_tmp.join ("bin/" + name);
        m_tmp.write ("bin/" + name,
                     "#!/bin/sh\necho \"" + name + " $*\" >> '" + m_tmp.join ("calls.log") + "'\n");
        // Without the execute bit the shell could not run the fake, and the real helper from
        // /usr/bin would be used.
        chmod (path.c_str (), 0755);
        // The bin folder goes first so the fake shadows a real tool of the same name; a second
        // call sets the same value, so several fakes can live together.
        m_env.set ("PATH", m_tmp.join ("bin") + ":/usr/bin:/bin");
    }
    static int validate (const std::string &path)
    {
        // system returns the raw wait status, so 0 means the validator ran and exited with 0.
        std::string cmd = "desktop-file-validate '" + path + "'";
        return system (cmd.c_str ());
    }

    tvtest::TempDir m_tmp;
    tvtest::ScopedEnv m_env;
};

TEST (DesktopExec, ArgumentsReachTheProgramUnchanged)
{
    const struct {
        std::string program;
        std::vector<std::string> args;
        // Example: '$', '"' and '`' each get a backslash from Exec quoting, and value escaping
        // then doubles every backslash, so '$' is written as two backslashes and '$'; a lone
        // backslash becomes four, and '%' becomes "%%".
        std::string line; /* as written in the file, after value escaping */
    } cases[] = {
        {"/usr/bin/tindervale-client", {"-f"}, "Exec=\"/usr/bin/tindervale-client\" \"-f\" %u\n"},
        {"/opt/Tinder vale/client", {}, "Exec=\"/opt/Tinder vale/client\" %u\n"},
        {"/opt/a$b\"c`d/100%", {}, "Exec=\"/opt/a\\\\$b\\\\\"c\\\\`d/100%%\" %u\n"},
        {"/opt/back\\slash", {}, "Exec=\"/opt/back\\\\\\\\slash\" %u\n"},
    };
    for (const auto &c : cases) {
        // With a single key the text is only the group header and that key's line, which is why
        // the whole output can be compared.
        std::string text = platform::desktop_entry_text (
            {{"Exec", platform::desktop_exec_line (c.program, c.args, {"%u"})}});
        EXPECT_EQ (text, "[Desktop Entry]\n" + c.line) << c.program;
    }
}

TEST_F (DesktopEntryTest, AutostartOnOffAndUnreadable)
{
    // The config folder starts empty, so no entry exists yet.
    EXPECT_FALSE (platform::autostart_enabled ("tindervale"));
    ASSERT_EQ (platform::autostart_enable ("tindervale", "Tindervale", "/opt/Tinder vale/client"),
               0);
    std::string path = m_tmp.join ("config/autostart/tindervale.desktop");
    EXPECT_EQ (platform::autostart_entry_path ("tindervale"), path);
    EXPECT_TRUE (platform::autostart_enabled ("tindervale"));
    EXPECT_EQ (validate (path), 0);
    std::string exec;
    // desktop_entry_value undoes value escaping but keeps Exec quoting; the autostart line has no
    // field code, unlike the URL handler's "%u".
    ASSERT_TRUE (platform::desktop_entry_value (m_tmp.read ("config/autostart/tindervale.desktop"),
                                                "Exec", &exec));
    EXPECT_EQ (exec, "\"/opt/Tinder vale/client\"");

    // The desktop's own way of switching an entry off.
    m_tmp.write ("config/autostart/tindervale.desktop",
                 "[Desktop Entry]\nType=Application\nHidden=true\n");
    // The file is still there, but Hidden=true alone is enough to report it as off.
    EXPECT_FALSE (platform::autostart_enabled ("tindervale"));

    EXPECT_EQ (platform::autostart_disable ("tindervale"), 0);
    std::string err;
    // The entry is already gone, so a second disable is an error and explains itself through err.
    EXPECT_EQ (platform::autostart_disable ("tindervale", &err), -1);
    EXPECT_FALSE (err.empty ());

    // Something that cannot be read as an entry is "not enabled".
    ASSERT_EQ (mkdir (path.c_str (), 0700), 0);
    // A folder at the entry's path cannot be read, and a file without the group header does not
    // count either.
    EXPECT_FALSE (platform::autostart_enabled ("tindervale"));
    m_tmp.write ("config/autostart/other.desktop", "not a desktop entry\n");
    EXPECT_FALSE (platform::autostart_enabled ("other"));
}

TEST_F (DesktopEntryTest, UrlSchemeEntryValidatesAndBecomesTheDefault)
{
    fake_helper ("xdg-mime");
    fake_helper ("update-desktop-database");
    std::string err;
    ASSERT_EQ (platform::url_scheme_register ("tindervale", "tindervale", "Tindervale",
                                              "/opt/Tinder vale/client", {"-f"}, &err),
               0)
        << err;
    std::string path = m_tmp.join ("data/applications/tindervale.desktop");
    EXPECT_EQ (platform::url_handler_entry_path ("tindervale"), path);
    std::string text = m_tmp.read ("data/applications/tindervale.desktop");
    std::string mime, exec;
    ASSERT_TRUE (platform::desktop_entry_value (text, "MimeType", &mime));
    EXPECT_EQ (mime, "x-scheme-handler/tindervale;");
    ASSERT_TRUE (platform::desktop_entry_value (text, "Exec", &exec));
    EXPECT_EQ (exec, "\"/opt/Tinder vale/client\" \"-f\" %u");
    EXPECT_EQ (validate (path), 0) << text;
    // The applications folder's database is updated first, then the entry is made the default for
    // the scheme.
    EXPECT_EQ (m_tmp.read ("calls.log"),
               "update-desktop-database " + m_tmp.join ("data/applications") +
                   "\nxdg-mime default tindervale.desktop x-scheme-handler/tindervale\n");

    // The same entry again: neither written nor announced again; another
    // program path is.
    unlink (m_tmp.join ("calls.log").c_str ());
    ASSERT_EQ (platform::url_scheme_register ("tindervale", "tindervale", "Tindervale",
                                              "/opt/Tinder vale/client", {"-f"}, &err),
               0);
    // An identical entry already on disk means no write and no helper call.
    EXPECT_EQ (m_tmp.read ("calls.log"), "");
    ASSERT_EQ (platform::url_scheme_register ("tindervale", "tindervale", "Tindervale",
                                              "/opt/other/client", {"-f"}, &err),
               0);
    EXPECT_EQ (m_tmp.read ("calls.log"),
               "update-desktop-database " + m_tmp.join ("data/applications") +
                   "\nxdg-mime default tindervale.desktop x-scheme-handler/tindervale\n");

    // Without the helpers the entry is still written.
    m_env.set ("PATH", m_tmp.join ("nothing"));
    // The entry is removed so that it must be written again, while PATH names a folder with no
    // helpers.
    unlink (path.c_str ());
    EXPECT_EQ (platform::url_scheme_register ("tindervale", "tindervale", "Tindervale", "/c", {}),
               0);
    // Back to the system folders so validate can find desktop-file-validate.
    m_env.set ("PATH", "/usr/bin:/bin");
    EXPECT_EQ (validate (path), 0);
}

} // namespace
