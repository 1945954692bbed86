/*
 * Downloads a library from the server on a task thread. The thread checks permission, then fetches
 * and stores the server head commit, then fetches the list of fs object ids and the objects
 * missing locally in parallel batches, then hands checkout to the manager's checkout_head hook and
 * moves the local branches on success. DownloadState carries one download between stages; its
 * needed deque and idle_rounds are shared by the batch runners under its mutex. Every stage
 * reports its failure on the task with http_tx_task_fail, and the thread stops at the first failed
 * stage or cancel. The file also exports block fetches checked against their SHA-1 id, the block
 * map request and the parser of pack-fs replies.
 */
#include "http-download.h"

#include "block-mgr.h"
#include "branch-mgr.h"
#include "commit-mgr.h"
#include "file-sync-error.h"
#include "fs-mgr.h"
#include "fs-obj.h"
#include "http-parallel.h"
#include "http-request.h"
#include "http-tx-task.h"
#include "log.h"
#include "lumivar-error.h"
#include "lumivar-session.h"
#include "obj-store.h"
#include "repo-mgr.h"
#include "sync-error.h"
#include "utils.h"

#include <jansson.h>
#include <string.h>

#include <deque>
#include <mutex>
#include <string>
#include <unordered_set>

#undef DEBUG_FLAG
#define DEBUG_FLAG LUMIVAR_DEBUG_TRANSFER

