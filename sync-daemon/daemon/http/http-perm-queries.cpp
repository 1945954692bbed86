/*
 * Asks the server about several libraries at once and locks or unlocks single files. Folder
 * permissions and locked files are each fetched by one POST whose body lists every library's id,
 * token and timestamp. That POST runs on a job thread, and the parsed records go to a callback. A
 * PermQueryRequest carries such a query from schedule_perm_query through perm_query_thread to
 * perm_query_done, which calls the callback and then deletes the request. Both replies are read by
 * read_reply, driven by a ReplyShape table that names an entry's lists and builds and fills its
 * record. Head commits of several libraries are fetched synchronously on the caller's thread.
 */
#include "http-queries.h"

#include "http-request.h"
#include "job-mgr.h"
#include "lumivar-session.h"
#include "utils.h"

#include <jansson.h>
#include <string.h>

#include <string>

namespace {

/* A library id as the server sends it: 36 characters of a UUID. */
gboolean is_repo_id (json_t *value)
{
    // json_is_string is false for NULL as well, so a member looked up with json_object_get may be
    // passed here even when it is missing.
    if (!json_is_string (value))
        return FALSE;
    const char *id = json_string_value (value);
    // The length is checked first, so is_uuid_valid only ever sees strings of exactly
    // LUMV_UUID_LEN characters.
    return json_string_length (value) == LUMV_UUID_LEN && is_uuid_valid (id);
}

/* A string member without embedded NUL bytes. */
gboolean is_plain_string (json_t *value)
{
    return json_is_string (value) &&
           strlen (json_string_value (value)) == json_string_length (value);
}

// Frees one entry made by parse_perm_list. It is the destroy function of both permission lists of
// a RepoFolderPerms.
void folder_perm_entry_free (gpointer data)
{
    FolderPermEntry *entry = static_cast<FolderPermEntry *> (data);
    g_free (entry->path);
    g_free (entry->permission);
    g_free (entry);
}

/* Parses one permission list (an array) into *out (in order). FALSE
 * (logged) when an entry is invalid. */
gboolean parse_perm_list (json_t *array, GList **out)
{
    size_t i;
    json_t *item;
    // json_object_get returns NULL for an item that is not an object, so such an item fails at the
    // "no path" check below.
    json_array_foreach (array, i, item) {
        json_t *path = json_object_get (item, "path");
        json_t *perm = json_object_get (item, "permission");
        // The first bad item returns at once. Entries already added stay in *out, unreversed, and
        // are freed with the record that owns the list.
        if (!path) {
            g_warning ("Invalid folder perm response format: no path.\n");
            return FALSE;
        }
        if (!is_plain_string (path)) {
            g_warning ("Invalid folder perm response format: invalid path.\n");
            return FALSE;
        }
        if (!perm) {
            g_warning ("Invalid folder perm response format: no permission.\n");
            return FALSE;
        }
        if (!is_plain_string (perm)) {
            g_warning ("Invalid folder perm response format: invalid permission.\n");
            return FALSE;
        }
        FolderPermEntry *entry = g_new0 (FolderPermEntry, 1);
        // Paths are stored normalized, e.g. "docs/" is kept as "/docs".
        entry->path = http_normalize_perm_path (json_string_value (path));
        entry->permission = g_strdup (json_string_value (perm));
        *out = g_list_prepend (*out, entry);
    }
    *out = g_list_reverse (*out);
    return TRUE;
}

/* The body of both multi-library queries: [{"repo_id", "token", "ts"}]. */
char *perm_requests_to_json (GList *requests)
{
    json_t *array = json_array ();
    for (GList *l = requests; l; l = l->next) {
        RepoPermRequest *r = static_cast<RepoPermRequest *> (l->data);
        json_t *obj = json_object ();
        json_object_set_new (obj, "repo_id", json_string (r->repo_id));
        // A request without a token sends "" instead of null, so every object carries the same
        // three members.
        json_object_set_new (obj, "token", json_string (r->token ? r->token : ""));
        json_object_set_new (obj, "ts", json_integer (r->timestamp));
        json_array_append_new (array, obj);
    }
    // json_dumps returns NULL on failure, which the caller checks. Its text is released with
    // free(), not g_free, as the callers do.
    char *text = json_dumps (array, 0);
    json_decref (array);
    return text;
}

// The kind picks the URL, the reply parser, the callback type and the destructor of the results.
enum class PermQuery { FOLDER_PERMS, LOCKED_FILES };

// The request owns `requests` until the thread serializes and frees them, and owns `results` until
// it is deleted. success and not_supported start at 0, so a query that never got an answer reports
// neither.
struct PermQueryRequest {
    HttpTxManager *mgr;
    std::string host;
    int fileserver_direct;
    GList *requests;
    PermQuery kind;
    // The callback is kept untyped and cast back to the kind's callback type in perm_query_done.
    void *callback;
    void *user_data;
    int success = 0;
    int not_supported = 0;
    GList *results = nullptr;

