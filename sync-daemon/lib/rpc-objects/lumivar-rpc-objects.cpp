/*
 * Takes one class reference on each of the eight RPC object types, in array order, so every type
 * is registered and its class made.
 */
#include "lumivar-rpc-objects.h"

void lumivar_rpc_objects_register_types (void)
{
    const GType types[] = {
        LUMIVAR_TYPE_REPO,
        LUMIVAR_TYPE_TASK,
        LUMIVAR_TYPE_CLONE_TASK,
        LUMIVAR_TYPE_SYNC_TASK,
        LUMIVAR_TYPE_ENCRYPTION_INFO,
        LUMIVAR_TYPE_DIFF_ENTRY,
        LUMIVAR_TYPE_FILE_SYNC_ERROR,
        LUMIVAR_TYPE_SESSION_INFO,
    };
    // Nothing here releases these references, so each class and its property specs stay for the
    // process.
    for (GType type : types)
        g_type_class_ref (type);
}