namespace {

/* What the thread keeps between its steps. */
struct DownloadState {
    // The task this thread serves; every stage records its failure on it with http_tx_task_fail.
    HttpTxTask *task;
    // Connection and pool from http_tx_manager_get_connection; http_tx_download_thread returns
    // them after run_download on every path. The connection serves the early requests and is
    // handed to http_tx_run_parallel.
    HttpConnectionPool *pool = nullptr;
    HttpConnection *conn = nullptr;
    /* fs object ids still to fetch; taken from the front. */
    std::deque<std::string> needed;
    /* Ids of the server's list handled once. */
    std::unordered_set<std::string> seen;
    /* Batches in a row that brought none of the ids asked for. */
    int idle_rounds = 0;
    /* Guards needed and idle_rounds while batches are out side by side. */
    std::mutex lock;
};

// The session's fs object store, or NULL when there is no session or fs manager; the task argument
// is not used.
LumvObjStore *fs_store_of (HttpTxTask *task)
{
    LumivarSession *session = lumv;
    return session && session->fs_mgr ? session->fs_mgr->obj_store : nullptr;
}

/* ------------------------------------------------------------ head commit */

int get_head_commit (DownloadState &st)
{
    HttpTxTask *task = st.task;
    char *url = http_build_url (task->host, task->fileserver_direct, "repo/%s/commit/%s",
                                task->repo_id, task->head_id);
    int status = 0, curl_error = 0, ret = -1;
    char *rsp = nullptr;
    gint64 rsp_size = 0;
    LumivarSession *session = lumv;

    // The reply body comes back in rsp, with the low-speed abort on, unlike a clone's id-list
    // request.
    if (http_get (st.conn, url, task->token, &status, &rsp, &rsp_size, nullptr, nullptr, TRUE,
                  HTTP_LOW_SPEED_TIME, &curl_error) < 0) {
        http_tx_task_fail (task, curl_error_to_sync_error (curl_error));
        goto out;
    }
    if (status != 200) {
        g_warning ("Bad response code for GET %s: %d.\n", url, status);
        http_tx_task_fail (task, http_status_to_sync_error (status));
        goto out;
    }
    // The reply is stored under head_id as sent; an empty reply, or one too large for the int
    // length write_obj takes, counts as a failed local write.
    if (!rsp || rsp_size > G_MAXINT ||
        lumv_obj_store_write_obj (session->commit_mgr->obj_store, task->repo_id, task->repo_version,
                                  task->head_id, rsp, (int)rsp_size, FALSE) < 0) {
        g_warning ("Failed to save commit %s in repo %.8s.\n", task->head_id, task->repo_id);
        http_tx_task_fail (task, SYNC_ERROR_ID_WRITE_LOCAL_DATA);
        goto out;
    }
    ret = 0;

out:
    g_free (rsp);
    g_free (url);
    return ret;
}

/* ------------------------------------------------------------- fs id list */

/* A stored fs object found present: sound, or unreadable for a reason
 * other than its content (then it is not fetched again). One stored
 * before the last flush of the store may be empty or cut short after a
 * power cut: its name alone does not make it whole. */
gboolean stored_object_usable (HttpTxTask *task, const char *id)
{
    gboolean io_error = FALSE;
    if (lumv_fs_manager_verify_object (lumv->fs_mgr, task->repo_id, task->repo_version, id, FALSE,
                                       &io_error))
        return TRUE;
    return io_error;
}

int get_fs_id_list (DownloadState &st)
{
    HttpTxTask *task = st.task;
    LumivarSession *session = lumv;
    char *url = nullptr;
    int status = 0, curl_error = 0, ret = -1;
    char *rsp = nullptr;
    gint64 rsp_size = 0;
    json_t *array = nullptr;
    std::string error_text;
    size_t n;

    // A clone asks by server head alone; an existing library also sends master's commit as
    // client-head, and without a master branch the download fails as corrupt local data before any
    // request.
    if (task->is_clone) {
        url = http_build_url (task->host, task->fileserver_direct,
                              "repo/%s/fs-id-list/?server-head=%s", task->repo_id, task->head_id);
    } else {
        LumvBranch *master =
            lumv_branch_manager_get_branch (session->branch_mgr, task->repo_id, "master");
        if (!master) {
            g_warning ("Failed to get branch master for repo %.8s.\n", task->repo_id);
            http_tx_task_fail (task, SYNC_ERROR_ID_LOCAL_DATA_CORRUPT);
            return -1;
        }
        url = http_build_url (task->host, task->fileserver_direct,
                              "repo/%s/fs-id-list/?server-head=%s&client-head=%s", task->repo_id,
                              task->head_id, master->commit_id);
        lumv_branch_unref (master);
    }

    /* The server may take long to list a large tree; a clone waits for it
     * without a low-speed abort (a cancel still ends the wait). */
    if (http_get (st.conn, url, task->token, &status, &rsp, &rsp_size, nullptr, nullptr,
                  !task->is_clone, HTTP_LOW_SPEED_TIME_LONG, &curl_error) < 0) {
        http_tx_task_fail (task, curl_error_to_sync_error (curl_error));
        goto out;
    }
    if (status != 200) {
        g_warning ("Bad response code for GET %s: %d.\n", url, status);
        http_tx_task_fail (task, http_status_to_sync_error (status));
        goto out;
    }
    array = http_reply_to_json (rsp, rsp_size, &error_text);
    if (!array) {
        g_warning ("Invalid JSON response from the server: %s.\n", error_text.c_str ());
        http_tx_task_fail (task, SYNC_ERROR_ID_SERVER);
        goto out;
    }

    // A reply that parses but is not an array counts as an empty list: total 0, nothing to fetch
    // and no error.
    n = json_is_array (array) ? json_array_size (array) : 0;
    // The progress total is clamped because the counter is an int.
    g_atomic_int_set (&task->fs_objects_total, n > G_MAXINT ? G_MAXINT : (int)n);
    lumivar_debug ("Received fs object list size %lu from %s:%s.\n", (unsigned long)n, task->host,
                   task->repo_id);

    for (size_t i = 0; i < n; i++) {
        const char *id = json_string_value (json_array_get (array, i));
        // One bad id fails the whole list, even after earlier ids were queued, so nothing is
        // fetched.
        if (!id || !is_object_id_valid (id)) {
            g_warning ("Invalid fs object id in the list of repo %.8s.\n", task->repo_id);
            http_tx_task_fail (task, SYNC_ERROR_ID_SERVER);
            goto out;
        }
        /* The empty directory and file are never stored. */
        if (strcmp (id, EMPTY_SHA1) == 0 || !st.seen.insert (id).second) {
            g_atomic_int_inc (&task->fs_objects_done);
            continue;
        }
        // An absent object is queued; a present one is counted done when usable, else queued
        // again. emplace_front puts later ids nearer the front: for missing a, b, c the first
        // batch asks for c, b, a.
        if (!lumv_obj_store_obj_exists (fs_store_of (task), task->repo_id, task->repo_version,
                                        id)) {
            st.needed.emplace_front (id);
        } else if (stored_object_usable (task, id)) {
            g_atomic_int_inc (&task->fs_objects_done);
        } else {
            st.needed.emplace_front (id);
        }
    }
    ret = 0;

out:
    json_decref (array);
    g_free (rsp);
    g_free (url);
    return ret;
}

/* -------------------------------------------------------------- fs objects */

struct FsBatch {
    HttpTxTask *task;
    // Ids of this batch not yet stored; store_fs_record erases each one it stores, so what is left
    // after parsing is what the reply left out.
    std::unordered_set<std::string> requested;
};

/* Stores one received fs object: only one that was asked for in this
 * batch, and only when it hashes to its id. */
int store_fs_record (const char *id, const char *data, guint32 len, void *user_data)
{
    FsBatch *batch = static_cast<FsBatch *> (user_data);
    HttpTxTask *task = batch->task;

    // Because each stored id is erased, a second copy of the same id in one reply is also rejected
    // as not requested and fails the batch.
    auto it = batch->requested.find (id);
    if (it == batch->requested.end ()) {
        g_warning ("Received fs object %s of repo %.8s that was not requested.\n", id,
                   task->repo_id);
        http_tx_task_fail (task, SYNC_ERROR_ID_SERVER);
        return -1;
    }
    // The data must hash to its id under the directory format of the library's version before
    // anything is written.
    if (len > (guint32)G_MAXINT ||
        !lumv_fs_object_data_verify (id, data, (int)len,
                                     dir_version_from_repo_version (task->repo_version), TRUE)) {
        g_warning ("Received fs object %s of repo %.8s does not match its id.\n", id,
                   task->repo_id);
        http_tx_task_fail (task, SYNC_ERROR_ID_SERVER);
        return -1;
    }
    if (lumv_obj_store_write_obj (fs_store_of (task), task->repo_id, task->repo_version, id, data,
                                  (int)len, FALSE) < 0) {
        g_warning ("Failed to write fs object %s in repo %.8s.\n", id, task->repo_id);
        http_tx_task_fail (task, SYNC_ERROR_ID_WRITE_LOCAL_DATA);
        return -1;
    }
    batch->requested.erase (it);
    g_atomic_int_inc (&task->fs_objects_done);
    return 0;
}

/* One "pack-fs" request on `conn`: takes up to HTTP_FS_BATCH_SIZE ids from
 * the needed list, stores what the reply holds and puts back the ids it
 * left out. An HttpTxStepFunc: several run at once (http-parallel.h). */
int fetch_fs_objects (HttpTxTask *task, HttpConnection *conn, void *data)
{
    // Returns 0 when the needed list is empty, 1 after a batch was handled and -1 after failing
    // the task; the mutex is held only while ids are taken and put back, never across the request.
    DownloadState &st = *static_cast<DownloadState *> (data);
    FsBatch batch = {task, {}};
    json_t *ids = json_array ();
    char *body = nullptr, *url = nullptr, *rsp = nullptr;
    gint64 rsp_size = 0;
    int status = 0, curl_error = 0, ret = -1, n_asked = 0, n_records = 0;

    {
        std::lock_guard<std::mutex> guard (st.lock);
        while (!st.needed.empty () && n_asked < HTTP_FS_BATCH_SIZE) {
            std::string id = std::move (st.needed.front ());
            st.needed.pop_front ();
            json_array_append_new (ids, json_string (id.c_str ()));
            batch.requested.insert (std::move (id));
            n_asked++;
        }
    }
    // With nothing left to ask for, the JSON array is freed and no request is sent.
    if (n_asked == 0) {
        json_decref (ids);
        return 0;
    }
    lumivar_debug ("Requesting %d fs objects from %s:%s.\n", n_asked, task->host, task->repo_id);

    // json_dumps returns memory from jansson's allocator, which by default is malloc, hence free
    // at out instead of g_free.
    body = json_dumps (ids, 0);
    url = http_build_url (task->host, task->fileserver_direct, "repo/%s/pack-fs/", task->repo_id);
    if (!body) {
        http_tx_task_fail (task, SYNC_ERROR_ID_NOT_ENOUGH_MEMORY);
        goto out;
    }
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
    // Records before a bad one stay stored and counted; the batch's ids are not put back after a
    // parse failure, because the task has already failed.
    if (http_parse_fs_pack (rsp, rsp_size, store_fs_record, &batch, &n_records) < 0) {
        /* A parse failure leaves no error of its own. */
        http_tx_task_fail (task, SYNC_ERROR_ID_SERVER);
        goto out;
    }
    lumivar_debug ("Received %d fs objects from %s:%s.\n", n_records, task->host, task->repo_id);

    {
        /* Ids the reply left out are asked for again; a server that keeps
         * leaving them out would be asked for ever. */
        std::lock_guard<std::mutex> guard (st.lock);
        for (const std::string &id : batch.requested)
            st.needed.push_front (id);
        // idle_rounds is shared by all runners and counts batches in a row that stored no record;
        // any record resets it. If HTTP_FS_MAX_IDLE_ROUNDS were 3, three empty replies in a row
        // would fail the task even with other batches still out.
        if (n_records > 0) {
            st.idle_rounds = 0;
        } else if (++st.idle_rounds >= HTTP_FS_MAX_IDLE_ROUNDS) {
            g_warning ("Server did not send %d requested fs objects of repo %.8s in %d rounds.\n",
                       (int)batch.requested.size (), task->repo_id, st.idle_rounds);
            http_tx_task_fail (task, SYNC_ERROR_ID_SERVER);
            goto out;
        }
    }
    ret = 1;

out:
    json_decref (ids);
    free (body);
    g_free (rsp);
    g_free (url);
    return ret;
}

/* -------------------------------------------------------------- branches */

int update_local_branches (HttpTxTask *task)
{
    // The commit read here is the server head saved by get_head_commit; if it cannot be read, the
    // task fails as corrupt local data.
    LumivarSession *session = lumv;
    LumvCommit *commit = lumv_commit_manager_get_commit (session->commit_mgr, task->repo_id,
                                                         task->repo_version, task->head_id);
    if (!commit) {
        g_warning ("Failed to get commit %s:%s.\n", task->repo_id, task->head_id);
        http_tx_task_fail (task, SYNC_ERROR_ID_LOCAL_DATA_CORRUPT);
        return -1;
    }
    /* The commit came from the server: it must not make or move the
     * record of another library. */
    if (strcmp (commit->repo_id, task->repo_id) != 0) {
        g_warning ("Commit %s belongs to repo %.8s, not %.8s.\n", task->head_id, commit->repo_id,
                   task->repo_id);
        lumv_commit_unref (commit);
        http_tx_task_fail (task, SYNC_ERROR_ID_LOCAL_DATA_CORRUPT);
        return -1;
    }

    LumvRepoManager *repo_mgr = session->repo_mgr;
    LumvRepo *repo = lumv_repo_manager_get_repo (repo_mgr, task->repo_id);
    int ret = -1;

    // A clone makes the library record from the head commit when none exists, or only updates
    // empty_enc_key on an existing one, then makes missing branches; it never moves a branch that
    // exists.
    if (task->is_clone) {
        char *prop = lumv_repo_manager_get_property (repo_mgr, task->repo_id, "empty-enc-key");
        // Only the exact text "true" sets the flag; a missing property clears it.
        gboolean empty_enc_key = g_strcmp0 (prop, "true") == 0;
        g_free (prop);
        if (repo) {
            repo->empty_enc_key = empty_enc_key;
        } else {
            repo = lumv_repo_new (task->repo_id, nullptr, nullptr);
            if (!repo) {
                http_tx_task_fail (task, SYNC_ERROR_ID_NOT_ENOUGH_MEMORY);
                goto out;
            }
            repo->empty_enc_key = empty_enc_key;
            lumv_repo_from_commit (repo, commit);
            if (lumv_repo_manager_add_repo (repo_mgr, repo) < 0) {
                http_tx_task_fail (task, SYNC_ERROR_ID_WRITE_LOCAL_DATA);
                goto out;
            }
        }
        /* A clone that failed after the record was made (a full disk at
         * the branches) left some of them out: they are made now. */
        for (const char *name : {"local", "master"}) {
            // An existing branch is left where it is, so a branch made by an earlier attempt keeps
            // its commit.
            if (lumv_branch_manager_branch_exists (session->branch_mgr, task->repo_id, name))
                continue;
            LumvBranch *branch = lumv_branch_new (name, task->repo_id, task->head_id);
            int rc = lumv_branch_manager_add_branch (session->branch_mgr, branch);
            lumv_branch_unref (branch);
            if (rc < 0) {
                http_tx_task_fail (task, SYNC_ERROR_ID_WRITE_LOCAL_DATA);
                goto out;
            }
        }
        ret = 0;
        goto out;
    }

    // A non-clone download needs the record. Master moves to the server head, then the head branch
    // does, and both writes are attempted before either failure fails the task.
    if (!repo) {
        http_tx_task_fail (task, SYNC_ERROR_ID_LOCAL_DATA_CORRUPT);
        goto out;
    }
    {
        LumvBranch *master =
            lumv_branch_manager_get_branch (session->branch_mgr, task->repo_id, "master");
        if (!master) {
            g_warning ("Branch master not found for repo %.8s.\n", task->repo_id);
            http_tx_task_fail (task, SYNC_ERROR_ID_LOCAL_DATA_CORRUPT);
            goto out;
        }
        lumv_branch_set_commit (master, task->head_id);
        int rc = lumv_branch_manager_update_branch (session->branch_mgr, master);
        lumv_branch_unref (master);

        // A library without a head branch gets only master moved.
        LumvBranch *head = lumv_repo_get_head (repo);
        if (head) {
            lumv_branch_set_commit (head, task->head_id);
            if (lumv_branch_manager_update_branch (session->branch_mgr, head) < 0)
                rc = -1;
            lumv_branch_unref (head);
        }
        if (rc < 0) {
            http_tx_task_fail (task, SYNC_ERROR_ID_WRITE_LOCAL_DATA);
            goto out;
        }
    }
    {
        const char *name = lumv_repo_get_text (&repo->name);
        // The record is renamed only when the commit carries a name that differs; a commit without
        // a name keeps the local one.
        if (commit->repo_name && g_strcmp0 (name, commit->repo_name) != 0)
            lumv_repo_set_name (repo, commit->repo_name);
    }
    ret = 0;

out:
    // Releases the reference from either the lookup or lumv_repo_new.
    lumv_repo_unref (repo);
    lumv_commit_unref (commit);
    return ret;
}

/* ------------------------------------------------------------ block fetch */

struct BlockSink {
    HttpTxTask *task;
    // The curl handle, asked for the announced body length when the first piece arrives.
    CURL *handle;
    gint64 max_size;
    std::string *data;
    // Set when the body would pass max_size; http_tx_manager_fetch_block_bytes then reports a
    // server error instead of curl's code.
    gboolean too_large = FALSE;
    // Set when a cancel or stop_all ended the transfer.
    gboolean stopped = FALSE;
};

// A curl write callback: returning anything other than size * nmemb makes curl abort the transfer,
// which every refusal here relies on.
size_t collect_block (char *ptr, size_t size, size_t nmemb, void *userp)
{
    BlockSink *sink = static_cast<BlockSink *> (userp);
    // Guards the product from overflow: with size 2, any nmemb above G_MAXSIZE / 2 refuses the
    // piece.
    if (size != 0 && nmemb > G_MAXSIZE / size)
        return 0;
    size_t n = size * nmemb;
    if (sink->task &&
        (http_tx_task_is_canceled (sink->task) || g_atomic_int_get (&sink->task->stop_all))) {
        sink->stopped = TRUE;
        return 0;
    }
    // Checked in 64-bit so the sum cannot wrap; with max_size 1000, 900 bytes held and a 200-byte
    // piece, the body is too large and none of the piece is kept.
    if ((guint64)sink->data->size () + n > (guint64)sink->max_size) {
        sink->too_large = TRUE;
        return 0;
    }
    try {
        /* The whole body is room enough from the first piece on: growing
         * step by step would copy a large block several times, each time
         * into fresh memory. */
        curl_off_t whole = -1;
        // Only for the first piece, and only for a known length within max_size; an unknown length
        // reads as -1 and skips the reserve.
        if (sink->data->empty () &&
            curl_easy_getinfo (sink->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &whole) ==
                CURLE_OK &&
            whole > 0 && whole <= sink->max_size)
            sink->data->reserve ((size_t)whole);
        sink->data->append (ptr, n);
    } catch (const std::bad_alloc &) {
        g_warning ("Not enough memory.\n");
        return 0;
    }
    // Bytes are counted for progress only when a task is given.
    if (sink->task)
        http_tx_task_count_bytes (sink->task, (gint64)n, HTTP_TASK_TYPE_DOWNLOAD);
    return n;
}

/* ---------------------------------------------------------------- thread */

void run_download (DownloadState &st)
{
    // Runs the stages in order with a cancel check between them, moving the task through the
    // check, commit, fs and data states; each failed stage has already failed the task, so it only
    // returns.
    HttpTxTask *task = st.task;
    LumivarSession *session = lumv;

    if (http_tx_manager_get_connection (task->manager, task->host, &st.pool, &st.conn) < 0) {
        http_tx_task_fail (task, SYNC_ERROR_ID_NOT_ENOUGH_MEMORY);
        return;
    }
    /* A cancel also ends a request that waits for the server. */
    st.conn->abort_check = http_tx_task_abort_check;
    st.conn->abort_data = task;

    http_tx_task_transition (task, HTTP_TASK_STATE_NORMAL, HTTP_TASK_RT_STATE_CHECK);
    if (http_tx_check_permission (task, st.conn, "download") < 0) {
        g_warning ("Download permission denied for repo %.8s on server %s.\n", task->repo_id,
                   task->host);
        return;
    }

    if (http_tx_task_is_canceled (task))
        return;
    http_tx_task_transition (task, HTTP_TASK_STATE_NORMAL, HTTP_TASK_RT_STATE_COMMIT);
    if (get_head_commit (st) < 0) {
        g_warning ("Failed to get server head commit for repo %.8s on server %s.\n", task->repo_id,
                   task->host);
        return;
    }

    if (http_tx_task_is_canceled (task))
        return;
    http_tx_task_transition (task, HTTP_TASK_STATE_NORMAL, HTTP_TASK_RT_STATE_FS);
    if (get_fs_id_list (st) < 0) {
        g_warning ("Failed to get fs id list for repo %.8s on server %s.\n", task->repo_id,
                   task->host);
        return;
    }
    /* Batches go out on up to three connections at once. */
    if (!st.needed.empty () &&
        http_tx_run_parallel (task, st.conn, fetch_fs_objects, &st,
                              http_tx_runners_for ((st.needed.size () + HTTP_FS_BATCH_SIZE - 1) /
                                                   HTTP_FS_BATCH_SIZE)) < 0) {
        // A failure is logged only when the task was not canceled.
        if (!http_tx_task_is_canceled (task))
            g_warning ("Failed to get fs objects for repo %.8s on server %s.\n", task->repo_id,
                       task->host);
        return;
    }
    if (http_tx_task_is_canceled (task))
        return;

    http_tx_task_transition (task, HTTP_TASK_STATE_NORMAL, HTTP_TASK_RT_STATE_DATA);
    // The head being checked out is saved as a library property before checkout starts.
    lumv_repo_manager_save_property (session->repo_mgr, task->repo_id, "download-head",
                                     task->head_id);
    HttpTxManager *mgr = session->http_tx_mgr;
    // Without a checkout_head hook the result is CHECKOUT_FAILED, and the default case fails the
    // task with the write error.
    switch (mgr->checkout_head ? mgr->checkout_head (task, task->head_id) : CHECKOUT_FAILED) {
    case CHECKOUT_DONE:
        // update_local_branches records its own failures on the task, so its result is not checked
        // here.
        update_local_branches (task);
        break;
    // A cancel or a failed block records no failure here.
    case CHECKOUT_CANCELED:
    case CHECKOUT_BLOCK_FAILED:
        break;
    case CHECKOUT_LOCKED_BY_APP:
        http_tx_task_fail (task, SYNC_ERROR_ID_FILE_LOCKED_BY_APP);
        break;
    default:
        http_tx_task_fail (task, SYNC_ERROR_ID_WRITE_LOCAL_DATA);
        break;
    }
}

} // namespace

