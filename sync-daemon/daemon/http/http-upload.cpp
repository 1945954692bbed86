#include "http-upload.h"

#include "block-mgr.h"
#include "branch-mgr.h"
#include "commit-mgr.h"
#include "commit.h"
#include "diff.h"
#include "file-sync-error.h"
#include "fs-mgr.h"
#include "fs-obj.h"
#include "http-download.h"
#include "http-parallel.h"
#include "http-request.h"
#include "http-tx-task.h"
#include "log.h"
#include "lumivar-error.h"
#include "lumivar-session.h"
#include "obj-store.h"
#include "repo-mgr.h"
#include "sync-error.h"
#include "sync-status.h"
#include "utils.h"
#include "worker-pool.h"

#include <jansson.h>
#include <string.h>
#include <sys/stat.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#undef DEBUG_FLAG
#define DEBUG_FLAG LUMIVAR_DEBUG_TRANSFER

namespace {

/* Most bytes of a refused head update's reply that are read and logged. */
const gint64 kRefusalTextMax = 64 * 1024;

/* How long the block phase waits for a result before it looks at the
 * task's state again. */
const guint64 kResultWaitUs = 500 * 1000;

/* The abort check of the block transfers: a stopped block phase ends
 * them too. */
gboolean block_phase_stopped (void *data)
{
    HttpTxTask *task = static_cast<HttpTxTask *> (data);
    return http_tx_task_is_canceled (task) || g_atomic_int_get (&task->stop_all);
}

gboolean is_empty_id (const char *id)
{
    return strcmp (id, EMPTY_SHA1) == 0;
}

/* One path the upload changes and the status it had before. */
struct ChangedPath {
    int mode;
    int old_status = SYNC_STATUS_NONE;
};

/* What the thread keeps between its steps. */
struct UploadState {
    HttpTxTask *task;
    HttpConnectionPool *pool = nullptr;
    HttpConnection *conn = nullptr;
    /* Worktree paths the upload changes: path -> mode and earlier status. */
    std::map<std::string, ChangedPath> changed;
    /* Set once the changed paths read "syncing". */
    bool paths_syncing = false;
    std::vector<std::string> fs_list;
    std::vector<std::string> needed_fs;
    std::vector<std::string> block_list;
    std::vector<std::string> needed_blocks;
};

/* ------------------------------------------------------------ local heads */

/* The commits of "local" and "master" (new references), or -1 after
 * logging which is missing. */
int get_heads (HttpTxTask *task, LumvCommit **local, LumvCommit **master)
{
    LumivarSession *session = lumv;
    *local = *master = nullptr;

    LumvBranch *local_branch =
        lumv_branch_manager_get_branch (session->branch_mgr, task->repo_id, "local");
    if (!local_branch) {
        g_warning ("Branch local not found for repo %.8s.\n", task->repo_id);
        return -1;
    }
    LumvBranch *master_branch =
        lumv_branch_manager_get_branch (session->branch_mgr, task->repo_id, "master");
    if (!master_branch) {
        g_warning ("Branch master not found for repo %.8s.\n", task->repo_id);
        lumv_branch_unref (local_branch);
        return -1;
    }

    int ret = -1;
    *local = lumv_commit_manager_get_commit (session->commit_mgr, task->repo_id, task->repo_version,
                                             local_branch->commit_id);
    if (!*local) {
        g_warning ("Local head commit not found for repo %.8s.\n", task->repo_id);
        goto out;
    }
    *master = lumv_commit_manager_get_commit (session->commit_mgr, task->repo_id,
                                              task->repo_version, master_branch->commit_id);
    if (!*master) {
        g_warning ("Master head commit not found for repo %.8s.\n", task->repo_id);
        lumv_commit_unref (*local);
        *local = nullptr;
        goto out;
    }
    ret = 0;

out:
    lumv_branch_unref (local_branch);
    lumv_branch_unref (master_branch);
    return ret;
}

/* Runs a two-tree walk of local's root (first) against master's with the
 * callbacks; -1 after "Failed to diff ..." when it fails. */
int diff_heads (HttpTxTask *task, LumvCommit *local, LumvCommit *master, DiffFileCB file_cb,
                DiffDirCB dir_cb, void *data)
{
    DiffOptions opt;
    memset (&opt, 0, sizeof (opt));
    memcpy (opt.store_id, task->repo_id, sizeof (opt.store_id));
    opt.version = task->repo_version;
    opt.file_cb = file_cb;
    opt.dir_cb = dir_cb;
    opt.data = data;
    const char *roots[2] = {local->root_id, master->root_id};
    if (diff_trees (2, roots, &opt) < 0) {
        g_warning ("Failed to diff local and master head for repo %.8s.\n", task->repo_id);
        return -1;
    }
    return 0;
}

/* A folder whose local and master entries name the same tree holds
 * nothing new; one missing locally holds nothing to send. */
gboolean local_dir_changed (LumvFsDirent *dirs[])
{
    return dirs[0] && (!dirs[1] || strcmp (dirs[0]->id, dirs[1]->id) != 0);
}

/* ------------------------------------------------------------- size delta */

struct DeltaData {
    gint64 delta = 0;
    gboolean overflow = FALSE;
    std::map<std::string, ChangedPath> *changed;
};

void add_size (DeltaData *d, gint64 size, int sign)
{
    if (size < 0 || (sign > 0 ? __builtin_add_overflow (d->delta, size, &d->delta)
                              : __builtin_sub_overflow (d->delta, size, &d->delta)))
        d->overflow = TRUE;
}

int delta_file_cb (int n, const char *basedir, LumvFsDirent *files[], void *data)
{
    DeltaData *d = static_cast<DeltaData *> (data);
    LumvFsDirent *local = files[0], *master = files[1];
    if (local)
        add_size (d, local->size, 1);
    if (master)
        add_size (d, master->size, -1);
    if (!local)
        return 0;
    if (master && strcmp (local->id, master->id) == 0 && local->mode == master->mode &&
        local->mtime == master->mtime)
        return 0;
    (*d->changed)[std::string (basedir) + local->name] = ChangedPath{S_IFREG};
    return 0;
}

int delta_dir_cb (int n, const char *basedir, LumvFsDirent *dirs[], void *data, gboolean *recurse)
{
    DeltaData *d = static_cast<DeltaData *> (data);
    LumvFsDirent *local = dirs[0], *master = dirs[1];
    if (local && is_empty_id (local->id) && (!master || !is_empty_id (master->id)))
        (*d->changed)[std::string (basedir) + local->name] = ChangedPath{S_IFDIR};
    /* Equal trees change no size; a folder gone from local is walked for
     * the sizes it takes away. */
    if (local && master && strcmp (local->id, master->id) == 0)
        *recurse = FALSE;
    return 0;
}

/* The bytes the upload adds to the library (negative when it frees
 * space) and the worktree paths it changes. */
int http_tx_calc_upload_delta (UploadState &st, gint64 *delta)
{
    HttpTxTask *task = st.task;
    LumvCommit *local, *master;
    if (get_heads (task, &local, &master) < 0)
        return -1;

    DeltaData d;
    d.changed = &st.changed;
    int ret = diff_heads (task, local, master, delta_file_cb, delta_dir_cb, &d);
    if (ret == 0 && d.overflow) {
        g_warning ("File sizes out of range in repo %.8s.\n", task->repo_id);
        ret = -1;
    }
    if (ret == 0)
        *delta = d.delta;
    lumv_commit_unref (local);
    lumv_commit_unref (master);
    return ret;
}

/* --------------------------------------------------------- fs object list */

struct IdList {
    std::vector<std::string> *ids;
    std::unordered_set<std::string> seen;

