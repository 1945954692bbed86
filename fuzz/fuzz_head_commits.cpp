// The reply of the head-commits query ("repo/head-commits-multi/").
#include "fuzz_common.h"

#include "http-queries.h"
#include "utils.h"

extern "C" int LLVMFuzzerTestOneInput (const uint8_t *data, size_t size)
{
    tvfuzz::init ();
    // A refused reply gives null. An accepted one maps library ids to commit ids, and both are
    // checked below.
    GHashTable *map = http_parse_head_commits_reply ((const char *)data, (gint64)size);
    if (!map)
        return 0;
    GHashTableIter it;
    gpointer key, value;
    g_hash_table_iter_init (&it, map);
    // Every pair must pass, so one malformed id in an accepted reply aborts the run.
    while (g_hash_table_iter_next (&it, &key, &value))
        TVFUZZ_CHECK (is_uuid_valid ((const char *)key) &&
                      is_object_id_valid ((const char *)value));
    g_hash_table_destroy (map);
    return 0;
}
