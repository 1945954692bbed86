// The table of sync error ids with their levels and texts.
#include "sync-error.h"

#include <glib.h>

namespace {

// One row of the table: the id it describes, its SYNC_ERROR_LEVEL_* value and the daemon's text.
struct SyncErrorInfo {
    int error_id;
    int error_level;
    // Points at a string literal, so the text lives for the whole process and callers must not
    // free it.
    const char *err_str;
};

// Entry i has id i; the client keeps its own texts for the same ids.
const SyncErrorInfo sync_error_info_tbl[] = {
    {SYNC_ERROR_ID_FILE_LOCKED_BY_APP, SYNC_ERROR_LEVEL_FILE,
     "File is locked by another application"},
    {SYNC_ERROR_ID_FOLDER_LOCKED_BY_APP, SYNC_ERROR_LEVEL_FILE,
     "Folder is locked by another application"},
    {SYNC_ERROR_ID_FILE_LOCKED, SYNC_ERROR_LEVEL_FILE, "File is locked by another user"},
    {SYNC_ERROR_ID_INVALID_PATH, SYNC_ERROR_LEVEL_FILE, "Path is invalid"},
    {SYNC_ERROR_ID_INDEX_ERROR, SYNC_ERROR_LEVEL_FILE, "Error when indexing"},
    {SYNC_ERROR_ID_PATH_END_SPACE_PERIOD, SYNC_ERROR_LEVEL_FILE,
     "Path ends with space or period character"},
    {SYNC_ERROR_ID_PATH_INVALID_CHARACTER, SYNC_ERROR_LEVEL_FILE,
     "Path contains invalid characters like '|' or ':'"},
    {SYNC_ERROR_ID_FOLDER_PERM_DENIED, SYNC_ERROR_LEVEL_FILE,
     "Update to file denied by folder permission setting"},
    {SYNC_ERROR_ID_PERM_NOT_SYNCABLE, SYNC_ERROR_LEVEL_FILE, "No permission to sync this folder"},
    {SYNC_ERROR_ID_UPDATE_TO_READ_ONLY_REPO, SYNC_ERROR_LEVEL_FILE,
     "Created or updated a file in a non-writable library or folder"},
    {SYNC_ERROR_ID_ACCESS_DENIED, SYNC_ERROR_LEVEL_REPO, "Permission denied on server"},
    {SYNC_ERROR_ID_NO_WRITE_PERMISSION, SYNC_ERROR_LEVEL_REPO,
     "Do not have write permission to the library"},
    {SYNC_ERROR_ID_QUOTA_FULL, SYNC_ERROR_LEVEL_REPO, "Storage quota full"},
    {SYNC_ERROR_ID_NETWORK, SYNC_ERROR_LEVEL_NETWORK, "Network error"},
    {SYNC_ERROR_ID_RESOLVE_PROXY, SYNC_ERROR_LEVEL_NETWORK, "Cannot resolve proxy address"},
    {SYNC_ERROR_ID_RESOLVE_HOST, SYNC_ERROR_LEVEL_NETWORK, "Cannot resolve server address"},
    {SYNC_ERROR_ID_CONNECT, SYNC_ERROR_LEVEL_NETWORK, "Cannot connect to server"},
    {SYNC_ERROR_ID_SSL, SYNC_ERROR_LEVEL_NETWORK,
     "Failed to establish secure connection. Please check server SSL certificate"},
    {SYNC_ERROR_ID_TX, SYNC_ERROR_LEVEL_NETWORK,
     "Data transfer was interrupted. Please check network or firewall"},
    {SYNC_ERROR_ID_TX_TIMEOUT, SYNC_ERROR_LEVEL_NETWORK,
     "Data transfer timed out. Please check network or firewall"},
    {SYNC_ERROR_ID_UNHANDLED_REDIRECT, SYNC_ERROR_LEVEL_NETWORK,
     "Unhandled http redirect from server. Please check server cofiguration"},
    {SYNC_ERROR_ID_SERVER, SYNC_ERROR_LEVEL_REPO, "Server error"},
    {SYNC_ERROR_ID_LOCAL_DATA_CORRUPT, SYNC_ERROR_LEVEL_REPO,
     "Internal data corrupt on the client. Please try to resync the library"},
    {SYNC_ERROR_ID_WRITE_LOCAL_DATA, SYNC_ERROR_LEVEL_REPO,
     "Failed to write data on the client. Please check disk space or folder permissions"},
    {SYNC_ERROR_ID_SERVER_REPO_DELETED, SYNC_ERROR_LEVEL_REPO, "Library deleted on server"},
    {SYNC_ERROR_ID_SERVER_REPO_CORRUPT, SYNC_ERROR_LEVEL_REPO, "Library damaged on server"},
    {SYNC_ERROR_ID_NOT_ENOUGH_MEMORY, SYNC_ERROR_LEVEL_REPO, "Not enough memory"},
    {SYNC_ERROR_ID_CONFLICT, SYNC_ERROR_LEVEL_FILE,
     "Concurrent updates to file. File is saved as conflict file"},
    {SYNC_ERROR_ID_GENERAL_ERROR, SYNC_ERROR_LEVEL_REPO, "Unknown error"},
    {SYNC_ERROR_ID_NO_ERROR, SYNC_ERROR_LEVEL_REPO, "No error"},
    {SYNC_ERROR_ID_REMOVE_UNCOMMITTED_FOLDER, SYNC_ERROR_LEVEL_FILE,
     "A folder that may contain not-yet-uploaded files is moved to lumivar-recycle-bin folder"},
    {SYNC_ERROR_ID_INVALID_PATH_ON_WINDOWS, SYNC_ERROR_LEVEL_FILE,
     "File or directory is invalid on Windows"},
    {SYNC_ERROR_ID_LIBRARY_TOO_LARGE, SYNC_ERROR_LEVEL_REPO,
     "Library cannot be synced since it has too many files"},
    {SYNC_ERROR_ID_DEL_CONFIRMATION_PENDING, SYNC_ERROR_LEVEL_REPO,
     "Waiting for confirmation to delete files"},
    {SYNC_ERROR_ID_TOO_MANY_FILES, SYNC_ERROR_LEVEL_REPO,
     "Files cannot be uploaded to this library due to file number limit settings"},
    {SYNC_ERROR_ID_CHECKOUT_FILE, SYNC_ERROR_LEVEL_FILE,
     "Failed to checkout file on the client. Please check disk space or folder permissions"},
    {SYNC_ERROR_ID_UPLOAD_BLOCKS, SYNC_ERROR_LEVEL_REPO,
     "Failed to upload file blocks. Please check network or firewall"},
    {SYNC_ERROR_ID_CASE_CONFLICT, SYNC_ERROR_LEVEL_FILE,
     "Path has character case conflict with existing file or folder. Will not be downloaded"},
    {SYNC_ERROR_ID_STOPPED_BY_LOGOUT, SYNC_ERROR_LEVEL_REPO,
     "Syncing is stopped by logout. Please re-sync the library if needed"},
    {SYNC_ERROR_ID_EMPTY_ENC_KEY, SYNC_ERROR_LEVEL_REPO,
     "Encryption key is corrupted. Please create a new library and upload files again"},
    {SYNC_ERROR_ID_WATCH_FAILED, SYNC_ERROR_LEVEL_FILE,
     "Failed to monitor local folder changes. Please check Linux inotify limits or ignore rules"},
};

// Fails the build when an id is added without a row or a row without an id. It checks only the
// count, so the rows must still follow the id values by hand: row 13 must be SYNC_ERROR_ID_NETWORK
// for sync_error_level (13) to give SYNC_ERROR_LEVEL_NETWORK.
static_assert (G_N_ELEMENTS (sync_error_info_tbl) == N_SYNC_ERROR_ID,
               "one entry per sync error id");

} // namespace

// Indexes the table directly by id, relying on row i holding id i: 29 (SYNC_ERROR_ID_NO_ERROR)
// gives "No error". Ids below 0 or from N_SYNC_ERROR_ID (41) up log a critical and give "Unknown
// error", the same text as id 28, so a caller cannot tell the two apart by the text alone.
const char *sync_error_id_to_str (int error)
{
    g_return_val_if_fail ((error >= 0 && error < N_SYNC_ERROR_ID), "Unknown error");
    return sync_error_info_tbl[error].err_str;
}

// The same direct lookup for the level: 14 (SYNC_ERROR_ID_RESOLVE_PROXY) gives 2,
// SYNC_ERROR_LEVEL_NETWORK, and 27 (SYNC_ERROR_ID_CONFLICT) gives 1, SYNC_ERROR_LEVEL_FILE.
int sync_error_level (int error)
{
    // -1 cannot be mistaken for a level, since the levels are 0 to 2, so a caller comparing the
    // result against any level constant finds no match for an out-of-range id.
    g_return_val_if_fail ((error >= 0 && error < N_SYNC_ERROR_ID), -1);
    return sync_error_info_tbl[error].error_level;
}
