/*
 * The RPC functions: everything the client can ask of the daemon.
 *
 * rpc-service.cpp registers each function under its name; the client calls
 * it by name through the pipe and a marshal (rpc-marshal.h) unpacks the
 * arguments. Every function takes its parameters in the order of its
 * signature and then the error out-parameter. Texts may arrive NULL; ints
 * arrive as 0 when missing or mistyped.
 *
 * Results: int 0 / -1 unless said otherwise; texts, objects, lists and JSON
 * values are new and handed over to the RPC layer. Failures set an error in
 * LUMIVAR_DOMAIN (lumivar-error.h); some (an unknown library where nothing
 * is a valid answer, a request before the session has started) return -1
 * or nothing without one. The functions that need the managers started
 * refuse until then: removing libraries, adding and canceling clone tasks,
 * sync requests, switching automatic sync, and the "auto-sync" and
 * "sync-interval" properties.
 *
 * All of them run on the RPC library's threads, concurrently with the main
 * loop and with each other.
 */
#ifndef LUMV_RPC_FUNCTIONS_H
#define LUMV_RPC_FUNCTIONS_H

#include <glib-object.h>
#include <jansson.h>

/* Sync errors and notifications. */
char *lumivar_sync_error_id_to_str (int error_id, GError **error);
GList *lumivar_get_file_sync_errors (int offset, int limit, GError **error);
int lumivar_del_file_sync_error_by_id (int id, GError **error);
json_t *lumivar_get_sync_notification (GError **error);
int lumivar_add_del_confirmation (const char *confirmation_id, int resync, GError **error);

/* Configuration and transfer rates. */
char *lumivar_get_config (const char *key, GError **error);
int lumivar_set_config (const char *key, const char *value, GError **error);
int lumivar_get_config_int (const char *key, GError **error);
int lumivar_set_config_int (const char *key, int value, GError **error);
int lumivar_set_upload_rate_limit (int limit, GError **error);
int lumivar_set_download_rate_limit (int limit, GError **error);
int lumivar_get_upload_rate (GError **error);
int lumivar_get_download_rate (GError **error);

/* Automatic sync. */
int lumivar_disable_auto_sync (GError **error);
int lumivar_enable_auto_sync (GError **error);
int lumivar_is_auto_sync_enabled (GError **error);

/* Libraries and accounts. */
GList *lumivar_get_repo_list (int start, int limit, GError **error);
GObject *lumivar_get_repo (const char *repo_id, GError **error);
int lumivar_destroy_repo (const char *repo_id, GError **error);
int lumivar_unsync_repos_by_account (const char *server_url, const char *email, GError **error);
int lumivar_remove_repo_tokens_by_account (const char *server_url, const char *email,
                                           GError **error);
int lumivar_set_repo_token (const char *repo_id, const char *token, GError **error);
int lumivar_set_repo_property (const char *repo_id, const char *key, const char *value,
                               GError **error);
char *lumivar_get_repo_property (const char *repo_id, const char *key, GError **error);
int lumivar_update_repos_server_host (const char *old_server_url, const char *new_server_url,
                                      GError **error);
char *lumivar_get_server_property (const char *server_url, const char *key, GError **error);
int lumivar_set_server_property (const char *server_url, const char *key, const char *value,
                                 GError **error);

/* Clone and download. Registered as "gen_default_worktree". */
char *lumivar_gen_default_worktree (const char *worktree_parent, const char *repo_name,
                                    GError **error);
int lumivar_check_path_for_clone (const char *path, GError **error);
char *lumivar_clone (const char *repo_id, int repo_version, const char *repo_name,
                     const char *worktree, const char *token, const char *passwd, const char *magic,
                     const char *email, const char *random_key, int enc_version,
                     const char *more_info, GError **error);
/* As lumivar_clone; `worktree` is the parent of the new folder. */
char *lumivar_download (const char *repo_id, int repo_version, const char *repo_name,
                        const char *worktree, const char *token, const char *passwd,
                        const char *magic, const char *email, const char *random_key,
                        int enc_version, const char *more_info, GError **error);
int lumivar_cancel_clone_task (const char *repo_id, GError **error);
GList *lumivar_get_clone_tasks (GError **error);
int lumivar_remove_clone_task (const char *repo_id, GError **error);

/* Sync and transfers. */
int lumivar_sync (const char *repo_id, const char *peer_id, GError **error);
GObject *lumivar_get_repo_sync_task (const char *repo_id, GError **error);
GObject *lumivar_find_transfer_task (const char *repo_id, GError **error);
char *lumivar_get_path_sync_status (const char *repo_id, const char *path, int is_dir,
                                    GError **error);

/* File locks. */
int lumivar_mark_file_locked (const char *repo_id, const char *path, GError **error);
int lumivar_mark_file_unlocked (const char *repo_id, const char *path, GError **error);

/* Encryption. */
GObject *lumivar_generate_magic_and_random_key (int enc_version, const char *repo_id,
                                                const char *passwd, const char *pwd_hash_algo,
                                                const char *pwd_hash_params, GError **error);

/* Commit diff: the one function of the threaded service. */
GList *lumivar_diff (const char *repo_id, const char *old_commit_id, const char *new_commit_id,
                     int fold_dir_results, GError **error);

/* Ends the process with status 0; no reply is sent. */
int lumivar_shutdown (GError **error);

#endif
