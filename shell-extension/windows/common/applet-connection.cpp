/*
 * Carries one request and its reply at a time over a user's pipe, each framed by a 4-byte
 * little-endian length. sendWithReconnect is the entry point: it takes m_mutex for the whole
 * exchange, then calls connect, writeRequest and readReply, each of which closes the pipe on any
 * failure. A timeout, like a failed connect, stamps m_lastAttempt through holdOff, and while
 * disconnected that stamp refuses exchanges for kRetryHoldOffMs. doInThread runs the same exchange
 * on a detached thread, and the two per-process instances are heap objects that are never deleted.
 */
#include "applet-connection.h"

#include "../../common/log.h"
#include "../../platform/pipe-client.h"
#include "../../platform/threads.h"
#include "ext-utils.h"

#include <platform/user.h>

#include <errno.h>

#include <memory>
#include <vector>

using extplatform::PipeIo;
using extplatform::PipeOpen;

namespace lumivar {

namespace {

// Logs a failed read or write the way its kind asks; false.
bool reportIoFailure (PipeIo result)
{
    switch (result) {
    case PipeIo::Ok:
        return true;
    case PipeIo::Broken:
        LUMV_EXT_LOG ("connection broken with error: %s", formatErrorMessage ().c_str ());
        break;
    case PipeIo::Timeout:
        LUMV_EXT_LOG ("connection timeout");
        break;
    case PipeIo::Failed:
        LUMV_EXT_LOG ("failed to communicate with Tindervale client: %s",
                      formatErrorMessage ().c_str ());
        break;
    }
    return false;
}

// Both wrappers only add the step timeout and a log line; the result is passed on unchanged so
// callers can tell a Timeout (hold off) from a Broken or Failed pipe (reconnect).
PipeIo readBytes (int fd, void *buffer, size_t size)
{
    const PipeIo result =
        extplatform::pipe_read_exact (fd, buffer, size, AppletConnection::kStepTimeoutMs);
    reportIoFailure (result);
    return result;
}

PipeIo writeBytes (int fd, const void *buffer, size_t size)
{
    const PipeIo result =
        extplatform::pipe_write_exact (fd, buffer, size, AppletConnection::kStepTimeoutMs);
    reportIoFailure (result);
    return result;
}

} // namespace

std::string getLocalPipeName (const std::string &prefix)
{
    const std::string user = platform::user_name ();
    if (user.empty ()) {
        LUMV_EXT_LOG ("Failed to get user name, GLE=%d\n", errno);
        return prefix;
    }
    return platform::user_pipe_name (prefix, &user);
}

AppletConnection::AppletConnection (std::string pipeName, Clock clock)
    : m_pipeName (std::move (pipeName)), m_clock (clock)
{}

// The lock waits out an exchange still running on another thread before the descriptor is closed.
AppletConnection::~AppletConnection ()
{
    // Under the exchange's lock: a send thread that used the connection
    // last must be seen to have finished with it.
    std::lock_guard<std::mutex> lock (m_mutex);
    closePipe ();
}

// Never destroyed: a send thread may still use its connection while the
// file manager's process ends.
AppletConnection &AppletConnection::clientInstance ()
{
    static AppletConnection *connection =
        new AppletConnection (getLocalPipeName (platform::kExtensionPipePrefix));
    return *connection;
}

AppletConnection &AppletConnection::driveInstance ()
{
    static AppletConnection *connection =
        new AppletConnection (getLocalPipeName (kDrivePipePrefix));
    return *connection;
}

uint64_t AppletConnection::now () const
{
    // A null clock, the default, falls back to the system clock.
    return m_clock ? m_clock () : extplatform::current_msec ();
}

bool AppletConnection::isConnected ()
{
    std::lock_guard<std::mutex> lock (m_mutex);
    return m_connected;
}

// Clearing m_connected sends the next exchange through the hold-off check and a fresh connect.
void AppletConnection::closePipe ()
{
    extplatform::pipe_client_close (m_fd);
    m_fd = -1;
    m_connected = false;
}

bool AppletConnection::connect ()
{
    // Any earlier descriptor is closed first, so a reconnect never keeps two open.
    closePipe ();
    std::string reason;
    const PipeOpen opened =
        extplatform::pipe_client_open (m_pipeName, kStepTimeoutMs, &m_fd, &reason);
    if (opened == PipeOpen::Ok) {
        m_connected = true;
        return true;
    }
    // A missing pipe only means that its program is not running.
    if (opened == PipeOpen::Failed)
        LUMV_EXT_LOG ("Failed to create named pipe: %s", reason.c_str ());
    m_connected = false;
    // Only a failed attempt stamps the time; a successful connect leaves m_lastAttempt as it was.
    m_lastAttempt = now ();
    return false;
}

PipeIo AppletConnection::writeRequest (const std::string &request)
{
    // Little-endian, low byte first: a 300-byte request (0x12C) gets the header 0x2C 0x01 0x00
    // 0x00.
    const uint32_t length = uint32_t (request.size ());
    const unsigned char header[4] = {uint8_t (length), uint8_t (length >> 8),
                                     uint8_t (length >> 16), uint8_t (length >> 24)};
    PipeIo result = writeBytes (m_fd, header, sizeof (header));
    // An empty request is the header alone.
    if (result == PipeIo::Ok && length > 0)
        result = writeBytes (m_fd, request.data (), length);
    if (result != PipeIo::Ok) {
        // The error text is read before closePipe, since closing can change errno.
        const std::string error = formatErrorMessage ();
        closePipe ();
        LUMV_EXT_LOG ("failed to send command: %s", error.c_str ());
        // Broken or Failed writes do not hold off, so the caller may reconnect at once.
        if (result == PipeIo::Timeout)
            holdOff ();
    }
    return result;
}

void AppletConnection::holdOff ()
{
    m_lastAttempt = now ();
}

bool AppletConnection::readReply (std::string *reply)
{
    unsigned char header[4];
    PipeIo result = readBytes (m_fd, header, sizeof (header));
    if (result != PipeIo::Ok) {
        closePipe ();
        if (result == PipeIo::Timeout)
            holdOff ();
        return false;
    }
    // The reverse of writeRequest's header: bytes 0x2C 0x01 0x00 0x00 give 300.
    const uint32_t length = uint32_t (header[0]) | uint32_t (header[1]) << 8 |
                            uint32_t (header[2]) << 16 | uint32_t (header[3]) << 24;
    // Checked before the body vector is allocated. Closing drops the unread body, which would
    // otherwise be read as the next reply.
    if (length > kMaxReplyLength) {
        // Includes 0xFFFFFFFF, the server's failure mark.
        LUMV_EXT_LOG ("refused a reply of %u bytes", length);
        closePipe ();
        return false;
    }
    reply->clear ();
    // A zero length is a valid, empty reply.
    if (length == 0)
        return true;
    std::vector<char> body (length);
    result = readBytes (m_fd, body.data (), length);
    if (result != PipeIo::Ok) {
        closePipe ();
        if (result == PipeIo::Timeout)
            holdOff ();
        return false;
    }
    // The text ends at the first NUL: a body "ok\0xx" gives "ok".
    size_t end = 0;
    while (end < body.size () && body[end] != '\0')
        ++end;
    reply->assign (body.data (), end);
    return true;
}

bool AppletConnection::sendWithReconnect (const std::string &request, std::string *reply)
{
    // The client refuses longer requests by closing the connection; no path
    // comes near it.
    if (request.size () > kMaxRequestLength) {
        LUMV_EXT_LOG ("failed to send command: a request of %zu bytes is too long",
                      request.size ());
        return false;
    }
    std::lock_guard<std::mutex> lock (m_mutex);
    // Read under the lock, so the hold-off is measured after any exchange this call waited for.
    const uint64_t start = now ();
    if (m_connected) {
        const PipeIo written = writeRequest (request);
        // A program that stalled is left alone for the hold-off.
        if (written == PipeIo::Timeout)
            return false;
        if (written != PipeIo::Ok) {
            // The program may have restarted: one fresh connection, at once.
            if (!connect ())
                return false;
            LUMV_EXT_LOG ("reconnected to lumivar cient");
            if (writeRequest (request) != PipeIo::Ok)
                return false;
        }
    } else {
        // The clock may have been set back: then the hold-off ends too.
        if (start >= m_lastAttempt && start - m_lastAttempt < kRetryHoldOffMs)
            return false;
        if (!connect () || writeRequest (request) != PipeIo::Ok)
            return false;
    }
    std::string text;
    // The request was written, so a failed read is not followed by sending it again.
    if (!readReply (&text))
        return false;
    if (reply)
        *reply = std::move (text);
    return true;
}

bool AppletConnection::doInThread (const std::string &request, std::function<void (bool)> done)
{
    // The thread keeps `this`, not a copy of the connection; request and done are copied into the
    // lambda.
    const bool started = extplatform::start_detached_thread ([this, request, done] {
        const bool sent = sendWithReconnect (request, nullptr);
        // done runs on the worker thread after the mutex has been released.
        if (done)
            done (sent);
    });
    if (!started)
        LUMV_EXT_LOG ("failed to create thread");
    return started;
}

} // namespace lumivar
