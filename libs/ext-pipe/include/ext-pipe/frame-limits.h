/*
 * The sizes of the extension pipe's frames (a 4-byte little-endian length,
 * then that many bytes of UTF-8 text), as both ends hold them.
 *
 * A length is checked before anything is allocated: the other end is a
 * program of the same user, but a broken one must not make the file
 * manager or the client reserve gigabytes.
 */
#ifndef TV_EXT_PIPE_FRAME_LIMITS_H
#define TV_EXT_PIPE_FRAME_LIMITS_H

#include <cstdint>

namespace extpipe {

// The longest request the client reads: a command, a library id and a
// path, far below it.
inline constexpr uint32_t kMaxRequestLength = 64 * 1024;

// The longest reply the client writes and the extension reads. The largest
// reply is the library list: a row is at most about 5 KiB (a 36-character
// id, a name of up to 255 characters, a folder of up to 4096 bytes and the
// words), so this holds 3000 rows of that worst size and far more real
// ones; the client leaves out the rows that would pass it (and logs it).
// A status reply is one word.
inline constexpr uint32_t kMaxReplyLength = 16 * 1024 * 1024;

} // namespace extpipe

#endif
