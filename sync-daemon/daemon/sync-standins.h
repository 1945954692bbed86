/*
 * Stand-ins of operations that other parts of the sync engine provide and
 * that are not in the tree yet. Each declaration is the real one; when the
 * module that owns it arrives, its header replaces the declaration here
 * and its definition replaces the stand-in in sync-standins.cpp.
 *
 * Until then: a commit finds nothing to commit, transfers and clones
 * cannot start (-1 with an error), a held-back file cannot be written yet
 * (-1), and no notification server is ever connected.
 */
#ifndef LUMV_SYNC_STANDINS_H
#define LUMV_SYNC_STANDINS_H

#include <glib.h>

#include "fs-mgr.h"
#include "http-tx-mgr.h"

struct LumvRepo;
struct LumvCrypt;
struct LumvCloneManager;
struct LumvNotifManager;

/* The commit of a library's worktree (repo-commit.h). */
char *lumv_repo_commit_worktree (struct LumvRepo *repo, gboolean is_manual_sync, gboolean is_initial_commit,
                                 GError **error);

/* The download of a library (http-download.h). */
int http_tx_manager_start_download (HttpTxManager *mgr, const char *repo_id, int repo_version,
                                    const char *host, const char *token, const char *head_id,
                                    int is_clone, const char *passwd, const char *worktree,
                                    int protocol_version, const char *email, const char *username,
                                    int fileserver_direct, const char *repo_name, GError **error);

/* The upload of a library (http-upload.h). */
int http_tx_manager_start_upload (HttpTxManager *mgr, const char *repo_id, int repo_version,
                                  const char *host, const char *token, int protocol_version,
                                  int fileserver_direct, GError **error);

/* A clone task (clone-mgr.h). */
char *lumv_clone_manager_add_task (struct LumvCloneManager *mgr, const char *repo_id, int repo_version,
                                   const char *repo_name, const char *token, const char *passwd,
                                   const char *magic, int enc_version, const char *random_key,
                                   const char *worktree, const char *email, const char *more_info,
                                   GError **error);

/* The checkout of one file of a synced library (checkout-files.h). */
int checkout_file_with_block_fetch (struct LumvRepo *repo, const char *file_id,
                                    const char *file_path, guint32 mode, gint64 mtime,
                                    struct LumvCrypt *crypt, const char *in_repo_path,
                                    const char *conflict_head_id, gboolean force_conflict,
                                    gboolean *conflicted, const char *email,
                                    CheckoutBlockAux *aux);

/* The notification client (notif-mgr.h). */
void lumv_notif_manager_connect_server (struct LumvNotifManager *mgr, const char *server_url,
                                        gboolean fileserver_direct);
gboolean lumv_notif_manager_is_repo_subscribed (struct LumvNotifManager *mgr, struct LumvRepo *repo);
void lumv_notif_manager_subscribe_repo (struct LumvNotifManager *mgr, struct LumvRepo *repo);

#endif
