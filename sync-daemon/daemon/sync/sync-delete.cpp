// The delete confirmation: an upload that deletes many files waits until
// the client confirms it; a refusal brings the files back by replacing the
// library with a fresh clone of the server's state (the resync).
#include "sync-mgr.h"

#include "branch-mgr.h"
#include "clone-mgr.h"
#include "commit-mgr.h"
#include "commit.h"
#include "diff.h"
#include "fs-mgr.h"
#include "log.h"
#include "lumivar-session.h"
#include "mq-mgr.h"
#include "repo-mgr.h"
#include "sync-error.h"
#include "sync-mgr-priv.h"
#include "utils.h"
#include "wt-monitor.h"

#include <jansson.h>
#include <string.h>
#include <sys/stat.h>

#include <string>

namespace {

/* What a threshold below 1 stands for. */
const int kDefaultThreshold = 500;

// Returns the part after the last '/', or the whole path if there is none. For example,
// "a/b/c.txt" gives "c.txt".
const char *base_name (const char *path)
{
    const char *slash = strrchr (path, '/');
    return slash ? slash + 1 : path;
}

// Counts deleted regular files and remembers the base name of the first one for the confirmation
// message.
struct DeleteCount {
    int count = 0;
    std::string first;
};

// Called for each entry under a deleted folder. Only regular files are counted, so sub-folders add
// nothing themselves, and *stop is never set.
gboolean count_deleted_file (LumvFSManager *mgr, const char *path, LumvFsDirent *dent, void *data,
                             gboolean *stop)
{
    DeleteCount *dc = static_cast<DeleteCount *> (data);
    if (S_ISREG (dent->mode)) {
        if (dc->count == 0)
            dc->first = base_name (path);
        dc->count++;
    }
    return TRUE;
}

// May return NULL; check_delete_confirmation handles that case.
LumvCommit *branch_head (LumivarSession *session, LumvRepo *repo, LumvBranch *branch)
{
    return lumv_commit_manager_get_commit (session->commit_mgr, repo->id, repo->version,
                                           branch->commit_id);
}

// Publishes a compact JSON object with repo_name, delete_files and confirmation_id, in that order.
// If serialisation fails, nothing is published.
void notify_delete_confirmation (LumivarSession *session, const char *name, const char *desc,
                                 const char *confirmation_id)
{
    json_t *object = json_object ();
    json_object_set_new (object, "repo_name", json_string (name));
    json_object_set_new (object, "delete_files", json_string (desc));
    json_object_set_new (object, "confirmation_id", json_string (confirmation_id));
    char *content = json_dumps (object, JSON_COMPACT | JSON_PRESERVE_ORDER);
    json_decref (object);
    if (!content)
        return;
    lumv_mq_manager_publish_notification (session->mq_mgr, LUMV_NOTIF_DEL_CONFIRMATION, content);
    free (content);
}

} // namespace

char *check_delete_confirmation (LumvRepo *repo, int threshold)
{
    LumivarSession *session = lumv;
    // A threshold of 0 or below means 500.
    if (threshold < 1)
        threshold = kDefaultThreshold;

    LumvBranch *local = lumv_branch_manager_get_branch (session->branch_mgr, repo->id, "local");
    if (!local) {
        g_warning ("No local branch found for repo %s(%.8s).\n", sync_repo_name (repo), repo->id);
        return nullptr;
    }
    LumvBranch *master = lumv_branch_manager_get_branch (session->branch_mgr, repo->id, "master");
    if (!master) {
        g_warning ("No master branch found for repo %s(%.8s).\n", sync_repo_name (repo), repo->id);
        lumv_branch_unref (local);
        return nullptr;
    }
    LumvCommit *local_head = branch_head (session, repo, local);
    LumvCommit *master_head = branch_head (session, repo, master);
    lumv_branch_unref (local);
    lumv_branch_unref (master);
    if (!local_head || !master_head) {
        if (!local_head)
            g_warning ("Failed to get head of local branch for repo %s.\n", repo->id);
        else
            g_warning ("Failed to get head of master branch for repo %s.\n", repo->id);
        lumv_commit_unref (local_head);
        lumv_commit_unref (master_head);
        return nullptr;
    }

    GList *results = nullptr;
    // Compares the master head with the local head. A folder marked deleted is walked in
    // master_head's tree to count the files it held.
    diff_commits (master_head, local_head, &results, TRUE);

    DeleteCount dc;
    for (GList *ptr = results; ptr; ptr = ptr->next) {
        DiffEntry *de = static_cast<DiffEntry *> (ptr->data);
        if (de->status == DIFF_STATUS_DELETED) {
            if (dc.count == 0)
                dc.first = base_name (de->name);
            dc.count++;
        } else if (de->status == DIFF_STATUS_DIR_DELETED) {
            lumv_fs_manager_traverse_path (session->fs_mgr, repo->id, repo->version,
                                           master_head->root_id, de->name, count_deleted_file, &dc);
        }
    }
    g_list_free_full (results, (GDestroyNotify)diff_entry_free);
    lumv_commit_unref (local_head);
    lumv_commit_unref (master_head);

    // With a threshold of 500, 499 deletions return NULL. 500 deletions return "Deleted "a.txt"
    // and 499 more files." The caller frees the text with g_free.
    if (dc.count == 0 || dc.count < threshold)
        return nullptr;
    return g_strdup_printf ("Deleted \"%s\" and %d more files.\n", dc.first.c_str (), dc.count - 1);
}

