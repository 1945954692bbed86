// Indexing a worktree file: chunks become blocks, their ids a file object.
#include "fs-mgr.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "block-mgr.h"
#include "crypt.h"
#include "fileops.h"
#include "log.h"
#include "sha1-hasher.h"
#include "utils.h"
#include "worker-pool.h"

namespace {

const int FIXED_CHUNK_THREADS = 3;
/* Writer threads of a large file's chunks; more only add buffers of the
 * largest chunk size while the boundary search on one thread keeps up. */
const int CDC_WRITER_THREADS = 4;

// Hashes `len` bytes at `data` with LumvSha1 into `out`, a raw id of LUMV_RAW_ID_LEN bytes.
void raw_sha1 (const void *data, size_t len, unsigned char *out)
{
    LumvSha1 sha;
    sha.update (data, len);
    sha.finish (out);
}

// Stores `len` bytes as the block named by `sha1`, unless a whole block of that id is already
// there; 0, or -1 with errno left at the errno of the step that failed.
int do_write_chunk (LumvBlockManager *block_mgr, const char *repo_id, int version,
                    const unsigned char *sha1, const char *data, int len)
{
    char hex[LUMV_OBJECT_ID_LEN + 1];
    rawdata_to_hex (sha1, hex, LUMV_RAW_ID_LEN);

    /* A block is named by its content, but one already there may be a
     * file a power cut left empty or cut short before its store was
     * flushed: it is taken only when its size and id check out, and
     * written again otherwise. */
    if (lumv_block_manager_block_whole (block_mgr, repo_id, version, hex, len))
        return 0;

    /* The errno of a failure is kept for the caller, past the logging: a
     * full disk stops a whole commit, other errors one file. */
    BlockHandle *handle =
        lumv_block_manager_open_block (block_mgr, repo_id, version, hex, BLOCK_WRITE);
    if (!handle) {
        int err = errno;
        g_warning ("Failed to open block %s.\n", hex);
        errno = err;
        return -1;
    }
    int err = 0;
    // A short write is a failure: the handle is still closed but never committed.
    if (lumv_block_manager_write_block (block_mgr, handle, data, len) != len) {
        err = errno;
        g_warning ("Failed to write chunk %s.\n", hex);
        lumv_block_manager_close_block (block_mgr, handle);
    } else if (lumv_block_manager_close_block (block_mgr, handle) < 0) {
        err = errno;
        g_warning ("failed to close block %s.\n", hex);
    } else if (lumv_block_manager_commit_block (block_mgr, handle) < 0) {
        err = errno;
        g_warning ("failed to commit chunk %s.\n", hex);
    }
    lumv_block_manager_block_handle_free (block_mgr, handle);
    // After a failure errno is the saved one; on success it is whatever the calls left.
    errno = err ? err : errno;
    return err ? -1 : 0;
}

/* One fixed-size chunk: the task of a pool thread. */
struct FixedChunk {
    // Byte offset of the chunk in the file.
    guint64 offset;
    // block_sz, or less for the last chunk of the file.
    guint32 len;
    // Position of the chunk; its id goes to slot `index` of `ids`.
    guint32 index;
    // 0 once the chunk is stored, -1 otherwise; read only after the task comes back on `done`.
    int result;
    int err; /* errno of a failure */
};

// Shared by every chunk task of one file; tasks write only `ids`, each to its own slot, and push
// themselves to `done`.
struct FixedJob {
    LumvFSManager *mgr;
    const char *repo_id;
    int version;
    const char *path;
    LumvCrypt *crypt;
    // n ids of LUMV_RAW_ID_LEN bytes each, in chunk order, allocated by chunk_file_fixed_size.
    unsigned char *ids;
    // Receives every task when it ends, stored or failed, so the caller can count completions.
    GAsyncQueue *done;
};

/* Reads and stores one chunk. A chunk that cannot be read whole fails: a
 * zero-padded block would be stored as the file's content. */
void fixed_chunk_worker (gpointer data, gpointer user_data)
{
    FixedChunk *task = (FixedChunk *)data;
    FixedJob *job = (FixedJob *)user_data;
    // A zero-length chunk still gets a one-byte buffer, since g_try_malloc0 of 0 gives NULL and
    // would look like a failed allocation.
    char *buf = (char *)g_try_malloc0 (task->len ? task->len : 1);
    int fd = -1;

    task->result = -1;
    if (!buf) {
        g_warning ("Failed to allow chunk buffer\n");
        goto out;
    }
    // Each task opens its own descriptor, so threads never share a file offset.
    fd = lumv_fs_open_file (job->mgr->fs, job->path, O_RDONLY);
    if (fd < 0) {
        g_warning ("Failed to open %s: %s\n", job->path, strerror (errno));
        goto out;
    }
    if (lumv_fs_lseek (job->mgr->fs, fd, (gint64)task->offset, SEEK_SET) < 0) {
        g_warning ("Failed to lseek %s: %s\n", job->path, strerror (errno));
        goto out;
    }
    {
        // Fewer bytes than asked means the file shrank after its size was taken.
        gssize n = lumv_fs_readn (job->mgr->fs, fd, buf, task->len);
        if (n != (gssize)task->len) {
            g_warning ("Failed to read chunk from %s: %s\n", job->path,
                       n < 0 ? strerror (errno) : "the file is shorter than it was");
            goto out;
        }
    }
    {
        // The chunk is passed to write_chunk as a CDC descriptor, with the manager as writer data,
        // so both ways of chunking encrypt, hash and store a block in the same way; the id comes
        // back in chunk.checksum.
        CDCDescriptor chunk;
        memset (&chunk, 0, sizeof (chunk));
        chunk.offset = task->offset;
        chunk.len = task->len;
        chunk.block_buf = buf;
        chunk.writer_data = job->mgr;
        if (write_chunk (job->repo_id, job->version, &chunk, job->crypt, chunk.checksum, TRUE) < 0)
            goto out;
        // For example, with block_sz 1000 the task with index 2 covers bytes 2000 on, and its id
        // is copied to ids + 2 * LUMV_RAW_ID_LEN.
        memcpy (job->ids + (size_t)task->index * LUMV_RAW_ID_LEN, chunk.checksum, LUMV_RAW_ID_LEN);
        task->result = 0;
    }
out:
    // errno is taken here, before close and free can change it.
    if (task->result < 0)
        task->err = errno;
    if (fd >= 0)
        lumv_fs_close (job->mgr->fs, fd);
    g_free (buf);
    // The task is pushed on every path, so a caller waiting on `done` gets one entry for each
    // finished chunk.
    g_async_queue_push (job->done, task);
}

} // namespace