/* ------------------------------------------------------------------ API */

int http_parse_fs_pack (const char *data, gint64 size, HttpFsRecordFunc store, void *user_data,
                        int *n_records)
{
    // Size of a record header: the object id followed by a 4-byte length.
    const gint64 head = LUMV_OBJECT_ID_LEN + 4;
    gint64 off = 0;
    int count = 0;
    int ret = 0;

    while (off < size) {
        // Fewer bytes left than a header ends the parse as incomplete.
        if (size - off < head) {
            ret = -1;
            break;
        }
        const unsigned char *p = (const unsigned char *)data + off;
        // The length is the four bytes after the id, most significant first: bytes 00 00 01 00
        // give 256.
        guint32 len =
            ((guint32)p[40] << 24) | ((guint32)p[41] << 16) | ((guint32)p[42] << 8) | p[43];
        // Compared in 64-bit after subtracting the header, so a huge len cannot wrap; a record
        // claiming more than is left ends the parse as incomplete.
        if (size - off - head < (gint64)len) {
            ret = -1;
            break;
        }
        char id[LUMV_OBJECT_ID_LEN + 1];
        memcpy (id, p, LUMV_OBJECT_ID_LEN);
        id[LUMV_OBJECT_ID_LEN] = '\0';
        // A bad id or a refused record returns at once, without the incomplete warning, with
        // n_records holding the records stored before it.
        if (!is_object_id_valid (id)) {
            g_warning ("Invalid object id in object package.\n");
            if (n_records)
                *n_records = count;
            return -1;
        }
        if (store (id, data + off + head, len, user_data) < 0) {
            if (n_records)
                *n_records = count;
            return -1;
        }
        count++;
        // A record with a 10-byte body moves off by the header plus 10; empty input stores nothing
        // and returns 0 with n_records 0.
        off += head + len;
    }
    if (ret < 0)
        g_warning ("Incomplete object package received.\n");
    if (n_records)
        *n_records = count;
    return ret;
}

