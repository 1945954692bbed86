// Checkouts against the test server: the shared fixture.
#include "checkout_fixture.h"

#include "branch-mgr.h"
#include "commit-mgr.h"
#include "diff.h"
#include "file-sync-error.h"
#include "fs-mgr.h"
#include "http-request.h"
#include "http-tx-task.h"
#include "lumivar-file-sync-error.h"
#include "obj-store.h"
#include "repo-checkout.h"
#include "repo-mgr.h"
#include "session-start.h"
#include "utils.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace tvtest {

namespace {

// Decodes GLib base64 into a string built with the decoded length, so zero bytes in file contents
// survive. The GLib buffer is freed after copying.
std::string unb64 (const char *text)
{
    gsize len = 0;
    guchar *raw = g_base64_decode (text, &len);
    std::string out ((const char *)raw, len);
    g_free (raw);
    return out;
}

} // namespace

// Shared by every test of the suite. SetUpTestSuite creates it and TearDownTestSuite deletes it,
// so repos and faults on it outlive a single test.
SyncTestServer *CheckoutTest::s_server = nullptr;

// An xorshift generator: the state starts as a fixed constant XORed with `seed`, and each step
// keeps the state's low byte. The same size and seed always give the same bytes. A 32-bit seed
// cannot clear the constant's high bits, so the state is never zero and the sequence never sticks
// at zero.
std::string pseudo_random_bytes (size_t size, unsigned seed)
{
    std::string out (size, '\0');
    guint64 x = 0x9E3779B97F4A7C15ULL ^ seed;
    for (size_t i = 0; i < size; i++) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        out[i] = (char)(x & 0xff);
    }
    return out;
}

// Encodes any bytes, NULs included, into the text form the control interface takes for file
// contents.
std::string b64 (const std::string &data)
{
    gchar *text = g_base64_encode ((const guchar *)data.data (), data.size ());
    std::string out (text);
    g_free (text);
    return out;
}

void CheckoutTest::SetUpTestSuite ()
{
    s_server = new SyncTestServer;
    ASSERT_TRUE (s_server->start ());
}

void CheckoutTest::TearDownTestSuite ()
{
    delete s_server;
    s_server = nullptr;
}

// Faults are kept on the shared server, so any left by an earlier test are cleared here. The
// worktree ends in "/lib", the name seed() gives the library, and the folder itself is created
// only by tests that need it.
void CheckoutTest::SetUp ()
{
    SessionTest::SetUp ();
    lumv_session_prepare (m_session);
    json_decref (s_server->control ("DELETE", "/_test/faults"));
    m_host = s_server->url ();
    m_worktree = m_dir.join ("worktree") + "/lib";
}

// `extra` is taken over: its members are merged into the body, replacing keys of the same name,
// and then it is released. The reply's repo_id, token and head feed every later call, and the head
// is pulled at once so a checkout can run without a download.
void CheckoutTest::seed (const std::map<std::string, std::string> &files,
                         const std::vector<std::string> &dirs, json_t *extra)
{
    json_t *f = json_object ();
    for (auto &[path, content] : files)
        json_object_set_new (f, path.c_str (), json_string (b64 (content).c_str ()));
    json_t *d = json_array ();
    for (auto &dir : dirs)
        json_array_append_new (d, json_string (dir.c_str ()));
    // The "o" format steals `f` and `d`, so releasing `body` frees them too.
    json_t *body = json_pack ("{s:s, s:s, s:{s:o, s:o}}", "owner", CHECKOUT_OWNER, "name", "lib",
                              "tree", "files", f, "dirs", d);
    if (extra) {
        json_object_update (body, extra);
        json_decref (extra);
    }
    json_t *reply = s_server->control ("POST", "/_test/repos", body);
    json_decref (body);
    ASSERT_NE (reply, nullptr);
    // An ASSERT here returns from seed() early, leaving m_repo_id and the tokens unset for the
    // rest of the test.
    ASSERT_NE (json_object_get (reply, "repo_id"), nullptr) << json_dumps (reply, 0);
    m_repo_id = json_string_value (json_object_get (reply, "repo_id"));
    m_token = json_string_value (json_object_get (reply, "token"));
    m_head = json_string_value (json_object_get (reply, "head_commit_id"));
    json_decref (reply);
    pull (m_head);
}

