// Upload of a library against the sync-protocol test server: a library
// seeded on the server is taken into the local stores as a finished
// download would leave it, changed locally through the stores and fs
// objects, and uploaded.
#include "block-mgr.h"
#include "branch-mgr.h"
#include "commit-mgr.h"
#include "commit.h"
#include "file-sync-error.h"
#include "fs-mgr.h"
#include "fs-obj.h"
#include "http-request.h"
#include "http-tx-task.h"
#include "http-upload.h"
#include "http_fixture.h"
#include "lumivar-file-sync-error.h"
#include "obj-store.h"
#include "repo-mgr.h"
#include "session-start.h"
#include "sync-mgr.h"
#include "sync-error.h"
#include "sync-status.h"
#include "test_server.h"
#include "transfer_watch.h"
#include "utils.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

using tvtest::SyncTestServer;

// Drives the daemon's upload of a library against a local sync test server, end to end. Most tests
// seed a library on the server and copy its head into the local stores. They then build a new
// local commit by loading the stored tree into Node objects, applying Op changes, and writing
// blocks, files and changed folders bottom-up. Finally upload() runs the transfer, and the test
// checks the server's tree and request log, the master branch, file sync errors or path status.
// m_local and m_local_root follow the newest local commit, while m_expected and m_dirs hold what
// the server must end with. So seed must come before commit_local, which must come before upload.
#define OWNER "owner@example.com"
#define CREATOR_ID "1234567890123456789012345678901234567890"
// Fixed mtime of every file dirent that commit_local writes; folders rebuilt by save_tree get
// kMtime + 5, so rebuilt trees do not depend on the clock.
const gint64 kMtime = 1700000000;

// Lower-case hex SHA-1 of the bytes. write_block stores blocks under this id, so a test can name
// the block of known content, as the dropped-block and damaged-block tests do.
std::string sha1_hex (const std::string &data)
{
    gchar *hex =
        g_compute_checksum_for_data (G_CHECKSUM_SHA1, (const guchar *)data.data (), data.size ());
    std::string out (hex);
    g_free (hex);
    return out;
}

// Base64 of the bytes, the form seed uses for file contents in the JSON sent to the server, so any
// byte value survives.
std::string b64 (const std::string &data)
{
    gchar *text = g_base64_encode ((const guchar *)data.data (), data.size ());
    std::string out (text);
    g_free (text);
    return out;
}

// Decodes base64 from the server's tree reply. The length from g_base64_decode is kept, so
// contents holding NUL bytes come back whole.
std::string unb64 (const char *text)
{
    gsize len = 0;
    guchar *raw = g_base64_decode (text, &len);
    std::string out ((const char *)raw, len);
    g_free (raw);
    return out;
}

/* A library tree in memory: files keep their dirents, folders their
 * children. Nodes taken from the stored master tree keep their dirent
 * until something below them changes. */
struct Node {
    bool dir = false;
    LumvFsDirent *dent = nullptr; /* owned; NULL for a changed folder */
    std::map<std::string, Node> children;

    Node () = default;
    Node (const Node &) = delete;
    // A move hands over the dirent and nulls it in the source, so each dirent has one owner;
    // copying is deleted for the same reason.
    Node (Node &&o) noexcept : dir (o.dir), dent (o.dent), children (std::move (o.children))
    {
        o.dent = nullptr;
    }
    ~Node () { lumv_dirent_free (dent); }
};

// Fixture for all upload tests: helpers for the server side, for building local commits, and for
// running and checking an upload, plus the state they share.
class UploadTest : public tvtest::SessionTest {
protected:
    // One server runs for the whole suite; tests stay apart because each seed makes a new library
    // with its own id and token.
    static void SetUpTestSuite ()
    {
        s_server = new SyncTestServer;
        ASSERT_TRUE (s_server->start ());
    }
    static void TearDownTestSuite ()
    {
        delete s_server;
        s_server = nullptr;
    }

    // Connects on_uploaded before any upload can start, and removes every server fault, so a fault
    // left by an earlier test cannot affect this one.
    void SetUp () override
    {
        SessionTest::SetUp ();
        lumv_session_prepare (m_session);
        g_signal_connect (m_session, "repo-http-uploaded", G_CALLBACK (on_uploaded), this);
        json_decref (s_server->control ("DELETE", "/_test/faults"));
        m_host = s_server->url ();
    }

    // Handler of repo-http-uploaded. upload() waits for m_ended to grow past its value at start,
    // then returns the stored error; the stored state is what tests compare with FINISHED, ERROR
    // or CANCELED.
    static void on_uploaded (GObject *, void *task_ptr, gpointer data)
    {
        UploadTest *self = static_cast<UploadTest *> (data);
        HttpTxTask *task = static_cast<HttpTxTask *> (task_ptr);
        self->m_ended++;
        self->m_end_state = task->state;
        self->m_end_error = task->error;
    }

    /* ---- server side ---- */

    /* A library seeded on the server with {path: content}, then taken into
     * the local stores: its head commit and fs objects, the branches
     * "local" and "master" at the head, its record. */
    void seed (const std::map<std::string, std::string> &files)
    {
        // Each path maps to its base64 content; a path with a slash, such as dir/b.txt, seeds the
        // file inside that folder.
        json_t *f = json_object ();
        for (auto &[path, content] : files)
            json_object_set_new (f, path.c_str (), json_string (b64 (content).c_str ()));
        json_t *reply = s_server->add_repo (OWNER, f);
        json_decref (f);
        ASSERT_NE (reply, nullptr);
        // The reply's library id, token and head commit become the fixture's; every later request
        // and upload use this token.
        m_repo_id = json_string_value (json_object_get (reply, "repo_id"));
        m_token = json_string_value (json_object_get (reply, "token"));
        m_master = json_string_value (json_object_get (reply, "head_commit_id"));
        json_decref (reply);
        // m_expected starts as the seeded files; commit_local edits it so expect_server_tree knows
        // the final contents.
        m_expected = files;
        take_into_local_stores ();
    }