    // requests may already be NULL here, either freed by the thread or handed back to the caller
    // when scheduling failed; freeing a NULL list does nothing.
    ~PermQueryRequest ()
    {
        g_list_free_full (requests, (GDestroyNotify)repo_perm_request_free);
        if (kind == PermQuery::FOLDER_PERMS)
            g_list_free_full (results, (GDestroyNotify)repo_folder_perms_free);
        else
            g_list_free_full (results, (GDestroyNotify)repo_locked_files_free);
    }
};

// Every path returns req, so the done function gets the request with whatever flags were set up to
// the point of failure.
void *perm_query_thread (void *data)
{
    PermQueryRequest *req = static_cast<PermQueryRequest *> (data);
    char *body = perm_requests_to_json (req->requests);
    // The list is freed as soon as it is serialized and then nulled, so the destructor does not
    // free it a second time.
    g_list_free_full (req->requests, (GDestroyNotify)repo_perm_request_free);
    req->requests = nullptr;
    if (!body) {
        g_warning ("Faile to json_dumps.\n");
        return req;
    }

    HttpConnectionPool *pool;
    HttpConnection *conn;
    // Without a connection both flags stay 0: the query failed, but the request is not called
    // unsupported.
    if (http_tx_manager_get_connection (req->mgr, req->host.c_str (), &pool, &conn) < 0) {
        free (body);
        return req;
    }

    gboolean perms = req->kind == PermQuery::FOLDER_PERMS;
    char *url = http_build_url (req->host.c_str (), req->fileserver_direct,
                                perms ? "repo/folder-perm" : "repo/locked-files");
    int status = 0, curl_error = 0;
    char *rsp = nullptr;
    gint64 rsp_size = 0;
    /* Each library's token travels in the body: no token headers. */
    if (http_post (conn, url, nullptr, body, (gint64)strlen (body), &status, &rsp, &rsp_size, TRUE,
                   &curl_error) == 0) {
        // A transport failure (http_post not returning 0) skips this block and also leaves both
        // flags 0.
        if (status != 200) {
            g_warning ("Bad response code for POST %s: %d.\n", url, status);
            /* No such request here, as opposed to a server that fails for
             * now (5xx, a proxy between) or cannot be reached. */
            req->not_supported = status == 404 || status == 405 || status == 501;
        } else {
            // When parsing fails, read_reply has already set results to NULL, so success 0 comes
            // with no results.
            gboolean ok = perms ? http_parse_folder_perms_reply (rsp, rsp_size, &req->results)
                                : http_parse_locked_files_reply (rsp, rsp_size, &req->results);
            req->success = ok ? 1 : 0;
        }
    }

    http_conn_pool_put (pool, conn);
    g_free (rsp);
    g_free (url);
    free (body);
    return req;
}

// The result struct lives on the stack and points at req->results. The delete right after the
// callback frees those records, so the callback must copy what it keeps.
void perm_query_done (void *data)
{
    PermQueryRequest *req = static_cast<PermQueryRequest *> (data);
    if (req->kind == PermQuery::FOLDER_PERMS) {
        FolderPermsQueryResult result = {req->success, req->results, req->not_supported};
        ((HttpFolderPermsCallback)req->callback) (&result, req->user_data);
    } else {
        LockedFilesQueryResult result = {req->success, req->results, req->not_supported};
        ((HttpLockedFilesCallback)req->callback) (&result, req->user_data);
    }
    delete req;
}

int schedule_perm_query (HttpTxManager *mgr, const char *host, int fileserver_direct,
                         GList *requests, PermQuery kind, void *callback, void *user_data)
{
    // Without a session or a job manager nothing is scheduled, and the caller keeps the request
    // list.
    LumvJobManager *job_mgr = lumv ? lumv->job_mgr : nullptr;
    if (!job_mgr)
        return -1;
    // Once the job is scheduled, the request owns `requests`.
    PermQueryRequest *req =
        new PermQueryRequest{mgr, host, fileserver_direct, requests, kind, callback, user_data};
    if (lumv_job_manager_schedule_job (job_mgr, perm_query_thread, perm_query_done, req) < 0) {
        /* The list stays the caller's. */
        req->requests = nullptr;
        delete req;
        return -1;
    }
    return 0;
}

/* A lock or unlock of one file. */
int lock_or_unlock (HttpTxManager *mgr, const char *host, int fileserver_direct, const char *token,
                    const char *repo_id, const char *path, const char *op)
{
    HttpConnectionPool *pool;
    HttpConnection *conn;
    if (http_tx_manager_get_connection (mgr, host, &pool, &conn) < 0)
        return -1;

    char *escaped = http_url_escape (path);
    // The URL has the form repo/<repo_id>/<op>?p=<escaped path>, with op being "lock-file" or
    // "unlock-file".
    char *url = http_build_url (host, fileserver_direct, "repo/%s/%s?p=%s", repo_id, op, escaped);
    int status = 0, curl_error = 0, ret = -1;
    // A bodyless PUT carrying the library token; only the status is read back.
    if (http_put (conn, url, token, nullptr, 0, nullptr, nullptr, nullptr, &status, nullptr,
                  nullptr, TRUE, &curl_error) == 0) {
        // Only status 200 gives 0. Any other status, a transport failure or no connection gives
        // -1.
        if (status == 200)
            ret = 0;
        else
            g_warning ("Bad response code for PUT %s: %d.\n", url, status);
    }
    http_conn_pool_put (pool, conn);
    g_free (url);
    g_free (escaped);
    return ret;
}

} // namespace

