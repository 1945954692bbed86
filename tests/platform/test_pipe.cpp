/*
 * Tests how Windows-style pipe names map onto Unix socket paths, the per-user pipe name built from
 * a base64 user name, and the private runtime folder that holds the sockets. A name loses its pipe
 * prefix and has '/' turned to '-'; when the full path would exceed 107 bytes, a hashed name
 * starting with "h-" is used instead. RuntimeDirTest points XDG_RUNTIME_DIR at a temp folder, so
 * the runtime folder is its "tindervale" child. Through that folder the tests run a listen,
 * connect, accept and exchange cycle, and they check that a stale socket file is replaced. They
 * also check what runtime folder is read for another process. Tests that need a second user skip
 * unless run as root.
 */
#include "platform/pipe.h"
#include "platform/user.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

namespace {

struct PathCase {
    const char *name;
    std::string runtime;
    std::string pipe;
    std::string expected;
};

TEST (PipePath, MapsWindowsPipeNames)
{
    const std::string rt = "/run/user/1000/tindervale";
    // 5 + 55 = 60 bytes; with "/" and the 48-byte name the path would take 109 bytes, over the
    // limit.
    const std::string long_rt = "/tmp/" + std::string (55, 'r');
    const std::string long_name = "lumivar_" + std::string (40, 'x');
    const PathCase cases[] = {
        {"prefix stripped", rt, "\\\\.\\pipe\\lumivar_YQ==", rt + "/lumivar_YQ=="},
        {"plain name", rt, "lumivar_abc", rt + "/lumivar_abc"},
        {"slashes become dashes", rt, "\\\\.\\pipe\\lumivar_Pz4/a/b", rt + "/lumivar_Pz4-a-b"},
        // echo -n lumivar_xxxx...x | sha1sum, 40 x's.
        {"too long is hashed", long_rt, "\\\\.\\pipe\\" + long_name,
         long_rt + "/h-1e451c418bcc55cbcb526d3b8790170a11192917"},
    };
    for (const auto &c : cases)
        EXPECT_EQ (platform::pipe_socket_path (c.runtime, c.pipe), c.expected) << c.name;
}

TEST (PipePath, HashIsSha1OfTheName)
{
    // The hash covers the name without the pipe prefix, before '/' mapping.
    const std::string long_rt = "/tmp/" + std::string (100, 'r');
    std::string got = platform::pipe_socket_path (long_rt, "\\\\.\\pipe\\abc");
    EXPECT_EQ (got, long_rt + "/h-a9993e364706816aba3e25717850c26c9cd0d89d");
}

TEST (PipePath, BoundaryOf107Bytes)
{
    std::string rt = "/tmp/rt";
    // "/tmp/rt" is 7 bytes, so the name gets 99 and the path exactly 107; one more byte tips it to
    // 108 and into the hash form, of which only the "h-" prefix is checked.
    std::string name (107 - rt.size () - 1, 'n');
    EXPECT_EQ (platform::pipe_socket_path (rt, name), rt + "/" + name);
    name += 'n';
    EXPECT_EQ (platform::pipe_socket_path (rt, name).substr (0, rt.size () + 3), rt + "/h-");
}

TEST (UserPipeName, Base64OfTheUserName)
{
    const struct {
        std::string user;
        std::string pipe;
    } cases[] = {
        {"a", "\\\\.\\pipe\\lumivar_YQ=="},
        {"alice", "\\\\.\\pipe\\lumivar_YWxpY2U="},
        {"?>?", "\\\\.\\pipe\\lumivar_Pz4/"},
        {std::string (120, 'u'),
         "\\\\.\\pipe\\lumivar_" + platform::base64_encode (std::string (120, 'u'))},
    };
    // The user is passed by pointer; the 120-byte name shows the encoding is not cut or wrapped.
    for (const auto &c : cases)
        EXPECT_EQ (platform::user_pipe_name ("\\\\.\\pipe\\lumivar_", &c.user), c.pipe) << c.user;
    // No line breaks however long the name.
    EXPECT_EQ (platform::base64_encode (std::string (300, 'z')).find ('\n'), std::string::npos);

    // This user's base64 holds a '/', which pipe_socket_path then turns to '-' like any other
    // slash.
    std::string rt = "/run/user/1/tindervale";
    std::string user = "?>?";
    EXPECT_EQ (
        platform::pipe_socket_path (rt, platform::user_pipe_name ("\\\\.\\pipe\\lumivar_", &user)),
        rt + "/lumivar_Pz4-");
}

TEST (Base64, RoundTrip)
{
    // Lengths 0 to 39 cover the empty string and every padding remainder; i * 37 + 11 wraps in
    // char, so high bytes appear as well.
    for (size_t n = 0; n < 40; n++) {
        std::string s;
        for (size_t i = 0; i < n; i++)
            s += char (i * 37 + 11);
        std::string back;
        ASSERT_TRUE (platform::base64_decode (platform::base64_encode (s), &back));
        EXPECT_EQ (back, s);
    }
    std::string out;
    // '*' is outside the base64 alphabet, so decoding fails.
    EXPECT_FALSE (platform::base64_decode ("ab*d", &out));
}

class RuntimeDirTest : public ::testing::Test {
protected:
    void SetUp () override
    {
        const char *old = getenv ("XDG_RUNTIME_DIR");
        // Kept for TearDown; an unset variable is stored as an empty string.
        m_old = old ? old : "";
        setenv ("XDG_RUNTIME_DIR", m_tmp.path ().c_str (), 1);
    }
    void TearDown () override { setenv ("XDG_RUNTIME_DIR", m_old.c_str (), 1); }

