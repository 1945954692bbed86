/* LumivarCloneTask: one clone or download task of the clone manager. */
#include "lumivar-clone-task.h"
#include "rpc-object-define.h"

// Each P (name, KIND) entry becomes one property, numbered by its place in the list. For example,
// the second entry, P (error, INT), is property 2 "error", read and written through gint
// lumivar_clone_task_get_error and _set_error. Appending an entry keeps every other number.
#define CLONE_TASK_PROPERTIES(P)                                                                   \
    P (state, STRING)                                                                              \
    P (error, INT)                                                                                 \
    P (repo_id, STRING)                                                                            \
    P (repo_name, STRING)                                                                          \
    P (worktree, STRING)

#define LUMV_RPC_TYPE LumivarCloneTask
#define LUMV_RPC_PREFIX lumivar_clone_task
// Expands the list above into the type, its properties and their accessors.
LUMV_RPC_DEFINE_OBJECT (LumivarCloneTask, lumivar_clone_task, CLONE_TASK_PROPERTIES)