    /* One request of the protocol on the daemon's own primitives. */
    std::string request (const char *method, const std::string &path, const std::string &body = "",
                         int *status_out = nullptr)
    {
        HttpConnectionPool *pool;
        HttpConnection *conn;
        // Borrows a connection from the transfer manager's pool for this host; it goes back to the
        // pool after the call.
        EXPECT_EQ (http_tx_manager_get_connection (m_mgr, m_host.c_str (), &pool, &conn), 0);
        std::string url = m_host + "/lumvhttp/" + path;
        int status = 0, curl_error = 0;
        char *rsp = nullptr;
        gint64 size = 0;
        int r;
        // Any method other than GET is sent as a POST with body as its payload.
        if (strcmp (method, "GET") == 0)
            r = http_get (conn, url.c_str (), m_token.c_str (), &status, &rsp, &size, nullptr,
                          nullptr, TRUE, 60, &curl_error);
        else
            r = http_post (conn, url.c_str (), m_token.c_str (), body.data (), (gint64)body.size (),
                           &status, &rsp, &size, TRUE, &curl_error);
        EXPECT_EQ (r, 0) << path;
        // With status_out the caller checks the status itself; without it, anything but 200 fails
        // the test.
        if (status_out)
            *status_out = status;
        else
            EXPECT_EQ (status, 200) << path;
        // A null reply gives an empty string. The reply size is used rather than a terminator
        // because object bytes may hold NUL.
        std::string out (rsp ? rsp : "", rsp ? (size_t)size : 0);
        g_free (rsp);
        http_conn_pool_put (pool, conn);
        return out;
    }

    void take_into_local_stores ()
    {
        // The head commit is stored under its id first, because lumv_commit_manager_get_commit
        // reads it back further down.
        std::string commit = request ("GET", "repo/" + m_repo_id + "/commit/" + m_master);
        ASSERT_EQ (lumv_obj_store_write_obj (m_session->commit_mgr->obj_store, m_repo_id.c_str (),
                                             1, m_master.c_str (), commit.data (),
                                             (int)commit.size (), FALSE),
                   0);
        // The id list from fs-id-list is posted back unchanged to pack-fs, asking for every fs
        // object of the head.
        std::string list =
            request ("GET", "repo/" + m_repo_id + "/fs-id-list/?server-head=" + m_master);
        std::string pack = request ("POST", "repo/" + m_repo_id + "/pack-fs/", list);
        // Each pack record is a 40-character id, a 4-byte big-endian length, then that many object
        // bytes. For example, length bytes 00 00 01 2C give len 300, and the next record starts
        // 344 bytes on.
        size_t off = 0;
        while (off + 44 <= pack.size ()) {
            const unsigned char *p = (const unsigned char *)pack.data () + off;
            guint32 len =
                ((guint32)p[40] << 24) | ((guint32)p[41] << 16) | ((guint32)p[42] << 8) | p[43];
            std::string id = pack.substr (off, 40);
            ASSERT_EQ (lumv_obj_store_write_obj (m_session->fs_mgr->obj_store, m_repo_id.c_str (),
                                                 1, id.c_str (), pack.data () + off + 44, (int)len,
                                                 FALSE),
                       0);
            off += 44 + len;
        }
        // The records must end exactly at the end of the pack; a trailing partial record fails
        // here.
        ASSERT_EQ (off, pack.size ());

        LumvCommit *c = lumv_commit_manager_get_commit (m_session->commit_mgr, m_repo_id.c_str (),
                                                        1, m_master.c_str ());
        ASSERT_NE (c, nullptr);
        // The root id lets commit_local and commit_root start from the master tree.
        m_master_root = c->root_id;
        // Both branches start at the server head; local commits move only local, so the upload is
        // what must move master.
        for (const char *name : {"local", "master"}) {
            LumvBranch *b = lumv_branch_new (name, m_repo_id.c_str (), m_master.c_str ());
            ASSERT_EQ (lumv_branch_manager_add_branch (m_session->branch_mgr, b), 0);
            lumv_branch_unref (b);
        }
        // The library record is filled from the head commit, so http_tx_manager_start_upload can
        // find the library.
        LumvRepo *repo = lumv_repo_new (m_repo_id.c_str (), "up", nullptr);
        lumv_repo_from_commit (repo, c);
        ASSERT_EQ (lumv_repo_manager_add_repo (m_session->repo_mgr, repo), 0);
        lumv_repo_unref (repo);
        lumv_commit_unref (c);
        // Local and master stay equal until commit_local or commit_root adds a commit.
        m_local = m_master;
        m_local_root = m_master_root;
    }

    json_t *server_tree ()
    {
        // Test-only control call; its reply holds head_commit_id, files as base64 by path, and
        // dirs.
        return s_server->control ("GET", "/_test/repos/" + m_repo_id + "/tree");
    }

    std::string server_head ()
    {
        json_t *t = server_tree ();
        // An empty string when the control call returns no tree.
        std::string head = t ? json_string_value (json_object_get (t, "head_commit_id")) : "";
        json_decref (t);
        return head;
    }

    void settings (json_t *body)
    {
        // Replaces this library's settings on the server; it takes ownership of body and releases
        // it after the call.
        json_decref (s_server->control ("PUT", "/_test/repos/" + m_repo_id + "/settings", body));
        json_decref (body);
    }

    /* ---- local side ---- */

    void load_tree (const char *dir_id, Node &into)
    {
        // Every node filled here is a folder. Each child gets its own copy of the stored dirent,
        // so unchanged entries can be written back exactly as they were.
        into.dir = true;
        LumvDir *dir = lumv_fs_manager_get_dir (m_session->fs_mgr, m_repo_id.c_str (), 1, dir_id);
        ASSERT_NE (dir, nullptr) << dir_id;
        for (GList *p = dir->entries; p; p = p->next) {
            LumvFsDirent *d = static_cast<LumvFsDirent *> (p->data);
            Node &child = into.children[d->name];
            child.dent = lumv_dirent_dup (d);
            // Subfolders are loaded too, so a change at any depth can reach its node; the whole
            // tree is read on each call.
            if (S_ISDIR (d->mode))
                load_tree (d->id, child);
        }
        lumv_dir_free (dir);
    }