int http_tx_check_permission (HttpTxTask *task, HttpConnection *conn, const char *op)
{
    LumivarSession *session = lumv;
    const char *client_name =
        session ? (const char *)g_atomic_pointer_get (&session->client_name) : nullptr;
    // Direct fileserver URLs take no prefix; the rest go through "lumvhttp/".
    const char *prefix = task->fileserver_direct ? "" : "lumvhttp/";
    char *url;
    // With a client name the check also sends client_id, empty when unset, and the URL-escaped
    // name; without one only op is sent.
    if (client_name) {
        char *escaped = http_url_escape (client_name);
        url = g_strdup_printf ("%s/%srepo/%s/permission-check/?op=%s&client_id=%s&client_name=%s",
                               task->host, prefix, task->repo_id, op,
                               session->client_id ? session->client_id : "", escaped);
        g_free (escaped);
    } else {
        url = g_strdup_printf ("%s/%srepo/%s/permission-check/?op=%s", task->host, prefix,
                               task->repo_id, op);
    }

    int status = 0, curl_error = 0, ret = -1;
    char *rsp = nullptr;
    gint64 rsp_size = 0;
    if (http_get (conn, url, task->token, &status, &rsp, &rsp_size, nullptr, nullptr, TRUE,
                  HTTP_LOW_SPEED_TIME, &curl_error) < 0) {
        http_tx_task_fail (task, curl_error_to_sync_error (curl_error));
        goto out;
    }
    // Only 200 succeeds; every other status fails the task.
    if (status == 200) {
        ret = 0;
        goto out;
    }
    g_warning ("Bad response code for GET %s: %d.\n", url, status);
    // Only a 403 with a body is read for its reason: the two known reasons get their own sync
    // errors, and any other reason or an unparsable body gives access denied. A 403 without a body
    // is mapped by status like any other code.
    if (status == 403 && rsp) {
        std::string error_text;
        json_t *root = http_reply_to_json (rsp, rsp_size, &error_text);
        if (!root) {
            g_warning ("Parse check permission response failed: %s.\n", error_text.c_str ());
            http_tx_task_fail (task, SYNC_ERROR_ID_ACCESS_DENIED);
            goto out;
        }
        const char *reason = json_string_value (json_object_get (root, "reason"));
        if (g_strcmp0 (reason, "no write permission") == 0) {
            http_tx_task_fail (task, SYNC_ERROR_ID_NO_WRITE_PERMISSION);
        } else if (g_strcmp0 (reason, "unsyncable share permission") == 0) {
            http_tx_task_fail (task, SYNC_ERROR_ID_PERM_NOT_SYNCABLE);
            const char *path = json_string_value (json_object_get (root, "unsyncable_path"));
            // The path the server named is also sent as a file sync error for that path.
            if (path)
                send_file_sync_error (task->repo_id, task->repo_name, path,
                                      SYNC_ERROR_ID_PERM_NOT_SYNCABLE);
        } else {
            http_tx_task_fail (task, SYNC_ERROR_ID_ACCESS_DENIED);
        }
        json_decref (root);
    } else {
        http_tx_task_fail (task, http_status_to_sync_error (status));
    }

out:
    g_free (rsp);
    g_free (url);
    return ret;
}