// Returns 0 to go on with the upload, 1 while an answer is awaited, and -1 once a refusal has
// started a resync. The pending flag is guarded by the manager lock, while the answer table has
// its own mutex.
int sync_check_delete_confirmation (LumvSyncTask *task, const char *confirmation_id)
{
    LumvSyncManager *mgr = task->mgr;
    LumvSyncManagerPriv *priv = mgr->priv;
    LumvRepo *repo = task->repo;
    LumvSyncInfo *info = task->info;

    lumv_sync_manager_lock (mgr);
    gboolean pending = info->del_confirmation_pending;
    lumv_sync_manager_unlock (mgr);

    if (pending) {
        g_mutex_lock (&priv->del_confirmation_lock);
        gpointer answer = nullptr;
        // lookup_extended is used because a stored answer of 0 is a NULL pointer. A plain lookup
        // could not tell that answer from a missing entry.
        gboolean found = g_hash_table_lookup_extended (priv->del_confirmation_tasks,
                                                       confirmation_id, nullptr, &answer);
        // Each answer is consumed once: it is removed in the same critical section that read it.
        if (found)
            g_hash_table_remove (priv->del_confirmation_tasks, confirmation_id);
        g_mutex_unlock (&priv->del_confirmation_lock);

        // No answer yet. The task keeps the pending error and the check is asked again later.
        if (!found) {
            set_task_error (task, SYNC_ERROR_ID_DEL_CONFIRMATION_PENDING);
            return 1;
        }
        lumv_sync_manager_lock (mgr);
        info->del_confirmation_pending = 0;
        lumv_sync_manager_unlock (mgr);
        // An answer of 0 lets the upload go on. Any other value replaces the library by a fresh
        // clone of the server's state.
        if (GPOINTER_TO_INT (answer) == 0)
            return 0;
        set_task_error (task, SYNC_ERROR_ID_DEL_CONFIRMATION_PENDING);
        resync_repo (mgr, repo);
        return -1;
    }

    int threshold = lumv->delete_confirm_threshold;
    if (threshold < 1)
        threshold = kDefaultThreshold;
    char *desc = check_delete_confirmation (repo, threshold);
    if (!desc)
        return 0;

    // The notification is published before the pending flag is set. Later calls then only look for
    // the answer to this confirmation_id.
    notify_delete_confirmation (lumv, sync_repo_name (repo), desc, confirmation_id);
    g_free (desc);
    g_warning ("Delete more than %d files, add delete confirmation.\n", threshold);
    lumv_sync_manager_lock (mgr);
    info->del_confirmation_pending = 1;
    lumv_sync_manager_unlock (mgr);
    set_task_error (task, SYNC_ERROR_ID_DEL_CONFIRMATION_PENDING);
    return 1;
}

gboolean sync_del_confirmation_answered (LumvSyncManager *mgr, const char *confirmation_id)
{
    g_mutex_lock (&mgr->priv->del_confirmation_lock);
    // TRUE while an answer is stored and not yet consumed by sync_check_delete_confirmation.
    gboolean found = g_hash_table_contains (mgr->priv->del_confirmation_tasks, confirmation_id);
    g_mutex_unlock (&mgr->priv->del_confirmation_lock);
    return found;
}

