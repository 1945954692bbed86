// Push messages of a notification server, handled on its connection thread.
#include "notif-internal.h"

#include "filelock-mgr.h"
#include "folder-perms.h"
#include "log.h"
#include "lumivar-session.h"
#include "repo-mgr.h"
#include "utils.h"

#include <jansson.h>

#undef DEBUG_FLAG
// Only notification debugging messages are affected, so the pushed text logged at 172 appears only
// when that flag is on.
#define DEBUG_FLAG LUMIVAR_DEBUG_NOTIFICATION

namespace {

/* The text of member `key`, or NULL when it is missing or not a text. */
const char *member_text (json_t *object, const char *key)
{
    // json_object_get yields NULL for a missing key and json_string_value yields NULL for NULL or
    // any non-string value, so this one call covers both cases.
    return json_string_value (json_object_get (object, key));
}

/* The library a message is about, as a new reference, or NULL when the
 * message must be ignored: "repo_id" missing or not a UUID (logged with
 * `what` naming the message), or the library unknown, of another server,
 * or not subscribed on this connection (quietly). With `pro_only`, also
 * libraries of a server that is not a professional edition. */
LumvRepo *message_repo (NotifServer *server, json_t *content, const char *what, gboolean pro_only)
{
    // `content` is known to be an object here, because handle_notification_message checks it
    // before calling any handler.
    const char *repo_id = member_text (content, "repo_id");
    if (!repo_id) {
        g_warning ("Invalid %s notification: no repo_id.\n", what);
        return nullptr;
    }
    if (!is_uuid_valid (repo_id)) {
        g_warning ("Invalid %s notification: bad repo_id.\n", what);
        return nullptr;
    }

    // Until the session and its repository manager exist, every message is dropped without a log
    // line.
    LumivarSession *session = lumv;
    if (!session || !session->repo_mgr)
        return nullptr;
    // A library found here comes with a reference, which each path below releases.
    LumvRepo *repo = lumv_repo_manager_get_repo (session->repo_mgr, repo_id);
    if (!repo)
        return nullptr;
    /* Only the library's own server speaks for it. */
    if (g_strcmp0 (lumv_repo_get_text (&repo->server_url), server->server_url) != 0 ||
        (pro_only && !lumv_repo_manager_server_is_pro (session->repo_mgr, server->server_url)) ||
        !notif_server_is_subscribed (server, repo->id)) {
        // This releases the reference taken by the lookup before refusing, so a refused message
        // leaks nothing.
        lumv_repo_unref (repo);
        return nullptr;
    }
    // The caller owns this reference and must end with lumv_repo_unref, as each handler does on
    // its last line.
    return repo;
}

void handle_repo_update (NotifServer *server, json_t *content)
{
    // Any server may send head updates, so `pro_only` is FALSE here.
    LumvRepo *repo = message_repo (server, content, "repo update", FALSE);
    if (!repo)
        return;

    // A missing member and a member of another type, such as JSON null, are logged apart; either
    // way the head is left unchanged.
    json_t *commit = json_object_get (content, "commit_id");
    if (!commit) {
        g_warning ("Invalid repo update notification: no commit_id.\n");
    } else if (!json_is_string (commit)) {
        g_warning ("Invalid repo update notification: commit_id is null.\n");
    } else if (!is_object_id_valid (json_string_value (commit))) {
        /* The id goes into request URLs and store paths. */
        g_warning ("Invalid repo update notification: bad commit_id.\n");
    } else {
        // The session is non-NULL here, because message_repo returns a library only after checking
        // it.
        LumivarSession *session = lumv;
        // notif_manager_sync_ops never returns NULL, but its slots may be NULL before the sync
        // manager installs its operations.
        const LumvNotifSyncOps *ops = notif_manager_sync_ops (server->manager);
        if (ops->update_server_head)
            ops->update_server_head (session->sync_mgr, repo, json_string_value (commit));
    }
    lumv_repo_unref (repo);
}

void handle_file_lock_changed (NotifServer *server, json_t *content)
{
    // Lock changes are taken only from professional-edition servers.
    LumvRepo *repo = message_repo (server, content, "file lock", TRUE);
    if (!repo)
        return;
    LumvFilelockManager *locks = lumv->filelock_mgr;

    json_t *path_member = json_object_get (content, "path");
    const char *event = member_text (content, "change_event");
    if (!path_member) {
        g_warning ("Invalid file lock notification: no path.\n");
    } else if (!json_is_string (path_member)) {
        g_warning ("Invalid repo file lock notification: path is null.\n");
    } else if (!event) {
        g_warning ("Invalid file lock notification: no change_event.\n");
    } else if (g_strcmp0 (event, "locked") == 0) {
        const char *path = json_string_value (path_member);
        const char *lock_user = member_text (content, "lock_user");
        if (!lock_user) {
            g_warning ("Invalid file lock notification: no lock_user.\n");
        } else if (lumv_filelock_manager_get_lock_status (locks, repo->id, path) ==
                   FILE_NOT_LOCKED) {
            // The lock user is matched against the library's account email: equal text gives
            // LOCKED_BY_ME, any other text (or no email) gives LOCKED_BY_OTHERS.
            int by_me = g_strcmp0 (lock_user, lumv_repo_get_text (&repo->email)) == 0
                            ? LOCKED_BY_ME
                            : LOCKED_BY_OTHERS;
            /* Checks the path; another user's lock makes the file read-only. */
            lumv_filelock_manager_lock_file (locks, repo->id, path, by_me);
        }
    } else if (g_strcmp0 (event, "unlocked") == 0) {
        const char *path = json_string_value (path_member);
        // Unlocking only a locked path makes a duplicate "unlocked" do nothing.
        if (lumv_filelock_manager_get_lock_status (locks, repo->id, path) != FILE_NOT_LOCKED)
            lumv_filelock_manager_unlock_file (locks, repo->id, path);
    }
    lumv_repo_unref (repo);
}

void handle_folder_perm_changed (NotifServer *server, json_t *content)
{
    LumvRepo *repo = message_repo (server, content, "folder perm", TRUE);
    if (!repo)
        return;
    LumvRepoManager *repo_mgr = lumv->repo_mgr;

    json_t *path_member = json_object_get (content, "path");
    const char *type = member_text (content, "type");
    const char *event = member_text (content, "change_event");
    const char *perm = member_text (content, "perm");
    if (!path_member) {
        g_warning ("Invalid folder perm notification: no path.\n");
    } else if (!json_is_string (path_member)) {
        g_warning ("Invalid repo folder perm notification: path is null.\n");
    } else if (!type) {
        g_warning ("Invalid folder perm notification: no type.\n");
    } else if (!event) {
        g_warning ("Invalid folder perm notification: no change_event.\n");
    } else if (!perm) {
        g_warning ("Invalid folder perm notification: no perm.\n");
    } else {
        // Stays -1 for any type other than "user" or "group", and such a message is ignored
        // without a log line.
        int kind = -1;
        if (g_strcmp0 (type, "user") == 0)
            kind = FOLDER_PERM_TYPE_USER;
        else if (g_strcmp0 (type, "group") == 0)
            kind = FOLDER_PERM_TYPE_GROUP;
        if (kind >= 0) {
            /* The folder-permission code checks and normalises the path. */
            FolderPerm *fp = folder_perm_new (json_string_value (path_member), perm);
            // "add" and "modify" both replace the stored permission; any other event leaves the
            // permissions alone, and `fp` is still freed.
            if (g_strcmp0 (event, "add") == 0 || g_strcmp0 (event, "modify") == 0)
                lumv_repo_manager_update_folder_perm (repo_mgr, repo->id, kind, fp);
            else if (g_strcmp0 (event, "del") == 0)
                lumv_repo_manager_delete_folder_perm (repo_mgr, repo->id, kind, fp);
            folder_perm_free (fp);
        }
    }
    lumv_repo_unref (repo);
}

void handle_jwt_expired (NotifServer *server, json_t *content)
{
    LumvRepo *repo = message_repo (server, content, "jwt expired", FALSE);
    if (!repo)
        return;
    /* The next scheduling pass asks for a new token and subscribes again. */
    if (notif_server_forget_subscription (server, repo->id))
        __atomic_store_n (&repo->last_jwt_request, (gint64)0, __ATOMIC_RELAXED);
    lumv_repo_unref (repo);
}

} // namespace

