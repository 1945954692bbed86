/*
 * Reads and writes the length-prefixed frames of a connection. frame_read takes the 4-byte
 * little-endian header, refuses lengths above ZENDEL_MAX_FRAME_LEN and then fills the body in
 * steps of at most kReadStep; frame_write checks the length before it sends any byte.
 */
#include "frame.h"

#include "platform/pipe.h"
#include "zendel.h"

#include <algorithm>
#include <cstdint>

namespace zendel {

namespace {

// Bytes read per step of a large frame.
const size_t kReadStep = 1024 * 1024;

} // namespace

int frame_read (int fd, std::string *out)
{
    unsigned char head[4];
    if (platform::read_full (fd, head, sizeof (head)) < 0)
        return FRAME_BROKEN;
    uint32_t len = uint32_t (head[0]) | uint32_t (head[1]) << 8 | uint32_t (head[2]) << 16 |
                   uint32_t (head[3]) << 24;
    if (len > ZENDEL_MAX_FRAME_LEN)
        return FRAME_TOO_LONG;

    out->clear ();
    while (out->size () < len) {
        size_t have = out->size ();
        size_t step = std::min (kReadStep, size_t (len) - have);
        // Capacity doubles but never past len: for a 3 MiB frame it goes to 1, then 2, then 3 MiB,
        // so a peer that announces 64 MiB and then stops costs about twice the bytes that arrived
        // at most.
        if (out->capacity () < have + step)
            out->reserve (std::min (size_t (len), std::max (have + step, 2 * out->capacity ())));
        out->resize (have + step);
        if (platform::read_full (fd, &(*out)[have], step) < 0)
            return FRAME_BROKEN;
    }
    return FRAME_OK;
}

int frame_write (int fd, const char *data, size_t len)
{
    if (len > ZENDEL_MAX_FRAME_LEN)
        return FRAME_TOO_LONG;
    unsigned char head[4] = {
        (unsigned char)(len & 0xff),
        (unsigned char)((len >> 8) & 0xff),
        (unsigned char)((len >> 16) & 0xff),
        (unsigned char)((len >> 24) & 0xff),
    };
    if (platform::write_full (fd, head, sizeof (head)) < 0)
        return FRAME_BROKEN;
    if (len > 0 && platform::write_full (fd, data, len) < 0)
        return FRAME_BROKEN;
    return FRAME_OK;
}

} // namespace zendel