// The repo id must have exactly LUMV_UUID_LEN characters, and just those characters are copied.
// g_new0 zeroes the record, so every byte after them stays NUL.
RepoPermRequest *repo_perm_request_new (const char *repo_id, const char *token, gint64 timestamp)
{
    g_return_val_if_fail (repo_id != nullptr && strlen (repo_id) == LUMV_UUID_LEN, nullptr);
    RepoPermRequest *req = g_new0 (RepoPermRequest, 1);
    memcpy (req->repo_id, repo_id, LUMV_UUID_LEN);
    // The token may be NULL, since g_strdup of NULL is NULL; the request body then sends "".
    req->token = g_strdup (token);
    req->timestamp = timestamp;
    return req;
}

void repo_perm_request_free (RepoPermRequest *req)
{
    if (!req)
        return;
    g_free (req->token);
    g_free (req);
}

// NULL is accepted. Both permission lists are freed entry by entry before the record itself.
void repo_folder_perms_free (RepoFolderPerms *perms)
{
    if (!perms)
        return;
    g_list_free_full (perms->user_perms, folder_perm_entry_free);
    g_list_free_full (perms->group_perms, folder_perm_entry_free);
    g_free (perms);
}

void repo_locked_files_free (RepoLockedFiles *locked)
{
    if (!locked)
        return;
    // The table frees its own keys on destroy; its values are plain integers and need no freeing.
    if (locked->locked_files)
        g_hash_table_destroy (locked->locked_files);
    g_free (locked);
}

// Worked examples: "docs/" → "/docs", "/a/b" → "/a/b", "" → "/", "/" → "/". Only one trailing
// slash is dropped: "a//" → "/a/".
char *http_normalize_perm_path (const char *path)
{
    g_return_val_if_fail (path != nullptr, nullptr);
    if (strcmp (path, "/") == 0)
        return g_strdup ("/");
    size_t len = strlen (path);
    if (len > 0 && path[len - 1] == '/')
        len--;
    // The leading slash is added only when the trimmed path does not already start with one.
    const char *lead = (len > 0 && path[0] == '/') ? "" : "/";
    char *trimmed = g_strndup (path, len);
    char *out = g_strconcat (lead, trimmed, nullptr);
    g_free (trimmed);
    return out;
}