    void add (const char *id)
    {
        if (seen.insert (id).second)
            ids->push_back (id);
    }
};

int fs_list_file_cb (int n, const char *basedir, LumvFsDirent *files[], void *data)
{
    IdList *list = static_cast<IdList *> (data);
    LumvFsDirent *local = files[0], *master = files[1];
    if (local && !is_empty_id (local->id) && (!master || strcmp (local->id, master->id) != 0))
        list->add (local->id);
    return 0;
}

int fs_list_dir_cb (int n, const char *basedir, LumvFsDirent *dirs[], void *data, gboolean *recurse)
{
    IdList *list = static_cast<IdList *> (data);
    if (!local_dir_changed (dirs)) {
        *recurse = FALSE;
        return 0;
    }
    if (!is_empty_id (dirs[0]->id))
        list->add (dirs[0]->id);
    return 0;
}

/* The fs objects of local's tree that master's lacks, local's root first.
 * Empty when both trees are equal. */
int http_tx_calc_fs_object_list (UploadState &st)
{
    HttpTxTask *task = st.task;
    LumvCommit *local, *master;
    if (get_heads (task, &local, &master) < 0)
        return -1;

    IdList list;
    list.ids = &st.fs_list;
    int ret = 0;
    if (strcmp (local->root_id, master->root_id) != 0) {
        if (!is_empty_id (local->root_id))
            list.add (local->root_id);
        ret = diff_heads (task, local, master, fs_list_file_cb, fs_list_dir_cb, &list);
    }
    lumv_commit_unref (local);
    lumv_commit_unref (master);
    return ret;
}

/* ------------------------------------------------------------- block list */

struct BlockListData {
    HttpTxTask *task;
    IdList list;
};

int block_list_file_cb (int n, const char *basedir, LumvFsDirent *files[], void *data)
{
    BlockListData *d = static_cast<BlockListData *> (data);
    HttpTxTask *task = d->task;
    LumvFSManager *fs_mgr = lumv->fs_mgr;
    LumvFsDirent *local = files[0], *master = files[1];
    if (!local || is_empty_id (local->id) || (master && strcmp (local->id, master->id) == 0))
        return 0;

    LumvFile *lfile =
        lumv_fs_manager_get_file (fs_mgr, task->repo_id, task->repo_version, local->id);
    if (!lfile) {
        g_warning ("Failed to get lumivar object %s:%s.\n", task->repo_id, local->id);
        return -1;
    }
    std::unordered_set<std::string> master_blocks;
    if (master) {
        LumvFile *mfile =
            lumv_fs_manager_get_file (fs_mgr, task->repo_id, task->repo_version, master->id);
        if (!mfile) {
            g_warning ("Failed to get lumivar object %s:%s.\n", task->repo_id, master->id);
            lumv_file_unref (lfile);
            return -1;
        }
        for (guint32 i = 0; i < mfile->n_blocks; i++)
            master_blocks.insert (mfile->blk_sha1s[i]);
        lumv_file_unref (mfile);
    }
    for (guint32 i = 0; i < lfile->n_blocks; i++)
        if (!master_blocks.count (lfile->blk_sha1s[i]))
            d->list.add (lfile->blk_sha1s[i]);
    lumv_file_unref (lfile);
    return 0;
}

int block_list_dir_cb (int n, const char *basedir, LumvFsDirent *dirs[], void *data,
                       gboolean *recurse)
{
    if (!local_dir_changed (dirs))
        *recurse = FALSE;
    return 0;
}

/* The blocks that local's new or changed files add over master's. */
int http_tx_calc_block_list (UploadState &st)
{
    HttpTxTask *task = st.task;
    LumvCommit *local, *master;
    if (get_heads (task, &local, &master) < 0)
        return -1;

    BlockListData d;
    d.task = task;
    d.list.ids = &st.block_list;
    int ret = diff_heads (task, local, master, block_list_file_cb, block_list_dir_cb, &d);
    if (ret < 0)
        st.block_list.clear ();
    lumv_commit_unref (local);
    lumv_commit_unref (master);
    return ret;
}

/* ------------------------------------------------------------ path status */

/* The stored status a path reads as, from its answer word. */
int status_from_word (const char *word)
{
    static const struct {
        const char *word;
        int status;
    } words[] = {
        {"syncing", SYNC_STATUS_SYNCING},
        {"error", SYNC_STATUS_ERROR},
        {"ignored", SYNC_STATUS_IGNORED},
        {"synced", SYNC_STATUS_SYNCED},
        /* Refinements of a stored "synced". */
        {"readonly", SYNC_STATUS_SYNCED},
        {"locked", SYNC_STATUS_SYNCED},
        {"locked_by_me", SYNC_STATUS_SYNCED},
    };
    for (const auto &w : words)
        if (g_strcmp0 (word, w.word) == 0)
            return w.status;
    return SYNC_STATUS_NONE;
}

LumvPathStatus *path_status_of (HttpTxTask *task)
{
    LumivarSession *session = lumv;
    return session ? session->path_status : nullptr;
}

/* Every changed path reads "syncing"; what each read before is kept for
 * a failed upload to put back. */
void set_paths_syncing (UploadState &st)
{
    LumvPathStatus *ps = path_status_of (st.task);
    if (!ps)
        return;
    for (auto &[path, cp] : st.changed) {
        /* Asked as a file: only a status stored for the path itself
         * counts, not one a folder derives from what lies below it. */
        char *word = lumv_path_status_get (ps, st.task->repo_id, path.c_str (), FALSE);
        cp.old_status = status_from_word (word);
        g_free (word);
        lumv_path_status_update (ps, st.task->repo_id, path.c_str (), cp.mode, SYNC_STATUS_SYNCING,
                                 TRUE);
    }
    st.paths_syncing = true;
}

void set_paths_synced (UploadState &st)
{
    LumvPathStatus *ps = path_status_of (st.task);
    if (!ps)
        return;
    for (auto &[path, cp] : st.changed)
        lumv_path_status_update (ps, st.task->repo_id, path.c_str (), cp.mode, SYNC_STATUS_SYNCED,
                                 TRUE);
    st.paths_syncing = false;
}

/* After a failed or canceled upload nothing changed on the server: each
 * path goes back to what it read before. */
void restore_paths (UploadState &st)
{
    LumvPathStatus *ps = path_status_of (st.task);
    if (!ps || !st.paths_syncing)
        return;
    for (auto &[path, cp] : st.changed) {
        if (cp.old_status == SYNC_STATUS_SYNCING)
            continue;
        if (cp.old_status == SYNC_STATUS_NONE)
            lumv_path_status_delete (ps, st.task->repo_id, path.c_str ());
        else
            lumv_path_status_update (ps, st.task->repo_id, path.c_str (), cp.mode, cp.old_status,
                                     TRUE);
    }
    st.paths_syncing = false;
}

/* --------------------------------------------------------------- requests */

/* The quota check: may the library grow by `delta` bytes? */
int check_quota (UploadState &st, gint64 delta)
{
    HttpTxTask *task = st.task;
    char *url =
        http_build_url (task->host, task->fileserver_direct,
                        "repo/%s/quota-check/?delta=%" G_GINT64_FORMAT, task->repo_id, delta);
    int status = 0, curl_error = 0, ret = -1;
    if (http_get (st.conn, url, task->token, &status, nullptr, nullptr, nullptr, nullptr, TRUE,
                  HTTP_LOW_SPEED_TIME, &curl_error) < 0) {
        http_tx_task_fail (task, curl_error_to_sync_error (curl_error));
    } else if (status != 200) {
        g_warning ("Bad response code for GET %s: %d.\n", url, status);
        http_tx_task_fail (task, http_status_to_sync_error (status));
    } else {
        ret = 0;
    }
    g_free (url);
    return ret;
}

int send_commit (UploadState &st)
{
    HttpTxTask *task = st.task;
    LumivarSession *session = lumv;
    void *data = nullptr;
    int len = 0;
    if (lumv_obj_store_read_obj (session->commit_mgr->obj_store, task->repo_id, task->repo_version,
                                 task->head_id, &data, &len) < 0) {
        g_warning ("Failed to read commit %s.\n", task->head_id);
        http_tx_task_fail (task, SYNC_ERROR_ID_LOCAL_DATA_CORRUPT);
        return -1;
    }

    char *url = http_build_url (task->host, task->fileserver_direct, "repo/%s/commit/%s",
                                task->repo_id, task->head_id);
    int status = 0, curl_error = 0, ret = -1;
    if (http_put (st.conn, url, task->token, (const char *)data, len, nullptr, nullptr, nullptr,
                  &status, nullptr, nullptr, TRUE, &curl_error) < 0) {
        http_tx_task_fail (task, curl_error_to_sync_error (curl_error));
    } else if (status != 200) {
        g_warning ("Bad response code for PUT %s: %d.\n", url, status);
        http_tx_task_fail (task, http_status_to_sync_error (status));
    } else {
        ret = 0;
    }
    g_free (url);
    g_free (data);
    return ret;
}

/* One run of id checks: the ids of `input` from `pos` on, checked
 * HTTP_CHECK_IDS_BATCH per request; the ones the server lacks go to
 * `needed`. */
struct IdCheck {
    const char *url;
    const std::vector<std::string> *input;
    size_t pos = 0;
    std::vector<std::string> *needed;
    std::mutex lock; /* guards pos and needed */
};

/* Asks the server which of the next (at most 1000) ids of the check it
 * lacks, and appends those to its `needed`. The reply must be a JSON array
 * of ids taken from the request. One "check-fs" or "check-blocks" request
 * on `conn`; an HttpTxStepFunc, run side by side (http-parallel.h). */
int http_tx_check_ids (HttpTxTask *task, HttpConnection *conn, void *data)
{
    IdCheck &check = *static_cast<IdCheck *> (data);
    const char *url = check.url;
    std::unordered_set<std::string> asked;
    json_t *array = json_array ();
    {
        std::lock_guard<std::mutex> guard (check.lock);
        const std::vector<std::string> &input = *check.input;
        size_t end = std::min (input.size (), check.pos + HTTP_CHECK_IDS_BATCH);
        for (size_t i = check.pos; i < end; i++) {
            json_array_append_new (array, json_string (input[i].c_str ()));
            asked.insert (input[i]);
        }
        check.pos = end;
    }
    if (asked.empty ()) {
        json_decref (array);
        return 0;
    }
    lumivar_debug ("Check %d ids for %s:%s.\n", (int)asked.size (), task->host, task->repo_id);

    char *body = json_dumps (array, 0);
    json_decref (array);
    if (!body) {
        g_warning ("Failed to dump json.\n");
        http_tx_task_fail (task, SYNC_ERROR_ID_NOT_ENOUGH_MEMORY);
        return -1;
    }

    int status = 0, curl_error = 0, ret = -1;
    char *rsp = nullptr;
    gint64 rsp_size = 0;
    json_t *reply = nullptr;
    std::string error_text;
    size_t n_reply = 0;

    if (http_post (conn, url, task->token, body, (gint64)strlen (body), &status, &rsp, &rsp_size,
                   TRUE, &curl_error) < 0) {
        http_tx_task_fail (task, curl_error_to_sync_error (curl_error));
        goto out;
    }
    if (status != 200) {
        g_warning ("Bad response code for POST %s: %d.\n", url, status);
        http_tx_task_fail (task, http_status_to_sync_error (status));
        goto out;
    }
    /* The reply can only name ids that were asked for. */
    if (rsp_size > (gint64)asked.size () * 64 + 1024) {
        g_warning ("Invalid JSON response from the server: reply of %" G_GINT64_FORMAT " bytes.\n",
                   rsp_size);
        http_tx_task_fail (task, SYNC_ERROR_ID_SERVER);
        goto out;
    }
    reply = http_reply_to_json (rsp, rsp_size, &error_text);
    if (!reply) {
        g_warning ("Invalid JSON response from the server: %s.\n", error_text.c_str ());
        http_tx_task_fail (task, SYNC_ERROR_ID_SERVER);
        goto out;
    }
    if (!json_is_array (reply)) {
        g_warning ("Invalid JSON response from the server: not an array.\n");
        http_tx_task_fail (task, SYNC_ERROR_ID_SERVER);
        goto out;
    }
    n_reply = json_array_size (reply);
    lumivar_debug ("%lu objects or blocks are needed for %s:%s.\n", (unsigned long)n_reply,
                   task->host, task->repo_id);
    for (size_t i = 0; i < n_reply; i++) {
        const char *id = json_string_value (json_array_get (reply, i));
        /* Only ids that were asked for may be read from the stores and
         * sent; each once. */
        if (!id || !asked.count (id)) {
            g_warning ("Invalid JSON response from the server: unexpected id in reply to %s.\n",
                       url);
            http_tx_task_fail (task, SYNC_ERROR_ID_SERVER);
            goto out;
        }
        asked.erase (id);
    }
    {
        std::lock_guard<std::mutex> guard (check.lock);
        for (size_t i = 0; i < n_reply; i++)
            check.needed->push_back (json_string_value (json_array_get (reply, i)));
    }
    ret = 1;

out:
    json_decref (reply);
    g_free (rsp);
    g_free (body);
    return ret;
}

/* The needed fs objects being sent, from `pos` on. */
struct FsSend {
    const std::vector<std::string> *needed;
    size_t pos = 0;
    std::mutex lock; /* guards pos */
};

/* Sends the next needed fs objects in one body of records (id, 4-byte
 * big-endian length, stored object) that ends with the object reaching
 * HTTP_FS_BODY_SIZE bytes. An HttpTxStepFunc, run side by side
 * (http-parallel.h): the body is read under the lock, which keeps the
 * bodies apart, and sent outside it. */
int http_tx_send_fs_objects (HttpTxTask *task, HttpConnection *conn, void *user_data)
{
    FsSend &send = *static_cast<FsSend *> (user_data);
    LumvObjStore *store = lumv->fs_mgr->obj_store;
    std::string body;
    int count = 0;

    std::unique_lock<std::mutex> guard (send.lock);
    size_t *pos = &send.pos;
    while (*pos < send.needed->size () && body.size () < (size_t)HTTP_FS_BODY_SIZE) {
        const std::string &id = (*send.needed)[*pos];
        void *data = nullptr;
        int len = 0;
        if (lumv_obj_store_read_obj (store, task->repo_id, task->repo_version, id.c_str (), &data,
                                     &len) < 0 ||
            len < 0) {
            g_warning ("Failed to read fs object %s in repo %s.\n", id.c_str (), task->repo_id);
            http_tx_task_fail (task, SYNC_ERROR_ID_LOCAL_DATA_CORRUPT);
            g_free (data);
            return -1;
        }
        unsigned char be[4] = {(unsigned char)((guint32)len >> 24),
                               (unsigned char)((guint32)len >> 16),
                               (unsigned char)((guint32)len >> 8), (unsigned char)len};
        try {
            body.append (id);
            body.append ((const char *)be, 4);
            body.append ((const char *)data, (size_t)len);
        } catch (const std::bad_alloc &) {
            g_free (data);
            g_warning ("Not enough memory.\n");
            http_tx_task_fail (task, SYNC_ERROR_ID_NOT_ENOUGH_MEMORY);
            return -1;
        }
        g_free (data);
        (*pos)++;
        count++;
    }
    guard.unlock ();
    if (count == 0)
        return 0;
    lumivar_debug ("Sending %d fs objects for %s:%s.\n", count, task->host, task->repo_id);

    char *url =
        http_build_url (task->host, task->fileserver_direct, "repo/%s/recv-fs/", task->repo_id);
    int status = 0, curl_error = 0, ret = -1;
    if (http_post (conn, url, task->token, body.data (), (gint64)body.size (), &status, nullptr,
                   nullptr, TRUE, &curl_error) < 0) {
        http_tx_task_fail (task, curl_error_to_sync_error (curl_error));
    } else if (status != 200) {
        g_warning ("Bad response code for POST %s: %d.\n", url, status);
        http_tx_task_fail (task, http_status_to_sync_error (status));
    } else {
        ret = 1;
    }
    g_free (url);
    return ret;
}

/* ------------------------------------------------------------ block send */

/* One block sent as a request body from memory: it is read from the
 * store whole before the request, so a block that cannot be read fails
 * before anything is sent, and a resent request reads nothing again. */
struct BlockReader {
    HttpTxTask *task;
    std::string data;
    size_t offset = 0;
};

/* libcurl's read callback: the next piece of the block; aborts once the
 * task is canceled or its block phase stops. */
size_t http_tx_read_block (char *buf, size_t size, size_t nitems, void *data)
{
    BlockReader *r = static_cast<BlockReader *> (data);
    HttpTxTask *task = r->task;
    if (http_tx_task_is_canceled (task) || g_atomic_int_get (&task->stop_all))
        return CURL_READFUNC_ABORT;

    size_t n = MIN (size * nitems, r->data.size () - r->offset);
    memcpy (buf, r->data.data () + r->offset, n);
    r->offset += n;
    http_tx_task_count_bytes (task, (int)n, HTTP_TASK_TYPE_UPLOAD);
    return n;
}

/* libcurl's seek callback: only a rewind to the start is possible. */
int http_tx_rewind_block (void *data, curl_off_t offset, int origin)
{
    BlockReader *r = static_cast<BlockReader *> (data);
    if (offset != 0 || origin != SEEK_SET)
        return CURL_SEEKFUNC_FAIL;
    r->offset = 0;
    return CURL_SEEKFUNC_OK;
}

/* Reads block `block_id` whole into `*data`; FALSE (logged) when it cannot
 * be read. */
bool read_whole_block (HttpTxTask *task, const char *block_id, std::string *data)
{
    LumvBlockManager *block_mgr = lumv->block_mgr;
    BlockHandle *handle = lumv_block_manager_open_block (block_mgr, task->repo_id,
                                                         task->repo_version, block_id, BLOCK_READ);
    if (!handle) {
        g_warning ("Failed to open block %s in repo %s.\n", block_id, task->repo_id);
        return false;
    }
    BlockMetadata *md = lumv_block_manager_stat_block_by_handle (block_mgr, handle);
    bool ok = md && md->size >= 0;
    if (ok) {
        data->resize ((size_t)md->size);
        ok = lumv_block_manager_read_block (block_mgr, handle, data->data (), md->size) == md->size;
    }
    if (!ok)
        g_warning ("Failed to read block %s in repo %.8s.\n", block_id, task->repo_id);
    g_free (md);
    lumv_block_manager_close_block (block_mgr, handle);
    lumv_block_manager_block_handle_free (block_mgr, handle);
    return ok;
}

bool block_matches_id (const std::string &data, const char *block_id)
{
    char *sum =
        g_compute_checksum_for_data (G_CHECKSUM_SHA1, (const guchar *)data.data (), data.size ());
    bool same = g_strcmp0 (sum, block_id) == 0;
    g_free (sum);
    return same;
}

/* PUTs block `block_id` on `conn`; 0 with its size in `*bytes` when it
 * was sent (or the task was canceled), -1 with the task's error set. */
int http_tx_send_block (HttpTxTask *task, HttpConnection *conn, const char *block_id, int *bytes)
{
    BlockReader reader;
    reader.task = task;
    if (!read_whole_block (task, block_id, &reader.data)) {
        http_tx_task_fail (task, SYNC_ERROR_ID_LOCAL_DATA_CORRUPT);
        return -1;
    }
    /* A block a power cut left empty or cut short would be stored on the
     * server under its id for good: it must hash to the id it goes up as.
     * (Blocks named by new UUIDs have no content id to check.) */
    if (!lumv->disable_block_hash && !block_matches_id (reader.data, block_id)) {
        g_warning ("Block %s in repo %.8s does not match its id; not sent.\n", block_id,
                   task->repo_id);
        http_tx_task_fail (task, SYNC_ERROR_ID_LOCAL_DATA_CORRUPT);
        return -1;
    }
    gint64 size = (gint64)reader.data.size ();
    char *url = http_build_url (task->host, task->fileserver_direct, "repo/%s/block/%s",
                                task->repo_id, block_id);
    int status = 0, curl_error = 0, ret = -1;
    if (http_put (conn, url, task->token, nullptr, size, http_tx_read_block, &reader,
                  http_tx_rewind_block, &status, nullptr, nullptr, TRUE, &curl_error) < 0) {
        if (http_tx_task_is_canceled (task))
            ret = 0;
        else
            http_tx_task_set_error (task, curl_error_to_sync_error (curl_error));
    } else if (status == 200) {
        *bytes = (int)size;
        ret = 0;
    } else {
        g_warning ("Bad response code for PUT %s: %d.\n", url, status);
        /* A refusal says more than a transfer another worker lost. */
        if (!http_tx_task_is_canceled (task))
            g_atomic_int_set (&task->error, http_status_to_sync_error (status));
    }
    g_free (url);
    return ret;
}

/* ----------------------------------------------------------- block phase */

struct BlockJob {
    char block_id[41];
    int result = 0;
    int bytes = 0;
};

struct BlockPhase {
    HttpTxTask *task;
    GAsyncQueue *results;
};

void http_tx_block_upload_worker (gpointer data, gpointer user_data)
{
    BlockJob *job = static_cast<BlockJob *> (data);
    BlockPhase *phase = static_cast<BlockPhase *> (user_data);
    HttpTxTask *task = phase->task;

    HttpConnectionPool *pool;
    HttpConnection *conn;
    if (http_tx_manager_get_connection (task->manager, task->host, &pool, &conn) < 0) {
        http_tx_task_fail (task, SYNC_ERROR_ID_NOT_ENOUGH_MEMORY);
        job->result = -1;
    } else {
        conn->abort_check = block_phase_stopped;
        conn->abort_data = task;
        job->result = http_tx_send_block (task, conn, job->block_id, &job->bytes);
        http_conn_pool_put (pool, conn);
    }
    g_async_queue_push (phase->results, job);
}

/* Bytes a part of a multipart upload sent count towards the whole; the
 * sync manager shows that count, kept in its record of the library. */
void count_multipart_bytes (HttpTxTask *task, int bytes)
{
    LumivarSession *session = lumv;
    if (session && session->http_tx_mgr && session->http_tx_mgr->count_multipart_bytes)
        session->http_tx_mgr->count_multipart_bytes (task->repo_id, bytes);
}

/* Sends the needed blocks with the worker pool; 0 when all went up or the
 * task was canceled, -1 with the task's error set. */
int upload_blocks (UploadState &st)
{
    HttpTxTask *task = st.task;
    HttpConnectionPool *host_pool = http_conn_pool_find (task->manager, task->host);
    if (!host_pool) {
        g_warning ("Failed to create connection pool for host %s.\n", task->host);
        http_tx_task_fail (task, SYNC_ERROR_ID_NOT_ENOUGH_MEMORY);
        return -1;
    }

    BlockPhase phase = {task, g_async_queue_new ()};
    WorkerPool *workers = worker_pool_new ("block-upload", http_tx_block_upload_worker, &phase,
                                           HTTP_UPLOAD_BLOCK_WORKERS, 0);

    /* The pending table owns the jobs; the pool and the queue only pass
     * them around. */
    std::unordered_map<std::string, std::unique_ptr<BlockJob>> pending;
    for (const std::string &id : st.needed_blocks) {
        if (pending.count (id))
            continue;
        auto job = std::make_unique<BlockJob> ();
        g_strlcpy (job->block_id, id.c_str (), sizeof (job->block_id));
        BlockJob *raw = job.get ();
        pending.emplace (id, std::move (job));
        /* With no worker at all the phase fails. */
        if (worker_pool_push (workers, raw) < 0) {
            g_warning ("Failed to start block upload threads.\n");
            worker_pool_free (workers, true);
            g_async_queue_unref (phase.results);
            http_tx_task_fail (task, SYNC_ERROR_ID_NOT_ENOUGH_MEMORY);
            return -1;
        }
    }

    int ret = 0;
    while (!pending.empty ()) {
        BlockJob *job =
            static_cast<BlockJob *> (g_async_queue_timeout_pop (phase.results, kResultWaitUs));
        if (http_tx_task_is_canceled (task)) {
            g_atomic_int_set (&task->stop_all, 1);
            break;
        }
        if (!job)
            continue;
        if (job->result < 0) {
            g_atomic_int_set (&task->stop_all, 1);
            ret = -1;
            break;
        }
        g_atomic_int_inc (&task->block_done);
        count_multipart_bytes (task, job->bytes);
        pending.erase (job->block_id);
    }

    /* Jobs not started are dropped; running ones end soon, their reader
     * seeing stop_all or the cancel. */
    worker_pool_free (workers, true);
    while (g_async_queue_try_pop (phase.results))
        ;
    g_async_queue_unref (phase.results);
    return ret;
}

/* ------------------------------------------------------------ head update */

/* A path named by the server, as a library path: without leading "/",
 * valid UTF-8 without control characters or "." / ".." components; NULL
 * when it is none. */
char *library_path_from_reply (const char *text)
{
    while (*text == '/')
        text++;
    if (!*text || strlen (text) > 4096 || !g_utf8_validate (text, -1, nullptr))
        return nullptr;
    for (const char *p = text; *p; p++)
        if ((unsigned char)*p < 0x20 || *p == 0x7f || *p == '\\')
            return nullptr;
    char **parts = g_strsplit (text, "/", -1);
    gboolean ok = TRUE;
    for (char **p = parts; *p; p++)
        if (!**p || strcmp (*p, ".") == 0 || strcmp (*p, "..") == 0)
            ok = FALSE;
    g_strfreev (parts);
    return ok ? g_strdup (text) : nullptr;
}

/* The first group of `regex` in `text`, or NULL. */
char *match_group (GRegex *regex, const char *text)
{
    if (!regex)
        return nullptr;
    GMatchInfo *info = nullptr;
    char *group = nullptr;
    if (g_regex_match (regex, text, GRegexMatchFlags (0), &info))
        group = g_match_info_fetch (info, 1);
    g_match_info_free (info);
    return group;
}

int update_server_head (UploadState &st)
{
    HttpTxTask *task = st.task;
    char *url = http_build_url (task->host, task->fileserver_direct, "repo/%s/commit/HEAD/?head=%s",
                                task->repo_id, task->head_id);
    int status = 0, curl_error = 0, ret = -1;
    char *rsp = nullptr;
    gint64 rsp_size = 0;

    if (http_put (st.conn, url, task->token, nullptr, 0, nullptr, nullptr, nullptr, &status, &rsp,
                  &rsp_size, TRUE, &curl_error) < 0) {
        http_tx_task_fail (task, curl_error_to_sync_error (curl_error));
    } else if (status == 200) {
        ret = 0;
    } else {
        g_warning ("Bad response code for PUT %s: %d.\n", url, status);
        if (status == 400)
            task->head_update_refused = 1;
        char *path = nullptr;
        int error = http_tx_parse_head_refusal (task->manager, status, rsp, rsp_size, &path);
        if (path) {
            send_file_sync_error (task->repo_id, task->repo_name, path, error);
            g_free (path);
        }
        http_tx_task_fail (task, error);
    }
    g_free (rsp);
    g_free (url);
    return ret;
}

int update_master_branch (HttpTxTask *task)
{
    LumvBranchManager *branch_mgr = lumv->branch_mgr;
    LumvBranch *master = lumv_branch_manager_get_branch (branch_mgr, task->repo_id, "master");
    int ret;
    if (master) {
        lumv_branch_set_commit (master, task->head_id);
        ret = lumv_branch_manager_update_branch (branch_mgr, master);
    } else {
        master = lumv_branch_new ("master", task->repo_id, task->head_id);
        ret = lumv_branch_manager_add_branch (branch_mgr, master);
    }
    lumv_branch_unref (master);
    return ret;
}

/* ----------------------------------------------------------------- thread */

/* Checks every id of `input` with the server ("check-blocks" for
 * `blocks`, else "check-fs"), the ids it lacks into `needed`. 0, or -1 on
 * a failure (the task's error set) or a cancel. */
int check_ids (UploadState &st, bool blocks, const std::vector<std::string> &input,
               std::vector<std::string> &needed)
{
    HttpTxTask *task = st.task;
    if (input.empty ())
        return 0;
    IdCheck check;
    check.input = &input;
    check.needed = &needed;
    char *url = blocks ? http_build_url (task->host, task->fileserver_direct,
                                         "repo/%s/check-blocks/", task->repo_id)
                       : http_build_url (task->host, task->fileserver_direct, "repo/%s/check-fs/",
                                         task->repo_id);
    check.url = url;
    int ret = http_tx_run_parallel (
        task, st.conn, http_tx_check_ids, &check,
        http_tx_runners_for ((input.size () + HTTP_CHECK_IDS_BATCH - 1) / HTTP_CHECK_IDS_BATCH));
    g_free (url);
    return ret;
}

/* The steps of an upload; returns at the first failure or cancel. TRUE
 * when the server and "master" point at the commit. */
bool run_upload (UploadState &st)
{
    HttpTxTask *task = st.task;
    LumivarSession *session = lumv;

    LumvBranch *local =
        lumv_branch_manager_get_branch (session->branch_mgr, task->repo_id, "local");
    if (!local) {
        g_warning ("Failed to get branch local of repo %.8s.\n", task->repo_id);
        http_tx_task_fail (task, SYNC_ERROR_ID_LOCAL_DATA_CORRUPT);
        return false;
    }
    memcpy (task->head_id, local->commit_id, sizeof (task->head_id));
    lumv_branch_unref (local);

    if (http_tx_manager_get_connection (task->manager, task->host, &st.pool, &st.conn) < 0) {
        http_tx_task_fail (task, SYNC_ERROR_ID_NOT_ENOUGH_MEMORY);
        return false;
    }
    st.conn->abort_check = http_tx_task_abort_check;
    st.conn->abort_data = task;

    http_tx_task_transition (task, HTTP_TASK_STATE_NORMAL, HTTP_TASK_RT_STATE_CHECK);
    gint64 delta = 0;
    if (http_tx_calc_upload_delta (st, &delta) < 0) {
        g_warning ("Failed to calculate upload size delta for repo %s.\n", task->repo_id);
        http_tx_task_fail (task, SYNC_ERROR_ID_LOCAL_DATA_CORRUPT);
        return false;
    }
    set_paths_syncing (st);

    if (http_tx_check_permission (task, st.conn, "upload") < 0) {
        g_warning ("Upload permission denied for repo %.8s on server %s.\n", task->repo_id,
                   task->host);
        return false;
    }
    if (check_quota (st, delta) < 0) {
        g_warning ("Not enough quota for repo %.8s on server %s.\n", task->repo_id, task->host);
        return false;
    }

    if (http_tx_task_is_canceled (task))
        return false;
    http_tx_task_transition (task, HTTP_TASK_STATE_NORMAL, HTTP_TASK_RT_STATE_COMMIT);
    if (send_commit (st) < 0) {
        g_warning ("Failed to send head commit for repo %.8s.\n", task->repo_id);
        return false;
    }

    if (http_tx_task_is_canceled (task))
        return false;
    http_tx_task_transition (task, HTTP_TASK_STATE_NORMAL, HTTP_TASK_RT_STATE_FS);
    if (http_tx_calc_fs_object_list (st) < 0) {
        g_warning ("Failed to calculate fs object list for repo %.8s.\n", task->repo_id);
        http_tx_task_fail (task, SYNC_ERROR_ID_LOCAL_DATA_CORRUPT);
        return false;
    }
    /* An empty list: the commit keeps master's tree (a commit that only
     * records a merge, say). The server has every object of that tree, so
     * only its head moves. */
    if (!st.fs_list.empty ()) {
        /* Checks and sends go out on up to three connections at once. */
        if (check_ids (st, false, st.fs_list, st.needed_fs) < 0) {
            if (!http_tx_task_is_canceled (task))
                g_warning ("Failed to check fs list for repo %.8s.\n", task->repo_id);
            return false;
        }

        FsSend send;
        send.needed = &st.needed_fs;
        if (http_tx_run_parallel (task, st.conn, http_tx_send_fs_objects, &send,
                                  http_tx_runners_for (st.needed_fs.size ())) < 0) {
            if (!http_tx_task_is_canceled (task))
                g_warning ("Failed to send fs objects for repo %.8s.\n", task->repo_id);
            return false;
        }

        http_tx_task_transition (task, HTTP_TASK_STATE_NORMAL, HTTP_TASK_RT_STATE_DATA);
        if (http_tx_calc_block_list (st) < 0) {
            g_warning ("Failed to calculate block list for repo %.8s.\n", task->repo_id);
            http_tx_task_fail (task, SYNC_ERROR_ID_LOCAL_DATA_CORRUPT);
            return false;
        }
        if (check_ids (st, true, st.block_list, st.needed_blocks) < 0) {
            if (!http_tx_task_is_canceled (task))
                g_warning ("Failed to check block list for repo %.8s.\n", task->repo_id);
            return false;
        }
        g_atomic_int_set (&task->block_total, (int)st.needed_blocks.size ());
        lumivar_debug ("%d blocks to send for %s:%s.\n", (int)st.needed_blocks.size (), task->host,
                       task->repo_id);

        if (!st.needed_blocks.empty () && upload_blocks (st) < 0)
            return false;
    }

    if (http_tx_task_is_canceled (task))
        return false;
    http_tx_task_transition (task, HTTP_TASK_STATE_NORMAL, HTTP_TASK_RT_STATE_UPDATE_BRANCH);
    if (update_server_head (st) < 0) {
        g_warning ("Failed to update branch of repo %.8s.\n", task->repo_id);
        return false;
    }
    if (update_master_branch (task) < 0) {
        /* The server moved but "master" here could not (the data folder
         * cannot be written): the run fails, and the next one finds the
         * server's head equal to "local" and moves the branch. */
        g_warning ("Failed to update branch master of repo %.8s.\n", task->repo_id);
        http_tx_task_fail (task, SYNC_ERROR_ID_WRITE_LOCAL_DATA);
        return false;
    }
    set_paths_synced (st);
    return true;
}

} // namespace

