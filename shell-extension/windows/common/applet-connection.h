/*
 * AppletConnection: the extension's end of a pipe to another program of
 * the user, one request and its reply at a time.
 *
 * Two exist per process: clientInstance(), the desktop client's extension
 * pipe "\\.\pipe\lumivar_ext_pipe_" + Base64(user name), and
 * driveInstance(), the virtual-drive program's "\\.\pipe\lumidisk_ext_pipe_"
 * + the same text. Both speak the same frames, each way: a 4-byte
 * little-endian length, then that many bytes of UTF-8 text (nothing for
 * length 0). Every request gets exactly one reply.
 *
 *     std::string reply;
 *     if (AppletConnection::clientInstance ().sendWithReconnect ("list-repos\t0\tv1", &reply))
 *         ...parse reply
 *     AppletConnection::clientInstance ().doInThread ("lock-file\t/home/ann/Lib/a.txt",
 *                                                     [] (bool sent) { ... });
 *
 * Rules, so that the file manager never waits long and never crashes:
 * - every connect, read and write has a time limit of kStepTimeoutMs;
 * - after a failed connection attempt, and after a step that ran out of
 *   time (a program that stalls), every exchange fails at once for
 *   kRetryHoldOffMs, without touching the pipe (a missing or stalled
 *   program costs nothing more; a missing pipe is not logged);
 * - a connection that broke is connected again at once by the next write,
 *   once per exchange, and the request is written again;
 * - a request longer than kMaxRequestLength is not sent; a reply longer
 *   than kMaxReplyLength, the most the client writes (or the failure mark
 *   0xFFFFFFFF), is refused before anything is allocated, and the
 *   connection is closed: its unread rest would otherwise be taken for the
 *   next replies;
 * - a failed read after a successful write fails the exchange without
 *   sending again (the program may have acted on it).
 * A reply is its text up to its first NUL byte.
 *
 * One mutex per connection is held for a whole exchange, so each reply
 * belongs to the request just written; callers holding a lock of their own
 * take it before calling here, never while a call is running.
 */
#ifndef TV_EXT_APPLET_CONNECTION_H
#define TV_EXT_APPLET_CONNECTION_H

#include "../../platform/pipe-client.h"

#include <ext-pipe/frame-limits.h>

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

namespace lumivar {

inline constexpr char kDrivePipePrefix[] = "\\\\.\\pipe\\lumidisk_ext_pipe_";

// The pipe name `prefix` + Base64 of the user name; the prefix alone (and
// a log line) when the user name cannot be read.
std::string getLocalPipeName (const std::string &prefix);

class AppletConnection {
public:
    static constexpr int kStepTimeoutMs = 1000;
    static constexpr uint64_t kRetryHoldOffMs = 2000;
    static constexpr uint32_t kMaxRequestLength = extpipe::kMaxRequestLength;
    static constexpr uint32_t kMaxReplyLength = extpipe::kMaxReplyLength;

    // Milliseconds since the Unix epoch; tests give their own.
    using Clock = uint64_t (*) ();

    explicit AppletConnection (std::string pipeName, Clock clock = nullptr);
    ~AppletConnection ();
    AppletConnection (const AppletConnection &) = delete;
    AppletConnection &operator= (const AppletConnection &) = delete;

    // The process's two connections, made on first use and kept until the
    // process ends.
    static AppletConnection &clientInstance ();
    static AppletConnection &driveInstance ();

    // One exchange: writes `request` and reads its reply into `reply` (when
    // given; else the reply is read and dropped). False when the program
    // could not be reached or did not answer in time.
    bool sendWithReconnect (const std::string &request, std::string *reply = nullptr);

    // Sends `request` on a thread of its own and returns at once; `done`
    // (when given) gets the exchange's result on that thread. False, with
    // a log line and nothing sent, when the thread cannot be made.
    bool doInThread (const std::string &request, std::function<void (bool)> done = {});

    const std::string &pipeName () const { return m_pipeName; }
    bool isConnected ();

private:
    // The ones below run with m_mutex held.
    bool connect ();
    extplatform::PipeIo writeRequest (const std::string &request);
    bool readReply (std::string *reply);
    void closePipe ();
    // Starts the hold-off, as a failed connection attempt does.
    void holdOff ();
    uint64_t now () const;

    const std::string m_pipeName;
    const Clock m_clock;
    std::mutex m_mutex;
    bool m_connected = false;
    int m_fd = -1;
    // Time of the last failed connection attempt or timed-out step; 0 lets
    // the first request after loading connect at once.
    uint64_t m_lastAttempt = 0;
};

} // namespace lumivar

#endif