// The connection and pool that run_download set are returned here, whatever stage ended it.
void http_tx_download_thread (HttpTxTask *task)
{
    DownloadState st;
    st.task = task;
    run_download (st);
    http_conn_pool_put (st.pool, st.conn);
}

int http_tx_manager_start_download (HttpTxManager *mgr, const HttpTxOptions *opts, GError **error)
{
    g_return_val_if_fail (mgr != nullptr && opts != nullptr, -1);
    const char *repo_id = opts->repo_id, *token = opts->token, *host = opts->host;
    const char *head_id = opts->head_id, *email = opts->email;
    int is_clone = opts->is_clone;

    const char *missing = nullptr;
    // Checked in this order, and only the first empty one is named: with neither token nor host
    // the error reads "Empty argument(token)".
    if (!repo_id || !*repo_id)
        missing = "repo_id";
    else if (!token || !*token)
        missing = "token";
    else if (!host || !*host)
        missing = "host";
    else if (!head_id || !*head_id)
        missing = "server_head_id";
    else if (!email || !*email)
        missing = "email";
    if (missing) {
        g_set_error (error, LUMIVAR_DOMAIN, LUMIVAR_ERR_BAD_ARGS, "Empty argument(%s)", missing);
        return -1;
    }
    LumivarSession *session = lumv;
    // A non-clone needs the library already known to the repo manager; a clone's record is made
    // after checkout.
    if (!is_clone && !(session && lumv_repo_manager_repo_exists (session->repo_mgr, repo_id))) {
        g_set_error (error, LUMIVAR_DOMAIN, LUMIVAR_ERR_BAD_ARGS, "Repo not found");
        return -1;
    }
    /* Ids go into request paths. */
    if (!is_uuid_valid (repo_id) || !is_object_id_valid (head_id)) {
        g_set_error (error, LUMIVAR_DOMAIN, LUMIVAR_ERR_BAD_ARGS, "Invalid argument");
        return -1;
    }

    HttpTxTask *task =
        http_tx_task_new (mgr, repo_id, opts->repo_version, HTTP_TASK_TYPE_DOWNLOAD, host, token);
    if (!task)
        return -1;
    // Exactly LUMV_OBJECT_ID_LEN characters are copied, then terminated.
    memcpy (task->head_id, head_id, LUMV_OBJECT_ID_LEN);
    task->head_id[LUMV_OBJECT_ID_LEN] = '\0';
    task->is_clone = is_clone;
    // Optional text fields are copied; a NULL stays NULL.
    task->passwd = g_strdup (opts->passwd);
    task->worktree = g_strdup (opts->worktree);
    task->protocol_version = opts->protocol_version;
    task->email = g_strdup (email);
    task->username = g_strdup (opts->username);
    task->fileserver_direct = opts->fileserver_direct;
    task->repo_name = g_strdup (opts->repo_name);
    return http_tx_manager_run_task (mgr, task, http_tx_download_thread);
}

