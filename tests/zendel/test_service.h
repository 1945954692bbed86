/*
 * The service the tests call: functions of several signatures with their
 * marshals, a fixture that serves them on a pipe in the test's private
 * runtime folder, and a raw connection that speaks the wire format itself.
 */
#ifndef ZENDEL_TEST_SERVICE_H
#define ZENDEL_TEST_SERVICE_H

#include "zendel.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace zt {

extern const char kService[];

/* The pipe of the test server, unique per process so that test programs
 * may run in parallel. */
const char *pipe_name ();

/* Registers the marshals, the service and its functions; runs once. */
void register_test_service ();

/* Threads of this process, from /proc/self/status. */
int thread_count ();

/* Waits up to 5 s for the thread count to come down to `n` or below; the
 * last count. */
int wait_thread_count (int n);

struct ClientDeleter {
    void operator() (ZendelClient *c) const { zendel_free_client_with_pipe_transport (c); }
};
typedef std::unique_ptr<ZendelClient, ClientDeleter> ClientPtr;

/* A connected client of `service` on pipe_name () (connect failure is a test
 * failure, the client is returned unconnected). */
ClientPtr connect_client (const char *service = kService);

struct ErrorPtr {
    GError *error = nullptr;
    ~ErrorPtr () { g_clear_error (&error); }
    GError **out ()
    {
        g_clear_error (&error);
        return &error;
    }
};

/* Owns a JSON value. */
struct JsonPtr {
    json_t *v = nullptr;
    explicit JsonPtr (json_t *j = nullptr) : v (j) {}
    ~JsonPtr () { json_decref (v); }
    JsonPtr (const JsonPtr &) = delete;
    JsonPtr &operator= (const JsonPtr &) = delete;
};

/* JSON text of `v`, keys sorted, for readable comparisons. */
std::string dump (json_t *v);

/* A connection on pipe_name () that writes bytes as given. */
class RawConn {
public:
    RawConn ();
    ~RawConn ();
    bool ok () const { return m_fd >= 0; }
    int fd () const { return m_fd; }
    void close_now ();
    /* Writes bytes as they are; false when the write fails. */
    bool send_bytes (const std::string &bytes);
    /* Writes a 4-byte little-endian length and then `body`. */
    bool send_frame (const std::string &body);
    /* The JSON text of the next reply frame; empty on end of stream or
     * after 10 s. */
    std::string read_frame ();
    /* True when the server closed the connection within `ms`. */
    bool closed_by_peer (int ms);

private:
    int m_fd = -1;
};

/* A 4-byte little-endian length. */
std::string le32 (uint32_t n);

/* Starts a server on pipe_name () for each test and frees it afterwards. */
class ServerTest : public ::testing::Test {
protected:
    void SetUp () override;
    void TearDown () override;
    /* Frees the server now (TearDown then does nothing). */
    void stop_server ();

    ZendelNamedPipeServer *m_server = nullptr;
};

} // namespace zt

#endif
