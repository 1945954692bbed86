// The shell's change notifications reach the file managers that listen:
// each call once to each listener, the socket of a listener that went
// away is removed by the next call, and no call goes into a runtime folder
// that another user owns.
#include <platform/pipe.h>
#include <platform/shell-notify.h>

#include <gtest/gtest.h>

#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <string>

namespace {

std::vector<platform::ShellNotifyCall> waitForCalls (platform::ShellNotifyListener &listener,
                                                     size_t count)
{
    std::vector<platform::ShellNotifyCall> calls;
    for (int i = 0; i < 50 && calls.size () < count; ++i) {
        struct pollfd p = {listener.fd (), POLLIN, 0};
        poll (&p, 1, 100);
        for (const platform::ShellNotifyCall &call : listener.read ())
            calls.push_back (call);
    }
    return calls;
}

} // namespace

TEST (ShellNotify, CallsReachEveryListenerAndGoneOnesAreRemoved)
{
    platform::ShellNotifyListener first;
    platform::ShellNotifyListener second;
    std::string err;
    ASSERT_TRUE (first.open (&err)) << err;
    ASSERT_TRUE (second.open (&err)) << err;

    const std::string path = "/home/ann/Tindervale/Lib/d\xc3\xa9j\xc3\xa0 vu.txt";
    platform::shell_notify_attributes (path);
    platform::shell_notify_assoc_changed ();
    for (platform::ShellNotifyListener *listener : {&first, &second}) {
        const std::vector<platform::ShellNotifyCall> calls = waitForCalls (*listener, 2);
        ASSERT_EQ (calls.size (), 2u);
        EXPECT_EQ (calls[0].event, platform::ShellEvent::Attributes);
        EXPECT_EQ (calls[0].path, path);
        EXPECT_EQ (calls[1].event, platform::ShellEvent::AssocChanged);
    }
    // Nothing more than was sent.
    EXPECT_TRUE (first.read ().empty ());

    // A listener whose process ended without closing leaves its socket; the
    // next call finds nobody there and removes it.
    const std::string runtime = platform::runtime_dir ();
    const std::string stale = runtime + "/shell-notify-999999-0";
    {
        platform::ShellNotifyListener gone;
        ASSERT_TRUE (gone.open (&err)) << err;
        ASSERT_EQ (
            rename ((runtime + "/shell-notify-" + std::to_string (getpid ()) + "-2").c_str (),
                    stale.c_str ()),
            0);
    }
    struct stat st;
    ASSERT_EQ (lstat (stale.c_str (), &st), 0);
    platform::shell_notify_attributes (path);
    EXPECT_NE (lstat (stale.c_str (), &st), 0);
    EXPECT_EQ (waitForCalls (first, 1).size (), 1u);
}

TEST (ShellNotify, NoCallGoesIntoARuntimeFolderOfAnotherUser)
{
    if (getuid () != 0)
        GTEST_SKIP () << "handing a folder to another user takes root";
    // A socket where a listener's would be, in this test's runtime folder,
    // which then belongs to another user.
    const std::string runtime = platform::runtime_dir ();
    ASSERT_FALSE (runtime.empty ());
    const int s = socket (AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    struct sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    const std::string path = runtime + "/shell-notify-1-0";
    ASSERT_LT (path.size (), sizeof (addr.sun_path));
    memcpy (addr.sun_path, path.c_str (), path.size () + 1);
    ASSERT_EQ (bind (s, reinterpret_cast<struct sockaddr *> (&addr), sizeof (addr)), 0);
    ASSERT_EQ (chown (runtime.c_str (), 12345, 12345), 0);
    platform::shell_notify_attributes ("/home/ann/Tindervale/Lib/private.txt");
    EXPECT_EQ (chown (runtime.c_str (), getuid (), getgid ()), 0);
    struct pollfd p = {s, POLLIN, 0};
    EXPECT_EQ (poll (&p, 1, 200), 0) << "a path went to another user's socket";
    close (s);
    unlink (path.c_str ());
}