// Collects the whole block in memory, at most max_size bytes, and accepts it only when its SHA-1
// matches block_id; on any failure bytes is empty and error_id holds the sync error. A task, when
// given, can cancel the transfer.
int http_tx_manager_fetch_block_bytes (HttpTxManager *mgr, const char *repo_id,
                                       const char *block_id, const char *host, const char *token,
                                       int fileserver_direct, gint64 max_size, HttpTxTask *task,
                                       int *error_id, std::string *bytes)
{
    g_return_val_if_fail (mgr && repo_id && block_id && host && error_id && bytes, -1);
    bytes->clear ();

    HttpConnectionPool *pool;
    HttpConnection *conn;
    if (!is_object_id_valid (block_id)) {
        *error_id = SYNC_ERROR_ID_SERVER;
        return -1;
    }
    if (http_tx_manager_get_connection (mgr, host, &pool, &conn) < 0) {
        *error_id = SYNC_ERROR_ID_NOT_ENOUGH_MEMORY;
        return -1;
    }
    // Without a task the request gets no abort hook and no byte counting.
    if (task) {
        conn->abort_check = http_tx_task_abort_check;
        conn->abort_data = task;
    }

    BlockSink sink;
    sink.task = task;
    sink.handle = conn->handle;
    sink.data = bytes;
    // A non-positive or oversized max_size means HTTP_MAX_BLOCK_SIZE, so 0 and -1 both give the
    // full limit.
    sink.max_size =
        (max_size <= 0 || max_size > HTTP_MAX_BLOCK_SIZE) ? HTTP_MAX_BLOCK_SIZE : max_size;
    char *url = http_build_url (host, fileserver_direct, "repo/%s/block/%s", repo_id, block_id);
    int status = 0, curl_error = 0, ret = -1;
    char hex[LUMV_OBJECT_ID_LEN + 1];
    unsigned char sha1[20];

    if (http_get (conn, url, token, &status, nullptr, nullptr, collect_block, &sink, TRUE,
                  HTTP_LOW_SPEED_TIME, &curl_error) < 0) {
        // The sink's own size refusal is reported as a server error instead of by curl's code.
        if (sink.too_large) {
            g_warning ("Block %s of repo %.8s is larger than %lld bytes.\n", block_id, repo_id,
                       (long long)sink.max_size);
            *error_id = SYNC_ERROR_ID_SERVER;
        } else {
            *error_id = curl_error_to_sync_error (curl_error);
        }
        goto out;
    }
    if (status != 200) {
        g_warning ("Bad response code for GET %s: %d.\n", url, status);
        *error_id = http_status_to_sync_error (status);
        goto out;
    }
    /* A block is named by the SHA-1 of its stored bytes: anything else is
     * not the block asked for, and nothing of it may reach a file. */
    calculate_sha1 (sha1, bytes->data (), (int)bytes->size ());
    rawdata_to_hex (sha1, hex, 20);
    if (strcmp (hex, block_id) != 0) {
        g_warning ("Block %s of repo %.8s received from the server does not match its id.\n",
                   block_id, repo_id);
        *error_id = SYNC_ERROR_ID_SERVER;
        goto out;
    }
    ret = 0;

out:
    http_conn_pool_put (pool, conn);
    g_free (url);
    if (ret < 0)
        bytes->clear ();
    return ret;
}

