/*
 * The sync-protocol test server (tests/server) as a child process of a
 * test, and a small client of its JSON control interface.
 *
 * start() runs "$TV_PYTHON3 tests/server/server.py --exit-with-stdin" and
 * waits for its "PORT n" line; the server ends when the object goes away
 * (its standard input closes) or with stop(). Control requests use plain
 * libcurl, nothing of the daemon's HTTP layer.
 */
#ifndef TV_TEST_HTTP_SERVER_H
#define TV_TEST_HTTP_SERVER_H

#include <jansson.h>
#include <sys/types.h>

#include <map>
#include <set>
#include <string>

namespace tvtest {

class SyncTestServer {
public:
    SyncTestServer () = default;
    ~SyncTestServer ();
    SyncTestServer (const SyncTestServer &) = delete;
    SyncTestServer &operator= (const SyncTestServer &) = delete;

    /* Starts the server, TLS when `cert` and `key` are given, also on
     * `extra_port` when it is not 0. */
    bool start (const std::string &cert = "", const std::string &key = "", int extra_port = 0);
    /* Stops it and waits for it to end. */
    void stop ();

    int port () const { return m_port; }
    /* The server's process id (-1 when not running), to signal it. */
    pid_t pid () const { return m_pid; }
    /* "http://127.0.0.1:PORT" (https with a certificate). */
    std::string url () const;

    /* A control request: the reply's JSON (new reference, NULL when it is
     * not JSON) and its status. `body` is borrowed. */
    json_t *control (const char *method, const std::string &path, json_t *body = nullptr,
                     long *status = nullptr);

    /* POST /_test/repos for `owner` with the files {path: content}:
     * the reply object (new reference). */
    json_t *add_repo (const std::string &owner, json_t *files);

    /* The files of the library's head tree, path to content; its folders
     * go to `dirs` when given. Empty when the library is unknown. */
    std::map<std::string, std::string> tree_files (const std::string &repo_id,
                                                   std::set<std::string> *dirs = nullptr);

    /* GET /_test/log: the request entries (new reference). */
    json_t *log ();
    void clear_log ();

    /* POST /_test/faults with `fault` (borrowed). */
    void add_fault (json_t *fault);

private:
    pid_t m_pid = -1;
    int m_stdin = -1;
    int m_port = 0;
    bool m_tls = false;
};

} // namespace tvtest

#endif
