/* LumivarDiffEntry: one change between two commits. */
#include "lumivar-diff-entry.h"
#include "rpc-object-define.h"

// All three entries are texts, numbered in list order. An underscore in a name becomes a hyphen in
// the property name, so new_name, the third entry, is property 3 "new-name", read through
// lumivar_diff_entry_get_new_name.
#define DIFF_ENTRY_PROPERTIES(P)                                                                   \
    P (status, STRING)                                                                             \
    P (name, STRING)                                                                               \
    P (new_name, STRING)

#define LUMV_RPC_TYPE LumivarDiffEntry
#define LUMV_RPC_PREFIX lumivar_diff_entry
LUMV_RPC_DEFINE_OBJECT (LumivarDiffEntry, lumivar_diff_entry, DIFF_ENTRY_PROPERTIES)