// Fetches and checks the whole block first, then hands it to callback in one call with size 1; a
// callback that takes fewer bytes than given fails with the write error, so only a checked block
// ever reaches it.
int http_tx_manager_fetch_block (HttpTxManager *mgr, const char *repo_id, const char *block_id,
                                 const char *host, const char *token, int fileserver_direct,
                                 gint64 max_size, HttpTxTask *task, int *error_id,
                                 curl_write_callback callback, void *cb_data)
{
    g_return_val_if_fail (mgr && repo_id && block_id && host && error_id && callback, -1);
    std::string bytes;
    if (http_tx_manager_fetch_block_bytes (mgr, repo_id, block_id, host, token, fileserver_direct,
                                           max_size, task, error_id, &bytes) < 0)
        return -1;
    if (callback (bytes.data (), 1, bytes.size (), cb_data) != bytes.size ()) {
        *error_id = SYNC_ERROR_ID_WRITE_LOCAL_DATA;
        return -1;
    }
    return 0;
}

int http_tx_manager_get_block_map (HttpTxManager *mgr, const char *repo_id, const char *file_id,
                                   const char *host, const char *token, int fileserver_direct,
                                   gint64 **block_map, int *n_blocks)
{
    // Sets no sync error: every failure is only logged and returns -1.
    g_return_val_if_fail (mgr && repo_id && file_id && host && block_map && n_blocks, -1);

    HttpConnectionPool *pool;
    HttpConnection *conn;
    if (!is_object_id_valid (file_id) ||
        http_tx_manager_get_connection (mgr, host, &pool, &conn) < 0)
        return -1;

    char *url = http_build_url (host, fileserver_direct, "repo/%s/block-map/%s", repo_id, file_id);
    int status = 0, curl_error = 0, ret = -1;
    char *rsp = nullptr;
    gint64 rsp_size = 0;
    json_t *array = nullptr;
    std::string error_text;
    size_t n;
    gint64 *map = nullptr;

    if (http_get (conn, url, token, &status, &rsp, &rsp_size, nullptr, nullptr, TRUE,
                  HTTP_LOW_SPEED_TIME, &curl_error) < 0)
        goto out;
    if (status != 200) {
        g_warning ("Bad response code for GET %s: %d.\n", url, status);
        goto out;
    }
    array = http_reply_to_json (rsp, rsp_size, &error_text);
    if (!array) {
        g_warning ("Failed to load json: %s\n", error_text.c_str ());
        goto out;
    }
    if (!json_is_array (array)) {
        g_warning ("Response is not a json array.\n");
        goto out;
    }
    n = json_array_size (array);
    // Bounds n so that the map's byte size, n * sizeof (gint64), stays within G_MAXINT.
    if (n > (size_t)G_MAXINT / sizeof (gint64))
        goto out;
    // At least one element is allocated, so an empty array still gives a non-NULL map with
    // n_blocks 0; the caller frees it with g_free.
    map = g_new0 (gint64, n ? n : 1);
    for (size_t i = 0; i < n; i++) {
        json_t *elem = json_array_get (array, i);
        // Each element must be an integer from 0 to HTTP_MAX_BLOCK_SIZE; one bad element discards
        // the whole map.
        if (!json_is_integer (elem) || json_integer_value (elem) < 0 ||
            json_integer_value (elem) > HTTP_MAX_BLOCK_SIZE) {
            g_warning ("Block map element not an integer.\n");
            g_free (map);
            map = nullptr;
            goto out;
        }
        map[i] = json_integer_value (elem);
    }
    *block_map = map;
    *n_blocks = (int)n;
    ret = 0;

out:
    json_decref (array);
    http_conn_pool_put (pool, conn);
    g_free (rsp);
    g_free (url);
    return ret;
}

