/*
 * Sync error ids: every sync failure the user may see is one small integer.
 * Libraries, sync tasks, clone tasks and file sync errors store the id; the
 * client turns the same ids into its own texts, so values never change.
 *
 * Each id has a level saying how it is handled: it concerns the whole
 * library, one path, or the network (clone tasks failing with a network
 * error are retried).
 *
 * Both lookups return constant data. An id outside the table logs a critical
 * check message and gives "Unknown error" or -1.
 */
#ifndef LUMV_SYNC_ERROR_H
#define LUMV_SYNC_ERROR_H

enum {
    SYNC_ERROR_ID_FILE_LOCKED_BY_APP = 0,
    SYNC_ERROR_ID_FOLDER_LOCKED_BY_APP = 1,
    SYNC_ERROR_ID_FILE_LOCKED = 2,
    SYNC_ERROR_ID_INVALID_PATH = 3,
    SYNC_ERROR_ID_INDEX_ERROR = 4,
    SYNC_ERROR_ID_PATH_END_SPACE_PERIOD = 5,
    SYNC_ERROR_ID_PATH_INVALID_CHARACTER = 6,
    SYNC_ERROR_ID_FOLDER_PERM_DENIED = 7,
    SYNC_ERROR_ID_PERM_NOT_SYNCABLE = 8,
    SYNC_ERROR_ID_UPDATE_TO_READ_ONLY_REPO = 9,
    SYNC_ERROR_ID_ACCESS_DENIED = 10,
    SYNC_ERROR_ID_NO_WRITE_PERMISSION = 11,
    SYNC_ERROR_ID_QUOTA_FULL = 12,
    SYNC_ERROR_ID_NETWORK = 13,
    SYNC_ERROR_ID_RESOLVE_PROXY = 14,
    SYNC_ERROR_ID_RESOLVE_HOST = 15,
    SYNC_ERROR_ID_CONNECT = 16,
    SYNC_ERROR_ID_SSL = 17,
    SYNC_ERROR_ID_TX = 18,
    SYNC_ERROR_ID_TX_TIMEOUT = 19,
    SYNC_ERROR_ID_UNHANDLED_REDIRECT = 20,
    SYNC_ERROR_ID_SERVER = 21,
    SYNC_ERROR_ID_LOCAL_DATA_CORRUPT = 22,
    SYNC_ERROR_ID_WRITE_LOCAL_DATA = 23,
    SYNC_ERROR_ID_SERVER_REPO_DELETED = 24,
    SYNC_ERROR_ID_SERVER_REPO_CORRUPT = 25,
    SYNC_ERROR_ID_NOT_ENOUGH_MEMORY = 26,
    SYNC_ERROR_ID_CONFLICT = 27,
    SYNC_ERROR_ID_GENERAL_ERROR = 28,
    SYNC_ERROR_ID_NO_ERROR = 29,
    SYNC_ERROR_ID_REMOVE_UNCOMMITTED_FOLDER = 30,
    SYNC_ERROR_ID_INVALID_PATH_ON_WINDOWS = 31,
    SYNC_ERROR_ID_LIBRARY_TOO_LARGE = 32,
    SYNC_ERROR_ID_DEL_CONFIRMATION_PENDING = 33,
    SYNC_ERROR_ID_TOO_MANY_FILES = 34,
    SYNC_ERROR_ID_CHECKOUT_FILE = 35,
    SYNC_ERROR_ID_UPLOAD_BLOCKS = 36,
    SYNC_ERROR_ID_CASE_CONFLICT = 37,
    SYNC_ERROR_ID_STOPPED_BY_LOGOUT = 38,
    SYNC_ERROR_ID_EMPTY_ENC_KEY = 39,
    SYNC_ERROR_ID_WATCH_FAILED = 40,
    N_SYNC_ERROR_ID = 41,
};

/* Levels of sync_error_level. */
enum {
    SYNC_ERROR_LEVEL_REPO = 0,
    SYNC_ERROR_LEVEL_FILE = 1,
    SYNC_ERROR_LEVEL_NETWORK = 2,
};

/* The daemon's text of `error` (constant). */
const char *sync_error_id_to_str (int error);

/* The level of `error`, or -1 outside the table. */
int sync_error_level (int error);

#endif