// Encrypts the chunk when `crypt` is given, puts the id of the bytes actually stored (the
// ciphertext, not the plain data) in `checksum`, and stores the block when `write_data` is set; 0
// or -1.
int write_chunk (const char *repo_id, int version, CDCDescriptor *chunk, struct LumvCrypt *crypt,
                 unsigned char *checksum, gboolean write_data)
{
    LumvFSManager *mgr = (LumvFSManager *)chunk->writer_data;
    const char *data = chunk->block_buf;
    int len = (int)chunk->len;
    char *enc = NULL;

    // Only a non-empty chunk is encrypted; `enc` then holds the ciphertext and is freed on the way
    // out.
    if (crypt && len > 0) {
        int enc_len = 0;
        if (lumv_encrypt (&enc, &enc_len, data, len, crypt) < 0) {
            g_warning ("Error: failed to encrypt block\n");
            return -1;
        }
        data = enc;
        len = enc_len;
    }

    // With block hashing disabled the id is taken from the text of a new uuid instead of the data.
    if (mgr && mgr->disable_block_hash) {
        char *uuid = gen_uuid ();
        raw_sha1 (uuid, strlen (uuid), checksum);
        g_free (uuid);
    } else {
        raw_sha1 (data, (size_t)len, checksum);
    }

    int ret = 0;
    if (write_data) {
        // Storing needs the manager's block store; without it `checksum` is still filled but -1 is
        // returned.
        if (!mgr || !mgr->block_mgr) {
            g_critical ("write_chunk: no block store to write chunks to.\n");
            ret = -1;
        } else {
            ret = do_write_chunk (mgr->block_mgr, repo_id, version, checksum, data, len);
        }
    }
    g_free (enc);
    return ret;
}

