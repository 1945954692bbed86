// The extension's pipe connection and its commands against a stand-in of
// the desktop client (fake-client.h): framing, hostile reply lengths, the
// hold-off after a failed attempt, reconnecting after a restart, a stalled
// client, menu commands sent on threads, and many threads on one
// connection.
#include "common/log.h"
#include "fake-client.h"
#include "windows/common/applet-connection.h"
#include "windows/extensions/commands.h"

#include <platform/user.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

using exttest::FakeClient;
using namespace lumivar;

namespace {

const std::string kId = "a1a1a1a1-0000-4000-8000-000000000001";

std::atomic<uint64_t> g_now{1'000'000};
uint64_t fakeNow ()
{
    return g_now.load ();
}

std::string logText ()
{
    lumv_ext_log_close ();
    std::ifstream in (std::string (getenv ("HOME")) + "/tindervale_ext.log");
    std::stringstream text;
    text << in.rdbuf ();
    return text.str ();
}

size_t count (const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t at = text.find (what); at != std::string::npos; at = text.find (what, at + 1))
        ++n;
    return n;
}

// Echoes every request back as its reply.
std::optional<std::string> echo (const std::string &request)
{
    return FakeClient::frame ("re:" + request);
}

// Waits until `done` holds, at most 5 s.
template <typename F> bool eventually (F done)
{
    for (int i = 0; i < 500 && !done (); ++i)
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    return done ();
}

class ExtConnection : public ::testing::Test {
protected:
    // ctest runs the cases as processes side by side: each gets a log of its
    // own, named after the first case of the process (the home folder is
    // read once per process).
    void SetUp () override
    {
        static const bool moved = [] {
            const std::string home =
                std::string (getenv ("HOME")) + "/" +
                ::testing::UnitTest::GetInstance ()->current_test_info ()->name ();
            mkdir (home.c_str (), 0700);
            return setenv ("HOME", home.c_str (), 1) == 0;
        }();
        ASSERT_TRUE (moved);
    }

    const std::string m_pipe = "\\\\.\\pipe\\ext_test_" + std::to_string (getpid ());
};

TEST_F (ExtConnection, PipeNameIsThePrefixAndTheBase64UserName)
{
    const std::string user = platform::user_name ();
    ASSERT_FALSE (user.empty ());
    EXPECT_EQ (getLocalPipeName ("\\\\.\\pipe\\lumivar_ext_pipe_"),
               "\\\\.\\pipe\\lumivar_ext_pipe_" + platform::base64_encode (user));
    EXPECT_EQ (AppletConnection::driveInstance ().pipeName (),
               "\\\\.\\pipe\\lumidisk_ext_pipe_" + platform::base64_encode (user));
}

TEST_F (ExtConnection, FramesEmptyRepliesAndNulBytes)
{
    FakeClient client (m_pipe, [] (const std::string &request) -> std::optional<std::string> {
        if (request == "empty")
            return FakeClient::header (0);
        if (request == "nul")
            return FakeClient::frame (std::string ("ab\0cd", 5));
        return echo (request);
    });
    ASSERT_TRUE (client.listening ());
    AppletConnection connection (m_pipe, fakeNow);
    std::string reply = "unchanged";
    // The first request connects at once.
    ASSERT_TRUE (connection.sendWithReconnect ("x\ty", &reply));
    EXPECT_EQ (reply, "re:x\ty");
    EXPECT_TRUE (connection.sendWithReconnect ("empty", &reply));
    EXPECT_EQ (reply, "");
    EXPECT_TRUE (connection.sendWithReconnect ("nul", &reply));
    EXPECT_EQ (reply, "ab");
    // Without a reply string the reply is still read: the next one is in step.
    EXPECT_TRUE (connection.sendWithReconnect ("dropped"));
    EXPECT_TRUE (connection.sendWithReconnect ("next", &reply));
    EXPECT_EQ (reply, "re:next");
    EXPECT_EQ (client.connections (), 1);
    EXPECT_EQ (client.requests ().size (), 5u);
}

