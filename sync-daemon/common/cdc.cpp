// Content-defined chunking of one file.
#include "cdc.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <memory>

#include "fileops.h"
#include "log.h"
#include "rabin-checksum.h"
#include "sha1-hasher.h"
#include "utils.h"

namespace {

/* Bytes read per step past a chunk's minimum. */
const size_t DEFAULT_READ_PIECE = 4096;
/* Chunk sizes beyond this are refused: a chunk is one block file and one
 * buffer in memory. */
const guint32 MAX_CHUNK_SIZE = 1u << 30;

std::atomic<size_t> read_piece{DEFAULT_READ_PIECE};

struct GFreeDeleter {
    void operator() (void *p) const { g_free (p); }
};

/* The writer of jobs that give none: the chunk goes to "./<hex id>". */
int default_block_writer (const char *repo_id, int version, CDCDescriptor *chunk,
                          struct LumvCrypt *crypt, unsigned char *checksum, gboolean write_data)
{
    LumvSha1 sha;
    sha.update (chunk->block_buf, chunk->len);
    sha.finish (checksum);
    if (!write_data)
        return 0;

    char hex[LUMV_OBJECT_ID_LEN + 1];
    char path[LUMV_OBJECT_ID_LEN + 3];
    rawdata_to_hex (checksum, hex, LUMV_RAW_ID_LEN);
    snprintf (path, sizeof (path), "./%s", hex);
    int fd = lumv_create_file (path, O_RDWR);
    if (fd < 0)
        return -1;
    int ret = lumv_writen (fd, chunk->block_buf, chunk->len) == (gssize)chunk->len ? 0 : -1;
    if (close (fd) < 0)
        ret = -1;
    return ret;
}

/* Rolls the fingerprint over positions [i, end) of `buf` and returns the
 * first position where it shows the break value, or `end`. `*pf` holds the
 * fingerprint at i - 1 on entry and at the returned position (or end - 1)
 * on return. This loop is where chunking spends its time: one table
 * look-up per byte and no dependency on the previous step but a shift. */
size_t scan_for_cut (const unsigned char *buf, size_t i, size_t end, guint32 *pf, guint32 mask,
                     guint32 target)
{
    const guint32 *out = rabin_out_table ();
    guint32 f = *pf;
    for (; i < end; i++) {
        f = (f << 8) ^ buf[i] ^ out[buf[i - RABIN_WINDOW_SIZE]];
        if ((f & mask) == target)
            break;
    }
    *pf = f;
    return i;
}

/* Hands one chunk to the writer and records its id. */
int write_one_chunk (CDCFileDescriptor *fd_, LumvSha1 &sum, size_t &capacity,
                     unsigned char *buf, size_t len, guint64 offset, struct LumvCrypt *crypt,
                     gboolean write_data)
{
    if (fd_->block_nr == fd_->max_block_nr) {
        g_warning ("Block id array is not large enough, bail out.\n");
        return -1;
    }
    if (fd_->block_nr == capacity) {
        size_t grown = MIN (MAX (capacity * 2, (size_t)64), (size_t)fd_->max_block_nr);
        fd_->blk_sha1s = (unsigned char *)g_realloc (fd_->blk_sha1s, grown * CDC_CHECKSUM_LEN);
        capacity = grown;
    }

    CDCDescriptor chunk;
    memset (&chunk, 0, sizeof (chunk));
    chunk.offset = offset;
    chunk.len = (guint32)len;
    chunk.block_buf = (char *)buf;
    WriteblockFunc writer = fd_->block_writer ? fd_->block_writer : default_block_writer;
    if (writer (fd_->repo_id, fd_->version, &chunk, crypt, chunk.checksum, write_data) < 0) {
        g_warning ("CDC: failed to write chunk.\n");
        return -1;
    }
    memcpy (fd_->blk_sha1s + (size_t)fd_->block_nr * CDC_CHECKSUM_LEN, chunk.checksum,
            CDC_CHECKSUM_LEN);
    sum.update (chunk.checksum, CDC_CHECKSUM_LEN);
    fd_->block_nr++;
    return 0;
}

} // namespace

void cdc_init (void)
{
    rabin_init (RABIN_WINDOW_SIZE);
}

void cdc_set_read_piece_size (size_t size)
{
    read_piece = size ? size : DEFAULT_READ_PIECE;
}