namespace {

/* The shape of the replies of the multi-library queries: an array of
 * entries {"repo_id", "ts", lists...}, one per library, each entry made
 * into a record of the query's type. */
struct ReplyShape {
    /* Names the reply in warnings: "Invalid <kind> response format: ...". */
    const char *kind;
    /* The members of an entry that hold arrays, checked in this order. */
    const char *lists[2];
    // The number of used slots in `lists`: 2 for folder permissions, 1 for locked files.
    int n_lists;
    /* A new record for the entry of library `repo_id` at `timestamp`. */
    void *(*new_record) (const char *repo_id, gint64 timestamp);
    /* Reads list number `list` of the entry into the record; FALSE (logged
     * as the query logs) invalidates the whole reply. */
    gboolean (*read_list) (void *record, int list, json_t *array);
    // Frees one record. It is used to discard every record already built when a later entry turns
    // out invalid.
    GDestroyNotify free_record;
};

/* Checks the "repo_id" and "ts" that every entry carries. */
gboolean entry_head_ok (json_t *elem, const char *kind, json_t **repo_id, json_t **ts)
{
    *repo_id = json_object_get (elem, "repo_id");
    *ts = json_object_get (elem, "ts");
    // Checks run in order and only the first fault is reported. For example, an entry missing both
    // fields logs "no repo_id" only.
    const char *fault = nullptr;
    if (!*repo_id)
        fault = "no repo_id";
    else if (!is_repo_id (*repo_id))
        fault = "invalid repo_id";
    else if (!*ts)
        fault = "no timestamp";
    else if (!json_is_integer (*ts))
        fault = "invalid timestamp";
    if (fault)
        g_warning ("Invalid %s response format: %s.\n", kind, fault);
    return fault == nullptr;
}

/* Reads a reply of `shape` into `*results` (records in reply order); any
 * invalid entry discards them all. A JSON value that is not an array is a
 * reply without entries. */
gboolean read_reply (const ReplyShape &shape, const char *content, gint64 size, GList **results)
{
    *results = nullptr;
    std::string error_text;
    json_t *root = http_reply_to_json (content, size, &error_text);
    if (!root) {
        g_warning ("Parse response failed: %s.\n", error_text.c_str ());
        return FALSE;
    }

    GList *records = nullptr;
    gboolean ok = TRUE;
    size_t i;
    json_t *elem;
    json_array_foreach (root, i, elem) {
        json_t *repo_id, *ts;
        // Sized from shape.lists, so it fits either shape; slots past n_lists stay NULL.
        json_t *lists[G_N_ELEMENTS (shape.lists)] = {};
        ok = entry_head_ok (elem, shape.kind, &repo_id, &ts);
        // Every list member must be present before a record is allocated, so an entry missing one
        // allocates nothing.
        for (int l = 0; ok && l < shape.n_lists; l++) {
            lists[l] = json_object_get (elem, shape.lists[l]);
            if (!lists[l]) {
                g_warning ("Invalid %s response format: no %s.\n", shape.kind, shape.lists[l]);
                ok = FALSE;
            }
        }
        if (!ok)
            break;

        // The record is prepended before its lists are read. A failure while reading them
        // therefore frees it along with the others.
        void *record = shape.new_record (json_string_value (repo_id), json_integer_value (ts));
        records = g_list_prepend (records, record);
        for (int l = 0; ok && l < shape.n_lists; l++) {
            // A member that is present but not an array is logged here; read_list does its own
            // checking of the array's items.
            if (!json_is_array (lists[l])) {
                g_warning ("Invalid %s response format: invalid %s.\n", shape.kind, shape.lists[l]);
                ok = FALSE;
            } else {
                ok = shape.read_list (record, l, lists[l]);
            }
        }
        if (!ok)
            break;
    }
    json_decref (root);

    // On any failure every record is freed and *results stays NULL; the reply counts as all or
    // nothing.
    if (!ok) {
        g_list_free_full (records, shape.free_record);
        return FALSE;
    }
    *results = g_list_reverse (records);
    return TRUE;
}

// repo_id was already checked by entry_head_ok to be a UUID of LUMV_UUID_LEN characters.
void *new_folder_perms (const char *repo_id, gint64 timestamp)
{
    RepoFolderPerms *perms = g_new0 (RepoFolderPerms, 1);
    memcpy (perms->repo_id, repo_id, LUMV_UUID_LEN);
    perms->timestamp = timestamp;
    return perms;
}

gboolean read_perm_list (void *record, int list, json_t *array)
{
    RepoFolderPerms *perms = static_cast<RepoFolderPerms *> (record);
    // List 0 is user_perms and list 1 is group_perms, matching the order of
    // kFolderPermsReply.lists.
    return parse_perm_list (array, list == 0 ? &perms->user_perms : &perms->group_perms);
}

void *new_locked_files (const char *repo_id, gint64 timestamp)
{
    RepoLockedFiles *locked = g_new0 (RepoLockedFiles, 1);
    memcpy (locked->repo_id, repo_id, LUMV_UUID_LEN);
    locked->timestamp = timestamp;
    // Keys are owned by the table (g_free); values are ints stored in the pointer, so there is no
    // value destructor.
    locked->locked_files = g_hash_table_new_full (g_str_hash, g_str_equal, g_free, nullptr);
    return locked;
}

/* Items of {"path", "by_me"}; a bad item invalidates the reply silently. */
gboolean read_locked_list (void *record, int list, json_t *array)
{
    RepoLockedFiles *locked = static_cast<RepoLockedFiles *> (record);
    size_t j;
    json_t *item;
    json_array_foreach (array, j, item) {
        json_t *path = json_object_get (item, "path");
        json_t *by_me = json_object_get (item, "by_me");
        // The range check keeps the cast to int exact: a by_me of 2147483648 (G_MAXINT + 1)
        // rejects the whole reply.
        if (!is_plain_string (path) || !json_is_integer (by_me) ||
            json_integer_value (by_me) < G_MININT || json_integer_value (by_me) > G_MAXINT)
            return FALSE;
        // A path listed twice keeps the by_me of its last item.
        g_hash_table_replace (locked->locked_files, g_strdup (json_string_value (path)),
                              GINT_TO_POINTER ((int)json_integer_value (by_me)));
    }
    return TRUE;
}

const ReplyShape kFolderPermsReply = {
    "folder perm",  {"user_perms", "group_perms"},          2, new_folder_perms,
    read_perm_list, (GDestroyNotify)repo_folder_perms_free,
};

const ReplyShape kLockedFilesReply = {
    "locked files",   {"locked_files"}, 1,
    new_locked_files, read_locked_list, (GDestroyNotify)repo_locked_files_free,
};

} // namespace

