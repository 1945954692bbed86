/*
 * End-to-end fixture: the test server with one user, and real daemon
 * processes (each with its own configuration, data and worktree folders)
 * that clone a server library over their pipe and then sync it on their
 * own. Trees of worktrees and of the server are read into one form so
 * that they can be compared.
 *
 * Calling sequence: E2EServer::start, add_library; SyncDaemon::start,
 * clone, wait_cloned; then edit worktrees and the server and wait with
 * wait_converged. Failures are reported through gtest assertions and
 * return values (false, empty).
 */
#ifndef TV_TEST_E2E_FIXTURE_H
#define TV_TEST_E2E_FIXTURE_H

#include "daemon_process.h"
#include "test_server.h"

#include <jansson.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace tvtest {

#define E2E_OWNER "owner@example.com"

/* Files (path to content) and folders of a library tree, paths relative
 * to its top, "/"-separated. */
struct Tree {
    std::map<std::string, std::string> files;
    std::set<std::string> dirs;
    bool operator== (const Tree &o) const { return files == o.files && dirs == o.dirs; }
};

/* A readable account of how `b` differs from `a`. */
std::string tree_diff (const Tree &a, const Tree &b, const std::string &a_name,
                       const std::string &b_name);

/* The tree below `top` as the user sees it (links and special files left
 * out). */
Tree read_worktree (const std::string &top);

struct E2ELibrary {
    std::string id, token, name;
};

class E2EServer {
public:
    bool start ();
    SyncTestServer &server () { return m_server; }
    std::string url () const { return m_server.url (); }

    /* Seeds a library with `files` (path to content). */
    E2ELibrary add_library (const std::string &name,
                            const std::map<std::string, std::string> &files);
    /* The head tree of the library; false when it cannot be read. */
    bool tree (const E2ELibrary &lib, Tree &out);
    /* A server-side commit of `ops` (a JSON array, borrowed) as another
     * client would make it; false when the server refused it. */
    bool change (const E2ELibrary &lib, json_t *ops);
    /* The library's commits from the head back along first parents, each
     * with its tree (first line of each file), for a look after a failure. */
    std::string history (const E2ELibrary &lib);
    /* Every file content found in any commit of the library. */
    std::set<std::string> all_contents (const E2ELibrary &lib);
    /* Adds a fault (borrowed JSON) / removes every fault. */
    void add_fault (json_t *fault) { m_server.add_fault (fault); }
    void clear_faults ();
    /* Sum of "hits" over all faults. */
    int fault_hits ();

private:
    SyncTestServer m_server;
};

class SyncDaemon {
public:
    explicit SyncDaemon (std::string label) : m_label (std::move (label)) {}
    ~SyncDaemon ();

    /* Starts the daemon and connects to its pipe. */
    bool start ();
    /* Kills the daemon (it may be started again with start()). */
    void stop ();
    const std::string &label () const { return m_label; }
    std::string worktree (const E2ELibrary &lib) const
    {
        return m_proc.dir ().join ("worktrees/" + lib.name);
    }
    std::string log_path () const { return m_proc.dir ().join ("conf/logs"); }

    /* A call of `fn` with the arguments of `args` (JSON array text):
     * the reply object (new reference) or NULL. */
    json_t *call (const std::string &fn, const std::string &args = "[]");
    /* Asks the daemon to clone the library into worktree(lib). */
    bool clone (const E2ELibrary &lib, const std::string &server_url);
    /* Waits until the library is a synced library of the daemon. */
    bool wait_cloned (const E2ELibrary &lib, int limit_ms);
    /* State word of the library's sync task ("" without one). */
    std::string sync_state (const E2ELibrary &lib, int *error = nullptr);
    /* What the daemon moved out of its worktrees into its recycle folder
     * (folders the server deleted that held local changes). */
    Tree recycled () const;
    /* The tail of the daemon's log, for failure messages. */
    std::string log_tail (size_t bytes = 4000) const;
    /* The log lines that contain `word`. */
    std::string log_lines (const std::string &word) const;

private:
    std::string m_label;
    DaemonProcess m_proc;
    int m_fd = -1;
};

/* Polls until every daemon's worktree of `lib` equals the server's tree
 * and stays so for `stable_ms`; on time-out `why` says what differs. */
bool wait_converged (E2EServer &server, const E2ELibrary &lib,
                     const std::vector<SyncDaemon *> &daemons, int limit_ms, int stable_ms,
                     std::string *why);

} // namespace tvtest

#endif
