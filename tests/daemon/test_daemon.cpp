/*
 * Tests the daemon binary from outside through DaemonProcess: exits on command-line options,
 * start-up folders and logs, debug flags, and calls over its pipe. The RunningDaemon fixture
 * starts the daemon with the standard folders and connects once in SetUp. Its call helper parses a
 * JSON request text and sends it with raw_call; call_text also turns the reply into sorted compact
 * text. Tests compare replies with expected text, or check for err_code 2, which these tests
 * expect when a service does not know a function. Each test owns its daemon, and the DaemonProcess
 * destructor kills any daemon still running.
 */
#include "daemon_process.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

using tvtest::DaemonProcess;
using tvtest::raw_call;

namespace {

// The exact stderr text that every usage case in UsageAndVersionExitWithStatus1 must produce.
const char kUsage[] =
    "usage: lumv-daemon [-c config_dir] [-d lumivar_dir] [-w worktree_dir] [--daemon]\n";
// Names of the two services. The tests below expect the threaded service to carry only
// lumivar_diff.
const char kMain[] = "lumivar-rpcserver";
const char kThreaded[] = "lumivar-threaded-rpcserver";

bool contains (const std::string &text, const std::string &part)
{
    return text.find (part) != std::string::npos;
}

/* Waits until the file `rel` of the daemon's folder holds `part`: lines
 * written just after the pipe opens may still be on their way. */
bool eventually_contains (const DaemonProcess &daemon, const std::string &rel,
                          const std::string &part)
{
    // 1000 tries 10 ms apart, so about ten seconds before giving up.
    for (int i = 0; i < 1000; i++) {
        if (contains (daemon.dir ().read (rel), part))
            return true;
        usleep (10 * 1000);
    }
    return false;
}

bool is_dir (const std::string &path)
{
    struct stat st;
    return stat (path.c_str (), &st) == 0 && S_ISDIR (st.st_mode);
}

/* A started daemon with a connected pipe. */
struct RunningDaemon : ::testing::Test {
    DaemonProcess daemon;
    int fd = -1;

    void SetUp () override
    {
        daemon.start (daemon.standard_args ());
        fd = daemon.connect_pipe ();
        // A failed connect aborts SetUp and prints the daemon's captured stdout and stderr, which
        // show why it did not start.
        ASSERT_GE (fd, 0) << daemon.out () << daemon.err ();
    }
    void TearDown () override
    {
        if (fd >= 0)
            close (fd);
    }

