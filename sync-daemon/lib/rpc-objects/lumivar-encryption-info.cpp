/* LumivarEncryptionInfo: the encryption values generated for a new encrypted library. */
#include "lumivar-encryption-info.h"
#include "rpc-object-define.h"

// Seven entries in id order. enc_version is the only int; the other six are texts with const gchar
// * accessors. P (enc_version, INT) sits third, so it is property 3 "enc-version". Inserting an
// entry before it would renumber it and every entry after it.
#define ENCRYPTION_INFO_PROPERTIES(P)                                                              \
    P (repo_id, STRING)                                                                            \
    P (passwd, STRING)                                                                             \
    P (enc_version, INT)                                                                           \
    P (magic, STRING)                                                                              \
    P (pwd_hash, STRING)                                                                           \
    P (random_key, STRING)                                                                         \
    P (salt, STRING)

#define LUMV_RPC_TYPE LumivarEncryptionInfo
#define LUMV_RPC_PREFIX lumivar_encryption_info
LUMV_RPC_DEFINE_OBJECT (LumivarEncryptionInfo, lumivar_encryption_info, ENCRYPTION_INFO_PROPERTIES)
