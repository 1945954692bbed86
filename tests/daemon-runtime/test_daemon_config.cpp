// The configuration functions over the pipe of a running daemon.
#include "../daemon/daemon_process.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

using tvtest::DaemonProcess;

namespace {

// Service name that every request in this fixture is sent under through tvtest::raw_call.
const char kMain[] = "lumivar-rpcserver";

// Each test runs one daemon and talks to it over m_fd, the pipe connection; m_fd is -1 whenever no
// connection is open, which is how TearDown tells whether stop already closed it.
class DaemonConfig : public ::testing::Test {
protected:
    // An empty argument list means the fixture's standard arguments; a failed connect prints the
    // daemon's stdout and stderr so start-up errors show in the test log.
    void start (std::vector<std::string> args = {})
    {
        if (args.empty ())
            args = m_daemon.standard_args ();
        m_daemon.start (args);
        m_fd = m_daemon.connect_pipe ();
        ASSERT_GE (m_fd, 0) << m_daemon.out () << m_daemon.err ();
    }
    void stop ()
    {
        // Asks the daemon to exit before the pipe is closed; the reply, if any, is freed unread,
        // and only the exit status is checked.
        json_t *req = json_loads (R"(["lumivar_shutdown"])", 0, nullptr);
        json_t *reply = tvtest::raw_call (m_fd, kMain, req);
        json_decref (req);
        if (reply)
            json_decref (reply);
        close (m_fd);
        // Reset so TearDown does not close the descriptor a second time.
        m_fd = -1;
        EXPECT_EQ (m_daemon.wait_exit (20000), 0);
    }
    void TearDown () override
    {
        if (m_fd >= 0)
            close (m_fd);
    }

    /* The compact reply to `request`. */
    std::string call (const std::string &request)
    {
        json_t *req = json_loads (request.c_str (), 0, nullptr);
        EXPECT_NE (req, nullptr) << request;
        json_t *reply = tvtest::raw_call (m_fd, kMain, req);
        json_decref (req);
        if (!reply)
            return "<no reply>";
        // Sorted keys make the text comparable, so an error reply always reads err_code before
        // err_msg; JSON_ENCODE_ANY lets a reply that is not an object or array be dumped too.
        char *s = json_dumps (reply, JSON_COMPACT | JSON_SORT_KEYS | JSON_ENCODE_ANY);
        std::string out = s;
        free (s);
        json_decref (reply);
        return out;
    }

    /* The reply to reading "wktree" once start-up has written it: the pipe
     * serves calls before `main` sets the key, so a call made at once may
     * come before it (null). Null for 20 s is the reply as it stands. */
    std::string worktree_key ()
    {
        const auto end = std::chrono::steady_clock::now () + std::chrono::seconds (20);
        std::string reply;
        // Re-reads every 20 ms while the reply is still null and time remains; after the deadline
        // the last reply, null or not, goes back for the caller's comparison.
        while ((reply = call (R"(["lumivar_get_config", "wktree"])")) == R"({"ret":null})" &&
               std::chrono::steady_clock::now () < end)
            std::this_thread::sleep_for (std::chrono::milliseconds (20));
        return reply;
    }

    DaemonProcess m_daemon;
    int m_fd = -1;
};

// Steps run in order on one daemon and each compact reply must match exactly. They show that the
// int getter reads the text "abc" as 0 and fails only for an absent key, that set_config_int
// stores text, and that a negative upload limit is stored as "0" under the plain key upload_limit.
TEST_F (DaemonConfig, GetAndSetThroughThePipe)
{
    start ();
    struct Step {
        const char *request;
        const char *reply;
    } steps[] = {
        {R"(["lumivar_get_config", "my.key"])", R"({"ret":null})"},
        {R"(["lumivar_set_config", "my.key", "v1"])", R"({"ret":0})"},
        {R"(["lumivar_get_config", "my.key"])", R"({"ret":"v1"})"},
        {R"(["lumivar_get_config_int", "missing.key"])",
         R"({"err_code":500,"err_msg":"Config not exists"})"},
        {R"(["lumivar_set_config", "n", "-1"])", R"({"ret":0})"},
        {R"(["lumivar_get_config_int", "n"])", R"({"ret":-1})"},
        {R"(["lumivar_set_config", "n", "abc"])", R"({"ret":0})"},
        {R"(["lumivar_get_config_int", "n"])", R"({"ret":0})"},
        {R"(["lumivar_set_config_int", "n", 1234])", R"({"ret":0})"},
        {R"(["lumivar_get_config", "n"])", R"({"ret":"1234"})"},
        {R"(["lumivar_set_upload_rate_limit", -5])", R"({"ret":0})"},
        {R"(["lumivar_get_config", "upload_limit"])", R"({"ret":"0"})"},
        {R"(["lumivar_set_download_rate_limit", 2048])", R"({"ret":0})"},
        {R"(["lumivar_get_config_int", "download_limit"])", R"({"ret":2048})"},
        {R"(["lumivar_get_sync_notification"])", R"({"ret":null})"},
    };
    for (const Step &s : steps)
        EXPECT_EQ (call (s.request), s.reply) << s.request;

    /* Values outlive the daemon; the worktree key is written at every start. */
    stop ();
    // Restarted on the same folder with the standard arguments.
    start ();
    EXPECT_EQ (call (R"(["lumivar_get_config", "my.key"])"), R"({"ret":"v1"})");
    EXPECT_EQ (call (R"(["lumivar_get_config", "upload_limit"])"), R"({"ret":"0"})");
    EXPECT_EQ (worktree_key (), "{\"ret\":\"" + m_daemon.dir ().join ("worktrees") + "\"}");

    // The mask 0777 drops the file-type and special bits, leaving the permissions: both databases
    // owner read-write only, the data folder owner-only.
    struct stat st;
    ASSERT_EQ (stat (m_daemon.dir ().join ("data/config.db").c_str (), &st), 0);
    EXPECT_EQ (st.st_mode & 0777, 0600u);
    ASSERT_EQ (stat (m_daemon.dir ().join ("data").c_str (), &st), 0);
    EXPECT_EQ (st.st_mode & 0777, 0700u);
    ASSERT_EQ (stat (m_daemon.dir ().join ("data/clone.db").c_str (), &st), 0);
    EXPECT_EQ (st.st_mode & 0777, 0600u);
}

// The -w value has a leading "~" and a trailing slash; the key holds it with the slash removed,
// and start-up creates that folder.
TEST_F (DaemonConfig, WorktreeKeyIsTheExpandedFolder)
{
    /* "~" stands for the home folder of the daemon's environment. */
    start ({"-c", m_daemon.conf (), "-d", m_daemon.dir ().join ("data"), "-w", "~/my worktrees/"});
    EXPECT_EQ (worktree_key (), "{\"ret\":\"" + m_daemon.home () + "/my worktrees\"}");
    struct stat st;
    EXPECT_EQ (stat ((m_daemon.home () + "/my worktrees").c_str (), &st), 0);
    EXPECT_TRUE (S_ISDIR (st.st_mode));
    // The log under conf/logs must hold the start line with the client version.
    std::string log = m_daemon.dir ().read ("conf/logs/tindervale.log");
    EXPECT_NE (log.find ("starting lumivar client 9.0.21\n"), std::string::npos) << log;
}

} // namespace
