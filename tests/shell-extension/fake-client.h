/*
 * A stand-in for the desktop client's end of the extension pipe: it listens
 * on a pipe, reads request frames and writes what its handler returns, raw,
 * so that a test can answer with any frame (or none).
 *
 *     FakeClient client (pipeName, [] (const std::string &request) {
 *         return FakeClient::frame ("synced");
 *     });
 *     ...requests of the extension...
 *     client.stop ();              // also done when it goes away
 *
 * Connections are served one after the other on one thread; a handler
 * that returns nothing closes the connection without a reply.
 */
#ifndef TV_TEST_EXT_FAKE_CLIENT_H
#define TV_TEST_EXT_FAKE_CLIENT_H

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace exttest {

class FakeClient {
public:
    // The bytes to write for one request; nothing closes the connection.
    using Handler = std::function<std::optional<std::string> (const std::string &request)>;

    FakeClient (std::string pipeName, Handler handler);
    ~FakeClient ();

    // False when the pipe could not be made.
    bool listening () const { return m_listenFd >= 0; }
    // Stops serving and removes the pipe: the program is "not running".
    void stop ();

    // Requests received so far, in order.
    std::vector<std::string> requests ();
    // Connections accepted so far.
    int connections ();

    // One frame: the 4-byte little-endian length of `text`, then `text`.
    static std::string frame (const std::string &text);
    // A frame header with `length` and no text.
    static std::string header (uint32_t length);

private:
    void run ();
    // Serves one connection until it ends or the server stops.
    void serve (int fd);
    bool waitReadable (int fd);

    std::string m_pipeName;
    Handler m_handler;
    int m_listenFd = -1;
    int m_wake[2] = {-1, -1};
    std::mutex m_mutex;
    std::vector<std::string> m_requests;
    int m_connections = 0;
    std::thread m_thread;
};

} // namespace exttest

#endif
