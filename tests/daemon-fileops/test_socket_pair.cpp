/*
 * Tests lumv_pipe and its whole-length read and write helpers. Bytes written on slot 1 are read on
 * slot 0. readn returns a short count only when the writer has closed. writen to a closed reader
 * returns -1 with EPIPE and does not kill the process. A failed lumv_pipe sets both slots to -1
 * and leaves later calls working.
 */
#include "socket-pair.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

namespace {

// A zero timeout makes poll a check rather than a wait; 1 means the single descriptor has data or
// an end of file ready.
bool readable (int fd)
{
    struct pollfd pfd = {fd, POLLIN, 0};
    return poll (&pfd, 1, 0) == 1;
}

TEST (SocketPair, PairsAreIndependent)
{
    int a[2], b[2];
    ASSERT_EQ (lumv_pipe (a), 0);
    ASSERT_EQ (lumv_pipe (b), 0);

    EXPECT_EQ (lumv_pipe_writen (a[1], "x", 1), 1);
    EXPECT_EQ (lumv_pipe_writen (b[1], "y", 1), 1);
    char c = 0;
    EXPECT_EQ (lumv_pipe_readn (b[0], &c, 1), 1);
    EXPECT_EQ (c, 'y');
    // Nothing is left after one byte, which shows that a's "x" did not also reach b.
    EXPECT_FALSE (readable (b[0]));
    EXPECT_EQ (lumv_pipe_readn (a[0], &c, 1), 1);
    EXPECT_EQ (c, 'x');
    EXPECT_FALSE (readable (a[0]));

    for (int fd : {a[0], a[1], b[0], b[1]})
        close (fd);
}

TEST (SocketPair, ReadStopsWhenTheWriterCloses)
{
    int p[2];
    ASSERT_EQ (lumv_pipe (p), 0);
    EXPECT_EQ (lumv_pipe_writen (p[1], "abc", 3), 3);
    close (p[1]);
    char buf[16];
    // The call asks for 16 bytes and gets 3, which shows readn stops at end of file instead of
    // blocking for the rest.
    EXPECT_EQ (lumv_pipe_readn (p[0], buf, sizeof (buf)), 3);
    EXPECT_EQ (std::string (buf, 3), "abc");
    close (p[0]);
}

TEST (SocketPair, WriteToAClosedReaderFailsWithoutSignal)
{
    int p[2];
    ASSERT_EQ (lumv_pipe (p), 0);
    close (p[0]);
    // errno is cleared first, so an EPIPE seen afterwards must come from this write. A SIGPIPE
    // would have ended the test process.
    errno = 0;
    EXPECT_EQ (lumv_pipe_writen (p[1], "abc", 3), -1);
    EXPECT_EQ (errno, EPIPE);
    close (p[1]);
}

TEST (SocketPair, LargeTransfersArriveWhole)
{
    int p[2];
    ASSERT_EQ (lumv_pipe (p), 0);
    // A 4 MiB transfer is larger than the kernel normally buffers, so writen has to loop over
    // partial writes. The writer runs on its own thread while this thread drains the data; one
    // thread doing both would block forever.
    std::vector<char> out (4 << 20);
    for (size_t i = 0; i < out.size (); i++)
        out[i] = (char)(i * 7);
    gssize written = 0;
    std::thread writer ([&] { written = lumv_pipe_writen (p[1], out.data (), out.size ()); });
    std::vector<char> in (out.size ());
    EXPECT_EQ (lumv_pipe_readn (p[0], in.data (), in.size ()), (gssize)in.size ());
    writer.join ();
    EXPECT_EQ (written, (gssize)out.size ());
    EXPECT_EQ (in, out);
    close (p[0]);
    close (p[1]);
}

TEST (SocketPair, FailureLeavesInvalidHandlesAndLaterPairsWork)
{
    // With no descriptor left to hand out the pair cannot be made.
    int next = dup (0);
    ASSERT_GE (next, 0);
    close (next);
    struct rlimit saved;
    ASSERT_EQ (getrlimit (RLIMIT_NOFILE, &saved), 0);
    struct rlimit low = saved;
    low.rlim_cur = next;
    ASSERT_EQ (setrlimit (RLIMIT_NOFILE, &low), 0);
    int p[2] = {7, 7};
    int r = lumv_pipe (p);
    // errno is saved before setrlimit runs, because setrlimit may overwrite it.
    int err = errno;
    ASSERT_EQ (setrlimit (RLIMIT_NOFILE, &saved), 0);
    EXPECT_EQ (r, -1);
    EXPECT_EQ (err, EMFILE);
    // Both slots start at 7, so reading -1 here proves that lumv_pipe wrote -1 on failure.
    EXPECT_EQ (p[0], -1);
    EXPECT_EQ (p[1], -1);

    // With the limit restored a new pair succeeds, so the failure left nothing behind.
    ASSERT_EQ (lumv_pipe (p), 0);
    EXPECT_GE (p[0], 0);
    EXPECT_GE (p[1], 0);
    close (p[0]);
    close (p[1]);
}

} // namespace