namespace {

// The block manager and the open write handle into which write_block_to_store puts the fetched
// bytes.
struct StoreSink {
    LumvBlockManager *block_mgr;
    BlockHandle *handle;
};

// Writes each piece it gets to the open block; a piece over G_MAXINT or a failed write returns 0,
// which http_tx_manager_fetch_block turns into the write error.
size_t write_block_to_store (char *ptr, size_t size, size_t nmemb, void *userp)
{
    StoreSink *sink = static_cast<StoreSink *> (userp);
    size_t n = size * nmemb;
    if (n > (size_t)G_MAXINT ||
        lumv_block_manager_write_block (sink->block_mgr, sink->handle, ptr, (int)n) < 0)
        return 0;
    return n;
}

} // namespace

// Opens the block for writing, fetches and checks it, closes it and commits it only when both
// fetch and close succeeded; the handle is freed on every path after a successful open, and any
// failure fails the task with the first error met.
int http_tx_task_fetch_block_to_store (HttpTxTask *task, const char *block_id, gint64 max_size)
{
    g_return_val_if_fail (task != nullptr && block_id != nullptr, -1);

    LumivarSession *session = lumv;
    StoreSink sink = {session->block_mgr, nullptr};
    sink.handle = lumv_block_manager_open_block (sink.block_mgr, task->repo_id, task->repo_version,
                                                 block_id, BLOCK_WRITE);
    if (!sink.handle) {
        g_warning ("Failed to open block %s:%s.\n", task->repo_id, block_id);
        http_tx_task_fail (task, SYNC_ERROR_ID_WRITE_LOCAL_DATA);
        return -1;
    }

    int error_id = SYNC_ERROR_ID_NO_ERROR;
    int rc = http_tx_manager_fetch_block (task->manager, task->repo_id, block_id, task->host,
                                          task->token, task->fileserver_direct, max_size, task,
                                          &error_id, write_block_to_store, &sink);
    // A close failure turns a success into the write error; after a failed fetch, the fetch's
    // error is kept.
    if (lumv_block_manager_close_block (sink.block_mgr, sink.handle) < 0 && rc == 0) {
        rc = -1;
        error_id = SYNC_ERROR_ID_WRITE_LOCAL_DATA;
    }
    if (rc == 0 && lumv_block_manager_commit_block (sink.block_mgr, sink.handle) < 0) {
        rc = -1;
        error_id = SYNC_ERROR_ID_WRITE_LOCAL_DATA;
    }
    /* An uncommitted handle leaves nothing behind. */
    lumv_block_manager_block_handle_free (sink.block_mgr, sink.handle);
    if (rc < 0) {
        g_warning ("Failed to get block %s from server.\n", block_id);
        http_tx_task_fail (task, error_id);
    }
    return rc;
}
