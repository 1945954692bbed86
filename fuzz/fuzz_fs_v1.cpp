// Fs objects of version-1 libraries as stored: one zlib stream. The
// fuzzer mostly reaches the decompression here; fs-v1-json feeds the JSON
// parsers directly.
#include "fuzz_common.h"

#include "fs_check.h"

#include <limits.h>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t *data, size_t size)
{
    tvfuzz::init ();
    if (size > INT_MAX)
        return 0;
    tvfuzz::parse_stored_object ((const char *)data, (int)size, 1, {TRUE});
    return 0;
}
