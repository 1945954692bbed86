// Content-defined chunking of one file.
#include "cdc.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <vector>

#include "atomic-file.h"
#include "fileops.h"
#include "log.h"
#include "rabin-checksum.h"
#include "sha1-hasher.h"
#include "utils.h"
#include "worker-pool.h"

namespace {

/* Bytes read per step past a chunk's minimum. Large steps save system
 * calls; where the chunks end does not depend on them. */
const size_t DEFAULT_READ_PIECE = 1 << 20;
/* Chunk sizes beyond this are refused: a chunk is one block file and one
 * buffer in memory. */
const guint32 MAX_CHUNK_SIZE = 1u << 30;

std::atomic<size_t> read_piece{DEFAULT_READ_PIECE};

struct CdcGFreeDeleter {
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
    LumvAtomicFileOptions opts;
    memset (&opts, 0, sizeof (opts));
    opts.mode = LUMV_AF_MODE_DEFAULT;
    return lumv_atomic_file_replace (lumv_fs_real (), path, chunk->block_buf, chunk->len, &opts);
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
int write_one_chunk (CDCFileDescriptor *fd_, LumvSha1 &sum, size_t &capacity, unsigned char *buf,
                     size_t len, guint64 offset, struct LumvCrypt *crypt, gboolean write_data)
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
    chunk.writer_data = fd_->writer_data;
    WriteblockFunc writer = fd_->block_writer ? fd_->block_writer : default_block_writer;
    if (writer (fd_->repo_id, fd_->version, &chunk, crypt, chunk.checksum, write_data) < 0) {
        if (fd_->err == 0)
            fd_->err = errno;
        g_warning ("CDC: failed to write chunk.\n");
        return -1;
    }
    memcpy (fd_->blk_sha1s + (size_t)fd_->block_nr * CDC_CHECKSUM_LEN, chunk.checksum,
            CDC_CHECKSUM_LEN);
    sum.update (chunk.checksum, CDC_CHECKSUM_LEN);
    fd_->block_nr++;
    return 0;
}

/* Where the cutter hands its chunks: it returns the buffer in which cutting
 * goes on (the bytes after the chunk are then copied to its start), or NULL
 * to stop. */
class ChunkSink {
public:
    virtual ~ChunkSink () {}
    virtual unsigned char *emit (unsigned char *buf, size_t len, guint64 offset) = 0;
};

/* Reads the descriptor to its end and cuts it into chunks (see cdc.h). */
struct Cutter {
    LumvFs *fs;
    int fd;
    size_t min, max;
    guint32 mask, target;
    bool limited;
    gint64 limit;
    size_t piece;
    gint64 bytes_read = 0;
    int err = 0; /* errno of a failed read */

    /* 0 at the end of the file, -1 (logged) on failure or when the sink
     * stops. */
    int run (unsigned char *buf, ChunkSink &sink)
    {
        size_t tail = 0, cur = 0;
        guint64 offset = 0;
        guint32 f = 0;

        for (;;) {
            size_t want = tail < min ? min - tail + piece : piece;
            want = MIN (want, max - tail);
            gssize n = want ? lumv_fs_readn (fs, fd, buf + tail, want) : 0;
            if (n < 0) {
                err = errno;
                g_warning ("CDC: failed to read: %s.\n", strerror (err));
                return -1;
            }
            tail += (size_t)n;
            bytes_read += n;
            if (limited && bytes_read > limit) {
                g_warning ("File size changed while chunking.\n");
                return -1;
            }

            if (tail < min || cur >= tail) {
                /* End of the file: what is held is the last chunk. */
                if (tail > 0 && !sink.emit (buf, tail, offset))
                    return -1;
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
            unsigned char *next = sink.emit (buf, len, offset);
            if (!next)
                return -1;
            tail -= len;
            offset += len;
            if (next == buf)
                memmove (buf, buf + len, tail);
            else
                memcpy (next, buf + len, tail);
            buf = next;
            cur = 0;
        }
    }
};

/* Cutting and writing on one thread, in one buffer. */
class DirectSink : public ChunkSink {
public:
    DirectSink (CDCFileDescriptor *d, LumvSha1 &sum, struct LumvCrypt *crypt, gboolean write_data)
        : m_d (d), m_sum (sum), m_crypt (crypt), m_write (write_data)
    {}
    unsigned char *emit (unsigned char *buf, size_t len, guint64 offset) override
    {
        if (write_one_chunk (m_d, m_sum, m_capacity, buf, len, offset, m_crypt, m_write) < 0)
            return NULL;
        return buf;
    }

private:
    CDCFileDescriptor *m_d;
    LumvSha1 &m_sum;
    struct LumvCrypt *m_crypt;
    gboolean m_write;
    size_t m_capacity = 0;
};

/* Cutting on a helper thread while the caller's thread writes: hashing and
 * storing one chunk overlaps reading and scanning the next. The chunks
 * travel in rotating buffers; the writer sees them in file order, on the
 * thread that asked for the job, unless the job has writer threads (then
 * they come back through the same queue once written). */
class PipeSink : public ChunkSink {
public:
    struct Chunk {
        unsigned char *buf; /* NULL: the cutter has ended (see `status`) */
        size_t len;
        guint64 offset;
        int status;
        /* With writer threads: the chunk's place in the file, and its id
         * once a writer thread has handed it back (`written`). */
        guint32 index = 0;
        bool written = false;
        int err = 0; /* errno of a failed write */
        unsigned char id[CDC_CHECKSUM_LEN];
    };

