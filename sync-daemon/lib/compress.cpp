// zlib compression of whole buffers, streamed through 16 KiB windows.
#include "utils.h"

#include <limits.h>
#include <string.h>
#include <zlib.h>

#include <vector>

#define ZLIB_CHUNK 16384

/* Copies `bytes` into a new g_malloc buffer; -1 when they do not fit an int. */
static int hand_over (const std::vector<unsigned char> &bytes, unsigned char **out, int *outlen)
{
    if (bytes.size () > (size_t)INT_MAX)
        return -1;
    *out = (unsigned char *)g_malloc (bytes.empty () ? 1 : bytes.size ());
    if (!bytes.empty ())
        memcpy (*out, bytes.data (), bytes.size ());
    *outlen = (int)bytes.size ();
    return 0;
}

int zlib_compress (unsigned char *input, int inlen, unsigned char **out, int *outlen)
{
    if (!input || inlen <= 0)
        return -1;

    z_stream strm;
    memset (&strm, 0, sizeof (strm));
    if (deflateInit (&strm, Z_DEFAULT_COMPRESSION) != Z_OK) {
        g_warning ("deflateInit failed.\n");
        return -1;
    }

    std::vector<unsigned char> result;
    unsigned char window[ZLIB_CHUNK];
    strm.next_in = input;
    strm.avail_in = (uInt)inlen;
    int ret;
    do {
        strm.next_out = window;
        strm.avail_out = ZLIB_CHUNK;
        ret = deflate (&strm, Z_FINISH);
        if (ret != Z_OK && ret != Z_STREAM_END) {
            deflateEnd (&strm);
            return -1;
        }
        result.insert (result.end (), window, window + (ZLIB_CHUNK - strm.avail_out));
    } while (ret != Z_STREAM_END);
    deflateEnd (&strm);

    return hand_over (result, out, outlen);
}

int zlib_decompress (unsigned char *input, int inlen, unsigned char **out, int *outlen)
{
    return zlib_decompress_max (input, inlen, (size_t)INT_MAX, out, outlen);
}

int zlib_decompress_max (unsigned char *input, int inlen, size_t max_out, unsigned char **out,
                         int *outlen)
{
    if (!input || inlen <= 0) {
        g_warning ("Empty input for zlib, invalid.\n");
        return -1;
    }

    z_stream strm;
    memset (&strm, 0, sizeof (strm));
    if (inflateInit (&strm) != Z_OK) {
        g_warning ("inflateInit failed.\n");
        return -1;
    }

    std::vector<unsigned char> result;
    unsigned char window[ZLIB_CHUNK];
    strm.next_in = input;
    strm.avail_in = (uInt)inlen;
    int ret;
    do {
        strm.next_out = window;
        strm.avail_out = ZLIB_CHUNK;
        // A stream cut short ends in Z_BUF_ERROR once no progress is possible.
        ret = inflate (&strm, Z_NO_FLUSH);
        if (ret != Z_OK && ret != Z_STREAM_END) {
            g_warning ("Failed to inflate.\n");
            inflateEnd (&strm);
            return -1;
        }
        result.insert (result.end (), window, window + (ZLIB_CHUNK - strm.avail_out));
        // A small stream can expand a thousandfold: stop at the size that
        // would be refused anyway instead of inflating all of it first.
        if (result.size () > max_out || result.size () > (size_t)INT_MAX) {
            g_warning ("Inflated data is larger than %zu bytes.\n", MIN (max_out, (size_t)INT_MAX));
            inflateEnd (&strm);
            return -1;
        }
    } while (ret != Z_STREAM_END);
    inflateEnd (&strm);

    return hand_over (result, out, outlen);
}