// `ops` is taken over by the "o" format. EXPECT is used instead of ASSERT because this function
// returns a value. On a missing reply or head it returns "" and skips the pull.
std::string CheckoutTest::change (json_t *ops)
{
    json_t *body = json_pack ("{s:o}", "ops", ops);
    json_t *reply = s_server->control ("POST", "/_test/repos/" + m_repo_id + "/change", body);
    json_decref (body);
    EXPECT_NE (reply, nullptr);
    json_t *head = reply ? json_object_get (reply, "head_commit_id") : nullptr;
    EXPECT_NE (head, nullptr) << (reply ? json_dumps (reply, 0) : "no reply");
    std::string id = head ? json_string_value (head) : "";
    json_decref (reply);
    if (!id.empty ())
        pull (id);
    return id;
}

std::string CheckoutTest::put (const std::string &path, const std::string &content)
{
    // Builds a single "put" op and hands it to change(), which takes it over.
    return change (json_pack ("[{s:s, s:s, s:s}]", "op", "put", "path", path.c_str (), "content",
                              b64 (content).c_str ()));
}

void CheckoutTest::add_fault (json_t *fault)
{
    // The server gets the fault first and the reference is dropped after, so the caller gives up
    // `fault`.
    s_server->add_fault (fault);
    json_decref (fault);
}

std::map<std::string, std::string> CheckoutTest::server_files (std::set<std::string> *dirs)
{
    std::map<std::string, std::string> out;
    json_t *tree = s_server->control ("GET", "/_test/repos/" + m_repo_id + "/tree");
    EXPECT_NE (tree, nullptr);
    if (!tree)
        return out;
    const char *key;
    json_t *value;
    // Each file's content comes back base64-encoded and is decoded so binary files compare byte
    // for byte.
    json_object_foreach (json_object_get (tree, "files"), key, value)
        out[key] = unb64 (json_string_value (value));
    if (dirs) {
        size_t i;
        json_array_foreach (json_object_get (tree, "dirs"), i, value)
            dirs->insert (json_string_value (value));
    }
    json_decref (tree);
    return out;
}

json_t *CheckoutTest::server_entries ()
{
    json_t *tree = s_server->control ("GET", "/_test/repos/" + m_repo_id + "/tree");
    EXPECT_NE (tree, nullptr);
    // `entries` belongs to `tree`, which is released on the next line, so it is increfed to
    // survive. With no reply an empty object is returned instead, so callers can still iterate and
    // decref.
    json_t *entries = tree ? json_incref (json_object_get (tree, "entries")) : json_object ();
    json_decref (tree);
    return entries;
}

namespace {

/* One request of the protocol on the daemon's primitives. */
std::string request (HttpTxManager *mgr, const std::string &host, const std::string &token,
                     const char *method, const std::string &path, const std::string &body = "")
{
    HttpConnectionPool *pool;
    HttpConnection *conn;
    // The connection comes from the manager's pool and must go back through http_conn_pool_put
    // once the body has been copied.
    EXPECT_EQ (http_tx_manager_get_connection (mgr, host.c_str (), &pool, &conn), 0);
    std::string url = host + "/lumvhttp/" + path;
    int status = 0, curl_error = 0;
    char *rsp = nullptr;
    gint64 size = 0;
    int r;
    if (strcmp (method, "GET") == 0)
        r = http_get (conn, url.c_str (), token.c_str (), &status, &rsp, &size, nullptr, nullptr,
                      TRUE, 60, &curl_error);
    else
        r = http_post (conn, url.c_str (), token.c_str (), body.data (), (gint64)body.size (),
                       &status, &rsp, &size, TRUE, &curl_error);
    EXPECT_EQ (r, 0) << path;
    EXPECT_EQ (status, 200) << path;
    // The body is copied with its reported size because pack data holds NULs; a missing body
    // yields "".
    std::string out (rsp ? rsp : "", rsp ? (size_t)size : 0);
    g_free (rsp);
    http_conn_pool_put (pool, conn);
    return out;
}

} // namespace