// Splits the file into chunks of cdc->block_sz bytes, stores them on pool threads, and fills `cdc`
// with the ids in order, their count, the size and file_sum; -1 for a zero block size, an empty
// file or any chunk that fails, with cdc->err taken from that chunk.
int chunk_file_fixed_size (LumvFSManager *mgr, const char *repo_id, int version,
                           const char *file_path, gint64 file_size, struct LumvCrypt *crypt,
                           CDCFileDescriptor *cdc)
{
    const guint64 len = cdc->block_sz;
    if (len == 0 || file_size <= 0)
        return -1;
    // Rounds up: a 2500-byte file with block_sz 1000 gives n = 3, so chunks of 1000, 1000 and 500
    // bytes.
    const guint64 n = ((guint64)file_size + len - 1) / len;
    // A count above G_MAXUINT32 is refused, since chunk indexes and block_nr are 32-bit.
    unsigned char *ids =
        n <= G_MAXUINT32 ? (unsigned char *)g_try_malloc0 (n * LUMV_RAW_ID_LEN) : NULL;
    if (!ids) {
        g_warning ("Failed to allocate block_sha1s.\n");
        return -1;
    }

    FixedJob job = {mgr, repo_id, version, file_path, crypt, ids, g_async_queue_new ()};
    // `job` lives in this frame, so the pool must be freed before the function returns.
    WorkerPool *pool = worker_pool_new ("chunk", fixed_chunk_worker, &job, FIXED_CHUNK_THREADS, 0);

    /* With no thread to be had, the chunks from the refused one on are
     * stored on this thread. */
    std::vector<FixedChunk> tasks ((size_t)n);
    // `tasks` is sized once and never grows, so the pointers handed to the pool stay valid.
    guint64 inline_from = n;
    for (guint64 k = 0; k < n; k++) {
        guint64 offset = k * len;
        tasks[k] = {offset, (guint32)MIN (len, (guint64)file_size - offset), (guint32)k, 0, 0};
        // After the first refused push nothing more is pushed; inline_from stays n when the pool
        // took every chunk.
        if (inline_from == n && worker_pool_push (pool, &tasks[k]) < 0)
            inline_from = k;
    }

    int ret = 0;
    // Pops one finished task per chunk, in whatever order they end; an inline chunk is run just
    // before its pop and pushes itself, so the count still matches.
    for (guint64 k = 0; k < n; k++) {
        if (k >= inline_from)
            fixed_chunk_worker (&tasks[k], &job);
        FixedChunk *task = (FixedChunk *)g_async_queue_pop (job.done);
        // The first failure ends the wait, and its errno goes to cdc->err.
        if (task->result < 0) {
            cdc->err = task->err;
            ret = -1;
            break;
        }
    }
    /* On failure the tasks not started are dropped; running ones finish
     * before the pool goes away. */
    worker_pool_free (pool, ret < 0);
    g_async_queue_unref (job.done);
    if (ret < 0) {
        g_free (ids);
        return -1;
    }

    // The ids now belong to `cdc`; the caller frees cdc->blk_sha1s.
    cdc->block_nr = (guint32)n;
    cdc->max_block_nr = (guint32)n;
    cdc->blk_sha1s = ids;
    cdc->file_size = file_size;
    // file_sum is the hash of all raw ids laid end to end, n * LUMV_RAW_ID_LEN bytes.
    raw_sha1 (ids, (size_t)n * LUMV_RAW_ID_LEN, cdc->file_sum);
    return 0;
}

// Writes the file object listing the block ids of `cdc` to the object store and puts its id in
// `sha1`; the layout and the id depend on the library version.
int write_file_object (LumvFSManager *mgr, const char *repo_id, int version, CDCFileDescriptor *cdc,
                       unsigned char *sha1)
{
    unsigned char id[LUMV_RAW_ID_LEN];
    char hex[LUMV_OBJECT_ID_LEN + 1];
    std::string stored;

    // Version 0 and below: the id is file_sum, and the object is a 16-byte head (a fixed 8-byte
    // prefix, then the file size) followed by the raw ids.
    if (version <= 0) {
        memcpy (id, cdc->file_sum, LUMV_RAW_ID_LEN);
        unsigned char head[16] = {0, 0, 0, 1, 0, 0, 0, 0};
        guint64 size = (guint64)cdc->file_size;
        // The size is written big-endian: 258 bytes gives head[14] = 1 and head[15] = 2, with
        // every other size byte 0.
        for (int k = 0; k < 8; k++)
            head[8 + k] = (unsigned char)(size >> (56 - 8 * k));
        stored.assign ((const char *)head, sizeof (head));
        stored.append ((const char *)cdc->blk_sha1s, (size_t)cdc->block_nr * LUMV_RAW_ID_LEN);
        rawdata_to_hex (id, hex, LUMV_RAW_ID_LEN);
    } else {
        // Later versions: the id is the hash of the JSON text, and the stored object is that text
        // compressed.
        char *text = lumv_file_json_from_raw_ids (cdc->blk_sha1s, cdc->block_nr, cdc->file_size, 1);
        if (!text)
            return -1;
        raw_sha1 (text, strlen (text), id);
        rawdata_to_hex (id, hex, LUMV_RAW_ID_LEN);
        unsigned char *out = NULL;
        int out_len = 0;
        size_t text_len = strlen (text);
        // zlib_compress takes an int length, so a longer text is refused.
        int ret = text_len <= (size_t)INT_MAX
                      ? zlib_compress ((unsigned char *)text, (int)text_len, &out, &out_len)
                      : -1;
        g_free (text);
        if (ret < 0) {
            g_warning ("Failed to compress lumivar obj %s:%s.\n", repo_id, hex);
            return -1;
        }
        stored.assign ((const char *)out, (size_t)out_len);
        g_free (out);
    }

    // The object store also takes an int length.
    if (stored.size () > (size_t)INT_MAX ||
        lumv_obj_store_write_obj (mgr->obj_store, repo_id, version, hex, stored.data (),
                                  (int)stored.size (), FALSE) < 0)
        return -1;
    // `sha1` is written only after the object is stored.
    memcpy (sha1, id, LUMV_RAW_ID_LEN);
    return 0;
}