/* ------------------------------------------------------------------- API */

int http_tx_parse_head_refusal (HttpTxManager *mgr, int status, const char *body, gint64 size,
                                char **path)
{
    *path = nullptr;
    if (status == 446) {
        std::string text (body && size > 0 ? body : "",
                          body && size > 0 ? (size_t)MIN (size, kRefusalTextMax) : 0);
        char *valid = g_utf8_make_valid (text.c_str (), -1);
        g_warning ("Failed to upload files: %s\n", valid);
        g_free (valid);
        return SYNC_ERROR_ID_UPLOAD_BLOCKS;
    }
    int error = http_status_to_sync_error (status);
    if (status != 403 || !body || size <= 0)
        return error;

    /* The reply is text from outside: cut to a bound, NULs ended, made
     * valid UTF-8 before it is matched or logged. */
    std::string text (body, (size_t)MIN (size, kRefusalTextMax));
    char *valid = g_utf8_make_valid (text.c_str (), -1);
    g_warning ("%s\n", valid);

    char *group;
    if ((group = match_group (mgr->locked_file_regex, valid))) {
        error = SYNC_ERROR_ID_FILE_LOCKED;
    } else if ((group = match_group (mgr->folder_perm_regex, valid))) {
        error = SYNC_ERROR_ID_FOLDER_PERM_DENIED;
    } else if (mgr->too_many_files_regex &&
               g_regex_match (mgr->too_many_files_regex, valid, GRegexMatchFlags (0), nullptr)) {
        error = SYNC_ERROR_ID_TOO_MANY_FILES;
    }
    if (group) {
        *path = library_path_from_reply (group);
        if (!*path)
            g_warning ("Invalid path in the server's reply.\n");
        g_free (group);
    }
    g_free (valid);
    return error;
}