int lumv_sync_manager_add_del_confirmation (LumvSyncManager *mgr, const char *confirmation_id,
                                            int resync)
{
    g_return_val_if_fail (mgr != nullptr, -1);
    // A NULL id is ignored and still returns 0. A second answer for the same id replaces the
    // first.
    if (!confirmation_id)
        return 0;
    g_mutex_lock (&mgr->priv->del_confirmation_lock);
    g_hash_table_replace (mgr->priv->del_confirmation_tasks, g_strdup (confirmation_id),
                          GINT_TO_POINTER (resync));
    g_mutex_unlock (&mgr->priv->del_confirmation_lock);
    return 0;
}

void resync_repo (LumvSyncManager *mgr, LumvRepo *repo)
{
    LumivarSession *session = lumv;
    // The extra reference keeps repo readable through lumv_repo_manager_del_repo. Every field the
    // clone needs is copied before the deletion.
    lumv_repo_ref (repo);

    std::string id = repo->id;
    int version = repo->version;
    gchar *name = g_strdup (lumv_repo_get_text (&repo->name));
    gchar *token = g_strdup (lumv_repo_get_text (&repo->token));
    gchar *worktree = g_strdup (lumv_repo_get_text (&repo->worktree));
    gchar *email = g_strdup (lumv_repo_get_text (&repo->email));
    std::string magic = repo->magic;
    std::string random_key = repo->random_key;
    int enc_version = repo->enc_version;

    json_t *more = json_object ();
    json_object_set_new (more, "is_readonly", json_integer (repo->is_readonly ? 1 : 0));
    json_object_set_new (more, "repo_salt", json_string (repo->salt));
    const char *server_url = lumv_repo_get_text (&repo->server_url);
    if (server_url)
        json_object_set_new (more, "server_url", json_string (server_url));
    const char *username = lumv_repo_get_text (&repo->username);
    if (username)
        json_object_set_new (more, "username", json_string (username));

    // 65 and 33 bytes fit the hex of a 32-byte key and a 16-byte IV plus NUL. With enc_version
    // below 2, only 16 key bytes (32 hex characters) are written.
    char key_hex[65] = "", iv_hex[33] = "";
    if (repo->encrypted) {
        json_object_set_new (more, "resync_enc_repo", json_integer (1));
        if (repo->pwd_hash_algo) {
            json_object_set_new (more, "pwd_hash_algo", json_string (repo->pwd_hash_algo));
            json_object_set_new (more, "pwd_hash_params",
                                 json_string (repo->pwd_hash_params ? repo->pwd_hash_params : ""));
            json_object_set_new (more, "pwd_hash", json_string (repo->pwd_hash));
        }
        unsigned char key[32], iv[16];
        lumv_repo_get_enc_key (repo, key, iv);
        rawdata_to_hex (key, key_hex, enc_version >= 2 ? 32 : 16);
        rawdata_to_hex (iv, iv_hex, 16);
        memset (key, 0, sizeof (key));
    }
    char *more_info = json_dumps (more, JSON_COMPACT | JSON_PRESERVE_ORDER);
    json_decref (more);

    // Only a library with auto_sync on and sync_interval 0 is unwatched here, before it is
    // deleted.
    if (repo->auto_sync && repo->sync_interval == 0)
        lumv_wt_monitor_unwatch_repo (session->wt_monitor, id.c_str ());
    gboolean encrypted = repo->encrypted;
    lumv_repo_manager_del_repo (session->repo_mgr, repo);
    lumv_repo_unref (repo);

    /* The clone needs no password: it finds the keys stored here. */
    if (encrypted && enc_version >= 1)
        lumv_repo_manager_save_enc_keys (session->repo_mgr, id.c_str (), key_hex, iv_hex);
    memset (key_hex, 0, sizeof (key_hex));

    GError *error = nullptr;
    // An empty magic or random_key is passed as NULL. A failed clone is only logged, and the
    // library stays deleted.
    char *task_id = lumv_clone_manager_add_task (
        session->clone_mgr, id.c_str (), version, name, token, nullptr,
        magic.empty () ? nullptr : magic.c_str (), enc_version,
        random_key.empty () ? nullptr : random_key.c_str (), worktree, email, more_info, &error);
    if (!task_id)
        g_warning ("Failed to clone repo %s: %s\n", id.c_str (), error ? error->message : "");
    g_clear_error (&error);
    g_free (task_id);
    free (more_info);
    g_free (name);
    g_free (token);
    g_free (worktree);
    g_free (email);
}
