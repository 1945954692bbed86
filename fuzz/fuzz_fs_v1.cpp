// Fs objects of version-1 libraries as stored: one zlib stream. The
// fuzzer mostly reaches the decompression here; fs-v1-json feeds the JSON
// parsers directly.
#include "fuzz_common.h"

#include "fs_check.h"

#include <limits.h>

namespace {

const char kId[] = "0123456789abcdef0123456789abcdef01234567";

} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t *data, size_t size)
{
    tvfuzz::init ();
    if (size > INT_MAX)
        return 0;
    const char *text = (const char *)data;
    int len = (int)size;

    int type = 0;
    void *obj = lumv_fs_object_from_data (kId, text, len, 1, &type);
    tvfuzz::check_object_round_trip (obj, type);
    lumv_fs_object_free (obj);

    lumv_dir_free (lumv_dir_from_data (kId, text, len, 1));
    lumv_file_unref (lumv_file_from_data (kId, text, len, 1));
    lumv_fs_object_data_verify (kId, text, len, 1, TRUE);
    return 0;
}