// `data` need not end with a NUL: both the debug print and json_loadb use `len`, so the message is
// read as `len` bytes.
void handle_notification_message (NotifServer *server, const char *data, size_t len)
{
    lumivar_debug ("Receive repo notification: %.*s\n", (int)len, data);

    json_error_t error;
    json_t *msg = json_loadb (data, len, 0, &error);
    if (!msg) {
        g_warning ("Failed to parse notification: %s.\n", error.text);
        return;
    }

    const char *type = member_text (msg, "type");
    json_t *content = json_object_get (msg, "content");
    // A message of an unknown type is dropped without a log line, as is one whose type is not a
    // string.
    if (!type) {
        g_warning ("Invalid notification info: no type.\n");
    } else if (!json_is_object (content)) {
        g_warning ("Invalid notification info: no content.\n");
    } else if (g_strcmp0 (type, "repo-update") == 0) {
        handle_repo_update (server, content);
    } else if (g_strcmp0 (type, "file-lock-changed") == 0) {
        handle_file_lock_changed (server, content);
    } else if (g_strcmp0 (type, "folder-perm-changed") == 0) {
        handle_folder_perm_changed (server, content);
    } else if (g_strcmp0 (type, "jwt-expired") == 0) {
        handle_jwt_expired (server, content);
    }
    // The handlers only borrow `content` and its strings; this frees the whole tree, so none of
    // them may keep such a pointer.
    json_decref (msg);
}
