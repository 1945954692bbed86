/*
 * Frames on a zendel connection: a 4-byte unsigned little-endian length N,
 * then N bytes of JSON text. Both halves read and write through here, so
 * both refuse frames above ZENDEL_MAX_FRAME_LEN the same way.
 *
 * Functions return 0 on success and a negative FrameStatus otherwise; they
 * log nothing, the caller decides what a failure means.
 */
#ifndef ZENDEL_FRAME_H
#define ZENDEL_FRAME_H

#include <cstddef>
#include <string>

namespace zendel {

enum FrameStatus {
    FRAME_OK = 0,
    /* End of stream or an I/O error, also in the middle of a frame. */
    FRAME_BROKEN = -1,
    /* The length is above ZENDEL_MAX_FRAME_LEN; the stream is lost. */
    FRAME_TOO_LONG = -2,
};

/* Reads one frame into `out`. Memory grows with the bytes that actually
 * arrive, not with the length a peer announces. */
int frame_read (int fd, std::string *out);

/* Writes `len` bytes as one frame; FRAME_TOO_LONG writes nothing. */
int frame_write (int fd, const char *data, size_t len);

} // namespace zendel

#endif