    tvtest::TempDir m_tmp;
    std::string m_old;
};

TEST_F (RuntimeDirTest, CreatedPrivate)
{
    std::string err;
    std::string dir = platform::runtime_dir (&err);
    ASSERT_EQ (dir, m_tmp.join ("tindervale")) << err;
    struct stat st;
    ASSERT_EQ (stat (dir.c_str (), &st), 0);
    EXPECT_EQ (st.st_mode & 0777, 0700u);

    // A loosened mode is not refused: the same path comes back and the mode is set to 0700 again.
    chmod (dir.c_str (), 0755);
    EXPECT_EQ (platform::runtime_dir (), dir);
    stat (dir.c_str (), &st);
    EXPECT_EQ (st.st_mode & 0777, 0700u);
}

TEST_F (RuntimeDirTest, RefusedWhenAnotherUserOwnsIt)
{
    if (getuid () != 0)
        GTEST_SKIP () << "needs root to give the folder away";
    std::string dir = m_tmp.join ("tindervale");
    ASSERT_EQ (mkdir (dir.c_str (), 0700), 0);
    // uid 65534 stands for any other user; giving the folder away needs root.
    ASSERT_EQ (chown (dir.c_str (), 65534, 65534), 0);
    std::string err;
    EXPECT_EQ (platform::runtime_dir (&err), "");
    EXPECT_NE (err.find ("another user"), std::string::npos) << err;
    // Listening depends on the runtime folder, so it fails as well.
    EXPECT_LT (platform::pipe_listen ("lumivar_x", &err), 0);
}

TEST_F (RuntimeDirTest, RefusesASymlink)
{
    tvtest::TempDir elsewhere;
    std::string dir = m_tmp.join ("tindervale");
    // The link points at a folder of our own, yet the link itself is refused.
    ASSERT_EQ (symlink (elsewhere.path ().c_str (), dir.c_str ()), 0);
    EXPECT_EQ (platform::runtime_dir (), "");
}

TEST_F (RuntimeDirTest, ConnectAndExchange)
{
    std::string err;
    int lfd = platform::pipe_listen ("\\\\.\\pipe\\lumivar_test", &err);
    ASSERT_GE (lfd, 0) << err;
    struct stat st;
    ASSERT_EQ (stat (m_tmp.join ("tindervale/lumivar_test").c_str (), &st), 0);
    EXPECT_TRUE (S_ISSOCK (st.st_mode));

    // ASSERT inside the lambda only leaves the thread, and the join below still waits for it.
    std::thread client ([] {
        int fd = platform::pipe_connect ("\\\\.\\pipe\\lumivar_test");
        ASSERT_GE (fd, 0);
        ASSERT_EQ (platform::write_full (fd, "ping", 4), 0);
        char buf[4];
        ASSERT_EQ (platform::read_full (fd, buf, 4), 0);
        EXPECT_EQ (std::string (buf, 4), "pong");
        close (fd);
    });
    // Blocks until the client connects; the server reads "ping" before it sends "pong", and the
    // client reads "pong" before it closes.
    int cfd = platform::pipe_accept (lfd, &err);
    ASSERT_GE (cfd, 0) << err;
    char buf[4];
    ASSERT_EQ (platform::read_full (cfd, buf, 4), 0);
    EXPECT_EQ (std::string (buf, 4), "ping");
    ASSERT_EQ (platform::write_full (cfd, "pong", 4), 0);
    client.join ();
    // A second server on the same pipe is refused while the first lives.
    EXPECT_LT (platform::pipe_listen ("\\\\.\\pipe\\lumivar_test", &err), 0);
    // End of stream is an error for read_full.
    EXPECT_EQ (platform::read_full (cfd, buf, 1), -1);
    close (cfd);
    close (lfd);

    // The dead server's socket file is replaced by the next server.
    lfd = platform::pipe_listen ("\\\\.\\pipe\\lumivar_test", &err);
    EXPECT_GE (lfd, 0) << err;
    close (lfd);
    platform::pipe_unlink ("\\\\.\\pipe\\lumivar_test");
    EXPECT_NE (stat (m_tmp.join ("tindervale/lumivar_test").c_str (), &st), 0);
}

TEST_F (RuntimeDirTest, PeerOfAnotherUidIsRefused)
{
    if (getuid () != 0)
        GTEST_SKIP () << "needs root to run a peer as another user";
    std::string err;
    int lfd = platform::pipe_listen ("lumivar_uidcheck", &err);
    ASSERT_GE (lfd, 0) << err;
    // Open the way on purpose so that only the uid check stands.
    std::string dir = m_tmp.join ("tindervale");
    // Every folder on the way is made traversable and the socket writable, so connect succeeds and
    // only pipe_accept's uid check can turn the peer away.
    chmod (m_tmp.path ().c_str (), 0755);
    chmod (dir.c_str (), 0755);
    chmod ((dir + "/lumivar_uidcheck").c_str (), 0777);

    pid_t pid = fork ();
    if (pid == 0) {
        // The group is dropped first, since the process could no longer change it once it has
        // given up root.
        if (setresgid (65534, 65534, 65534) < 0 || setresuid (65534, 65534, 65534) < 0)
            _exit (2);
        int fd = socket (AF_UNIX, SOCK_STREAM, 0);
        struct sockaddr_un addr = {};
        addr.sun_family = AF_UNIX;
        std::string path = dir + "/lumivar_uidcheck";
        // addr was zeroed and strncpy leaves its last byte alone, so the path always ends in NUL.
        strncpy (addr.sun_path, path.c_str (), sizeof (addr.sun_path) - 1);
        if (connect (fd, (struct sockaddr *)&addr, sizeof (addr)) < 0)
            _exit (3);
        char c;
        // The server closes at once: end of stream, nothing served.
        _exit (read (fd, &c, 1) == 0 ? 0 : 4);
    }
    int cfd = platform::pipe_accept (lfd, &err);
    EXPECT_EQ (cfd, -1);
    EXPECT_NE (err.find ("refused a peer of uid 65534"), std::string::npos) << err;
    int status = 0;
    waitpid (pid, &status, 0);
    EXPECT_TRUE (WIFEXITED (status));
    EXPECT_EQ (WEXITSTATUS (status), 0);
    close (lfd);
}

/* Another process's pipe folder comes from its own environment: the same
 * folder as ours, another one, or the /tmp fallback without the variable. */
TEST_F (RuntimeDirTest, OfAnotherProcess)
{
    struct Case {
        const char *name;
        const char *xdg; // null: unset
        std::string expected;
    };
    const std::string ours = m_tmp.path ();
    const Case cases[] = {
        {"same folder", ours.c_str (), platform::process_runtime_dir (getpid ())},
        {"other folder", "/run/elsewhere", "/run/elsewhere/tindervale"},
        {"unset", nullptr, "/tmp/tindervale-" + std::to_string (getuid ())},
        {"empty", "", "/tmp/tindervale-" + std::to_string (getuid ())},
    };
    EXPECT_EQ (cases[0].expected, m_tmp.join ("tindervale"));
    for (const auto &c : cases) {
        int ready[2];
        // The child writes to this pipe only once the shell runs, so the parent reads /proc only
        // after the exec.
        ASSERT_EQ (pipe (ready), 0);
        pid_t pid = fork ();
        ASSERT_GE (pid, 0);
        if (pid == 0) {
            if (c.xdg)
                setenv ("XDG_RUNTIME_DIR", c.xdg, 1);
            else
                unsetenv ("XDG_RUNTIME_DIR");
            close (ready[0]);
            // The environment in /proc is the one of the exec: the shell
            // tells when it runs, and stays.
            dup2 (ready[1], 3);
            execl ("/bin/sh", "sh", "-c", "echo >&3; while :; do sleep 1; done", (char *)nullptr);
            _exit (127);
        }
        close (ready[1]);
        char c1;
        EXPECT_EQ (read (ready[0], &c1, 1), 1);
        close (ready[0]);
        EXPECT_EQ (platform::process_runtime_dir (pid), c.expected) << c.name;
        // The shell loops for ever, so it is killed and reaped before the next case.
        kill (pid, SIGKILL);
        waitpid (pid, nullptr, 0);
    }
    // There is no such process, so there is no environment to read and the result is empty.
    EXPECT_EQ (platform::process_runtime_dir (999999999), "");
}

} // namespace