    /* The reply to `request` (JSON text of the array) on `service`. */
    json_t *call (const char *service, const char *request, int conn = -1)
    {
        json_t *req = json_loads (request, 0, nullptr);
        EXPECT_NE (req, nullptr) << request;
        // conn selects another connection; it defaults to the fixture's fd.
        json_t *reply = raw_call (conn >= 0 ? conn : fd, service, req);
        json_decref (req);
        return reply;
    }
    std::string call_text (const char *service, const char *request)
    {
        json_t *reply = call (service, request);
        if (!reply)
            return "<no reply>";
        // Sorted keys make the text stable, so replies with several fields can be compared as
        // strings.
        char *s = json_dumps (reply, JSON_COMPACT | JSON_SORT_KEYS);
        std::string out = s;
        free (s);
        json_decref (reply);
        return out;
    }
};

TEST (DaemonCommandLine, UsageAndVersionExitWithStatus1)
{
    struct Case {
        std::vector<std::string> args;
        bool usage;
    } cases[] = {
        {{"-h"}, true}, {{"--help"}, true}, {{"-x"}, true},         {{"--no-such-option"}, true},
        {{"-c"}, true}, {{"-v"}, false},    {{"--version"}, false},
    };
    // Each case needs a fresh daemon, because each one exits.
    for (auto &c : cases) {
        DaemonProcess daemon;
        daemon.start (c.args);
        // Usage errors and the version request both exit with status 1. Only the usage cases write
        // kUsage to stderr; version leaves stderr empty.
        EXPECT_EQ (daemon.wait_exit (20000), 1) << c.args[0];
        EXPECT_EQ (daemon.err (), c.usage ? kUsage : "") << c.args[0];
        // The crash handler is installed before the options are read.
        EXPECT_EQ (daemon.out (), "initializing crash reporter\n") << c.args[0];
    }
}

TEST (DaemonStartUp, ConfigurationFolderWithoutLogsFails)
{
    DaemonProcess daemon;
    // Removes conf/logs, which the constructor made, so the log cannot be opened and start-up must
    // stop with status 1.
    rmdir (daemon.dir ().join ("conf/logs").c_str ());
    daemon.start (daemon.standard_args ());
    EXPECT_EQ (daemon.wait_exit (20000), 1);
    EXPECT_TRUE (contains (daemon.out (), "Failed to init log.\n")) << daemon.out ();
}

TEST_F (RunningDaemon, ServesThePipeAndKeepsRunning)
{
    // Id 29 maps to "No error", as the table in ConcurrentClientsGetTheirOwnReplies also lists.
    EXPECT_TRUE (
        contains (call_text (kMain, R"(["lumivar_sync_error_id_to_str", 29])"), "No error"));
    // A pause after the first reply, so an exit soon after that call would show in running().
    usleep (300 * 1000);
    EXPECT_TRUE (daemon.running ());

    EXPECT_TRUE (
        eventually_contains (daemon, "conf/logs/tindervale.log", "] rpc server started.\n"));
    std::string log = daemon.dir ().read ("conf/logs/tindervale.log");
    EXPECT_TRUE (contains (log, "] starting lumivar client 9.0.21\n")) << log;
    EXPECT_TRUE (contains (daemon.dir ().read ("conf/logs/events.log"),
                           "] Starting record lumivar events.\n"));
    // The dump folder is always under the home folder.
    EXPECT_TRUE (is_dir (daemon.home () + "/tovik/logs/dumps"));
}

TEST (DaemonStartUp, DefaultFolders)
{
    DaemonProcess daemon;
    // Without -c, -d or -w the log is expected under HOME, in tovik/logs, which points into the
    // temporary folder.
    daemon.start ({"--daemon"});
    int fd = daemon.connect_pipe ();
    ASSERT_GE (fd, 0) << daemon.out () << daemon.err ();
    close (fd);
    // The dump folder made "~/tovik/logs", so the default log opens.
    EXPECT_TRUE (
        eventually_contains (daemon, "home/tovik/logs/tindervale.log", "rpc server started.\n"));
    EXPECT_TRUE (contains (daemon.dir ().read ("home/tovik/logs/events.log"),
                           "Starting record lumivar events.\n"));
}

TEST (DaemonStartUp, DashSendsTheLogToStandardOutput)
{
    DaemonProcess daemon;
    auto args = daemon.standard_args ();
    // "-l -" sends the main log to stdout, while the events log still goes to conf/logs.
    args.insert (args.end (), {"-l", "-"});
    daemon.start (args);
    int fd = daemon.connect_pipe ();
    ASSERT_GE (fd, 0);
    close (fd);
    EXPECT_TRUE (eventually_contains (daemon, "stdout", "rpc server started.\n")) << daemon.out ();
    EXPECT_TRUE (contains (daemon.dir ().read ("conf/logs/events.log"),
                           "Starting record lumivar events.\n"));
}

TEST (DaemonStartUp, DebugFlagsFromOptionOrEnvironment)
{
    struct Case {
        const char *name;
        const char *option; // -D value, or null
        std::string env;    // LUMIVAR_DEBUG, or empty
        const char *expected;
        const char *absent;
    } cases[] = {
        {"environment", nullptr, "Sync,Watch", "Set debug flags 0xc\n", nullptr},
        {"option overrides the environment", "Transfer", "Sync,Watch", "Set debug flags 0x2\n",
         "0xc"},
    };
    for (auto &c : cases) {
        DaemonProcess daemon;
        auto args = daemon.standard_args ();
        if (c.option)
            args.insert (args.end (), {"-D", c.option});
        // An empty env value removes LUMIVAR_DEBUG. The first case sets it to Sync,Watch and
        // expects flags 0xc. The second case also passes -D Transfer and expects 0x2 with no 0xc.
        daemon.start (args, {{"LUMIVAR_DEBUG", c.env}});
        int fd = daemon.connect_pipe ();
        ASSERT_GE (fd, 0) << c.name;
        close (fd);
        // The flags are parsed before the log opens: glib prints the line.
        std::string output = daemon.out () + daemon.err ();
        EXPECT_TRUE (contains (output, c.expected)) << c.name << ": " << output;
        if (c.absent) {
            EXPECT_FALSE (contains (output, c.absent)) << c.name;
        }
    }
}

TEST_F (RunningDaemon, WireCalls)
{
    // Bad argument types read as 0: both the string "5" and a missing argument give the text for
    // id 0, not the text for id 5.
    struct Case {
        const char *name;
        const char *service;
        const char *request;
        const char *reply;
    } cases[] = {
        {"error text", kMain, R"(["lumivar_sync_error_id_to_str", 5])",
         R"({"ret":"Path ends with space or period character"})"},
        {"int sent as a string reads as 0", kMain, R"(["lumivar_sync_error_id_to_str", "5"])",
         R"({"ret":"File is locked by another application"})"},
        {"missing int reads as 0", kMain, R"(["lumivar_sync_error_id_to_str"])",
         R"({"ret":"File is locked by another application"})"},
        {"id out of range", kMain, R"(["lumivar_sync_error_id_to_str", 41])",
         R"({"ret":"Unknown error"})"},
        {"unknown function", kMain, R"(["lumivar_no_such_function"])", nullptr},
        {"diff is not on the main service", kMain, R"(["lumivar_diff", "a", "b", "c", 0])",
         nullptr},
        {"only diff is on the threaded service", kThreaded, R"(["lumivar_get_config", "k"])",
         nullptr},
        {"diff on its service", kThreaded, R"(["lumivar_diff", "a", "b", "c", 0])",
         R"({"err_code":503,"err_msg":"Invalid repo id"})"},
        {"empty object list", kMain, R"(["lumivar_get_clone_tasks"])", R"({"ret":[]})"},
    };
    // A case with a null reply passes only when err_code is 2, the value these tests expect when a
    // service does not know the function.
    for (auto &c : cases) {
        std::string reply = call_text (c.service, c.request);
        if (c.reply) {
            EXPECT_EQ (reply, c.reply) << c.name;
        } else {
            json_t *r = json_loads (reply.c_str (), 0, nullptr);
            // "<no reply>" does not parse, and jansson's getters return NULL and 0 on missing
            // input. So a lost or malformed reply reads as err_code 0 and fails the check.
            EXPECT_EQ (json_integer_value (json_object_get (r, "err_code")), 2)
                << c.name << ": " << reply;
            json_decref (r);
        }
    }
}

TEST_F (RunningDaemon, EveryFunctionIsRegisteredOnItsService)
{
    // Name and arguments of each function, in the types of its signature.
    struct Fn {
        const char *service;
        const char *request;
    } functions[] = {
        {kMain, R"(["lumivar_sync_error_id_to_str", 0])"},
        {kMain, R"(["lumivar_add_del_confirmation", "", 0])"},
        {kMain, R"(["lumivar_get_config", ""])"},
        {kMain, R"(["lumivar_set_config", "", ""])"},
        {kMain, R"(["lumivar_get_config_int", ""])"},
        {kMain, R"(["lumivar_set_config_int", "", 0])"},
        {kMain, R"(["lumivar_set_upload_rate_limit", 0])"},
        {kMain, R"(["lumivar_set_download_rate_limit", 0])"},
        {kMain, R"(["lumivar_unsync_repos_by_account", "", ""])"},
        {kMain, R"(["lumivar_remove_repo_tokens_by_account", "", ""])"},
        {kMain, R"(["lumivar_set_repo_token", "", ""])"},
        {kMain, R"(["lumivar_get_upload_rate"])"},
        {kMain, R"(["lumivar_get_download_rate"])"},
        {kMain, R"(["lumivar_destroy_repo", ""])"},
        {kMain, R"(["lumivar_set_repo_property", "", "", ""])"},
        {kMain, R"(["lumivar_get_repo_property", "", ""])"},
        {kMain, R"(["lumivar_update_repos_server_host", "", ""])"},
        {kMain, R"(["lumivar_disable_auto_sync"])"},
        {kMain, R"(["lumivar_enable_auto_sync"])"},
        {kMain, R"(["lumivar_is_auto_sync_enabled"])"},
        {kMain, R"(["gen_default_worktree", "", ""])"},
        {kMain, R"(["lumivar_check_path_for_clone", ""])"},
        {kMain, R"(["lumivar_clone", "", 0, "", "", "", "", "", "", "", 0, ""])"},
        {kMain, R"(["lumivar_download", "", 0, "", "", "", "", "", "", "", 0, ""])"},
        {kMain, R"(["lumivar_cancel_clone_task", ""])"},
        {kMain, R"(["lumivar_get_clone_tasks"])"},
        {kMain, R"(["lumivar_sync", "", ""])"},
        {kMain, R"(["lumivar_get_repo_list", 0, 0])"},
        {kMain, R"(["lumivar_get_repo", ""])"},
        {kMain, R"(["lumivar_get_repo_sync_task", ""])"},
        {kMain, R"(["lumivar_find_transfer_task", ""])"},
        {kMain, R"(["lumivar_get_path_sync_status", "", "", 0])"},
        {kMain, R"(["lumivar_mark_file_locked", "", ""])"},
        {kMain, R"(["lumivar_mark_file_unlocked", "", ""])"},
        {kMain, R"(["lumivar_generate_magic_and_random_key", 0, "", "", "", ""])"},
        {kMain, R"(["lumivar_get_server_property", "", ""])"},
        {kMain, R"(["lumivar_set_server_property", "", "", ""])"},
        {kMain, R"(["lumivar_get_file_sync_errors", 0, 0])"},
        {kMain, R"(["lumivar_del_file_sync_error_by_id", 0])"},
        {kMain, R"(["lumivar_get_sync_notification"])"},
        {kThreaded, R"(["lumivar_diff", "", "", "", 0])"},
    };
    // Each function gets placeholder arguments of its signature's types. It only has to get past
    // the RPC layer, so any err_code above 3, which comes from the function's own checks, passes.
    for (auto &f : functions) {
        json_t *reply = call (f.service, f.request);
        ASSERT_NE (reply, nullptr) << f.request;
        // 1 to 3 are the RPC library's own failures: unknown service or
        // function, malformed request.
        json_int_t code = json_integer_value (json_object_get (reply, "err_code"));
        EXPECT_TRUE (code == 0 || code > 3) << f.request << " gave " << code;
        // Every function does its work; none is a placeholder.
        const char *message = json_string_value (json_object_get (reply, "err_msg"));
        // An err_msg that mentions "implemented" counts as a placeholder. A missing err_msg counts
        // as not found.
        EXPECT_EQ (message ? std::string (message).find ("implemented") : std::string::npos,
                   std::string::npos)
            << f.request << " answered " << message;
        json_decref (reply);
        // The other service does not know it.
        reply = call (f.service == kMain ? kThreaded : kMain, f.request);
        EXPECT_EQ (json_integer_value (json_object_get (reply, "err_code")), 2) << f.request;
        json_decref (reply);
    }
    EXPECT_TRUE (daemon.running ());
}

TEST_F (RunningDaemon, ShutdownEndsTheDaemonWithStatus0)
{
    // No reply: the process ends during the call.
    EXPECT_EQ (call (kMain, R"(["lumivar_shutdown"])"), nullptr);
    // Exit status 0 tells the orderly shutdown apart from a crash or from the kill in the
    // destructor.
    EXPECT_EQ (daemon.wait_exit (20000), 0);
    EXPECT_TRUE (contains (daemon.dir ().read ("conf/logs/tindervale.log"),
                           "] Got an exit command. Now exiting\n"));
}

TEST_F (RunningDaemon, ConcurrentClientsGetTheirOwnReplies)
{
    // One id per client: a reply crossed between connections shows.
    const std::vector<std::pair<int, std::string>> ids = {
        {0, "File is locked by another application"},
        {3, "Path is invalid"},
        {12, "Storage quota full"},
        {13, "Network error"},
        {21, "Server error"},
        {24, "Library deleted on server"},
        {29, "No error"},
        {38, "Syncing is stopped by logout. Please re-sync the library if needed"},
    };
    std::atomic<int> wrong{0}, failed{0};
    std::vector<std::thread> clients;
    // Eight threads each open their own connection and send 1000 calls for one id. Because the ids
    // differ, a reply delivered to the wrong connection shows up as wrong text.
    for (size_t i = 0; i < ids.size (); i++) {
        clients.emplace_back ([&, i] {
            int conn = daemon.connect_pipe ();
            if (conn < 0) {
                failed++;
                return;
            }
            // One request object is reused for every call. raw_call packs it with "O", which adds
            // a reference instead of taking it over.
            json_t *req = json_pack ("[s, i]", "lumivar_sync_error_id_to_str", ids[i].first);
            for (int n = 0; n < 1000; n++) {
                json_t *reply = raw_call (conn, kMain, req);
                // A NULL reply means the connection ended. The thread stops and counts one failure
                // instead of 1000.
                if (!reply) {
                    failed++;
                    break;
                }
                const char *text = json_string_value (json_object_get (reply, "ret"));
                // A reply without a string ret also counts as wrong.
                if (!text || ids[i].second != text)
                    wrong++;
                json_decref (reply);
            }
            json_decref (req);
            close (conn);
        });
    }
    for (auto &t : clients)
        t.join ();
    EXPECT_EQ (failed, 0);
    EXPECT_EQ (wrong, 0);
    EXPECT_TRUE (daemon.running ());
}

} // namespace