    PipeSink (size_t buf_size, int n_buffers)
    {
        m_ready = g_async_queue_new ();
        m_free = g_async_queue_new ();
        for (int i = 0; i < n_buffers; i++) {
            m_bufs.push_back ((unsigned char *)g_malloc (buf_size));
            if (i > 0)
                g_async_queue_push (m_free, m_bufs[i]);
        }
    }
    ~PipeSink () override
    {
        g_async_queue_unref (m_ready);
        g_async_queue_unref (m_free);
        for (auto *b : m_bufs)
            g_free (b);
    }
    unsigned char *first_buffer () { return m_bufs[0]; }

    /* Cutter side. */
    unsigned char *emit (unsigned char *buf, size_t len, guint64 offset) override
    {
        if (g_atomic_int_get (&m_stopped))
            return NULL;
        g_async_queue_push (m_ready, new Chunk{buf, len, offset, 0});
        return (unsigned char *)g_async_queue_pop (m_free);
    }
    void finish (int status) { g_async_queue_push (m_ready, new Chunk{NULL, 0, 0, status}); }

    /* Writer side. */
    Chunk *next () { return (Chunk *)g_async_queue_pop (m_ready); }
    /* A writer thread hands a chunk back. */
    void written (Chunk *c)
    {
        c->written = true;
        g_async_queue_push (m_ready, c);
    }
    void done (Chunk *c)
    {
        g_async_queue_push (m_free, c->buf);
        delete c;
    }
    /* Makes the cutter stop at its next chunk; it is never left waiting for
     * a buffer. */
    void stop (Chunk *c)
    {
        g_atomic_int_set (&m_stopped, 1);
        done (c);
    }

private:
    std::vector<unsigned char *> m_bufs;
    GAsyncQueue *m_ready;
    GAsyncQueue *m_free;
    int m_stopped = 0;
};

struct CutterThread {
    Cutter *cutter;
    PipeSink *sink;
};

gpointer cutter_thread (gpointer data)
{
    CutterThread *t = (CutterThread *)data;
    t->sink->finish (t->cutter->run (t->sink->first_buffer (), *t->sink));
    return NULL;
}

/* What the writer threads of one job share. */
struct WriterJob {
    CDCFileDescriptor *d;
    struct LumvCrypt *crypt;
    gboolean write_data;
    PipeSink *sink;
};

/* A writer thread: hashes (encrypts) and stores one chunk, then hands it
 * back with its id or its failure. */
void writer_thread (gpointer data, gpointer user_data)
{
    PipeSink::Chunk *c = (PipeSink::Chunk *)data;
    WriterJob *job = (WriterJob *)user_data;
    CDCDescriptor chunk;
    memset (&chunk, 0, sizeof (chunk));
    chunk.offset = c->offset;
    chunk.len = (guint32)c->len;
    chunk.block_buf = (char *)c->buf;
    chunk.writer_data = job->d->writer_data;
    WriteblockFunc writer = job->d->block_writer ? job->d->block_writer : default_block_writer;
    c->status = writer (job->d->repo_id, job->d->version, &chunk, job->crypt, chunk.checksum,
                        job->write_data) < 0
                    ? -1
                    : 0;
    if (c->status < 0)
        c->err = errno;
    memcpy (c->id, chunk.checksum, CDC_CHECKSUM_LEN);
    job->sink->written (c);
}

/* Returned by the threaded ways of chunking when their threads could not
 * start: nothing was read, and the caller chunks on its own thread. */
const int NO_THREADS = -2;

/* The cutter's thread, or NULL (logged) when it cannot start. */
GThread *start_cutter (CutterThread *t)
{
    GError *error = NULL;
    GThread *thread = g_thread_try_new ("cdc-cutter", cutter_thread, t, &error);
    if (!thread) {
        g_warning ("CDC: failed to start the cutter thread: %s.\n", error ? error->message : "");
        g_clear_error (&error);
    }
    return thread;
}

/* Cuts on a helper thread and writes on `threads` writer threads; the ids
 * are put in file order as the chunks come back. 0, -1 or NO_THREADS. */
int chunk_with_writer_threads (Cutter &cutter, CDCFileDescriptor *d, struct LumvCrypt *crypt,
                               gboolean write_data, int threads)
{
    /* One buffer per writer, one being filled and one waiting. */
    PipeSink sink (d->block_max_sz, threads + 2);
    WriterJob job{d, crypt, write_data, &sink};
    CutterThread t{&cutter, &sink};
    GThread *thread = start_cutter (&t);
    if (!thread)
        return NO_THREADS;
    WorkerPool *pool = worker_pool_new ("cdc-writer", writer_thread, &job, threads, 0);
    size_t capacity = 0;
    int in_flight = 0, ret = 0;
    bool ended = false, failed = false;
    while (!ended || in_flight > 0) {
        PipeSink::Chunk *c = sink.next ();
        if (!c->buf) {
            ended = true;
            ret = c->status;
            delete c;
        } else if (c->written) {
            in_flight--;
            if (c->status < 0 && !failed) {
                g_warning ("CDC: failed to write chunk.\n");
                if (d->err == 0)
                    d->err = c->err;
                failed = true;
            }
            if (!failed)
                memcpy (d->blk_sha1s + (size_t)c->index * CDC_CHECKSUM_LEN, c->id,
                        CDC_CHECKSUM_LEN);
            if (failed)
                sink.stop (c);
            else
                sink.done (c);
        } else if (failed) {
            sink.stop (c);
        } else if (d->block_nr == d->max_block_nr) {
            g_warning ("Block id array is not large enough, bail out.\n");
            failed = true;
            sink.stop (c);
        } else {
            if (d->block_nr == capacity) {
                capacity = MIN (MAX (capacity * 2, (size_t)64), (size_t)d->max_block_nr);
                d->blk_sha1s =
                    (unsigned char *)g_realloc (d->blk_sha1s, capacity * CDC_CHECKSUM_LEN);
            }
            c->index = d->block_nr++;
            in_flight++;
            /* With no writer thread to be had, the chunk is written
             * here. */
            if (worker_pool_push (pool, c) < 0)
                writer_thread (c, &job);
        }
    }
    g_thread_join (thread);
    worker_pool_free (pool, false);
    if (failed)
        return -1;
    if (ret == 0) {
        LumvSha1 sum;
        sum.update (d->blk_sha1s, (size_t)d->block_nr * CDC_CHECKSUM_LEN);
        sum.finish (d->file_sum);
    }
    return ret;
}

/* Cuts on a helper thread and writes on this one; 0, -1 or NO_THREADS. */
int chunk_with_cutter_thread (Cutter &cutter, CDCFileDescriptor *d, LumvSha1 &sum,
                              struct LumvCrypt *crypt, gboolean write_data)
{
    PipeSink sink (d->block_max_sz, 3);
    CutterThread t{&cutter, &sink};
    GThread *thread = start_cutter (&t);
    if (!thread)
        return NO_THREADS;
    size_t capacity = 0;
    bool failed = false;
    int ret;
    for (;;) {
        PipeSink::Chunk *c = sink.next ();
        if (!c->buf) {
            ret = failed ? -1 : c->status;
            delete c;
            break;
        }
        if (failed ||
            write_one_chunk (d, sum, capacity, c->buf, c->len, c->offset, crypt, write_data) < 0) {
            failed = true;
            sink.stop (c);
            continue;
        }
        sink.done (c);
    }
    g_thread_join (thread);
    return ret;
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

void cdc_set_block_size (CDCFileDescriptor *cdc, int block_size)
{
    if (block_size < CDC_MIN_CONFIG_BLOCK_SIZE) {
        cdc->block_sz = CDC_DEFAULT_AVG_SIZE;
        cdc->block_min_sz = CDC_DEFAULT_MIN_SIZE;
        cdc->block_max_sz = CDC_DEFAULT_MAX_SIZE;
        return;
    }
    const guint32 b = (guint32)MIN (block_size, CDC_MAX_CONFIG_BLOCK_SIZE);
    cdc->block_sz = b;
    cdc->block_min_sz = b / 2;
    cdc->block_max_sz = b * 2;
}

int file_chunk_cdc (int fd, CDCFileDescriptor *file_descr, struct LumvCrypt *crypt,
                    gboolean write_data)
{
    /* The tables are built at start; this only guards a caller that did not. */
    cdc_init ();

    LumvFs *fs = file_descr->fs ? file_descr->fs : lumv_fs_real ();
    LumvStat st;
    if (lumv_fs_fstat (fs, fd, &st) < 0) {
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
    file_descr->err = 0;
    file_descr->max_block_nr = (guint32)max_nr;
    file_descr->blk_sha1s = NULL;

    Cutter cutter{fs, fd, min, max, mask, target, limited, limit, read_piece};
    LumvSha1 sum;
    bool summed = false; /* file_sum set already */
    int ret;
    if (limited && (guint64)limit <= 2 * (guint64)max) {
        /* A file of a chunk or two: a thread would cost more than it saves. */
        std::unique_ptr<unsigned char, CdcGFreeDeleter> buf ((unsigned char *)g_malloc (max));
        DirectSink sink (file_descr, sum, crypt, write_data);
        ret = cutter.run (buf.get (), sink);
    } else {
        ret = NO_THREADS;
        if (file_descr->writer_threads > 1) {
            ret = chunk_with_writer_threads (cutter, file_descr, crypt, write_data,
                                             file_descr->writer_threads);
            summed = ret != NO_THREADS;
        }
        if (ret == NO_THREADS)
            ret = chunk_with_cutter_thread (cutter, file_descr, sum, crypt, write_data);
        if (ret == NO_THREADS) {
            /* No thread at all: cut and write here, one chunk after the
             * other. */
            std::unique_ptr<unsigned char, CdcGFreeDeleter> buf ((unsigned char *)g_malloc (max));
            DirectSink sink (file_descr, sum, crypt, write_data);
            ret = cutter.run (buf.get (), sink);
        }
    }
    file_descr->file_size = cutter.bytes_read;

    if (ret < 0) {
        if (file_descr->err == 0)
            file_descr->err = cutter.err;
        g_free (file_descr->blk_sha1s);
        file_descr->blk_sha1s = NULL;
        file_descr->block_nr = 0;
        return -1;
    }
    if (!summed)
        sum.finish (file_descr->file_sum);
    return 0;
}

int filename_chunk_cdc (const char *filename, CDCFileDescriptor *file_descr,
                        struct LumvCrypt *crypt, gboolean write_data)
{
    LumvFs *fs = file_descr->fs ? file_descr->fs : lumv_fs_real ();
    int fd = lumv_fs_open_file (fs, filename, O_RDONLY);
    if (fd < 0) {
        g_warning ("CDC: failed to open %s.\n", filename);
        return -1;
    }
    int ret = file_chunk_cdc (fd, file_descr, crypt, write_data);
    lumv_fs_close (fs, fd);
    return ret;
}
