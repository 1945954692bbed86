// Fs objects of version-1 libraries, given as their JSON text: the target
// compresses the input the way the store does, so that every input reaches
// the JSON parsers of directories and files.
#include "fuzz_common.h"

#include "fs_check.h"
#include "utils.h"

#include <limits.h>

namespace {

const char kId[] = "0123456789abcdef0123456789abcdef01234567";

} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t *data, size_t size)
{
    tvfuzz::init ();
    if (size == 0 || size > INT_MAX / 2)
        return 0;
    unsigned char *packed = nullptr;
    int len = 0;
    if (zlib_compress ((unsigned char *)data, (int)size, &packed, &len) < 0)
        return 0;
    const char *stored = (const char *)packed;

    int type = 0;
    void *obj = lumv_fs_object_from_data (kId, stored, len, 1, &type);
    tvfuzz::check_object_round_trip (obj, type);
    lumv_fs_object_free (obj);

    lumv_dir_free (lumv_dir_from_data (kId, stored, len, 1));
    lumv_file_unref (lumv_file_from_data (kId, stored, len, 1));
    g_free (packed);
    return 0;
}
