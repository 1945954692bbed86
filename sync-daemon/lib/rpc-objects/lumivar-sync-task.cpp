/* LumivarSyncTask: the sync state of one library. */
#include "lumivar-sync-task.h"
#include "rpc-object-define.h"

// List order gives the property ids: force_upload is 1 and error is 4. The int error has the full
// gint range and defaults to 0.
#define SYNC_TASK_PROPERTIES(P)                                                                    \
    P (force_upload, BOOLEAN)                                                                      \
    P (repo_id, STRING)                                                                            \
    P (state, STRING)                                                                              \
    P (error, INT)

// force_upload is stored only as TRUE or FALSE, so setting 2 after TRUE is no change and emits no
// notify.
#define LUMV_RPC_TYPE LumivarSyncTask
#define LUMV_RPC_PREFIX lumivar_sync_task
LUMV_RPC_DEFINE_OBJECT (LumivarSyncTask, lumivar_sync_task, SYNC_TASK_PROPERTIES)
