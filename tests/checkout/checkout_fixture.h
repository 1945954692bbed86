/*
 * Checkouts against the sync-protocol test server: a library seeded on the
 * server, its commits and fs objects taken into the local stores as a
 * download leaves them, and the checkout run directly on the test's
 * thread with a download task made for it. After a first checkout the
 * library can be registered as a synced library, so that later changes on
 * the server are checked out over its worktree and index.
 */
#ifndef TV_TEST_CHECKOUT_FIXTURE_H
#define TV_TEST_CHECKOUT_FIXTURE_H

#include "http_fixture.h"
#include "index.h"
#include "test_server.h"

#include <jansson.h>

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

struct HttpTxTask;

namespace tvtest {

#define CHECKOUT_OWNER "owner@example.com"

/* Deterministic bytes that no chunker finds repeats in. */
std::string pseudo_random_bytes (size_t size, unsigned seed);

std::string b64 (const std::string &data);

class CheckoutTest : public SessionTest {
protected:
    static void SetUpTestSuite ();
    static void TearDownTestSuite ();
    void SetUp () override;

    /* ---- server side ---- */

    /* Seeds a library with files {path: content} and empty folders (and
     * the members of `extra`, taken over, such as a password); its head is
     * taken into the local stores. */
    void seed (const std::map<std::string, std::string> &files,
               const std::vector<std::string> &dirs = {}, json_t *extra = nullptr);

    /* Changes the library as another client: ops of the control interface
     * ("put" with content, "mkdir", "delete", "rename"). The new head is
     * taken into the local stores and returned. */
    std::string change (json_t *ops);
    std::string put (const std::string &path, const std::string &content);

    /* Adds a fault of the control interface (taken over). */
    void add_fault (json_t *fault);

    /* Files {path: content} and every folder of the server's head tree. */
    std::map<std::string, std::string> server_files (std::set<std::string> *dirs = nullptr);

    /* Metadata of every file and folder of the server's head tree:
     * {path: {"kind", "id", "size", "mtime", ...}} (new reference). */
    json_t *server_entries ();

    /* Takes commit `head` and every fs object of its tree into the local
     * stores. */
    void pull (const std::string &head);

    /* ---- the checkout ---- */

    /* A download task of the library for `head` (held by the test). */
    HttpTxTask *make_task (const std::string &head, bool is_clone);

    /* Checks `head` out with a new task; the result. A sync checkout that
     * ends with 0 moves the local branches to `head`. */
    int checkout (const std::string &head, bool is_clone = false, int *task_error = nullptr);

    /* The first checkout of the seeded head into the library's worktree,
     * then the library is registered as synced. */
    void clone_and_register ();

    /* ---- local side ---- */

    std::string wt_path (const std::string &rel) const { return m_worktree + "/" + rel; }
    void write_file (const std::string &rel, const std::string &content, gint64 mtime = 0);
    std::string read_file (const std::string &rel) const;
    bool exists (const std::string &rel) const;

    /* Every regular file below `root` (relative paths) with its content,
     * and every folder; fails the test on links or other kinds. */
    std::map<std::string, std::string> disk_files (const std::string &root,
                                                   std::set<std::string> *dirs = nullptr);

    /* The library's index as it is on disk. */
    void read_index (IndexState *istate);

    /* (path, error id) of every stored file sync error of the library. */
    std::vector<std::pair<std::string, int>> sync_errors ();
    bool has_sync_error (const std::string &path, int err_id);

    static SyncTestServer *s_server;
    std::string m_host;
    std::string m_repo_id, m_token, m_head;
    std::string m_worktree;
    std::string m_passwd; /* given to clone tasks when set */
    bool m_registered = false;
};

} // namespace tvtest

#endif
