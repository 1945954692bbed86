/*
 * Runs the built daemon as a child process with a private HOME and runtime
 * folder, and talks to its pipe with a small client of its own: the frame
 * (4-byte little-endian length, then JSON) is written here, not taken from
 * the RPC library, so the tests pin the wire format down.
 */
#ifndef TV_TEST_DAEMON_PROCESS_H
#define TV_TEST_DAEMON_PROCESS_H

#include "temp_dir.h"

#include <jansson.h>
#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace tvtest {

class DaemonProcess {
public:
    /* Folders under a fresh TempDir: home/, run/ (0700), conf/logs/. */
    DaemonProcess ();
    ~DaemonProcess (); // kills a daemon still running

    const TempDir &dir () const { return m_dir; }
    std::string home () const { return m_dir.join ("home"); }
    std::string conf () const { return m_dir.join ("conf"); }
    /* -c conf -d data -w worktrees. */
    std::vector<std::string> standard_args () const;

    /* Starts the daemon; `env` entries are added to (or, with an empty value,
     * removed from) the environment. */
    void start (const std::vector<std::string> &args,
                const std::map<std::string, std::string> &env = {});
    /* Exit status, or -1 when still running after `timeout_ms` (or killed). */
    int wait_exit (int timeout_ms);
    bool running ();
    std::string out () const { return m_dir.read ("stdout"); }
    std::string err () const { return m_dir.read ("stderr"); }

    /* Socket of the daemon's pipe for this user. */
    std::string pipe_path () const;
    /* Connects, retrying while the daemon starts; -1 after `timeout_ms`. */
    int connect_pipe (int timeout_ms = 20000);

private:
    TempDir m_dir;
    pid_t m_pid = -1;
};

/* One call on a connected pipe: sends {"service", "request"} and returns
 * the parsed reply (caller decrefs), or NULL when the connection ended. */
json_t *raw_call (int fd, const char *service, json_t *request);

} // namespace tvtest

#endif