void http_tx_upload_thread (HttpTxTask *task)
{
    UploadState st;
    st.task = task;
    if (!run_upload (st))
        restore_paths (st);
    http_conn_pool_put (st.pool, st.conn);
}

int http_tx_manager_start_upload (HttpTxManager *mgr, const HttpTxOptions *opts, GError **error)
{
    g_return_val_if_fail (mgr != nullptr && opts != nullptr, -1);
    const char *repo_id = opts->repo_id, *token = opts->token, *host = opts->host;

    const char *missing = nullptr;
    if (!repo_id || !*repo_id)
        missing = "repo_id";
    else if (!token || !*token)
        missing = "token";
    else if (!host || !*host)
        missing = "host";
    if (missing) {
        g_set_error (error, LUMIVAR_DOMAIN, LUMIVAR_ERR_BAD_ARGS, "Empty argument(%s)", missing);
        return -1;
    }
    LumivarSession *session = lumv;
    LumvRepo *repo = session ? lumv_repo_manager_get_repo (session->repo_mgr, repo_id) : nullptr;
    if (!repo) {
        g_set_error (error, LUMIVAR_DOMAIN, LUMIVAR_ERR_BAD_ARGS, "Repo not found");
        return -1;
    }

    HttpTxTask *task =
        http_tx_task_new (mgr, repo_id, opts->repo_version, HTTP_TASK_TYPE_UPLOAD, host, token);
    if (!task) {
        lumv_repo_unref (repo);
        g_set_error (error, LUMIVAR_DOMAIN, LUMIVAR_ERR_BAD_ARGS, "Repo not found");
        return -1;
    }
    task->repo_name = g_strdup (lumv_repo_get_text (&repo->name));
    task->protocol_version = opts->protocol_version;
    task->fileserver_direct = opts->fileserver_direct;
    task->is_clone = 0;
    lumv_repo_unref (repo);

    return http_tx_manager_run_task (mgr, task, http_tx_upload_thread);
}
