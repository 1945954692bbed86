#include "lumivar-rpc-objects.h"

void lumivar_rpc_objects_register_types (void)
{
    g_type_ensure (LUMIVAR_TYPE_REPO);
    g_type_ensure (LUMIVAR_TYPE_TASK);
    g_type_ensure (LUMIVAR_TYPE_CLONE_TASK);
    g_type_ensure (LUMIVAR_TYPE_SYNC_TASK);
    g_type_ensure (LUMIVAR_TYPE_ENCRYPTION_INFO);
    g_type_ensure (LUMIVAR_TYPE_DIFF_ENTRY);
    g_type_ensure (LUMIVAR_TYPE_FILE_SYNC_ERROR);
    g_type_ensure (LUMIVAR_TYPE_SESSION_INFO);
}
