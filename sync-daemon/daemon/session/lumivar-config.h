/*
 * The daemon's configuration store: key-value texts in config.db.
 *
 * config.db has one table, Config (key, value); every value is text,
 * integers as decimal text and booleans as "true" or "false". The client
 * reads and writes any key over RPC; the daemon reads most keys once while
 * the session is prepared and keeps their values in the session, and the
 * setters update those copies when a known key is set. config.db also
 * holds the client identity ("client_id", "client_name"), taken over from
 * the old "tovik.conf" of the configuration folder when config.db has none.
 *
 * Calling sequence: lumivar_session_config_open_db while the session is
 * created; lumivar_session_config_load_identity and
 * lumivar_session_config_load_settings while it is prepared; getters and
 * setters from any thread after that.
 *
 * Errors: reads of a missing or unreadable key give NULL, -1 (exists
 * false) or FALSE; setters return -1 when the row is not written, and then
 * change nothing in the session. config.db can hold secrets (the proxy
 * password), so it is readable by its owner only.
 */
#ifndef LUMIVAR_CONFIG_H
#define LUMIVAR_CONFIG_H

#include <glib.h>
#include <sqlite3.h>

#include "lumivar-session.h"

#define KEY_CLIENT_ID "client_id"
#define KEY_CLIENT_NAME "client_name"
#define KEY_SYNC_EXTRA_TEMP_FILE "sync_extra_temp_file"
#define KEY_DISABLE_VERIFY_CERTIFICATE "disable_verify_certificate"
#define KEY_USE_PROXY "use_proxy"
#define KEY_USE_SYSTEM_PROXY "use_system_proxy"
#define KEY_PROXY_TYPE "proxy_type"
#define KEY_PROXY_ADDR "proxy_addr"
#define KEY_PROXY_PORT "proxy_port"
#define KEY_PROXY_USERNAME "proxy_username"
#define KEY_PROXY_PASSWORD "proxy_password"
#define KEY_DELETE_CONFIRM_THRESHOLD "delete_confirm_threshold"
#define KEY_BLOCK_SIZE "block_size"
#define KEY_DISABLE_BLOCK_HASH "disable_block_hash"
#define KEY_HIDE_WINDOWS_INCOMPATIBLE_PATH_NOTIFICATION                                            \
    "hide_windows_incompatible_path_notification"
#define KEY_IGNORE_SYMLINKS "ignore_symlinks"
#define KEY_ALLOW_INVALID_WORKTREE "allow_invalid_worktree"
#define KEY_ALLOW_REPO_NOT_FOUND_ON_SERVER "allow_repo_not_found_on_server"
#define KEY_DOWNLOAD_LIMIT "download_limit"
#define KEY_UPLOAD_LIMIT "upload_limit"
#define KEY_NOTIFY_SYNC "notify_sync"
#define KEY_WORKTREE "wktree"

/* The delete confirmation threshold when none (or one below 1) is stored. */
#define DEFAULT_DELETE_CONFIRM_THRESHOLD 500

/* Opens (creating when missing, owner-only) the database at `db_path` and
 * its table. NULL on failure. */
sqlite3 *lumivar_session_config_open_db (const char *db_path);

/* The stored value of `key` (a new copy), or NULL. */
char *lumivar_session_config_get_string (LumivarSession *session, const char *key);

/* The stored value of `key` read as a decimal integer (a value that does
 * not start with a number reads as 0); `*exists` (may be NULL) tells
 * whether the key was stored. -1 and exists FALSE when it was not. */
int lumivar_session_config_get_int (LumivarSession *session, const char *key, gboolean *exists);

/* TRUE when the stored value is exactly "true". */
gboolean lumivar_session_config_get_bool (LumivarSession *session, const char *key);
gboolean lumivar_session_config_get_allow_invalid_worktree (LumivarSession *session);
gboolean lumivar_session_config_get_allow_repo_not_found_on_server (LumivarSession *session);

/* Stores `value` under `key`, then updates the session's copy of a known
 * key. 0, or -1 when the row was not written. */
int lumivar_session_config_set_string (LumivarSession *session, const char *key, const char *value);

/* Stores `value` as decimal text; mirrors "proxy_port" and
 * "delete_confirm_threshold" into the session. 0 or -1. */
int lumivar_session_config_set_int (LumivarSession *session, const char *key, int value);

/* Sets the session's client id and name from config.db and "tovik.conf"
 * (storing what was taken over or generated). */
void lumivar_session_config_load_identity (LumivarSession *session);

/* Reads the settings into the session, in their fixed order. */
void lumivar_session_config_load_settings (LumivarSession *session);

#endif
