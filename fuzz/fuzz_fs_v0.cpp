// Fs objects of version-0 libraries: big-endian binary records, read by
// every parser that takes stored objects.
#include "fuzz_common.h"

#include "fs_check.h"

#include <limits.h>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t *data, size_t size)
{
    tvfuzz::init ();
    if (size > INT_MAX)
        return 0;
    tvfuzz::parse_stored_object ((const char *)data, (int)size, 0, {FALSE, TRUE});
    return 0;
}
