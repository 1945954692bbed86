// Push messages of a notification server, as its websocket delivers them
// whole. The session holds one library of the server, subscribed on a
// connection that is marked connected (no socket: the message handler
// reads only the entry's state), so that messages about it reach the
// file-lock, folder-permission and sync-manager code. The sync manager's
// part is swapped for a stand-in that checks what it is given.
#include "fuzz_common.h"

#include "filelock-mgr.h"
#include "lumivar-session.h"
#include "session-start.h"
#include "notif-internal.h"
#include "repo-mgr.h"
#include "utils.h"

#include <string.h>

#include <string>

namespace {

const char kServer[] = "https://files.example.org";
const char kRepoId[] = "11111111-2222-3333-4444-555555555555";

void update_server_head (LumvSyncManager *, LumvRepo *repo, const char *head_id)
{
    TVFUZZ_CHECK (strcmp (repo->id, kRepoId) == 0);
    TVFUZZ_CHECK (is_object_id_valid (head_id));
}

void check_locks_and_folder_perms (LumvSyncManager *, const char *) {}

const LumvNotifSyncOps kOps = {update_server_head, check_locks_and_folder_perms};

NotifServer *g_server = nullptr;

void set_up ()
{
    const std::string &top = tvfuzz::temp_dir ();
    std::string wt = top + "/worktrees/lib";
    g_mkdir_with_parents (wt.c_str (), 0755);
    LumivarSession *session = lumv_session_new (
        (top + "/data").c_str (), (top + "/worktrees").c_str (), (top + "/conf").c_str ());
    if (!session || lumv_filelock_manager_init (session->filelock_mgr) < 0 ||
        lumv_repo_manager_init (session->repo_mgr) < 0)
        tvfuzz::fail ("cannot set up the session");
    lumv = session;

    LumvRepo *repo = lumv_repo_new (kRepoId, "lib", nullptr);
    repo->worktree = g_strdup (wt.c_str ());
    repo->worktree_invalid = FALSE;
    repo->server_url = g_strdup (kServer);
    repo->effective_host = g_strdup (kServer);
    repo->email = g_strdup ("me@example.org");
    repo->token = g_strdup ("token-1");
    if (lumv_repo_manager_add_repo (session->repo_mgr, repo) < 0)
        tvfuzz::fail ("cannot add the library");
    lumv_repo_unref (repo);
    // File locks and folder permissions are taken from professional
    // servers only.
    lumv_repo_manager_set_server_property (session->repo_mgr, kServer, "is_pro", "true");

    lumv_notif_manager_set_sync_ops (session->notif_mgr, &kOps);
    g_server = notif_server_new (session->notif_mgr, kServer, FALSE);
    if (!g_server)
        tvfuzz::fail ("cannot make the server entry");
    g_atomic_int_set (&g_server->status, NOTIF_STATUS_CONNECTED);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t *data, size_t size)
{
    tvfuzz::init ();
    if (!g_server)
        set_up ();
    // A "jwt-expired" drops the subscription: every input starts with it.
    g_hash_table_add (g_server->subscribed, g_strdup (kRepoId));
    handle_notification_message (g_server, (const char *)data, size);
    return 0;
}