    /* Writes one block into the local block store. */
    /* Stores `data` as a block under its id, or under `id` when given (a
     * damaged block). */
    std::string write_block (const std::string &data, std::string id = "")
    {
        // Without an id the block is stored under its own SHA-1, like a real block. With one, the
        // content need not match the id, which the damaged-block cases rely on.
        if (id.empty ())
            id = sha1_hex (data);
        BlockHandle *h = lumv_block_manager_open_block (m_session->block_mgr, m_repo_id.c_str (), 1,
                                                        id.c_str (), BLOCK_WRITE);
        EXPECT_NE (h, nullptr);
        // The write must take every byte, and the block only counts once it is closed and
        // committed.
        EXPECT_EQ (lumv_block_manager_write_block (m_session->block_mgr, h, data.data (),
                                                   (int)data.size ()),
                   (int)data.size ());
        EXPECT_EQ (lumv_block_manager_close_block (m_session->block_mgr, h), 0);
        EXPECT_EQ (lumv_block_manager_commit_block (m_session->block_mgr, h), 0);
        lumv_block_manager_block_handle_free (m_session->block_mgr, h);
        return id;
    }

    /* A file object over `content` cut into blocks of `block_size`; its id. */
    std::string write_file (const std::string &content, size_t block_size)
    {
        // Empty content needs no block and no file object; its dirent points at EMPTY_SHA1.
        if (content.empty ())
            return EMPTY_SHA1;
        std::vector<std::string> ids;
        // Blocks are block_size bytes except the last; for example, 10000 bytes at 4096 give
        // blocks of 4096, 4096 and 1808 bytes. Equal slices get the same id.
        for (size_t off = 0; off < content.size (); off += block_size)
            ids.push_back (write_block (content.substr (off, block_size)));
        // The id array is NULL-terminated, hence one slot more than the block count.
        char **blks = g_new0 (char *, ids.size () + 1);
        for (size_t i = 0; i < ids.size (); i++)
            blks[i] = g_strdup (ids[i].c_str ());
        LumvFile *file =
            lumv_file_new (nullptr, 1, (gint64)content.size (), (guint32)ids.size (), blks);
        char *data = nullptr;
        int len = 0;
        EXPECT_EQ (lumv_file_serialize (file, &data, &len), 0);
        // The id is read from the file object after serialisation and becomes the key of the
        // stored object.
        std::string id = file->file_id;
        EXPECT_EQ (lumv_obj_store_write_obj (m_session->fs_mgr->obj_store, m_repo_id.c_str (), 1,
                                             id.c_str (), data, len, FALSE),
                   0);
        g_free (data);
        lumv_file_unref (file);
        return id;
    }

    /* The folder node of `path`'s parent, made on the way; every folder on
     * the way is marked changed. */
    Node &parent_of (Node &root, const std::string &path, std::string &name)
    {
        // For example, new/deep/c.bin splits into new, deep and c.bin. new and new/deep are made
        // if absent and lose their dirents, and name becomes c.bin. A path without a slash returns
        // root itself.
        gchar **parts = g_strsplit (path.c_str (), "/", -1);
        Node *n = &root;
        guint count = g_strv_length (parts);
        for (guint i = 0; i + 1 < count; i++) {
            Node &child = n->children[parts[i]];
            child.dir = true;
            // Dropping the dirent marks the folder changed, so save_tree writes a new object for
            // it and for each folder above it.
            lumv_dirent_free (child.dent);
            child.dent = nullptr;
            n = &child;
        }
        name = parts[count - 1];
        g_strfreev (parts);
        return *n;
    }

    /* Serialises changed folders bottom-up into the fs store; the id. */
    std::string save_tree (Node &node)
    {
        std::vector<std::pair<std::string, LumvFsDirent *>> ents;
        // std::map visits the names in ascending byte order.
        for (auto &[name, child] : node.children) {
            LumvFsDirent *d;
            // An unchanged child keeps a copy of its stored dirent, id included. A changed folder
            // is saved first, so its new id is known before the parent's entry is made.
            if (child.dent)
                d = lumv_dirent_dup (child.dent);
            else if (child.dir)
                d = lumv_dirent_new (1, save_tree (child).c_str (), S_IFDIR, name.c_str (),
                                     kMtime + 5, nullptr, 0);
            else
                continue;
            ents.emplace_back (name, d);
        }
        /* Descending byte order of name. */
        GList *list = nullptr;
        // Prepending reverses the ascending map order, which gives the descending order the folder
        // object is built from.
        for (auto &e : ents)
            list = g_list_prepend (list, e.second);
        LumvDir *dir = lumv_dir_new (nullptr, list, 1);
        std::string id = dir->dir_id;
        // An empty folder gets EMPTY_SHA1 and no stored object, while its parent's entry still
        // points at that id, as with MKDIR empty.
        if (id != EMPTY_SHA1) {
            EXPECT_EQ (lumv_obj_store_write_obj (m_session->fs_mgr->obj_store, m_repo_id.c_str (),
                                                 1, id.c_str (), dir->ondisk, dir->ondisk_size,
                                                 FALSE),
                       0);
        }
        lumv_dir_free (dir);
        return id;
    }

    // One local change: PUT writes content at path, DEL removes the entry, MKDIR adds an empty
    // folder. Only PUT reads content.
    struct Op {
        enum { PUT, DEL, MKDIR } kind;
        std::string path;
        std::string content;
    };

    /* A commit on "local" whose tree is the current local tree changed by
     * `ops`; files are cut into blocks of `block_size`. */
    void commit_local (const std::vector<Op> &ops, size_t block_size = 4096,
                       const char *desc = "Changed")
    {
        // The change starts from the last local tree, so successive calls build on one another.
        Node root;
        load_tree (m_local_root.c_str (), root);
        for (const Op &op : ops) {
            std::string name;
            // Every op passes through parent_of, so the folders above its path are marked changed,
            // even for DEL.
            Node &parent = parent_of (root, op.path, name);
            if (op.kind == Op::DEL) {
                // Erasing a name that is not there does nothing.
                parent.children.erase (name);
                m_expected.erase (op.path);
            } else if (op.kind == Op::MKDIR) {
                // A new node has no dirent, so save_tree stores it as a changed, empty folder.
                Node &n = parent.children[name];
                n.dir = true;
                m_dirs.insert (op.path);
            } else {
                // A PUT replaces any earlier node at the name: the old dirent is freed, and the
                // new file dirent carries the content size.
                Node &n = parent.children[name];
                lumv_dirent_free (n.dent);
                n.dir = false;
                std::string id = write_file (op.content, block_size);
                n.dent = lumv_dirent_new (1, id.c_str (), S_IFREG, name.c_str (), kMtime, OWNER,
                                          (gint64)op.content.size ());
                m_expected[op.path] = op.content;
            }
        }
        // The root is saved as a changed folder, since load_tree gives the root node no dirent.
        std::string root_id = save_tree (root);
        commit_root (root_id, desc);
    }

