// A crash writes a dump file into the fixed dump folder and reports it on
// standard output.
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>
#include <string>

namespace {

struct ChildResult {
    // signal holds the terminating signal, or the negated exit status after a normal exit. 0 means
    // a clean exit, and -3 means the child's crash reporter failed to start.
    int signal = 0;
    std::string out;
};

/* Runs the crashing program with `home` as its home folder. */
ChildResult run_child (const std::string &home, const char *mode, const char *folder)
{
    // The child's standard output goes to a file in its own TempDir, which is read back once the
    // child has ended.
    tvtest::TempDir io;
    std::string out_path = io.join ("stdout");
    pid_t pid = fork ();
    // The child points HOME at the temporary home so the "~" dump folder lands inside it, then
    // runs the crashing program. Exit code 127 means exec failed.
    if (pid == 0) {
        int fd = open (out_path.c_str (), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2 (fd, STDOUT_FILENO);
        setenv ("HOME", home.c_str (), 1);
        execl (TV_CRASH_CHILD_BIN, TV_CRASH_CHILD_BIN, mode, folder, (char *)nullptr);
        _exit (127);
    }
    int status = 0;
    waitpid (pid, &status, 0);
    ChildResult run;
    // For example, a SIGSEGV death gives 11, and exit code 4 (mmap failed) gives -4.
    run.signal = WIFSIGNALED (status) ? WTERMSIG (status) : -WEXITSTATUS (status);
    run.out = io.read ("stdout");
    return run;
}

TEST (CrashDump, WritesTheDumpAndPrintsWhere)
{
    struct Case {
        const char *mode;
        int signal;
        const char *name;
    } cases[] = {{"segv", SIGSEGV, "SIGSEGV"}, {"abort", SIGABRT, "SIGABRT"}};
    for (const Case &c : cases) {
        tvtest::TempDir home;
        ChildResult run = run_child (home.path (), c.mode, "make-folder");
        SCOPED_TRACE (c.mode);
        /* The crash still ends the process with its signal. */
        EXPECT_EQ (run.signal, c.signal);

        const std::string dumps = home.path () + "/tovik/logs/dumps";
        std::smatch m;
        // The output must be exactly these four lines. The 36-character id of hex digits and
        // dashes is captured to locate the dump file.
        std::regex expected ("initializing crash reporter\n"
                             "program dump succeeded\n"
                             "program crashed, you can find the minidump in " +
                             dumps + "\nminidump id: ([0-9a-f-]{36})\n");
        ASSERT_TRUE (std::regex_match (run.out, m, expected)) << run.out;

        std::string dump = dumps + "/" + m[1].str () + ".dmp";
        struct stat st;
        ASSERT_EQ (stat (dump.c_str (), &st), 0) << dump;
        // The dump is readable by its owner only.
        EXPECT_EQ (st.st_mode & 0777, 0600u);
        std::string content = home.read ("tovik/logs/dumps/" + m[1].str () + ".dmp");
        EXPECT_NE (content.find (std::string ("signal: ") + std::to_string (c.signal) + " (" +
                                 c.name + ")"),
                   std::string::npos)
            << content;
        EXPECT_NE (content.find ("backtrace:\n"), std::string::npos);
        // The dump must contain more than 100 bytes, beyond the signal line and the backtrace
        // header.
        EXPECT_GT (content.size (), 100u) << content;
    }
}

TEST (CrashDump, MissingFolderReportsAFailedDump)
{
    tvtest::TempDir home;
    // With no dump folder the process still dies by SIGSEGV. It reports that the dump failed but
    // still prints an id.
    ChildResult run = run_child (home.path (), "segv", "no-folder");
    EXPECT_EQ (run.signal, SIGSEGV);
    EXPECT_NE (run.out.find ("program dump failed\n"), std::string::npos) << run.out;
    EXPECT_NE (run.out.find ("minidump id: "), std::string::npos) << run.out;
}

} // namespace
