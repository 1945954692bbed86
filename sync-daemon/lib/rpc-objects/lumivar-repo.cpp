/* LumivarRepo: a synced library as the client sees it. */
#include "lumivar-repo.h"
#include "rpc-object-define.h"

/* In id order. The PUBLIC_ kinds are the public members declared in the
 * header; the rest live in the private record. */
#define REPO_PROPERTIES(P)                                                                         \
    P (id, PUBLIC_ID)                                                                              \
    P (name, PUBLIC_STRING)                                                                        \
    P (desc, PUBLIC_STRING)                                                                        \
    P (version, INT)                                                                               \
    P (last_modify, INT)                                                                           \
    P (size, INT64)                                                                                \
    P (file_count, INT64)                                                                          \
    P (head_cmmt_id, STRING)                                                                       \
    P (root, STRING)                                                                               \
    P (repo_id, STRING)                                                                            \
    P (repo_name, STRING)                                                                          \
    P (repo_desc, STRING)                                                                          \
    P (last_modified, INT)                                                                         \
    P (encrypted, BOOLEAN)                                                                         \
    P (magic, STRING)                                                                              \
    P (enc_version, INT)                                                                           \
    P (random_key, STRING)                                                                         \
    P (salt, STRING)                                                                               \
    P (worktree, PUBLIC_STRING)                                                                    \
    P (relay_id, PUBLIC_STRING)                                                                    \
    P (last_sync_time, INT)                                                                        \
    P (auto_sync, BOOLEAN)                                                                         \
    P (worktree_invalid, BOOLEAN)                                                                  \
    P (is_virtual, BOOLEAN)                                                                        \
    P (origin_repo_id, STRING)                                                                     \
    P (origin_repo_name, STRING)                                                                   \
    P (origin_path, STRING)                                                                        \
    P (is_original_owner, BOOLEAN)                                                                 \
    P (virtual_perm, STRING)                                                                       \
    P (store_id, STRING)                                                                           \
    P (is_corrupted, BOOLEAN)                                                                      \
    P (repaired, BOOLEAN)                                                                          \
    P (share_type, STRING)                                                                         \
    P (permission, STRING)                                                                         \
    P (user, STRING)                                                                               \
    P (group_id, INT)                                                                              \
    P (is_shared, BOOLEAN)

// The list above gives 37 properties. The five PUBLIC_ entries sit at places 1, 2, 3, 19 and 20,
// so worktree is property 19 and relay-id is property 20. Moving any entry renumbers it and every
// entry after it, including these public ones. A new PUBLIC_ entry also needs its member declared
// in the header's struct _LumivarRepo, because those kinds are backed by the public members.
#define LUMV_RPC_TYPE LumivarRepo
// repo_id, repo_name, repo_desc and last_modified are entries of their own, apart from id, name,
// desc and last_modify. Each has its own id, kind and accessors. For example, repo-id is a STRING
// kept in the private record, while id is PUBLIC_ID kept in the public array.
#define LUMV_RPC_PREFIX lumivar_repo
// Kinds map to the accessor types the header declares. STRING becomes const gchar *, INT becomes
// gint, INT64 becomes gint64 and BOOLEAN becomes gboolean. PUBLIC_STRING and PUBLIC_ID are texts
// held in public members. For example, P (last_sync_time, INT), entry 21, yields "last-sync-time"
// with lumivar_repo_get_last_sync_time returning gint. P (size, INT64), entry 6, yields gint64
// accessors for "size". P (auto_sync, BOOLEAN), entry 22, yields gboolean accessors for
// "auto-sync".
LUMV_RPC_DEFINE_OBJECT (LumivarRepo, lumivar_repo, REPO_PROPERTIES)