    void commit_root (const std::string &root_id, const char *desc)
    {
        // The parent is the previous local commit, so commits chain from the seeded head while
        // master stays where it was.
        LumvCommit *c = lumv_commit_new (nullptr, m_repo_id.c_str (), root_id.c_str (), OWNER,
                                         CREATOR_ID, desc, 0);
        c->parent_id = g_strdup (m_local.c_str ());
        c->repo_name = g_strdup ("up");
        c->repo_desc = g_strdup ("");
        // Version 1 and the name "up" match the library record made in take_into_local_stores.
        c->version = 1;
        ASSERT_EQ (lumv_commit_manager_add_commit (m_session->commit_mgr, c), 0);
        // The new id becomes m_local, which expect_server_tree compares with the server head after
        // an upload.
        m_local = c->commit_id;
        m_local_root = root_id;
        LumvBranch *b = lumv_branch_new ("local", m_repo_id.c_str (), m_local.c_str ());
        // Only local is moved here; the upload is what moves master.
        ASSERT_EQ (lumv_branch_manager_update_branch (m_session->branch_mgr, b), 0);
        lumv_branch_unref (b);
        lumv_commit_unref (c);
    }

    std::string branch (const char *name)
    {
        LumvBranch *b =
            lumv_branch_manager_get_branch (m_session->branch_mgr, m_repo_id.c_str (), name);
        // An empty string when the branch does not exist.
        std::string id = b ? b->commit_id : "";
        lumv_branch_unref (b);
        return id;
    }

    /* ---- the upload ---- */

    static HttpTxOptions upload_options (const char *repo_id, const char *host, const char *token)
    {
        // Every other option keeps its HTTP_TX_OPTIONS_INIT value.
        HttpTxOptions opts = HTTP_TX_OPTIONS_INIT;
        opts.repo_id = repo_id;
        opts.repo_version = 1;
        opts.host = host;
        opts.token = token;
        opts.protocol_version = 2;
        return opts;
    }

    /* Runs one upload to its end: the task's final error (29: none). */
    int upload ()
    {
        // The end count is read before the start, so an end reported by an earlier upload cannot
        // satisfy the wait.
        int before = m_ended;
        GError *error = nullptr;
        HttpTxOptions opts = upload_options (m_repo_id.c_str (), m_host.c_str (), m_token.c_str ());
        int r = http_tx_manager_start_upload (m_mgr, &opts, &error);
        EXPECT_EQ (r, 0) << (error ? error->message : "");
        g_clear_error (&error);
        // A refused start returns -1 without waiting, since no end signal would follow.
        if (r < 0)
            return -1;
        // Waits up to 120 s; on a timeout the test fails and the last stored error is returned.
        EXPECT_TRUE (run_until ([&] { return m_ended > before; }, 120000));
        return m_end_error;
    }

    /* The server's files equal the expected ones. */
    void expect_server_tree ()
    {
        json_t *t = server_tree ();
        ASSERT_NE (t, nullptr);
        // The server head must be the newest local commit, so the upload must have sent it and
        // moved HEAD to it.
        EXPECT_EQ (json_string_value (json_object_get (t, "head_commit_id")), m_local);
        std::map<std::string, std::string> files;
        const char *key;
        json_t *value;
        json_object_foreach (json_object_get (t, "files"), key, value)
            files[key] = unb64 (json_string_value (value));
        // Counts and contents must both match, so an extra file on the server fails too.
        EXPECT_EQ (files.size (), m_expected.size ());
        for (auto &[path, content] : m_expected)
            EXPECT_TRUE (files.count (path) && files[path] == content) << path;
        std::set<std::string> dirs;
        size_t i;
        json_array_foreach (json_object_get (t, "dirs"), i, value)
            dirs.insert (json_string_value (value));
        // Only folders made by MKDIR are checked; the server may list others, such as folders that
        // hold files.
        for (auto &d : m_dirs)
            EXPECT_TRUE (dirs.count (d)) << d;
        json_decref (t);
    }

    /* Requests of the log whose path contains `part` (and method). */
    static std::vector<json_t *> requests (json_t *log, const std::string &part,
                                           const char *method = nullptr)
    {
        // The entries are borrowed from log and stay valid only until the caller releases log.
        std::vector<json_t *> out;
        size_t i;
        json_t *e;
        json_array_foreach (log, i, e) {
            const char *path = json_string_value (json_object_get (e, "path"));
            const char *m = json_string_value (json_object_get (e, "method"));
            // A substring match: "/commit/" plus an id picks that commit's upload, while
            // "/commit/HEAD/" picks the head update.
            if (path && strstr (path, part.c_str ()) && (!method || g_strcmp0 (m, method) == 0))
                out.push_back (e);
        }
        return out;
    }

    void fault (json_t *f)
    {
        // The fault stays active until it is cleared through /_test/faults; fault takes ownership
        // of f.
        s_server->add_fault (f);
        json_decref (f);
    }

    std::vector<std::pair<std::string, int>> file_sync_errors ()
    {
        std::vector<std::pair<std::string, int>> out;
        GList *list = lumv_repo_manager_get_file_sync_errors (m_session->repo_mgr, 0, -1);
        for (GList *p = list; p; p = p->next) {
            LumivarFileSyncError *e = LUMIVAR_FILE_SYNC_ERROR (p->data);
            const char *path = lumivar_file_sync_error_get_path (e);
            // A null path is kept as an empty string, which is how the refusal cases name an error
            // that has no path.
            out.emplace_back (path ? path : "", lumivar_file_sync_error_get_err_id (e));
        }
        g_list_free_full (list, g_object_unref);
        return out;
    }

    // Shared by all tests of the suite and started in SetUpTestSuite.
    static SyncTestServer *s_server;
    std::string m_host, m_repo_id, m_token;
    // m_master and m_master_root stay at the seeded head; m_local and m_local_root follow each new
    // local commit.
    std::string m_master, m_master_root, m_local, m_local_root;
    std::map<std::string, std::string> m_expected;
    std::set<std::string> m_dirs;
    // -1 until the first end signal arrives.
    int m_ended = 0, m_end_state = -1, m_end_error = -1;
};

