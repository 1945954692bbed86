/*
 * A minimal HTTP proxy for tests: it accepts CONNECT requests on a
 * loopback port, records each request's head, and relays the tunnel to
 * the requested address (loopback only). One thread serves all tunnels;
 * the destructor stops it.
 */
#ifndef TV_TEST_CONNECT_PROXY_H
#define TV_TEST_CONNECT_PROXY_H

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tvtest {

class ConnectProxy {
public:
    ConnectProxy () = default;
    ~ConnectProxy ();
    ConnectProxy (const ConnectProxy &) = delete;
    ConnectProxy &operator= (const ConnectProxy &) = delete;

    /* Listens on 127.0.0.1 and starts serving; false on failure. */
    bool start ();
    int port () const { return m_port; }

    /* The request heads received so far (request line and headers). */
    std::vector<std::string> requests ();

private:
    void run ();

    int m_listen = -1;
    int m_port = 0;
    int m_wake[2] = {-1, -1};
    std::thread m_thread;
    std::mutex m_lock;
    std::vector<std::string> m_requests;
};

} // namespace tvtest

#endif