int file_chunk_cdc (int fd, CDCFileDescriptor *file_descr, struct LumvCrypt *crypt,
                    gboolean write_data)
{
    LumvStat st;
    if (lumv_fstat (fd, &st) < 0) {
        g_warning ("CDC: failed to stat: %s.\n", strerror (errno));
        return -1;
    }

    if (file_descr->block_min_sz == 0)
        file_descr->block_min_sz = CDC_BLOCK_MIN_SIZE;
    if (file_descr->block_max_sz == 0)
        file_descr->block_max_sz = CDC_BLOCK_MAX_SIZE;
    if (file_descr->block_sz == 0)
        file_descr->block_sz = CDC_AVERAGE_BLOCK_SIZE;
    const size_t min = file_descr->block_min_sz;
    const size_t max = file_descr->block_max_sz;
    /* The fingerprint at min - 1 covers the window ending there. */
    if (min < RABIN_WINDOW_SIZE || max < min || max > MAX_CHUNK_SIZE) {
        g_warning ("CDC: bad chunk sizes %zu to %zu.\n", min, max);
        return -1;
    }
    const guint32 mask = file_descr->block_sz - 1;
    const guint32 target = CDC_BREAK_VALUE & mask;

    /* A regular file may not grow while it is chunked; a pipe has no size. */
    const bool limited = S_ISREG (st.st_mode);
    const gint64 limit = st.st_size;
    guint64 max_nr = limited ? ((guint64)limit + min - 1) / min : G_MAXUINT32;
    if (max_nr > G_MAXUINT32) {
        g_warning ("CDC: file too large to chunk.\n");
        return -1;
    }

    file_descr->block_nr = 0;
    file_descr->file_size = 0;
    file_descr->max_block_nr = (guint32)max_nr;
    file_descr->blk_sha1s = NULL;
    size_t capacity = 0;

    std::unique_ptr<unsigned char, GFreeDeleter> holder ((unsigned char *)g_malloc (max));
    unsigned char *buf = holder.get ();
    LumvSha1 sum;
    size_t tail = 0, cur = 0;
    guint64 offset = 0;
    guint32 f = 0;
    const size_t piece = read_piece;

    for (;;) {
        size_t want = tail < min ? min - tail + piece : piece;
        want = MIN (want, max - tail);
        gssize n = want ? lumv_readn (fd, buf + tail, want) : 0;
        if (n < 0) {
            g_warning ("CDC: failed to read: %s.\n", strerror (errno));
            goto fail;
        }
        tail += (size_t)n;
        file_descr->file_size += n;
        if (limited && file_descr->file_size > limit) {
            g_warning ("File size changed while chunking.\n");
            goto fail;
        }

        if (tail < min || cur >= tail) {
            /* End of the file: what is held is the last chunk. */
            if (tail > 0 && write_one_chunk (file_descr, sum, capacity, buf, tail, offset, crypt,
                                             write_data) < 0)
                goto fail;
            sum.finish (file_descr->file_sum);
            return 0;
        }

        size_t i = cur;
        bool cut = false;
        if (i < min - 1) {
            i = min - 1;
            f = rabin_checksum (buf + i + 1 - RABIN_WINDOW_SIZE, RABIN_WINDOW_SIZE);
            if ((f & mask) == target || i + 1 >= max)
                cut = true;
            else
                i++;
        }
        if (!cut) {
            /* Position max - 1 ends a chunk whatever the fingerprint says. */
            size_t end = MIN (tail, max - 1);
            i = scan_for_cut (buf, i, end, &f, mask, target);
            if (i < end)
                cut = true;
            else if (tail >= max) {
                i = max - 1;
                cut = true;
            }
        }

        if (!cut) {
            cur = tail;
            continue;
        }
        size_t len = i + 1;
        if (write_one_chunk (file_descr, sum, capacity, buf, len, offset, crypt, write_data) < 0)
            goto fail;
        tail -= len;
        offset += len;
        memmove (buf, buf + len, tail);
        cur = 0;
    }

fail:
    g_free (file_descr->blk_sha1s);
    file_descr->blk_sha1s = NULL;
    file_descr->block_nr = 0;
    return -1;
}

int filename_chunk_cdc (const char *filename, CDCFileDescriptor *file_descr,
                        struct LumvCrypt *crypt, gboolean write_data)
{
    int fd = lumv_open_file (filename, O_RDONLY);
    if (fd < 0) {
        g_warning ("CDC: failed to open %s.\n", filename);
        return -1;
    }
    int ret = file_chunk_cdc (fd, file_descr, crypt, write_data);
    close (fd);
    return ret;
}
