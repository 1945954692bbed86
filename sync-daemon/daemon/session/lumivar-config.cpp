/*
 * Keeps the daemon's settings as key/value text rows in the Config table of an SQLite database and
 * mirrors some of them into fields of the session. Reads go through one SELECT per key, and writes
 * through REPLACE, so a key holds at most one row. Each setter updates the matching session field
 * only after the row is stored. lumivar_session_config_load_identity and
 * lumivar_session_config_load_settings fill the session from those rows, and identity can also
 * come from an older tovik.conf file. Every function reads or writes session->config_db, which is
 * the kind of database lumivar_session_config_open_db returns.
 */
#include "lumivar-config.h"

#include "cdc.h"
#include "db.h"
#include "fs-layer.h"
#include "log.h"
#include "utils.h"

#include <stdlib.h>
#include <string.h>

namespace {

const char kSelectSql[] = "SELECT value FROM Config WHERE key=?";
const char kReplaceSql[] = "REPLACE INTO Config VALUES (?, ?)";

// One looked-up row: found tells a stored NULL apart from no row, and value is owned by the
// caller.
struct ValueRow {
    gboolean found;
    char *value;
};

gboolean take_value (sqlite3_stmt *stmt, void *data)
{
    ValueRow *row = static_cast<ValueRow *> (data);
    const unsigned char *text = sqlite3_column_text (stmt, 0);
    row->found = TRUE;
    // A row with a NULL value still counts as found, with value NULL.
    row->value = text ? g_strdup ((const char *)text) : nullptr;
    return FALSE;
}

/* The stored value of `key` in `row`; FALSE when the read failed. */
gboolean read_value (LumivarSession *session, const char *key, ValueRow *row)
{
    // The row is reset first, so a missing key leaves found FALSE and value NULL.
    row->found = FALSE;
    row->value = nullptr;
    return sqlite_query_foreach_row (session->config_db, kSelectSql, take_value, row, 1, "string",
                                     key) >= 0;
}

gboolean is_true (const char *value)
{
    return g_strcmp0 (value, "true") == 0;
}

/* A setting read while preparing: exactly "true" turns it on. */
gboolean read_flag (LumivarSession *session, const char *key)
{
    return lumivar_session_config_get_bool (session, key);
}

/* Mirrors a successfully stored text `value` of `key` into the session. */
void update_session_text (LumivarSession *session, const char *key, const char *value)
{
    if (g_strcmp0 (key, KEY_CLIENT_NAME) == 0) {
        lumivar_session_replace_text (&session->client_name, value);
    } else if (g_strcmp0 (key, KEY_SYNC_EXTRA_TEMP_FILE) == 0) {
        // These flags are on only for exactly "true". Any other text, or NULL, turns them off.
        session->sync_extra_temp_file = is_true (value);
    } else if (g_strcmp0 (key, KEY_DISABLE_VERIFY_CERTIFICATE) == 0) {
        session->disable_verify_certificate = is_true (value);
    } else if (g_strcmp0 (key, KEY_HIDE_WINDOWS_INCOMPATIBLE_PATH_NOTIFICATION) == 0) {
        session->hide_windows_incompatible_path_notification = is_true (value);
    } else if (g_strcmp0 (key, KEY_IGNORE_SYMLINKS) == 0) {
        session->ignore_symlinks = is_true (value);
    } else if (g_strcmp0 (key, KEY_USE_PROXY) == 0) {
        session->use_proxy = is_true (value);
        /* Connections made through the proxy must not outlive it. */
        if (!session->use_proxy && session->proxy_changed)
            session->proxy_changed (session);
    } else if (g_strcmp0 (key, KEY_PROXY_TYPE) == 0) {
        // "none" is kept as NULL in the session, though the stored row stays "none".
        lumivar_session_replace_text (&session->proxy_type,
                                      g_strcmp0 (value, "none") == 0 ? nullptr : value);
    } else if (g_strcmp0 (key, KEY_PROXY_ADDR) == 0) {
        // Changes to the address or user name do not call proxy_changed. Only turning the proxy
        // off and changing the password do.
        lumivar_session_replace_text (&session->proxy_addr, value);
    } else if (g_strcmp0 (key, KEY_PROXY_USERNAME) == 0) {
        lumivar_session_replace_text (&session->proxy_username, value);
    } else if (g_strcmp0 (key, KEY_PROXY_PASSWORD) == 0) {
        lumivar_session_replace_text (&session->proxy_password, value);
        if (session->proxy_changed)
            session->proxy_changed (session);
    }
}

/* A new client id: the SHA-1 hex of the first 20 characters of a new
 * UUID text. */
char *generate_client_id (void)
{
    char *uuid = gen_uuid ();
    unsigned char sha1[20];
    char hex[41];

    // Only the first 20 characters of the UUID text are hashed. The 20-byte digest becomes 40 hex
    // characters plus a NUL in hex[41].
    calculate_sha1 (sha1, uuid, 20);
    rawdata_to_hex (sha1, hex, 20);
    g_free (uuid);
    return g_strdup (hex);
}

/* The id and name of the old identity file, when there is one. */
void read_tovik_conf (LumivarSession *session, char **id, char **name)
{
    char *path = g_build_filename (session->config_dir, "tovik.conf", nullptr);
    GKeyFile *key_file = nullptr;
    GError *error = nullptr;

    gsize len = 0;
    char *data = nullptr;

    *id = *name = nullptr;
    // The file is read only up to 1 MiB (1 << 20 bytes). A missing or unreadable file leaves both
    // outputs NULL.
    data = lumv_fs_read_file (session->fs, path, 1 << 20, &len);
    if (!data)
        goto out;

    key_file = g_key_file_new ();
    if (!g_key_file_load_from_data (key_file, data, len, G_KEY_FILE_NONE, &error)) {
        g_warning ("Failed to read tovik.conf: %s.\n", error->message);
        goto out;
    }
    *id = g_key_file_get_string (key_file, "General", "ID", &error);
    // Without an ID, the name is not read and stays NULL.
    if (!*id) {
        g_warning ("Failed to read client id from tovik.conf: %s.\n", error->message);
        goto out;
    }
    *name = g_key_file_get_string (key_file, "General", "NAME", &error);
    if (!*name)
        g_warning ("Failed to read client name from tovik.conf: %s.\n", error->message);

out:
    g_free (data);
    g_clear_error (&error);
    if (key_file)
        g_key_file_free (key_file);
    g_free (path);
}

} // namespace