// Mirrors what a download leaves behind. The commit object goes into the commit store, then every
// fs object listed for the head goes into the fs store. An answer of "[]" means nothing is
// missing, so no pack is requested.
void CheckoutTest::pull (const std::string &head)
{
    std::string commit =
        request (m_mgr, m_host, m_token, "GET", "repo/" + m_repo_id + "/commit/" + head);
    ASSERT_EQ (lumv_obj_store_write_obj (m_session->commit_mgr->obj_store, m_repo_id.c_str (), 1,
                                         head.c_str (), commit.data (), (int)commit.size (), FALSE),
               0);
    std::string list = request (m_mgr, m_host, m_token, "GET",
                                "repo/" + m_repo_id + "/fs-id-list/?server-head=" + head);
    if (list == "[]")
        return;
    std::string pack =
        request (m_mgr, m_host, m_token, "POST", "repo/" + m_repo_id + "/pack-fs/", list);
    size_t off = 0;
    // Each pack record is a 40-character id, a 4-byte big-endian length, then that many bytes. For
    // example, header bytes 00 00 01 00 give len 256, so the next record starts 300 bytes further
    // on.
    while (off + 44 <= pack.size ()) {
        const unsigned char *p = (const unsigned char *)pack.data () + off;
        guint32 len =
            ((guint32)p[40] << 24) | ((guint32)p[41] << 16) | ((guint32)p[42] << 8) | p[43];
        std::string id = pack.substr (off, 40);
        ASSERT_EQ (lumv_obj_store_write_obj (m_session->fs_mgr->obj_store, m_repo_id.c_str (), 1,
                                             id.c_str (), pack.data () + off + 44, (int)len, FALSE),
                   0);
        off += 44 + len;
    }
    // The pack must end exactly on a record boundary. Leftover bytes shorter than a header stop
    // the loop and fail here.
    ASSERT_EQ (off, pack.size ());
}

HttpTxTask *CheckoutTest::make_task (const std::string &head, bool is_clone)
{
    HttpTxTask *task = http_tx_task_new (m_mgr, m_repo_id.c_str (), 1, HTTP_TASK_TYPE_DOWNLOAD,
                                         m_host.c_str (), m_token.c_str ());
    task->is_clone = is_clone ? 1 : 0;
    task->repo_name = g_strdup ("lib");
    task->email = g_strdup (CHECKOUT_OWNER);
    task->worktree = g_strdup (m_worktree.c_str ());
    // Only clone tasks carry the password, and only when a test has set m_passwd.
    if (is_clone && !m_passwd.empty ())
        task->passwd = g_strdup (m_passwd.c_str ());
    // g_strlcpy truncates to the task's id buffer and always terminates it.
    g_strlcpy (task->head_id, head.c_str (), sizeof (task->head_id));
    return task;
}

// Runs the checkout synchronously on the test's thread. The task's error is read before the task
// is freed.
int CheckoutTest::checkout (const std::string &head, bool is_clone, int *task_error)
{
    HttpTxTask *task = make_task (head, is_clone);
    int rc = lumv_repo_checkout_new_head (task, head.c_str ());
    if (task_error)
        *task_error = task->error;
    http_tx_task_free (task);
    // Once the library is registered, a successful checkout moves both branches to `head`, as a
    // finished sync download would.
    if (rc == CHECKOUT_DONE && m_registered) {
        for (const char *name : {"local", "master"}) {
            LumvBranch *b =
                lumv_branch_manager_get_branch (m_session->branch_mgr, m_repo_id.c_str (), name);
            EXPECT_NE (b, nullptr);
            if (!b)
                continue;
            lumv_branch_set_commit (b, head.c_str ());
            EXPECT_EQ (lumv_branch_manager_update_branch (m_session->branch_mgr, b), 0);
            lumv_branch_unref (b);
        }
    }
    return rc;
}

void CheckoutTest::clone_and_register ()
{
    // Creates the worktree folder first, because the clone writes into it.
    g_mkdir_with_parents (m_worktree.c_str (), 0755);
    ASSERT_EQ (checkout (m_head, true), CHECKOUT_DONE);

    LumvCommit *c = lumv_commit_manager_get_commit (m_session->commit_mgr, m_repo_id.c_str (), 1,
                                                    m_head.c_str ());
    ASSERT_NE (c, nullptr);
    LumvRepo *repo = lumv_repo_new (m_repo_id.c_str (), "lib", nullptr);
    lumv_repo_from_commit (repo, c);
    lumv_commit_unref (c);
    // Registration follows the clone: the repo is built from the head commit, then given worktree,
    // token and email.
    ASSERT_EQ (lumv_repo_manager_add_repo (m_session->repo_mgr, repo), 0);
    ASSERT_EQ (lumv_repo_manager_set_worktree (m_session->repo_mgr, repo, m_worktree.c_str ()), 0);
    lumv_repo_manager_set_token (m_session->repo_mgr, repo, m_token.c_str ());
    lumv_repo_manager_set_email (m_session->repo_mgr, repo, CHECKOUT_OWNER);
    for (const char *name : {"local", "master"}) {
        LumvBranch *b = lumv_branch_new (name, m_repo_id.c_str (), m_head.c_str ());
        ASSERT_EQ (lumv_branch_manager_add_branch (m_session->branch_mgr, b), 0);
        // Both branches start at the seeded head, and "local" becomes the repo's head.
        if (strcmp (name, "local") == 0)
            lumv_repo_set_head (repo, b);
        lumv_branch_unref (b);
    }
    lumv_repo_unref (repo);
    // Set last, so a failed assertion above leaves later checkouts from moving branches.
    m_registered = true;
}