gboolean http_parse_folder_perms_reply (const char *content, gint64 size, GList **results)
{
    return read_reply (kFolderPermsReply, content, size, results);
}

gboolean http_parse_locked_files_reply (const char *content, gint64 size, GList **results)
{
    return read_reply (kLockedFilesReply, content, size, results);
}

// On -1 the caller still owns `requests`; on 0 the query owns them and the callback runs once,
// later.
int http_tx_manager_query_folder_perms (HttpTxManager *mgr, const char *host, int fileserver_direct,
                                        GList *requests, HttpFolderPermsCallback callback,
                                        void *user_data)
{
    g_return_val_if_fail (mgr != nullptr && host != nullptr && callback != nullptr, -1);
    return schedule_perm_query (mgr, host, fileserver_direct, requests, PermQuery::FOLDER_PERMS,
                                (void *)callback, user_data);
}

int http_tx_manager_query_locked_files (HttpTxManager *mgr, const char *host, int fileserver_direct,
                                        GList *requests, HttpLockedFilesCallback callback,
                                        void *user_data)
{
    g_return_val_if_fail (mgr != nullptr && host != nullptr && callback != nullptr, -1);
    return schedule_perm_query (mgr, host, fileserver_direct, requests, PermQuery::LOCKED_FILES,
                                (void *)callback, user_data);
}