sqlite3 *lumivar_session_config_open_db (const char *db_path)
{
    sqlite3 *db = nullptr;

    if (sqlite_open_db_owner_only (db_path, &db) < 0)
        return nullptr;
    if (sqlite_query_exec (
            db, "CREATE TABLE IF NOT EXISTS Config (key TEXT PRIMARY KEY, value TEXT);", 0) < 0) {
        sqlite_close_db (db);
        return nullptr;
    }
    return db;
}

char *lumivar_session_config_get_string (LumivarSession *session, const char *key)
{
    // The result is a new string for the caller to free, or NULL when the read fails, no row
    // exists or the stored value is NULL.
    g_return_val_if_fail (session != nullptr && key != nullptr, nullptr);

    ValueRow row;
    if (!read_value (session, key, &row))
        return nullptr;
    return row.value;
}

int lumivar_session_config_get_int (LumivarSession *session, const char *key, gboolean *exists)
{
    // exists is cleared first, so it is FALSE on every failure path, including a bad argument.
    if (exists)
        *exists = FALSE;
    g_return_val_if_fail (session != nullptr && key != nullptr, -1);

    ValueRow row;
    if (!read_value (session, key, &row) || !row.value)
        return -1;

    /* Like atoi: the number at the start of the text, 0 for none; values
     * beyond the int range are clamped. */
    long long v = strtoll (row.value, nullptr, 10);
    g_free (row.value);
    // For example, "12abc" gives 12, "abc" gives 0, and "99999999999" gives 2147483647. A stored
    // "-1" returns -1 as a missing key does, and only exists tells them apart.
    if (v > G_MAXINT)
        v = G_MAXINT;
    else if (v < G_MININT)
        v = G_MININT;
    if (exists)
        *exists = TRUE;
    return (int)v;
}

gboolean lumivar_session_config_get_bool (LumivarSession *session, const char *key)
{
    char *value = lumivar_session_config_get_string (session, key);
    // A missing key reads as FALSE.
    gboolean ret = is_true (value);
    g_free (value);
    return ret;
}

gboolean lumivar_session_config_get_allow_invalid_worktree (LumivarSession *session)
{
    return lumivar_session_config_get_bool (session, KEY_ALLOW_INVALID_WORKTREE);
}

gboolean lumivar_session_config_get_allow_repo_not_found_on_server (LumivarSession *session)
{
    return lumivar_session_config_get_bool (session, KEY_ALLOW_REPO_NOT_FOUND_ON_SERVER);
}

int lumivar_session_config_set_string (LumivarSession *session, const char *key, const char *value)
{
    g_return_val_if_fail (session != nullptr && key != nullptr, -1);

    // A NULL value is stored as a NULL column. The session is updated only after the row has been
    // written.
    if (sqlite_query_exec (session->config_db, kReplaceSql, 2, "string", key, "string", value) < 0)
        return -1;
    update_session_text (session, key, value);
    return 0;
}

