#include "platform/process.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

/* Tests that start and end "tool" processes take this lock, so that two
 * test runs on one machine (two builds, two worktrees) never end each
 * other's copies. */
class MachineLock {
public:
    MachineLock ()
        : m_fd (open ("/tmp/tindervale-process-tests.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0600))
    {
        if (m_fd >= 0)
            flock (m_fd, LOCK_EX);
    }
    ~MachineLock ()
    {
        if (m_fd >= 0)
            close (m_fd);
    }

private:
    int m_fd;
};

std::string copy_tool (const tvtest::TempDir &dir, const std::string &name)
{
    std::string path = dir.join (name);
    fs::copy_file (TV_PROCESS_TOOL, path, fs::copy_options::overwrite_existing);
    chmod (path.c_str (), 0755);
    return path;
}

/* Starts `program sleep ARGS...`, optionally as another user. */
pid_t start (const std::string &program, uid_t as_user = uid_t (-1),
             const std::vector<std::string> &args = {})
{
    std::vector<const char *> argv = {program.c_str (), "sleep"};
    for (const auto &a : args)
        argv.push_back (a.c_str ());
    argv.push_back (nullptr);
    pid_t pid = fork ();
    if (pid == 0) {
        if (as_user != uid_t (-1) && (setgid (as_user) < 0 || setuid (as_user) < 0))
            _exit (126);
        execv (program.c_str (), const_cast<char *const *> (argv.data ()));
        _exit (127);
    }
    return pid;
}

/* Waits until `pid` runs `image` with its arguments in place: during an
 * exec the kernel names the new image a moment before it lays out the
 * arguments, and a busy machine can stop the process in between. */
bool wait_for_image (pid_t pid, const std::string &image)
{
    std::string proc = "/proc/" + std::to_string (pid);
    for (int i = 0; i < 500; ++i) {
        std::error_code ec;
        std::ifstream cmdline (proc + "/cmdline");
        if (fs::read_symlink (proc + "/exe", ec).filename () == image &&
            cmdline.peek () != std::ifstream::traits_type::eof ())
            return true;
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }
    return false;
}

std::string run_tool (const std::string &program, const std::string &arg)
{
    std::string cmd = "'" + program + "' kill '" + arg + "'";
    FILE *p = popen (cmd.c_str (), "r");
    if (!p)
        return {};
    char buf[64] = {0};
    size_t n = fread (buf, 1, sizeof (buf) - 1, p);
    pclose (p);
    return std::string (buf, n);
}

TEST (ProcessName, WindowsImageNames)
{
    const struct {
        const char *asked;
        const char *image;
        bool match;
    } cases[] = {
        {"tool.exe", "tool", true},
        {"TOOL.EXE", "tool", true},
        {"tool", "tool", true},
        {"Tool.Exe", "TOOL", true},
        {"tool.exe", "tool.exe", false}, // the image of a program "tool.exe" is "tool.exe.exe"
        {"tool.exe.bak", "tool.exe.bak", true},
        {"tool.exe.bak", "tool", false},
        {"tindervale-daemon.exe", "tindervale-daemon.exe.old", false},
        {"tindervale-daemon.exe", "tindervale-daemon", true},
        {"tool.exe", "tool2", false},
        {"tool.exe", "too", false},
        {".exe", ".exe", true},
    };
    for (const auto &c : cases)
        EXPECT_EQ (platform::process_name_matches (c.asked, c.image), c.match)
            << c.asked << " / " << c.image;
}

TEST (Processes, CountedByNameEndedAndTheCallerSurvives)
{
    MachineLock lock;
    tvtest::TempDir dir;
    std::string tool = copy_tool (dir, "tool");
    std::string bak = copy_tool (dir, "tool.exe.bak");

    std::vector<pid_t> tools;
    for (int i = 0; i < 3; ++i)
        tools.push_back (start (tool));
    pid_t bak_pid = start (bak);
    for (pid_t pid : tools)
        ASSERT_TRUE (wait_for_image (pid, "tool"));
    ASSERT_TRUE (wait_for_image (bak_pid, "tool.exe.bak"));

    const struct {
        const char *name;
        int count;
    } counts[] = {
        {"tool.exe", 3},     {"TOOL.EXE", 3},     {"tool", 3},
        {"tool.exe.bak", 1}, {"TOOL.EXE.BAK", 1}, {"tool.ex", 0},
    };
    for (const auto &c : counts)
        EXPECT_EQ (platform::process_count (c.name), c.count) << c.name;
    EXPECT_EQ (platform::process_find ("tool.exe"), tools.front ());

    // A fourth copy ends every other "tool" and lives on, the only one left.
    auto started = std::chrono::steady_clock::now ();
    EXPECT_EQ (run_tool (tool, "TOOL.EXE"), "-1 1\n");
    EXPECT_LT (std::chrono::steady_clock::now () - started, std::chrono::seconds (5));
    for (pid_t pid : tools) {
        int status = 0;
        ASSERT_EQ (waitpid (pid, &status, 0), pid);
        EXPECT_TRUE (WIFSIGNALED (status) && WTERMSIG (status) == SIGKILL);
    }
    EXPECT_EQ (platform::process_count ("tool.exe"), 0);

    // The name with ".exe" in the middle was compared unchanged: untouched.
    EXPECT_EQ (kill (bak_pid, 0), 0);
    EXPECT_EQ (platform::process_kill ("tool.exe.bak"), 0);
    int status = 0;
    ASSERT_EQ (waitpid (bak_pid, &status, 0), bak_pid);
    EXPECT_TRUE (WIFSIGNALED (status));

    // Nothing left: one pass, -1 at once.
    EXPECT_EQ (platform::process_kill ("tool.exe"), -1);
    EXPECT_EQ (platform::process_kill_all ("tool.exe"), -1);
    EXPECT_EQ (platform::process_find ("tool.exe"), -1);
}

TEST (Processes, EndingReportsWhetherASignalWent)
{
    tvtest::TempDir dir;
    std::string tool = copy_tool (dir, "endtool");
    pid_t pid = start (tool);
    ASSERT_GT (pid, 0);
    ASSERT_TRUE (wait_for_image (pid, "endtool"));

    // Another program's name: nothing sent, the process lives on.
    EXPECT_EQ (platform::process_end (pid, "other.exe"), -1);
    EXPECT_EQ (kill (pid, 0), 0);
    EXPECT_EQ (platform::process_end (pid, "endtool.exe"), 0);
    int status = 0;
    ASSERT_EQ (waitpid (pid, &status, 0), pid);
    EXPECT_TRUE (WIFSIGNALED (status) && WTERMSIG (status) == SIGKILL);
    // Gone (and reaped): nothing to send to.
    EXPECT_EQ (platform::process_end (pid, "endtool.exe"), -1);
}

TEST (Processes, ArgumentsReadAndOnlyAcceptedCopiesEnded)
{
    MachineLock lock;
    tvtest::TempDir dir;
    std::string tool = copy_tool (dir, "tool");
    // An empty argument and one with a blank survive the NUL separation.
    pid_t mine = start (tool, uid_t (-1), {"-c", "/conf/mine", "", "a b"});
    pid_t other = start (tool, uid_t (-1), {"-c", "/conf/other"});
    ASSERT_TRUE (wait_for_image (mine, "tool"));
    ASSERT_TRUE (wait_for_image (other, "tool"));

    std::vector<std::string> args;
    ASSERT_TRUE (platform::process_arguments (mine, &args));
    EXPECT_EQ (args, (std::vector<std::string>{tool, "sleep", "-c", "/conf/mine", "", "a b"}));

    auto serves = [] (const std::vector<std::string> &a) {
        return a.size () > 3 && a[2] == "-c" && a[3] == "/conf/mine";
    };
    EXPECT_EQ (platform::process_kill_all ("tool.exe", serves), -1);
    int status = 0;
    ASSERT_EQ (waitpid (mine, &status, 0), mine);
    EXPECT_TRUE (WIFSIGNALED (status) && WTERMSIG (status) == SIGKILL);
    EXPECT_EQ (kill (other, 0), 0) << "the copy of another folder runs on";

    // A reaped process has no arguments left to read.
    EXPECT_FALSE (platform::process_arguments (mine, &args));
    kill (other, SIGKILL);
    waitpid (other, nullptr, 0);
}

TEST (Processes, AnotherUsersProcessIsNeitherCountedNorEnded)
{
    if (getuid () != 0)
        GTEST_SKIP () << "needs root to start a process as another user";
    MachineLock lock;
    tvtest::TempDir dir;
    chmod (dir.path ().c_str (), 0755);
    std::string tool = copy_tool (dir, "tool");
    pid_t theirs = start (tool, 65534);
    ASSERT_TRUE (wait_for_image (theirs, "tool"));

    EXPECT_EQ (platform::process_count ("tool.exe"), 0);
    EXPECT_EQ (platform::process_find ("tool.exe"), -1);
    EXPECT_EQ (platform::process_kill_all ("tool.exe"), -1);
    std::vector<std::string> args;
    EXPECT_FALSE (platform::process_arguments (theirs, &args));
    EXPECT_EQ (kill (theirs, 0), 0) << "still running";

    kill (theirs, SIGKILL);
    waitpid (theirs, nullptr, 0);
}

} // namespace