// Computes the file id from the JSON text of the block ids without storing anything; the id is
// cleared when the text cannot be made.
void calculate_file_id_from_cdc (int version, CDCFileDescriptor *cdc, unsigned char *file_id_sha1)
{
    char *text = lumv_file_json_from_raw_ids (cdc->blk_sha1s, cdc->block_nr, cdc->file_size,
                                              version ? 1 : 0);
    if (!text) {
        memset (file_id_sha1, 0, LUMV_RAW_ID_LEN);
        return;
    }
    raw_sha1 (text, strlen (text), file_id_sha1);
    g_free (text);
}

// Chunks the regular file at `file_path` by CDC or in fixed sizes, storing blocks and the file
// object when `write_data` is set, and returns its id and size; an empty file is never chunked and
// gets a cleared id and size 0.
int lumv_fs_manager_index_blocks (LumvFSManager *mgr, const char *repo_id, int version,
                                  const char *file_path, unsigned char sha1[20], gint64 *size,
                                  struct LumvCrypt *crypt, gboolean write_data, gboolean use_cdc,
                                  int *report)
{
    LumvStat sb;
    if (lumv_fs_stat (mgr->fs, file_path, &sb) < 0) {
        g_warning ("Bad file %s: %s.\n", file_path, strerror (errno));
        return -1;
    }
    g_return_val_if_fail (S_ISREG (sb.st_mode), -1);

    if (sb.st_size == 0) {
        memset (sha1, 0, LUMV_RAW_ID_LEN);
        *size = 0;
        return 0;
    }

    // Zeroed, so err, blk_sha1s and the counts start empty.
    CDCFileDescriptor cdc;
    memset (&cdc, 0, sizeof (cdc));
    cdc_set_block_size (&cdc, mgr->block_size);
    g_strlcpy (cdc.repo_id, repo_id, sizeof (cdc.repo_id));
    cdc.version = version;
    cdc.block_writer = write_chunk;
    cdc.writer_data = mgr;
    cdc.fs = mgr->fs;
    /* Hashing, encrypting and storing take several times what finding the
     * boundaries takes: the chunks of a large file go to several threads. */
    cdc.writer_threads = CDC_WRITER_THREADS;

    int chunked =
        use_cdc ? filename_chunk_cdc (file_path, &cdc, crypt, write_data)
                : chunk_file_fixed_size (mgr, repo_id, version, file_path, sb.st_size, crypt, &cdc);
    if (chunked < 0) {
        // Only the failing chunk's errno decides: a disk fault sets LUMV_INDEX_DISK_FAULT,
        // anything else clears the report.
        if (report)
            *report = lumv_fs_is_disk_fault (cdc.err) ? LUMV_INDEX_DISK_FAULT : 0;
        if (use_cdc)
            g_warning ("Failed to chunk file with CDC.\n");
        return -1;
    }

    if (write_data && write_file_object (mgr, repo_id, version, &cdc, sha1) < 0) {
        // errno is taken before logging can change it.
        int err = errno;
        if (report && lumv_fs_is_disk_fault (err))
            *report = LUMV_INDEX_DISK_FAULT;
        g_warning ("Failed to write lumivar for %s.\n", file_path);
        g_free (cdc.blk_sha1s);
        return -1;
    }
    *size = sb.st_size;
    // blk_sha1s is owned here once chunking succeeds and is freed on every later path.
    g_free (cdc.blk_sha1s);
    return 0;
}
