// The reply of a "pack-fs" request: records of 40 id characters, a 4-byte
// big-endian length and that many bytes of a stored fs object. Each record
// is checked as the download does before storing it, in both object
// versions. A store callback that refuses (ids starting "ffff") must end
// the parse.
#include "fuzz_common.h"

#include "fs-obj.h"
#include "http-download.h"
#include "utils.h"

#include <limits.h>
#include <string.h>

namespace {

struct Seen {
    const char *begin;
    gint64 size;
    int stored;
    gint64 consumed;
    bool refused;
};

int store (const char *id, const char *data, guint32 len, void *user_data)
{
    Seen *seen = (Seen *)user_data;
    TVFUZZ_CHECK (!seen->refused);
    TVFUZZ_CHECK (is_object_id_valid (id));
    // The record lies inside the reply, right after its head.
    TVFUZZ_CHECK (data == seen->begin + seen->consumed + LUMV_OBJECT_ID_LEN + 4);
    TVFUZZ_CHECK ((gint64)len <= seen->size - seen->consumed - LUMV_OBJECT_ID_LEN - 4);
    seen->consumed += LUMV_OBJECT_ID_LEN + 4 + (gint64)len;
    if (strncmp (id, "ffff", 4) == 0) {
        seen->refused = true;
        return -1;
    }
    if (len <= (guint32)INT_MAX) {
        lumv_fs_object_data_verify (id, data, (int)len, 0, TRUE);
        lumv_fs_object_data_verify (id, data, (int)len, 1, TRUE);
    }
    seen->stored++;
    return 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t *data, size_t size)
{
    tvfuzz::init ();
    Seen seen = {(const char *)data, (gint64)size, 0, 0, false};
    int n_records = -1;
    int ret = http_parse_fs_pack ((const char *)data, (gint64)size, store, &seen, &n_records);
    TVFUZZ_CHECK (n_records == seen.stored);
    if (ret == 0)
        TVFUZZ_CHECK (!seen.refused && seen.consumed == (gint64)size);
    else
        TVFUZZ_CHECK (ret == -1);
    return 0;
}