TEST_F (ExtConnection, HostileReplyLengthsCloseTheConnectionWithoutAllocating)
{
    // Each hostile header is followed by bytes that would be read as the
    // next reply if the connection stayed open.
    FakeClient client (m_pipe, [] (const std::string &request) -> std::optional<std::string> {
        if (request == "huge")
            return FakeClient::header (0xFFFFFFFFu) + FakeClient::frame ("stale");
        if (request == "long")
            return FakeClient::header (AppletConnection::kMaxReplyLength + 1) +
                   FakeClient::frame ("stale");
        if (request == "zero")
            return FakeClient::header (0);
        return echo (request);
    });
    ASSERT_TRUE (client.listening ());
    AppletConnection connection (m_pipe, fakeNow);
    const struct {
        const char *request;
        bool succeeds;
        int connectionsAfter;
    } cases[] = {
        {"huge", false, 1},      {"after-huge", true, 2}, {"long", false, 2},
        {"after-long", true, 3}, {"zero", true, 3},       {"after-zero", true, 3},
    };
    for (const auto &c : cases) {
        std::string reply = "unset";
        EXPECT_EQ (connection.sendWithReconnect (c.request, &reply), c.succeeds) << c.request;
        if (c.succeeds) {
            const std::string expected =
                std::string (c.request) == "zero" ? "" : "re:" + std::string (c.request);
            EXPECT_EQ (reply, expected);
        }
        EXPECT_TRUE (eventually ([&] { return client.connections () == c.connectionsAfter; }))
            << c.request;
    }
    EXPECT_NE (logText ().find ("refused a reply of 4294967295 bytes"), std::string::npos);
}

TEST_F (ExtConnection, MissingClientHoldsOffForTwoSecondsWithoutLogging)
{
    const std::string pipe = m_pipe + "_absent";
    AppletConnection connection (pipe, fakeNow);
    const std::string logBefore = logText ();
    std::string reply;
    EXPECT_FALSE (connection.sendWithReconnect ("a", &reply));

    // The client comes up within the hold-off: not tried yet.
    FakeClient client (pipe, echo);
    ASSERT_TRUE (client.listening ());
    g_now += 1999;
    EXPECT_FALSE (connection.sendWithReconnect ("b", &reply));
    EXPECT_EQ (client.connections (), 0);
    g_now += 1;
    ASSERT_TRUE (connection.sendWithReconnect ("c", &reply));
    EXPECT_EQ (reply, "re:c");
    EXPECT_EQ (client.requests (), std::vector<std::string>{"c"});
    // A missing pipe is no trouble worth a line.
    EXPECT_EQ (logText (), logBefore);
}

TEST_F (ExtConnection, ClientRestartIsReconnectedOnceAndTheRequestResent)
{
    AppletConnection connection (m_pipe, fakeNow);
    std::string reply;
    const size_t reconnectsBefore = count (logText (), "reconnected to lumivar cient");
    {
        FakeClient first (m_pipe, echo);
        ASSERT_TRUE (connection.sendWithReconnect ("one", &reply));
    }
    FakeClient second (m_pipe, echo);
    ASSERT_TRUE (second.listening ());
    ASSERT_TRUE (connection.sendWithReconnect ("two", &reply));
    EXPECT_EQ (reply, "re:two");
    EXPECT_EQ (second.requests (), std::vector<std::string>{"two"});
    EXPECT_EQ (count (logText (), "reconnected to lumivar cient"), reconnectsBefore + 1);

    // Gone for good: the write fails, so does the reconnect, and the hold-off
    // starts.
    second.stop ();
    EXPECT_FALSE (connection.sendWithReconnect ("three", &reply));
    EXPECT_FALSE (connection.isConnected ());
}

