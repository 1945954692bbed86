// Stand-ins until their modules arrive (sync-standins.h).
#include "sync-standins.h"

#include "lumivar-error.h"

char *lumv_repo_commit_worktree (struct LumvRepo *repo, gboolean is_manual_sync, gboolean is_initial_commit,
                                 GError **error)
{
    return nullptr;
}

int http_tx_manager_start_download (HttpTxManager *mgr, const char *repo_id, int repo_version,
                                    const char *host, const char *token, const char *head_id,
                                    int is_clone, const char *passwd, const char *worktree,
                                    int protocol_version, const char *email, const char *username,
                                    int fileserver_direct, const char *repo_name, GError **error)
{
    g_set_error (error, LUMIVAR_DOMAIN, LUMIVAR_ERR_GENERAL, "Download is not available");
    return -1;
}

int http_tx_manager_start_upload (HttpTxManager *mgr, const char *repo_id, int repo_version,
                                  const char *host, const char *token, int protocol_version,
                                  int fileserver_direct, GError **error)
{
    g_set_error (error, LUMIVAR_DOMAIN, LUMIVAR_ERR_GENERAL, "Upload is not available");
    return -1;
}

char *lumv_clone_manager_add_task (struct LumvCloneManager *mgr, const char *repo_id, int repo_version,
                                   const char *repo_name, const char *token, const char *passwd,
                                   const char *magic, int enc_version, const char *random_key,
                                   const char *worktree, const char *email, const char *more_info,
                                   GError **error)
{
    g_set_error (error, LUMIVAR_DOMAIN, LUMIVAR_ERR_GENERAL, "Clone is not available");
    return nullptr;
}

int checkout_file_with_block_fetch (struct LumvRepo *repo, const char *file_id,
                                    const char *file_path, guint32 mode, gint64 mtime,
                                    struct LumvCrypt *crypt, const char *in_repo_path,
                                    const char *conflict_head_id, gboolean force_conflict,
                                    gboolean *conflicted, const char *email,
                                    CheckoutBlockAux *aux)
{
    return -1;
}

void lumv_notif_manager_connect_server (struct LumvNotifManager *mgr, const char *server_url,
                                        gboolean fileserver_direct)
{
}

gboolean lumv_notif_manager_is_repo_subscribed (struct LumvNotifManager *mgr, struct LumvRepo *repo)
{
    return FALSE;
}

void lumv_notif_manager_subscribe_repo (struct LumvNotifManager *mgr, struct LumvRepo *repo)
{
}