SyncTestServer *UploadTest::s_server = nullptr;

/* `n` pseudo-random bytes, the same for the same seed. */
std::string pattern (size_t n, char seed)
{
    // Seeded per call, so the same seed and length always give the same bytes, and a shorter
    // result is a prefix of a longer one.
    GRand *rand = g_rand_new_with_seed ((guint32)seed);
    std::string s (n, '\0');
    for (size_t i = 0; i < n; i++)
        s[i] = (char)g_rand_int_range (rand, 0, 256);
    g_rand_free (rand);
    return s;
}

/* ------------------------------------------------------------------ tests */

TEST_F (UploadTest, ServerTreeEqualsLocalTreeAndMasterMoves)
{
    // One commit that replaces a file, adds one inside new nested folders, adds an empty file,
    // deletes a file and adds an empty folder.
    seed ({{"a.txt", "hello"}, {"dir/b.txt", "bee"}, {"old.txt", pattern (3000, 'o')}});
    commit_local ({{Op::PUT, "a.txt", pattern (10000, 'a')},
                   {Op::PUT, "new/deep/c.bin", pattern (9000, 'c')},
                   {Op::PUT, "zero.txt", ""},
                   {Op::DEL, "old.txt", ""},
                   {Op::MKDIR, "empty", ""}});
    // Clearing the log here leaves only the upload's requests for the checks below.
    s_server->clear_log ();

    EXPECT_EQ (upload (), HTTP_TASK_NO_ERROR);
    EXPECT_EQ (m_end_state, HTTP_TASK_STATE_FINISHED);
    expect_server_tree ();
    EXPECT_EQ (branch ("master"), m_local);

    /* The size change: 10000 - 5 + 9000 + 0 - 3000. */
    json_t *log = s_server->log ();
    auto quota = requests (log, "/quota-check/");
    ASSERT_EQ (quota.size (), 1u);
    EXPECT_STREQ (json_string_value (json_object_get (quota[0], "raw_query")), "delta=15995");
    /* Tokens go in the headers of every request. */
    auto head = requests (log, "/commit/HEAD/", "PUT");
    ASSERT_EQ (head.size (), 1u);
    EXPECT_STREQ (json_string_value (
                      json_object_get (json_object_get (head[0], "headers"), "Lumivar-Repo-Token")),
                  m_token.c_str ());
    json_decref (log);
    /* ... and never in a log line. */
    EXPECT_FALSE (m_log.contains (m_token));
}

TEST_F (UploadTest, NegativeSizeChangeKeepsItsSign)
{
    // Deleting big.bin lowers the size by its 5000 bytes, and that sign must reach the query.
    seed ({{"big.bin", pattern (5000, 'b')}, {"keep.txt", "k"}});
    commit_local ({{Op::DEL, "big.bin", ""}});
    s_server->clear_log ();

    EXPECT_EQ (upload (), HTTP_TASK_NO_ERROR);
    expect_server_tree ();
    json_t *log = s_server->log ();
    auto quota = requests (log, "/quota-check/");
    ASSERT_EQ (quota.size (), 1u);
    EXPECT_STREQ (json_string_value (json_object_get (quota[0], "raw_query")), "delta=-5000");
    /* Nothing to send but the changed root: no block is checked. */
    EXPECT_TRUE (requests (log, "/check-blocks/").empty ());
    json_decref (log);
}

TEST_F (UploadTest, ManyBlocksGoThreeAtATimeWithFixedRequestCount)
{
    seed ({});
    /* Each id check is held 0.5 s: one after another they could not start
     * less than that apart. */
    fault (json_pack ("{s:s, s:i, s:f}", "path", "/check-blocks/", "count", -1, "delay", 0.5));
    /* 2500 distinct blocks of 64 bytes in one file. */
    std::string content;
    // %063d\n pads i with zeros to 63 digits plus a newline: 64 bytes, different for every i,
    // hence 2500 distinct blocks. block holds 65 bytes for the terminator.
    for (int i = 0; i < 2500; i++) {
        char block[65];
        g_snprintf (block, sizeof (block), "%063d\n", i);
        content.append (block, 64);
    }
    // A block size of 64 cuts the file exactly at those 64-byte records.
    commit_local ({{Op::PUT, "many.bin", content}}, 64);
    s_server->clear_log ();

    EXPECT_EQ (upload (), HTTP_TASK_NO_ERROR);
    expect_server_tree ();

    json_t *log = s_server->log ();
    auto block_puts = requests (log, "/block/", "PUT");
    EXPECT_EQ (block_puts.size (), 2500u);
    auto checks = requests (log, "/check-blocks/", "POST");
    // The 2500 ids reach the server in three check-blocks requests.
    ASSERT_EQ (checks.size (), 3u);
    /* The three checks went out side by side. */
    double first = json_number_value (json_object_get (checks[0], "time"));
    double last = json_number_value (json_object_get (checks[2], "time"));
    // Held 0.5 s each, three checks sent one after another would put the third at least 1.0 s
    // after the first; under 0.4 s means they overlapped.
    EXPECT_LT (last - first, 0.4);
    EXPECT_EQ (requests (log, "/permission-check/").size (), 1u);
    EXPECT_EQ (requests (log, "/quota-check/").size (), 1u);
    EXPECT_EQ (requests (log, "/commit/" + m_local, "PUT").size (), 1u);
    EXPECT_EQ (requests (log, "/check-fs/").size (), 1u);
    EXPECT_EQ (requests (log, "/recv-fs/").size (), 1u);
    EXPECT_EQ (requests (log, "/commit/HEAD/", "PUT").size (), 1u);
    // Six single requests (permission check, quota check, commit, check-fs, recv-fs, HEAD), three
    // checks and 2500 block PUTs; nothing else may be sent.
    EXPECT_EQ (json_array_size (log), 6u + 3u + 2500u);

    /* Each worker keeps its connection: the blocks came over at most
     * three client ports. */
    std::set<json_int_t> ports;
    for (json_t *e : block_puts)
        ports.insert (json_integer_value (json_object_get (e, "peer_port")));
    EXPECT_LE (ports.size (), 3u);
    // At least two ports shows the blocks did not all go over one connection.
    EXPECT_GE (ports.size (), 2u);
    json_decref (log);
}