void CheckoutTest::write_file (const std::string &rel, const std::string &content, gint64 mtime)
{
    std::string path = wt_path (rel);
    // std::ofstream creates no folders, so a missing parent makes out.good() fail.
    std::ofstream out (path, std::ios::binary | std::ios::trunc);
    out << content;
    out.close ();
    ASSERT_TRUE (out.good ()) << path;
    // An mtime of 0 keeps the time the write gave. Otherwise both the access and modify times
    // become `mtime` seconds, e.g. 1800000000, which is later than any time the checkout sets.
    if (mtime) {
        struct timespec times[2] = {{mtime, 0}, {mtime, 0}};
        ASSERT_EQ (utimensat (AT_FDCWD, path.c_str (), times, AT_SYMLINK_NOFOLLOW), 0);
    }
}

std::string CheckoutTest::read_file (const std::string &rel) const
{
    // A file that cannot be opened reads as "", the same as an empty file; exists() tells the two
    // apart.
    std::ifstream in (wt_path (rel), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf ();
    return ss.str ();
}

bool CheckoutTest::exists (const std::string &rel) const
{
    struct stat st;
    // lstat, so a dangling link still counts as existing.
    return lstat (wt_path (rel).c_str (), &st) == 0;
}

std::map<std::string, std::string> CheckoutTest::disk_files (const std::string &root,
                                                             std::set<std::string> *dirs)
{
    std::map<std::string, std::string> out;
    // Walks the tree with an explicit stack of relative paths, starting at "" for `root` itself.
    // Keys use '/' and never start with one.
    std::vector<std::string> todo = {""};
    while (!todo.empty ()) {
        std::string rel = todo.back ();
        todo.pop_back ();
        std::string dir = rel.empty () ? root : root + "/" + rel;
        DIR *d = opendir (dir.c_str ());
        if (!d) {
            ADD_FAILURE () << "cannot list " << dir;
            continue;
        }
        while (struct dirent *e = readdir (d)) {
            std::string name = e->d_name;
            if (name == "." || name == "..")
                continue;
            std::string child = rel.empty () ? name : rel + "/" + name;
            struct stat st;
            // lstat does not follow links, so a link falls through to the failure branch instead
            // of being read.
            lstat ((root + "/" + child).c_str (), &st);
            if (S_ISDIR (st.st_mode)) {
                if (dirs)
                    dirs->insert (child);
                todo.push_back (child);
            } else if (S_ISREG (st.st_mode)) {
                std::ifstream in (root + "/" + child, std::ios::binary);
                std::stringstream ss;
                ss << in.rdbuf ();
                out[child] = ss.str ();
            } else {
                ADD_FAILURE () << "unexpected kind of file " << child;
            }
        }
        closedir (d);
    }
    return out;
}

void CheckoutTest::read_index (IndexState *istate)
{
    // Zeroed before reading. The caller must release it with discard_index.
    memset (istate, 0, sizeof (*istate));
    std::string path = std::string (m_session->repo_mgr->index_dir) + "/" + m_repo_id;
    ASSERT_GE (index_read_from_file (istate, path.c_str (), 1), 0);
}

std::vector<std::pair<std::string, int>> CheckoutTest::sync_errors ()
{
    std::vector<std::pair<std::string, int>> out;
    GList *list = lumv_repo_manager_get_file_sync_errors (m_session->repo_mgr, 0, -1);
    for (GList *p = list; p; p = p->next) {
        LumivarFileSyncError *e = (LumivarFileSyncError *)p->data;
        // Errors are stored for all libraries, so only those of this repo id are kept. A missing
        // repo id or path compares as "".
        if (m_repo_id == (lumivar_file_sync_error_get_repo_id (e) ?: ""))
            out.emplace_back (lumivar_file_sync_error_get_path (e) ?: "",
                              lumivar_file_sync_error_get_err_id (e));
        // Each listed error holds a reference that must be dropped, whether or not it matched.
        g_object_unref (e);
    }
    g_list_free (list);
    return out;
}

bool CheckoutTest::has_sync_error (const std::string &path, int err_id)
{
    // Queries the stored errors again on every call, so it sees errors recorded by the latest
    // checkout.
    for (auto &e : sync_errors ())
        if (e.first == path && e.second == err_id)
            return true;
    return false;
}

} // namespace tvtest