// Blocks the calling thread for one POST. repo_id_list holds C strings. It returns a table from
// repo id to head commit id, or NULL on any failure.
GHashTable *http_tx_manager_query_head_commits (HttpTxManager *mgr, const char *host,
                                                int fileserver_direct, GList *repo_id_list,
                                                int *ret_status)
{
    g_return_val_if_fail (mgr != nullptr && host != nullptr, nullptr);

    json_t *array = json_array ();
    for (GList *l = repo_id_list; l; l = l->next)
        json_array_append_new (array, json_string (static_cast<const char *> (l->data)));
    char *body = json_dumps (array, JSON_COMPACT);
    json_decref (array);
    if (!body) {
        g_warning ("Failed to dump json.\n");
        return nullptr;
    }

    HttpConnectionPool *pool;
    HttpConnection *conn;
    if (http_tx_manager_get_connection (mgr, host, &pool, &conn) < 0) {
        free (body);
        return nullptr;
    }

    char *url = http_build_url (host, fileserver_direct, "repo/head-commits-multi/");
    int status = 0, curl_error = 0;
    char *rsp = nullptr;
    gint64 rsp_size = 0;
    GHashTable *map = nullptr;

    // A transport failure returns NULL and leaves *ret_status untouched. After that, *ret_status
    // gets the HTTP status, 200 or not.
    if (http_post (conn, url, nullptr, body, (gint64)strlen (body), &status, &rsp, &rsp_size, TRUE,
                   &curl_error) < 0)
        goto out;
    if (ret_status)
        *ret_status = status;
    if (status != 200) {
        g_warning ("Bad response code for POST %s: %d\n", url, status);
        goto out;
    }

    // This is still NULL when the reply does not parse.
    map = http_parse_head_commits_reply (rsp, rsp_size);

out:
    http_conn_pool_put (pool, conn);
    g_free (rsp);
    g_free (url);
    free (body);
    return map;
}

GHashTable *http_parse_head_commits_reply (const char *content, gint64 size)
{
    json_error_t jerr;
    // A NULL or negative-size reply is treated as empty, and jerr is read only when json_loadb
    // actually ran.
    json_t *root = content && size >= 0 ? json_loadb (content, (size_t)size, 0, &jerr) : nullptr;
    if (!root) {
        g_warning ("Failed to load json: %s\n", content && size >= 0 ? jerr.text : "empty reply");
        return nullptr;
    }
    GHashTable *map = g_hash_table_new_full (g_str_hash, g_str_equal, g_free, g_free);
    const char *key;
    json_t *value;
    // A root that is not an object has nothing to iterate, which yields an empty table rather than
    // NULL.
    json_object_foreach (root, key, value) {
        // Keys must be UUIDs of LUMV_UUID_LEN characters and values valid object ids. A single bad
        // pair discards the whole table.
        if (!json_is_string (value) || !is_object_id_valid (json_string_value (value)) ||
            strlen (key) != LUMV_UUID_LEN || !is_uuid_valid (key)) {
            g_warning ("Bad json object format when parsing head commit id map.\n");
            g_hash_table_destroy (map);
            map = nullptr;
            break;
        }
        g_hash_table_replace (map, g_strdup (key), g_strdup (json_string_value (value)));
    }
    json_decref (root);
    return map;
}

int http_tx_manager_lock_file (HttpTxManager *mgr, const char *host, int fileserver_direct,
                               const char *token, const char *repo_id, const char *path)
{
    g_return_val_if_fail (
        mgr != nullptr && host != nullptr && repo_id != nullptr && path != nullptr, -1);
    return lock_or_unlock (mgr, host, fileserver_direct, token, repo_id, path, "lock-file");
}

int http_tx_manager_unlock_file (HttpTxManager *mgr, const char *host, int fileserver_direct,
                                 const char *token, const char *repo_id, const char *path)
{
    g_return_val_if_fail (
        mgr != nullptr && host != nullptr && repo_id != nullptr && path != nullptr, -1);
    return lock_or_unlock (mgr, host, fileserver_direct, token, repo_id, path, "unlock-file");
}
