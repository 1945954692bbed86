/* LumivarTask: the progress of one running download or upload of a library. */
#include "lumivar-task.h"
#include "rpc-object-define.h"

// Ids follow list order, from ttype as 1 to rate as 9, and rt_state becomes the property
// "rt-state". Setting block_done to 5000 twice notifies once.
#define TASK_PROPERTIES(P)                                                                         \
    P (ttype, STRING)                                                                              \
    P (repo_id, STRING)                                                                            \
    P (state, STRING)                                                                              \
    P (rt_state, STRING)                                                                           \
    P (block_total, INT64)                                                                         \
    P (block_done, INT64)                                                                          \
    P (fs_objects_total, INT)                                                                      \
    P (fs_objects_done, INT)                                                                       \
    P (rate, INT)

// The getter and setter names are pasted from LUMV_RPC_PREFIX (lumivar_task_get_rt_state), so both
// macros must precede the define.
#define LUMV_RPC_TYPE LumivarTask
#define LUMV_RPC_PREFIX lumivar_task
// Expands to the private record, the spec table, type registration, 18 accessors, set and get by
// id, and a finalize that frees the four texts.
LUMV_RPC_DEFINE_OBJECT (LumivarTask, lumivar_task, TASK_PROPERTIES)
