// Fs objects of version-1 libraries, given as their JSON text: the target
// compresses the input the way the store does, so that every input reaches
// the JSON parsers of directories and files.
#include "fuzz_common.h"

#include "fs_check.h"
#include "utils.h"

#include <limits.h>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t *data, size_t size)
{
    tvfuzz::init ();
    if (size == 0 || size > INT_MAX / 2)
        return 0;
    unsigned char *packed = nullptr;
    int len = 0;
    if (zlib_compress ((unsigned char *)data, (int)size, &packed, &len) < 0)
        return 0;
    tvfuzz::parse_stored_object ((const char *)packed, len, 1, {});
    g_free (packed);
    return 0;
}