TEST_F (UploadTest, RefusedHeadUpdatesBecomeFileSyncErrors)
{
    // Each case seeds a fresh library, sets one server rule through control_path, then expects
    // that error id and, where err_path is given, a file sync error for that path.
    struct Case {
        const char *name;
        std::map<std::string, std::string> seeded;
        std::vector<Op> ops;
        const char *control_path; /* under the library, NULL for settings */
        const char *control_body;
        int error;
        const char *err_path; /* NULL: no file sync error */
    } cases[] = {
        {"locked",
         {{"a.docx", "v1"}},
         {{Op::PUT, "a.docx", "v2"}},
         "/locked-files",
         "{\"files\": {\"a.docx\": \"other@example.com\"}}",
         2,
         "a.docx"},
        {"folder-perm",
         {{"x/keep.txt", "k"}},
         {{Op::PUT, "x/y", "new"}},
         "/folder-perms",
         "{\"user_perms\": [{\"path\": \"/x\", \"permission\": \"r\"}], \"group_perms\": []}",
         7,
         "x/y"},
        {"blocked",
         {{"a.txt", "a"}},
         {{Op::PUT, "tool.exe", "MZ"}},
         "/settings",
         "{\"blocked_patterns\": [\"*.exe\"]}",
         36,
         nullptr},
        {"quota",
         {{"a.txt", "a"}},
         {{Op::PUT, "large.bin", pattern (20000, 'q')}},
         "/settings",
         "{\"quota\": 1000}",
         12,
         nullptr},
        {"too-many",
         {{"a.txt", "a"}},
         {{Op::PUT, "b.txt", "b"}},
         "/settings",
         "{\"max_files\": 1}",
         34,
         nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE (c.name);
        m_ended = 0;
        // seed replaces m_expected but not m_dirs, so m_dirs is cleared by hand.
        m_dirs.clear ();
        seed (c.seeded);
        commit_local (c.ops);
        json_error_t jerr;
        json_t *body = json_loads (c.control_body, 0, &jerr);
        ASSERT_NE (body, nullptr);
        // control_path is appended to the library's test path, for example
        // /_test/repos/ID/locked-files.
        json_decref (s_server->control ("PUT", "/_test/repos/" + m_repo_id + c.control_path, body));
        json_decref (body);

        EXPECT_EQ (upload (), c.error);
        EXPECT_EQ (m_end_state, HTTP_TASK_STATE_ERROR);
        // A refused upload must leave the server head and master at the seeded commit.
        EXPECT_EQ (server_head (), m_master);
        EXPECT_EQ (branch ("master"), m_master);
        bool found = false;
        for (auto &[path, id] : file_sync_errors ())
            if (id == c.error && path == (c.err_path ? c.err_path : ""))
                found = true;
        // Where err_path is null, no error with that id and an empty path may exist.
        EXPECT_EQ (found, c.err_path != nullptr);
        // The token must not reach the session log on any refusal.
        EXPECT_FALSE (m_log.contains (m_token));
    }
}

TEST_F (UploadTest, DroppedBlockTransferThenRetrySucceeds)
{
    seed ({{"a.txt", "a"}});
    std::string content = pattern (40000, 'd');
    commit_local ({{Op::PUT, "data.bin", content}}, 4096);
    // The sixth 4096-byte slice, at offset 20480, is the block whose PUT is dropped; the trailing
    // $ ends the match at the id.
    std::string victim = sha1_hex (content.substr (4096 * 5, 4096));
    fault (json_pack ("{s:s, s:s, s:i, s:b}", "path", ("/block/" + victim + "$").c_str (), "method",
                      "PUT", "count", -1, "drop", 1));

    int error = upload ();
    // A dropped transfer may end as either of these error ids.
    EXPECT_TRUE (error == SYNC_ERROR_ID_TX || error == SYNC_ERROR_ID_NETWORK) << error;
    EXPECT_EQ (m_end_state, HTTP_TASK_STATE_ERROR);
    EXPECT_EQ (server_head (), m_master);
    EXPECT_EQ (branch ("master"), m_master);

    // Faults are cleared before the retry, and the blocks already on the server are counted to
    // know how many must still go.
    json_decref (s_server->control ("DELETE", "/_test/faults"));
    json_t *objects = s_server->control ("GET", "/_test/repos/" + m_repo_id + "/objects");
    size_t blocks_there = json_array_size (json_object_get (objects, "blocks"));
    json_decref (objects);
    s_server->clear_log ();

    EXPECT_EQ (upload (), HTTP_TASK_NO_ERROR);
    expect_server_tree ();
    EXPECT_EQ (branch ("master"), m_local);
    /* Only what the server still lacked went up again. */
    json_t *log = s_server->log ();
    size_t puts = requests (log, "/block/", "PUT").size ();
    EXPECT_GE (puts, 1u);
    /* Ten new blocks and the seeded one. */
    EXPECT_EQ (puts + blocks_there, 11u);
    json_decref (log);
}

TEST_F (UploadTest, CommitWithMastersTreeMovesTheHead)
{
    seed ({{"a.txt", "a"}, {"d/b.txt", "b"}});
    // The new commit reuses master's root, so there are no fs objects or blocks to send, only the
    // commit and the head update.
    commit_root (m_master_root, "Same tree");
    s_server->clear_log ();

    EXPECT_EQ (upload (), HTTP_TASK_NO_ERROR);
    EXPECT_EQ (server_head (), m_local);
    EXPECT_EQ (branch ("master"), m_local);
    json_t *log = s_server->log ();
    EXPECT_TRUE (requests (log, "/check-fs/").empty ());
    EXPECT_TRUE (requests (log, "/check-blocks/").empty ());
    EXPECT_EQ (requests (log, "/commit/" + m_local, "PUT").size (), 1u);
    json_decref (log);
}

TEST_F (UploadTest, MalformedIdCheckRepliesFailWithServerError)
{
    // Each body is a 200 reply to check-fs that the client must refuse.
    const char *bodies[] = {
        "not json",
        "{\"id\": 1}",
        "[1, 2]",
        /* An id that was not asked for must not be read and sent. */
        "[\"0123456789012345678901234567890123456789\"]",
    };
    seed ({{"a.txt", "a"}});
    commit_local ({{Op::PUT, "b.txt", "b"}});
    for (const char *body : bodies) {
        SCOPED_TRACE (body);
        json_decref (s_server->control ("DELETE", "/_test/faults"));
        // The $ limits the fault to the check-fs path itself.
        fault (json_pack ("{s:s, s:i, s:s}", "path", "/check-fs/$", "status", 200, "body", body));
        s_server->clear_log ();
        EXPECT_EQ (upload (), SYNC_ERROR_ID_SERVER);
        json_t *log = s_server->log ();
        // On a malformed reply, neither fs objects nor the head update may go out.
        EXPECT_TRUE (requests (log, "/recv-fs/").empty ());
        EXPECT_TRUE (requests (log, "/commit/HEAD/").empty ());
        json_decref (log);
    }
}

TEST_F (UploadTest, PathsReadSyncedAfterAnUploadAndTheirEarlierStatusAfterAFailure)
{
    seed ({{"a.txt", "a"}, {"keep.txt", "k"}});
    commit_local ({{Op::PUT, "a.txt", "changed"}, {Op::PUT, "b.txt", "new"}});
    LumvPathStatus *paths = m_session->path_status;
    const char *id = m_repo_id.c_str ();
    // a.txt is marked as in error before the upload; the refused upload must bring this status
    // back.
    lumv_path_status_update (paths, id, "a.txt", S_IFREG, SYNC_STATUS_ERROR, FALSE);
    auto status = [&] (const char *path) {
        char *word = lumv_path_status_get (paths, id, path, FALSE);
        std::string out = word ? word : "";
        g_free (word);
        return out;
    };

    /* Refused at the quota check, after the paths were set syncing. */
    settings (json_pack ("{s:i}", "quota", 3));
    s_server->clear_log ();
    EXPECT_EQ (upload (), SYNC_ERROR_ID_QUOTA_FULL);
    json_t *log = s_server->log ();
    EXPECT_EQ (requests (log, "/quota-check/").size (), 1u);
    json_decref (log);
    EXPECT_EQ (status ("a.txt"), "error");
    // b.txt had no status before, so it returns to none.
    EXPECT_EQ (status ("b.txt"), "none");

    // A null quota removes the limit.
    settings (json_pack ("{s:n}", "quota"));
    EXPECT_EQ (upload (), HTTP_TASK_NO_ERROR);
    EXPECT_EQ (status ("a.txt"), "synced");
    EXPECT_EQ (status ("b.txt"), "synced");
    // keep.txt was not part of the commit, so it gets no status.
    EXPECT_EQ (status ("keep.txt"), "none");
}

TEST_F (UploadTest, CancelDuringBlockPhaseEndsCanceledWithoutError)
{
    seed ({});
    // Twelve blocks of 4096 bytes, so a block_done below 12 shows the cancel came before all were
    // sent.
    commit_local ({{Op::PUT, "slow.bin", pattern (4096 * 12, 's')}}, 4096);
    /* Every block answer waits far longer than the test: the cancel must
     * end the transfers that wait for it. */
    fault (json_pack ("{s:s, s:s, s:i, s:f}", "path", "/block/", "method", "PUT", "count", -1,
                      "delay", 30.0));

    GError *error = nullptr;
    HttpTxOptions opts = upload_options (m_repo_id.c_str (), m_host.c_str (), m_token.c_str ());
    ASSERT_EQ (http_tx_manager_start_upload (m_mgr, &opts, &error), 0);
    HttpTxTask *task = http_tx_manager_find_task (m_mgr, m_repo_id.c_str ());
    ASSERT_NE (task, nullptr);
    // Waits for the data step, then 300 ms more, so block transfers are waiting on the delayed
    // server when the cancel comes.
    ASSERT_TRUE (
        run_until ([&] { return g_atomic_int_get (&task->rt_state) == HTTP_TASK_RT_STATE_DATA; }));
    run_for (300);
    http_tx_manager_cancel_task (m_mgr, m_repo_id.c_str (), HTTP_TASK_TYPE_UPLOAD);
    // Ten seconds is far below the 30 s delay, so the cancel itself must end the waiting
    // transfers.
    ASSERT_TRUE (run_until ([&] { return m_ended > 0; }, 10000));

    EXPECT_EQ (m_end_state, HTTP_TASK_STATE_CANCELED);
    EXPECT_EQ (m_end_error, HTTP_TASK_NO_ERROR);
    EXPECT_LT (task->block_done, 12);
    EXPECT_EQ (server_head (), m_master);
    EXPECT_EQ (branch ("master"), m_master);
}

TEST_F (UploadTest, StartRefusesMissingArgumentsAndUnknownLibraries)
{
    struct {
        // Each case leaves exactly one argument empty, or names a library that was never added.
        const char *repo_id, *host, *token, *message;
    } cases[] = {
        {"", "http://h", "t", "Empty argument(repo_id)"},
        {"5d0c1e2f-3a4b-4c5d-8e9f-0a1b2c3d4e5f", "http://h", "", "Empty argument(token)"},
        {"5d0c1e2f-3a4b-4c5d-8e9f-0a1b2c3d4e5f", "", "t", "Empty argument(host)"},
        {"5d0c1e2f-3a4b-4c5d-8e9f-0a1b2c3d4e5f", "http://h", "t", "Repo not found"},
    };
    for (auto &c : cases) {
        GError *error = nullptr;
        HttpTxOptions opts = upload_options (c.repo_id, c.host, c.token);
        EXPECT_EQ (http_tx_manager_start_upload (m_mgr, &opts, &error), -1);
        ASSERT_NE (error, nullptr);
        // Every refusal carries code 503; only the message tells the cases apart.
        EXPECT_EQ (error->code, 503);
        EXPECT_STREQ (error->message, c.message);
        g_clear_error (&error);
    }
}

TEST_F (UploadTest, RefusalTextNamesTheLockedFileOrFolder)
{
    // Only the parser is exercised; no library is seeded.
    HttpTxManager *mgr = m_mgr;
    struct {
        int status;
        const char *body;
        int error;
        const char *path;
    } cases[] = {
        {403, "File a.docx is locked", 2, "a.docx"},
        {403, "Error: File dir/b c.txt is locked by someone", 2, "dir/b c.txt"},
        {403, "Update to path /x/y is not allowed by folder permission settings", 7, "x/y"},
        {403, "Too many files in library.", 34, nullptr},
        {403, "Permission denied", 10, nullptr},
        {403, "", 10, nullptr},
        {446, "File tool.exe is not allowed to be uploaded", 36, nullptr},
        {400, "File a.docx is locked", 28, nullptr},
        /* Names that would leave the library are not recorded. */
        {403, "File ../../etc/passwd is locked", 2, nullptr},
        {403, "Update to path / is not allowed by folder permission settings", 7, nullptr},
    };
    for (auto &c : cases) {
        SCOPED_TRACE (c.body);
        // path is set only when the text names a file or folder inside the library; otherwise it
        // stays NULL.
        char *path = nullptr;
        EXPECT_EQ (
            http_tx_parse_head_refusal (mgr, c.status, c.body, (gint64)strlen (c.body), &path),
            c.error);
        EXPECT_STREQ (path, c.path);
        g_free (path);
    }
    /* A body with a NUL and bytes that are not UTF-8 is still read. */
    const char raw[] = "File q\xff.txt is locked\0tail";
    char *path = nullptr;
    EXPECT_EQ (http_tx_parse_head_refusal (mgr, 403, raw, sizeof (raw) - 1, &path), 2);
    EXPECT_NE (path, nullptr);
    g_free (path);
}

/* The upload readings of the data step once the amount to send is known,
 * checked as the client would show them: a fixed total, a done count that
 * only grows up to it, and at least one reading between start and end. */
void expect_data_readings (const std::vector<tvtest::TransferReading> &seen, gint64 total)
{
    // between stays false unless some reading lies strictly between 0 and the total.
    bool between = false;
    gint64 last_done = 0;
    for (const tvtest::TransferReading &r : seen) {
        EXPECT_EQ (r.ttype, "upload");
        // Readings outside the data step, or taken before the total is known (still 0), are
        // skipped.
        if (r.rt_state != "data" || r.block_total == 0)
            continue;
        EXPECT_EQ (r.block_total, total);
        // The done count may repeat but never fall.
        EXPECT_GE (r.block_done, last_done);
        EXPECT_LE (r.block_done, total);
        last_done = r.block_done;
        between = between || (r.block_done > 0 && r.block_done < total);
    }
    EXPECT_TRUE (between);
}

TEST_F (UploadTest, TransferFiguresAreReadWhileBlocksGoUp)
{
    seed ({});
    std::string shared = pattern (4096 * 2, 'a');
    // This first upload leaves the two blocks of shared on the server.
    commit_local ({{Op::PUT, "a.bin", shared}}, 4096);
    ASSERT_EQ (upload (), HTTP_TASK_NO_ERROR);

    /* Blocks the server has are not counted: ten of twelve go up. */
    commit_local ({{Op::PUT, "b.bin", shared + pattern (4096 * 10, 'b')}}, 4096);
    // A 50 ms hold on each block PUT leaves time for readings between start and end.
    fault (json_pack ("{s:s, s:s, s:i, s:f}", "path", "/block/", "method", "PUT", "count", -1,
                      "delay", 0.05));
    std::vector<tvtest::TransferReading> seen;
    {
        tvtest::TransferWatch watch (m_repo_id);
        EXPECT_EQ (upload (), HTTP_TASK_NO_ERROR);
        seen = watch.stop ();
    }
    HttpTxTask *task = http_tx_manager_find_task (m_mgr, m_repo_id.c_str ());
    ASSERT_NE (task, nullptr);
    // Ten of the twelve blocks are counted, as the two shared ones are skipped.
    EXPECT_EQ (task->block_total, 10);
    EXPECT_EQ (task->block_done, 10);
    expect_data_readings (seen, 10);

    /* During a multipart upload the figures are the bytes of its parts. */
    const gint64 part_bytes = 4096 * 6;
    lumv_sync_manager_set_multipart_upload (m_session->sync_mgr, m_repo_id.c_str (), part_bytes);
    commit_local ({{Op::PUT, "c.bin", pattern (part_bytes, 'c')}}, 4096);
    {
        tvtest::TransferWatch watch (m_repo_id);
        EXPECT_EQ (upload (), HTTP_TASK_NO_ERROR);
        seen = watch.stop ();
    }
    expect_data_readings (seen, part_bytes);
    expect_server_tree ();
}

/* A block that is missing, or that a power cut left empty or cut short
 * under its id, is never sent: the upload fails with error 22 and the
 * server keeps its head. */
TEST_F (UploadTest, BlockMissingOrDamagedInTheLocalStoreFailsWith22)
{
    const std::string content = pattern (4096 * 3, 'm');
    // The middle of the three blocks is the one that is damaged.
    const std::string lost = sha1_hex (content.substr (4096, 4096));
    struct Case {
        const char *what;
        bool remove;
        std::string stored;
    } cases[] = {
        {"missing", true, ""},
        {"left empty", false, ""},
        {"cut short", false, content.substr (4096, 100)},
        {"same size, other bytes", false, pattern (4096, 'x')},
    };
    seed ({{"a.txt", "a"}});
    for (const Case &k : cases) {
        SCOPED_TRACE (k.what);
        // Each case commits m.bin again, which rewrites the good block before it is damaged or
        // removed, so no case builds on an earlier one's damage.
        commit_local ({{Op::PUT, "m.bin", content}}, 4096);
        if (k.remove) {
            ASSERT_EQ (lumv_block_manager_remove_block (m_session->block_mgr, m_repo_id.c_str (), 1,
                                                        lost.c_str ()),
                       0);
        } else {
            // The stored bytes go under lost's id, not under their own.
            write_block (k.stored, lost);
        }
        s_server->clear_log ();

        EXPECT_EQ (upload (), SYNC_ERROR_ID_LOCAL_DATA_CORRUPT);
        EXPECT_EQ (m_end_state, HTTP_TASK_STATE_ERROR);
        EXPECT_EQ (server_head (), m_master);
        EXPECT_EQ (branch ("master"), m_master);
        json_t *log = s_server->log ();
        // The damaged block must never be sent.
        EXPECT_TRUE (requests (log, "/block/" + lost).empty ());
        json_decref (log);
    }
}

} // namespace
