/*
 * Tests the daemon's logging layer within the test process: line stamps and source prefixes,
 * per-domain level thresholds, debug categories, the "-" stdout target, falling back when a file
 * cannot be opened, and rotation of the main and event logs at LUMIVAR_LOG_ROTATE_SIZE. LogTest
 * gives each test a private logs folder and opens both logs there. The rotation tests grow a file
 * to the limit with truncate, which leaves a sparse file, then call lumivar_log_rotate_once and
 * check file sizes. A table of file operations that fail on demand is installed with
 * lumivar_log_set_file_ops, and TearDown clears it after each test.
 */
#include "log.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// The category that the lumivar_debug calls in this file are checked against. DebugCategories
// expects their lines once Sync is set.
#define DEBUG_FLAG LUMIVAR_DEBUG_SYNC

namespace {

std::string read_file (const std::string &path)
{
    std::ifstream in (path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf ();
    return ss.str ();
}

/* The part of a file from `offset` on, to skip a sparse 300 MiB head. */
std::string read_from (const std::string &path, off_t offset)
{
    std::ifstream in (path, std::ios::binary);
    in.seekg (offset);
    std::ostringstream ss;
    ss << in.rdbuf ();
    return ss.str ();
}

off_t file_size (const std::string &path)
{
    struct stat st;
    // Returns -1 for a missing file, which the rotation tests use to show that no old file was
    // made.
    return stat (path.c_str (), &st) == 0 ? st.st_size : -1;
}

bool contains (const std::string &text, const std::string &part)
{
    return text.find (part) != std::string::npos;
}

/* A private logs folder; the log and event log are opened in it. */
struct LogTest : ::testing::Test {
    tvtest::TempDir dir;
    std::string log_path, event_path, old_log, old_events;

    void SetUp () override
    {
        mkdir (dir.join ("logs").c_str (), 0700);
        log_path = dir.join ("logs/tindervale.log");
        event_path = dir.join ("logs/events.log");
        old_log = dir.join ("logs/lumivar-old.log");
        old_events = dir.join ("logs/events-old.log");
    }
    // Runs after every test, so a table that one test sets with lumivar_log_set_file_ops does not
    // stay in place for the next test.
    void TearDown () override { lumivar_log_set_file_ops (NULL); }

    void open_logs (const char *tovik = "info", const char *lumivar = "debug")
    {
        ASSERT_EQ (lumivar_log_init (log_path.c_str (), tovik, lumivar), 0);
        ASSERT_EQ (lumivar_event_log_init (event_path.c_str ()), 0);
    }
    std::string log () const { return read_file (log_path); }
};

// Regex for the stamp "[mm/dd/yy hh:mm:ss] " that begins each line.
const char kStamp[] = "\\[\\d\\d/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d\\] ";

TEST_F (LogTest, LinesAreStampedAndCarryTheSourcePrefix)
{
    open_logs ();
    g_message ("plain %d\n", 1);
    // __LINE__ + 1 is the line of the call below, which the source prefix must name.
    int line = __LINE__ + 1;
    lumivar_warning ("with prefix %s\n", "x");
    lumivar_event_message ("an event\n");

    // Without setlocale the C locale gives "%x %X" as mm/dd/yy hh:mm:ss.
    std::string expected = std::string ("^") + kStamp + "plain 1\n" + kStamp + "test_log.c\\(" +
                           std::to_string (line) + "\\): with prefix x\n$";
    // Anchored at both ends: the log must hold exactly these two lines, because the event line
    // goes only to the event log.
    EXPECT_TRUE (std::regex_search (log (), std::regex (expected))) << log ();
    EXPECT_TRUE (std::regex_search (read_file (event_path),
                                    std::regex (std::string ("^") + kStamp + "an event\n$")));
}

TEST_F (LogTest, ThresholdsPerDomain)
{
    struct Case {
        const char *name;
        const char *tovik, *lumivar;
        // Which of critical, warning, message, info, debug are written.
        std::string tovik_written, lumivar_written;
    } cases[] = {
        {"defaults", "info", "debug", "CWMI-", "CWMID"},
        {"unknown words fall back to the defaults", "loud", NULL, "CWMI-", "CWMID"},
        {"warning", "warning", "warning", "CW---", "CW---"},
        {"debug for Tovik, info for the daemon", "debug", "info", "CWMID", "CWMI-"},
    };
    // levels and letters share an index. The i-th character of a case's string stands for
    // levels[i], and '-' means that level is not written. For example, "CW---" writes only
    // critical and warning.
    const GLogLevelFlags levels[] = {G_LOG_LEVEL_CRITICAL, G_LOG_LEVEL_WARNING, G_LOG_LEVEL_MESSAGE,
                                     G_LOG_LEVEL_INFO, G_LOG_LEVEL_DEBUG};
    const char letters[] = "CWMID";
    for (auto &c : cases) {
        // Unlinked before each case, so a case reads only its own lines from the file that
        // lumivar_log_init opens again.
        unlink (log_path.c_str ());
        ASSERT_EQ (lumivar_log_init (log_path.c_str (), c.tovik, c.lumivar), 0);
        for (int i = 0; i < 5; i++) {
            g_log (TOVIK_LOG_DOMAIN, levels[i], "tovik %c\n", letters[i]);
            // A NULL domain is the default domain, whose threshold comes from the second word.
            g_log (NULL, levels[i], "lumivar %c\n", letters[i]);
        }
        std::string text = log ();
        for (int i = 0; i < 5; i++) {
            EXPECT_EQ (contains (text, std::string ("tovik ") + letters[i] + "\n"),
                       c.tovik_written[i] != '-')
                << c.name << " Tovik " << letters[i];
            EXPECT_EQ (contains (text, std::string ("lumivar ") + letters[i] + "\n"),
                       c.lumivar_written[i] != '-')
                << c.name << " default " << letters[i];
        }
    }
    // A known word gives its level. An unknown word gives back the second argument as the
    // fallback.
    EXPECT_EQ (log_level_from_word ("info", 1), 64);
    EXPECT_EQ (log_level_from_word ("nonsense", 1), 1);
}

TEST_F (LogTest, DebugCategories)
{
    open_logs ();
    lumivar_debug_set_flags_string (NULL); // nothing, not even a message
    EXPECT_FALSE (contains (log (), "Set debug flags"));

    lumivar_debug_set_flags_string ("Sync,Watch");
    EXPECT_TRUE (contains (log (), "Set debug flags 0xc\n")) << log ();
    EXPECT_TRUE (lumivar_debug_flag_is_set (LUMIVAR_DEBUG_SYNC));
    EXPECT_TRUE (lumivar_debug_flag_is_set (LUMIVAR_DEBUG_WATCH));
    EXPECT_FALSE (lumivar_debug_flag_is_set (LUMIVAR_DEBUG_TRANSFER));

    // Transfer is not set, so this line must be dropped.
    lumivar_debug_message (LUMIVAR_DEBUG_TRANSFER, "transfer line\n");
    int line = __LINE__ + 1;
    lumivar_debug ("sync line %d\n", 7);
    EXPECT_FALSE (contains (log (), "transfer line"));
    EXPECT_TRUE (contains (log (), "test_log.c(" + std::to_string (line) + "): sync line 7\n"));

    // Flags are only ever added.
    lumivar_debug_set_flags_string ("Transfer");
    // The message reports only the flags just parsed, 0x2, while the earlier flags stay set.
    EXPECT_TRUE (contains (log (), "Set debug flags 0x2\n"));
    EXPECT_TRUE (lumivar_debug_flag_is_set (LUMIVAR_DEBUG_SYNC));
    EXPECT_TRUE (lumivar_debug_flag_is_set (LUMIVAR_DEBUG_TRANSFER));
}

TEST_F (LogTest, DashLogsToStandardOutputAndIsNeverRotated)
{
    ASSERT_EQ (lumivar_log_init ("-", "info", "debug"), 0);
    ASSERT_EQ (lumivar_event_log_init (event_path.c_str ()), 0);
    lumivar_event_message ("before\n");
    // Truncating to exactly the limit makes the event log due for rotation without writing 300
    // MiB.
    ASSERT_EQ (truncate (event_path.c_str (), LUMIVAR_LOG_ROTATE_SIZE), 0);

    testing::internal::CaptureStdout ();
    g_message ("to stdout\n");
    // One pass skips the "-" log, while the event log, being at the limit, moves aside.
    lumivar_log_rotate_once ();
    std::string out = testing::internal::GetCapturedStdout ();
    EXPECT_TRUE (std::regex_search (out, std::regex (std::string ("^") + kStamp + "to stdout\n$")))
        << out;

    // The event log still rotates.
    EXPECT_EQ (file_size (old_events), LUMIVAR_LOG_ROTATE_SIZE);
    EXPECT_EQ (file_size (event_path), 0);
}

TEST_F (LogTest, UnopenableLogFallsBackToStandardOutput)
{
    std::string missing = dir.join ("no-such-folder/tindervale.log");
    testing::internal::CaptureStdout ();
    // Init returns -1, yet logging goes on to stdout, so a bad path does not silence the log.
    EXPECT_EQ (lumivar_log_init (missing.c_str (), "info", "debug"), -1);
    g_warning ("still visible\n");
    std::string out = testing::internal::GetCapturedStdout ();
    // "%s %s": the stamp's own space and one more.
    EXPECT_TRUE (std::regex_search (
        out, std::regex (std::string (kStamp) + " Failed to open file " + missing + "\n")))
        << out;
    // The fallback output has two spaces after the stamp on every line, this warning included.
    EXPECT_TRUE (contains (out, "]  still visible\n"));

    testing::internal::CaptureStdout ();
    EXPECT_EQ (lumivar_event_log_init (missing.c_str ()), -1);
    out = testing::internal::GetCapturedStdout ();
    EXPECT_TRUE (contains (out, "Failed to open event file " + missing + "\n")) << out;
}

TEST_F (LogTest, RotatesAtExactly300MiB)
{
    open_logs ();
    g_message ("first\n");
    lumivar_event_message ("event\n");

    // One byte short: nothing moves.
    ASSERT_EQ (truncate (log_path.c_str (), LUMIVAR_LOG_ROTATE_SIZE - 1), 0);
    ASSERT_EQ (truncate (event_path.c_str (), LUMIVAR_LOG_ROTATE_SIZE - 1), 0);
    lumivar_log_rotate_once ();
    EXPECT_EQ (file_size (old_log), -1);
    EXPECT_EQ (file_size (old_events), -1);

    // The size reached: both files move aside and start empty.
    ASSERT_EQ (truncate (log_path.c_str (), LUMIVAR_LOG_ROTATE_SIZE), 0);
    ASSERT_EQ (truncate (event_path.c_str (), LUMIVAR_LOG_ROTATE_SIZE), 0);
    lumivar_log_rotate_once ();
    // The whole sparse file moves, so the old file keeps the exact size it had.
    EXPECT_EQ (file_size (old_log), LUMIVAR_LOG_ROTATE_SIZE);
    EXPECT_EQ (file_size (old_events), LUMIVAR_LOG_ROTATE_SIZE);
    EXPECT_EQ (file_size (log_path), 0);
    EXPECT_EQ (file_size (event_path), 0);
    {
        // The first line of the old file is the line written before the rotation.
        std::ifstream old (old_log);
        std::string line;
        std::getline (old, line);
        EXPECT_TRUE (contains (line, "first")) << line;
    }

    // Writers continue in the new files.
    g_message ("second\n");
    lumivar_event_message ("event 2\n");
    EXPECT_TRUE (contains (log (), "second\n"));
    EXPECT_TRUE (contains (read_file (event_path), "event 2\n"));

    // A second rotation replaces the old file.
    ASSERT_EQ (truncate (log_path.c_str (), LUMIVAR_LOG_ROTATE_SIZE + 10), 0);
    // Only the main log is past the limit here, by 10 bytes. The size check is "at least the
    // limit", and the old file from the previous pass is replaced.
    lumivar_log_rotate_once ();
    EXPECT_EQ (file_size (old_log), LUMIVAR_LOG_ROTATE_SIZE + 10);
    std::ifstream old (old_log);
    std::string line;
    std::getline (old, line);
    EXPECT_TRUE (contains (line, "second")) << line;
}

/* File operations that fail on demand. */
std::atomic<int> g_fail_close, g_fail_open, g_fail_rename;

FILE *flaky_open (const char *path)
{
    // The counters make a test fail exactly the next n calls. EACCES and EBUSY give those failures
    // a real errno for the messages.
    if (g_fail_open > 0) {
        g_fail_open--;
        errno = EACCES;
        return NULL;
    }
    return fopen (path, "a+");
}

int flaky_close (FILE *fp)
{
    // The file is still closed; only the return value reports a failure, so no stream is left
    // open.
    int ret = fclose (fp);
    if (g_fail_close > 0) {
        g_fail_close--;
        return EOF;
    }
    return ret;
}

int flaky_rename (const char *from, const char *to)
{
    if (g_fail_rename > 0) {
        g_fail_rename--;
        errno = EBUSY;
        return -1;
    }
    return rename (from, to);
}

const LumivarLogFileOps kFlakyOps = {flaky_open, flaky_close, flaky_rename};

TEST_F (LogTest, FailedCloseStillRotates)
{
    open_logs ();
    // Installed after open_logs, so the first open uses normal operations and only the rotation
    // meets the failures.
    lumivar_log_set_file_ops (&kFlakyOps);
    ASSERT_EQ (truncate (log_path.c_str (), LUMIVAR_LOG_ROTATE_SIZE), 0);
    g_fail_close = 1;
    lumivar_log_rotate_once ();
    // A failed close is only reported, in the new log. The rename and the reopen still happen.
    EXPECT_EQ (file_size (old_log), LUMIVAR_LOG_ROTATE_SIZE);
    EXPECT_TRUE (contains (log (), "Failed to close file " + log_path + "\n")) << log ();
    g_message ("after\n");
    EXPECT_TRUE (contains (log (), "after\n"));
}

TEST_F (LogTest, FailedRenameKeepsLoggingAndRetries)
{
    open_logs ();
    lumivar_log_set_file_ops (&kFlakyOps);
    ASSERT_EQ (truncate (log_path.c_str (), LUMIVAR_LOG_ROTATE_SIZE), 0);
    ASSERT_EQ (truncate (event_path.c_str (), LUMIVAR_LOG_ROTATE_SIZE), 0);
    // Two failures, one rename for each log, so neither file moves on this pass.
    g_fail_rename = 2;
    testing::internal::CaptureStdout ();
    lumivar_log_rotate_once ();
    g_message ("kept in the file\n");
    lumivar_event_message ("event kept\n");
    std::string out = testing::internal::GetCapturedStdout ();
    // Empty stdout shows that the rename failures were written to the reopened files, not to
    // stdout.
    EXPECT_EQ (out, "");

    // Both files were reopened in place and go on growing.
    std::string text = read_from (log_path, LUMIVAR_LOG_ROTATE_SIZE);
    // Reads past the sparse head: the files kept their 300 MiB and grew after it.
    EXPECT_TRUE (contains (text, "Failed to rename " + log_path + " to " + old_log +
                                     ", error: " + strerror (EBUSY) + "\n"))
        << text;
    EXPECT_TRUE (contains (text, "Failed to rename " + event_path + " to " + old_events + "\n"));
    EXPECT_TRUE (contains (text, "kept in the file\n"));
    EXPECT_TRUE (contains (read_from (event_path, LUMIVAR_LOG_ROTATE_SIZE), "event kept\n"));
    EXPECT_EQ (file_size (old_log), -1);

    // The next pass rotates them.
    lumivar_log_rotate_once ();
    // Greater than the limit, because the retry moves each file together with the lines added
    // since the failed pass.
    EXPECT_GT (file_size (old_log), LUMIVAR_LOG_ROTATE_SIZE);
    EXPECT_GT (file_size (old_events), LUMIVAR_LOG_ROTATE_SIZE);
    EXPECT_EQ (file_size (log_path), 0);
}

TEST_F (LogTest, FailedReopenIsRetriedOnTheNextPass)
{
    open_logs ();
    lumivar_log_set_file_ops (&kFlakyOps);
    ASSERT_EQ (truncate (log_path.c_str (), LUMIVAR_LOG_ROTATE_SIZE), 0);
    ASSERT_EQ (truncate (event_path.c_str (), LUMIVAR_LOG_ROTATE_SIZE), 0);
    g_fail_open = 2; // the log's and the event log's reopen
    testing::internal::CaptureStdout ();
    lumivar_log_rotate_once ();
    g_message ("meanwhile\n");
    lumivar_event_message ("event meanwhile\n"); // dropped: no event file
    std::string out = testing::internal::GetCapturedStdout ();
    // Both reopen failures and the later log line go to stdout while the files are closed.
    EXPECT_TRUE (contains (out, "Failed to open file " + log_path + "\n")) << out;
    EXPECT_TRUE (contains (out, "Failed to open file " + event_path + "\n")) << out;
    EXPECT_TRUE (contains (out, "meanwhile\n"));
    // The rename itself succeeded; only the reopen after it failed.
    EXPECT_EQ (file_size (old_log), LUMIVAR_LOG_ROTATE_SIZE);

    // The next pass opens them again: lines reach the files once more.
    lumivar_log_rotate_once ();
    g_message ("back in the file\n");
    lumivar_event_message ("event back\n");
    EXPECT_TRUE (contains (log (), "back in the file\n"));
    // The event line written while its file was closed is lost, not held back for later.
    EXPECT_EQ (read_file (event_path).find ("event meanwhile"), std::string::npos);
    EXPECT_TRUE (contains (read_file (event_path), "event back\n"));
}

TEST_F (LogTest, WritersAndRotationShareTheStream)
{
    open_logs ();
    std::atomic<bool> stop{false};
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; t++)
        writers.emplace_back ([&, t] {
            for (int i = 0; !stop; i++) {
                g_message ("writer %d line %d\n", t, i);
                lumivar_event_message ("event\n");
            }
        });
    // Each pass finds both files at the limit and replaces their streams
    // while the writers run; the sanitizer build catches a stream used after
    // it was closed.
    for (int pass = 0; pass < 50; pass++) {
        // The return values are ignored, since truncate only has to put the size back at the limit
        // for the next pass.
        truncate (log_path.c_str (), LUMIVAR_LOG_ROTATE_SIZE);
        truncate (event_path.c_str (), LUMIVAR_LOG_ROTATE_SIZE);
        lumivar_log_rotate_once ();
    }
    stop = true;
    for (auto &w : writers)
        w.join ();
    // After the stress, the main log must still take lines.
    g_message ("done\n");
    EXPECT_TRUE (contains (log (), "done\n"));
}

} // namespace