TEST_F (ExtConnection, StalledClientCostsAboutOneSecond)
{
    FakeClient client (m_pipe, [&] (const std::string &request) -> std::optional<std::string> {
        if (request == "slow") {
            std::this_thread::sleep_for (std::chrono::milliseconds (1500));
            return FakeClient::frame ("late");
        }
        return echo (request);
    });
    ASSERT_TRUE (client.listening ());
    AppletConnection connection (m_pipe, fakeNow);
    std::string reply;
    const auto start = std::chrono::steady_clock::now ();
    EXPECT_FALSE (connection.sendWithReconnect ("slow", &reply));
    const auto spent = std::chrono::steady_clock::now () - start;
    EXPECT_GE (spent, std::chrono::milliseconds (900));
    // The failure shows the limit (the reply came after 1500 ms); this bound,
    // generous for a loaded machine, catches a wait without end.
    EXPECT_LT (spent, std::chrono::milliseconds (2500));
    EXPECT_FALSE (connection.isConnected ());
    EXPECT_NE (logText ().find ("connection timeout"), std::string::npos);

    // The time-out holds the stalled client off like a failed connection:
    // the next questions fail at once, without a connection.
    const int connections = client.connections ();
    const auto again = std::chrono::steady_clock::now ();
    EXPECT_FALSE (connection.sendWithReconnect ("held", &reply));
    EXPECT_LT (std::chrono::steady_clock::now () - again, std::chrono::milliseconds (100));
    g_now += AppletConnection::kRetryHoldOffMs - 1;
    EXPECT_FALSE (connection.sendWithReconnect ("held", &reply));
    EXPECT_EQ (client.connections (), connections);
    // Then it is tried again; the late reply went with the old connection.
    g_now += 1;
    ASSERT_TRUE (connection.sendWithReconnect ("after", &reply));
    EXPECT_EQ (reply, "re:after");
}

TEST_F (ExtConnection, AListOf2000LibrariesIsReadWhole)
{
    // Rows as the client writes them, at a realistic depth of folder.
    std::string rows;
    for (int i = 0; i < 2000; ++i) {
        char id[40];
        snprintf (id, sizeof id, "a1a1a1a1-0000-4000-8000-%012d", i);
        rows += std::string (id) + "\tLibrary number " + std::to_string (i) +
                "\t/home/ann/Tindervale/Team projects/Library number " + std::to_string (i) +
                "\tnormal\tfile-lock-supported\tprivate-share-supported\tinternal-link-supported\n";
    }
    ASSERT_GT (rows.size (), 256u * 1024);
    FakeClient client (m_pipe, [&] (const std::string &request) -> std::optional<std::string> {
        return FakeClient::frame (request.rfind ("list-repos\t", 0) == 0 ? rows : "");
    });
    ASSERT_TRUE (client.listening ());
    AppletConnection connection (m_pipe, fakeNow);
    AppletConnection drive (m_pipe + "_drive", fakeNow);
    ListReposCommand command;
    std::vector<RepoInfo> repos;
    ASSERT_TRUE (command.sendAndWait (repos, CommandTargets{&connection, &drive}));
    ASSERT_EQ (repos.size (), 2000u);
    EXPECT_EQ (repos.back ().worktree, "/home/ann/Tindervale/Team projects/Library number 1999");
    EXPECT_TRUE (repos.back ().internalLinkSupported);
    // One connection served it all.
    EXPECT_EQ (client.connections (), 1);
}

TEST_F (ExtConnection, ManyThreadsOnOneConnectionGetTheirOwnReplies)
{
    FakeClient client (m_pipe, echo);
    ASSERT_TRUE (client.listening ());
    AppletConnection connection (m_pipe, fakeNow);
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back ([&, t] {
            for (int i = 0; i < 50; ++i) {
                const std::string request = "q" + std::to_string (t) + "-" + std::to_string (i);
                std::string reply;
                if (!connection.sendWithReconnect (request, &reply) || reply != "re:" + request)
                    ++wrong;
            }
        });
    for (std::thread &t : threads)
        t.join ();
    EXPECT_EQ (wrong.load (), 0);
    EXPECT_EQ (client.connections (), 1);
}