int lumivar_session_config_set_int (LumivarSession *session, const char *key, int value)
{
    g_return_val_if_fail (session != nullptr && key != nullptr, -1);

    // 16 bytes fit the longest int text, "-2147483648", with its NUL.
    char text[16];
    g_snprintf (text, sizeof (text), "%d", value);
    if (sqlite_query_exec (session->config_db, kReplaceSql, 2, "string", key, "string", text) < 0)
        return -1;

    // Only the port and the delete threshold are mirrored. Other keys are only stored.
    if (g_strcmp0 (key, KEY_PROXY_PORT) == 0)
        session->proxy_port = value;
    else if (g_strcmp0 (key, KEY_DELETE_CONFIRM_THRESHOLD) == 0)
        session->delete_confirm_threshold = value;
    return 0;
}

void lumivar_session_config_load_identity (LumivarSession *session)
{
    char *conf_id = nullptr, *conf_name = nullptr;
    read_tovik_conf (session, &conf_id, &conf_name);

    char *client_id = lumivar_session_config_get_string (session, KEY_CLIENT_ID);
    // An empty stored id counts as missing. The old file's id is preferred over a new one, and
    // whichever is chosen is stored.
    if (!client_id || !*client_id) {
        g_free (client_id);
        if (conf_id && *conf_id)
            client_id = g_strdup (conf_id);
        else
            client_id = generate_client_id ();
        lumivar_session_config_set_string (session, KEY_CLIENT_ID, client_id);
    }
    g_free (session->client_id);
    session->client_id = client_id;

    char *client_name = lumivar_session_config_get_string (session, KEY_CLIENT_NAME);
    // Only a NULL name is replaced, so a stored empty name stays. The fallback "unknown" goes to
    // the session but is not stored.
    if (!client_name && conf_name) {
        client_name = g_strdup (conf_name);
        lumivar_session_config_set_string (session, KEY_CLIENT_NAME, client_name);
    }
    lumivar_session_replace_text (&session->client_name, client_name ? client_name : "unknown");
    g_free (client_name);

    // Logged at warning level, so it shows even when lower levels are filtered out.
    g_warning ("client id = %s, client_name = %s\n", session->client_id, session->client_name);
    g_free (conf_id);
    g_free (conf_name);
}

void lumivar_session_config_load_settings (LumivarSession *session)
{
    gboolean exists;

    session->sync_extra_temp_file = read_flag (session, KEY_SYNC_EXTRA_TEMP_FILE);
    session->disable_verify_certificate = read_flag (session, KEY_DISABLE_VERIFY_CERTIFICATE);
    session->use_proxy = read_flag (session, KEY_USE_PROXY);

    // With the system proxy on, none of the stored proxy fields are read.
    if (read_flag (session, KEY_USE_SYSTEM_PROXY)) {
        load_system_proxy (session);
    } else {
        /* Taken as stored: a stored "none" stays "none" until a set. */
        char *text = lumivar_session_config_get_string (session, KEY_PROXY_TYPE);
        lumivar_session_replace_text (&session->proxy_type, text);
        g_free (text);
        text = lumivar_session_config_get_string (session, KEY_PROXY_ADDR);
        lumivar_session_replace_text (&session->proxy_addr, text);
        g_free (text);
        // A missing port gives -1.
        session->proxy_port = lumivar_session_config_get_int (session, KEY_PROXY_PORT, &exists);
        text = lumivar_session_config_get_string (session, KEY_PROXY_USERNAME);
        lumivar_session_replace_text (&session->proxy_username, text);
        g_free (text);
        text = lumivar_session_config_get_string (session, KEY_PROXY_PASSWORD);
        lumivar_session_replace_text (&session->proxy_password, text);
        g_free (text);
    }

    int threshold = lumivar_session_config_get_int (session, KEY_DELETE_CONFIRM_THRESHOLD, &exists);
    // A missing threshold (-1), or a stored 0, falls back to DEFAULT_DELETE_CONFIRM_THRESHOLD.
    session->delete_confirm_threshold =
        threshold < 1 ? DEFAULT_DELETE_CONFIRM_THRESHOLD : threshold;

    int block_size = lumivar_session_config_get_int (session, KEY_BLOCK_SIZE, &exists);
    if (block_size < CDC_MIN_CONFIG_BLOCK_SIZE) {
        // A missing key reads as -1 and is not logged. Any stored value below the minimum is
        // logged, and block_size is set to 0.
        if (block_size != -1)
            g_message ("Block size less than 1KB. Use default block size(8MB).\n");
        session->block_size = 0;
    } else {
        session->block_size = block_size;
    }

    session->disable_block_hash = read_flag (session, KEY_DISABLE_BLOCK_HASH);

    /* On unless turned off explicitly. */
    char *hide = lumivar_session_config_get_string (
        session, KEY_HIDE_WINDOWS_INCOMPATIBLE_PATH_NOTIFICATION);
    // Here a missing value reads as on, and only "false" turns it off. After a set,
    // update_session_text turns it on only for exactly "true".
    session->hide_windows_incompatible_path_notification = g_strcmp0 (hide, "false") != 0;
    g_free (hide);

    session->ignore_symlinks = read_flag (session, KEY_IGNORE_SYMLINKS);
}
