/*
 * The real daemon executable on fixed configuration, data and worktree
 * folders, so that it can be killed and started again on the same state,
 * with a connection to its pipe for RPC calls.
 *
 * start() runs it and connects; kill() ends it with SIGKILL and waits for
 * it. call() sends one request (a JSON array: function name, then the
 * arguments) and returns the reply's "ret" (new reference; NULL when the
 * call failed or returned nothing).
 */
#ifndef TV_TEST_CRASH_DAEMON_H
#define TV_TEST_CRASH_DAEMON_H

#include "daemon_process.h"

#include <jansson.h>

#include <memory>
#include <string>

namespace tvtest::crash {

class CrashDaemon {
public:
    /* conf/ (with logs/), data/ and worktrees/ below `root`. */
    explicit CrashDaemon (const std::string &root);
    ~CrashDaemon ();

    std::string data_dir () const { return m_root + "/data"; }
    std::string log_path () const { return m_root + "/conf/logs/tindervale.log"; }

    bool start ();
    void kill ();
    bool running () const { return m_proc != nullptr; }

    /* `request` is borrowed. */
    json_t *call (json_t *request);
    /* The error text of the last call that failed ("" after a success). */
    const std::string &last_error () const { return m_last_error; }

    /* A string or integer property of an RPC object (either name form). */
    static std::string prop (json_t *obj, const char *name);
    static long long prop_int (json_t *obj, const char *name);

private:
    std::string m_root;
    std::unique_ptr<DaemonProcess> m_proc;
    int m_fd = -1;
    std::string m_last_error;
};

} // namespace tvtest::crash

#endif