TEST_F (ExtConnection, MenuCommandsAreSentOnThreadsAndFailuresReported)
{
    FakeClient client (m_pipe, [] (const std::string &) { return FakeClient::header (0); });
    ASSERT_TRUE (client.listening ());
    AppletConnection connection (m_pipe, fakeNow);
    AppletConnection absent (m_pipe + "_absent", fakeNow);
    const CommandTargets targets{&connection, &absent};

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<bool> results;
    auto record = [&] (bool sent) {
        std::lock_guard<std::mutex> lock (mutex);
        results.push_back (sent);
        changed.notify_all ();
    };
    {
        // The command object may be gone before its thread sends.
        LockFileCommand ("/home/ann/Lib/\xce\xb1.txt").send (false, record, targets);
    }
    PrivateShareCommand ("/mnt/drive/Lib", true).send (true, record, targets);
    std::unique_lock<std::mutex> lock (mutex);
    ASSERT_TRUE (
        changed.wait_for (lock, std::chrono::seconds (5), [&] { return results.size () == 2; }));
    EXPECT_EQ (std::count (results.begin (), results.end (), true), 1);
    EXPECT_EQ (client.requests (),
               std::vector<std::string>{"lock-file\t/home/ann/Lib/\xce\xb1.txt"});
    lock.unlock ();
    EXPECT_NE (logText ().find ("command private-share-to-group was not sent"), std::string::npos);
}

TEST_F (ExtConnection, CommandsAskTheProgramsThatAnswer)
{
    // The deep path of 3000 characters with non-Latin names.
    std::string deep;
    while (deep.size () < 3000)
        deep += "/\xd0\xb4\xd0\xb5\xd1\x80\xd0\xb5\xd0\xb2\xd0\xbe-\xe6\xa8\xb9";
    const std::string lib = "/home/ann/\xe6\x96\x87\xe6\xa1\xa3";
    const std::string rows =
        kId + "\t\t" + lib +
        "\tnormal\tfile-lock-supported\tprivate-share-supported\tinternal-link-supported";
    FakeClient client (m_pipe, [&] (const std::string &request) -> std::optional<std::string> {
        if (request.rfind ("list-repos\t", 0) == 0)
            return FakeClient::frame (rows);
        if (request == "get-file-status\t" + kId + "\t" + deep + "\tfalse")
            return FakeClient::frame ("locked_by_me");
        return FakeClient::header (0);
    });
    const std::string drivePipe = m_pipe + "_drive";
    FakeClient drive (drivePipe, [] (const std::string &request) -> std::optional<std::string> {
        if (request == "list-repos")
            return FakeClient::frame ("internal-link-unsupported\n/mnt/d\n/mnt/d/Lib");
        if (request == "get-file-status\t/mnt/d/Lib/x")
            return FakeClient::frame ("cloud");
        return FakeClient::header (0);
    });
    ASSERT_TRUE (client.listening () && drive.listening ());
    AppletConnection toClient (m_pipe, fakeNow);
    AppletConnection toDrive (drivePipe, fakeNow);
    const CommandTargets targets{&toClient, &toDrive};

    std::vector<RepoInfo> repos;
    ASSERT_TRUE (ListReposCommand ().sendAndWait (repos, targets));
    ASSERT_EQ (repos.size (), 2u);
    EXPECT_EQ (repos[0].repoId, kId);
    EXPECT_EQ (repos[0].worktree, lib);
    EXPECT_TRUE (repos[1].fromDrive);
    EXPECT_EQ (repos[1].worktree, "/mnt/d/Lib");

    SyncStatus status = NoStatus;
    ASSERT_TRUE (GetSyncStatusCommand (lib + deep, kId, deep, false).sendAndWait (status, targets));
    EXPECT_EQ (status, LockedByMe);
    ASSERT_TRUE (
        GetSyncStatusCommand ("/mnt/d/Lib/x", "", "", false).sendAndWait (status, targets));
    EXPECT_EQ (status, Cloud);
    // The drive was asked only about its own path, the client only about its.
    EXPECT_EQ (drive.requests (),
               (std::vector<std::string>{"list-repos", "get-file-status\t/mnt/d/Lib/x"}));
    EXPECT_EQ (client.requests ().size (), 2u);

    // Only the drive: its rows alone. Neither: false, `out` untouched.
    client.stop ();
    g_now += 10'000;
    repos.clear ();
    ASSERT_TRUE (ListReposCommand ().sendAndWait (repos, targets));
    ASSERT_EQ (repos.size (), 1u);
    EXPECT_TRUE (repos[0].fromDrive);
    drive.stop ();
    g_now += 10'000;
    EXPECT_FALSE (ListReposCommand ().sendAndWait (repos, targets));
    EXPECT_EQ (repos.size (), 1u);
}

} // namespace
