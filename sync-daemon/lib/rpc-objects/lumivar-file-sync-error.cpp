/* LumivarFileSyncError: one stored file sync error. */
#include "lumivar-file-sync-error.h"
#include "rpc-object-define.h"

// Property ids follow this order: id 1, repo-id 2, repo-name 3, path 4, err-id 5, timestamp 6.
// Only timestamp is INT64, so its accessors take and return gint64. id and err_id use gint, and
// the other three are texts.
#define FILE_SYNC_ERROR_PROPERTIES(P)                                                              \
    P (id, INT)                                                                                    \
    P (repo_id, STRING)                                                                            \
    P (repo_name, STRING)                                                                          \
    P (path, STRING)                                                                               \
    P (err_id, INT)                                                                                \
    P (timestamp, INT64)

#define LUMV_RPC_TYPE LumivarFileSyncError
#define LUMV_RPC_PREFIX lumivar_file_sync_error
LUMV_RPC_DEFINE_OBJECT (LumivarFileSyncError, lumivar_file_sync_error, FILE_SYNC_ERROR_PROPERTIES)
