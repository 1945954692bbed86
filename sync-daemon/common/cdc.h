/*
 * Content-defined chunking: cuts a file into chunks whose boundaries depend
 * on the content alone, so an insertion in a large file changes only the
 * chunks around it and the other blocks stay shared with earlier versions.
 *
 * A boundary follows byte i of a chunk (counting from 0) when the rolling
 * fingerprint (rabin-checksum.h) of the 48 bytes ending at i, taken from
 * scratch at i = min - 1 and rolled byte by byte after it, has
 * (f & (avg - 1)) == (0x13 & (avg - 1)), or when i + 1 reaches max. So every
 * chunk but the last has between min and max bytes, and boundaries never
 * depend on how the file happens to be read.
 *
 * Calling sequence: cdc_init once at start; then per file fill a
 * CDCFileDescriptor (sizes, writer, library id and version; zero sizes take
 * the defaults below), call filename_chunk_cdc or file_chunk_cdc, use
 * block_nr, blk_sha1s and file_sum, and g_free blk_sha1s.
 *
 * Errors: -1 after a warning naming the cause; the blocks a writer stored
 * before the failure stay (they are valid blocks nothing refers to yet).
 *
 * Threads: the writer is called on the caller's thread, once per chunk, in
 * file order. For a file of more than two maximum chunks (and for a pipe) a
 * helper thread reads and cuts the next chunks meanwhile, in up to three
 * buffers of the maximum size, so hashing and storing one chunk overlaps
 * reading the next. A job that sets `writer_threads` above 1 has its
 * writer called on that many threads at once instead, in any order (in
 * writer_threads + 2 buffers of the maximum size): the writer must then be
 * safe to call from several threads. Boundaries, ids and file_sum are the
 * same either way. The fingerprint tables are only read.
 */
#ifndef LUMV_CDC_H
#define LUMV_CDC_H

#include <glib.h>
#include <stdint.h>

struct LumvCrypt;
struct LumvFs;

/* Sizes used when a descriptor gives 0. */
#define CDC_BLOCK_MIN_SIZE 262144
#define CDC_BLOCK_MAX_SIZE 4194304
#define CDC_AVERAGE_BLOCK_SIZE 1048576

/* Chunk sizes from a configured block size b (the setting "block_size"):
 * average b, minimum b / 2, maximum 2b. A b below CDC_MIN_CONFIG_BLOCK_SIZE
 * means none is configured and gives the CDC_DEFAULT_* sizes; a b above
 * CDC_MAX_CONFIG_BLOCK_SIZE is taken as that, so that a chunk of 2b stays
 * below the chunker's limit. */
#define CDC_MIN_CONFIG_BLOCK_SIZE 1024
#define CDC_MAX_CONFIG_BLOCK_SIZE (1 << 28)
#define CDC_DEFAULT_AVG_SIZE 8388608
#define CDC_DEFAULT_MIN_SIZE 6291456
#define CDC_DEFAULT_MAX_SIZE 10485760

/* The fingerprint value a boundary must show under the cut mask. */
#define CDC_BREAK_VALUE 0x13

#define CDC_CHECKSUM_LEN 20

/* One chunk handed to a block writer. */
typedef struct CDCDescriptor {
    guint64 offset; /* file offset of the first byte */
    guint32 len;
    unsigned char checksum[CDC_CHECKSUM_LEN]; /* the chunk's id, set by the writer */
    char *block_buf;                          /* the chunk's bytes (not owned) */
    int result;                               /* used by the fixed-size chunker */
    void *writer_data;                        /* the job's writer_data */
} CDCDescriptor;

/* Stores (when `write_data`) one chunk and puts its 20-byte id into
 * `checksum`; 0, or a negative value on failure. */
typedef int (*WriteblockFunc) (const char *repo_id, int version, CDCDescriptor *chunk,
                               struct LumvCrypt *crypt, unsigned char *checksum,
                               gboolean write_data);

/* One chunking job and its result. */
typedef struct CDCFileDescriptor {
    guint32 block_min_sz;
    guint32 block_max_sz;
    guint32 block_sz;                         /* average size; block_sz - 1 is the cut mask */
    gint64 file_size;                         /* bytes read (the size at the end) */
    guint32 block_nr;                         /* chunks produced */
    unsigned char *blk_sha1s;                 /* block_nr ids of 20 bytes, file order (g_free) */
    guint32 max_block_nr;                     /* bound of blk_sha1s, in ids */
    unsigned char file_sum[CDC_CHECKSUM_LEN]; /* SHA-1 over the ids in order */
    WriteblockFunc block_writer;              /* NULL: write "./<hex id>" files */
    char repo_id[37];
    int version;
    void *writer_data;  /* handed to the writer with each chunk */
    struct LumvFs *fs;  /* the layer the file is read through (NULL: the real one) */
    int writer_threads; /* above 1: chunks of a large file written on that many threads */
    int err;            /* errno of the read or write that stopped the chunking, or 0 */
} CDCFileDescriptor;

/* Sets the average, minimum and maximum sizes of `cdc` from the configured
 * block size `block_size` (see CDC_MIN_CONFIG_BLOCK_SIZE). Indexing a file
 * and comparing a file with a file id both take their sizes from here, so
 * that the same file gives the same id. */
void cdc_set_block_size (CDCFileDescriptor *cdc, int block_size);

/* Builds the fingerprint tables (window of 48 bytes). Call once at start. */
void cdc_init (void);

/* Chunks the open descriptor `fd` from its current position to its end.
 * A regular file's size at the start is a limit: growing past it fails
 * ("File size changed while chunking."). Other descriptors (a pipe) are
 * read to their end without a limit. 0 or -1. */
int file_chunk_cdc (int fd, CDCFileDescriptor *file_descr, struct LumvCrypt *crypt,
                    gboolean write_data);

/* Opens `filename` read-only and runs file_chunk_cdc on it. 0 or -1. */
int filename_chunk_cdc (const char *filename, CDCFileDescriptor *file_descr,
                        struct LumvCrypt *crypt, gboolean write_data);

/* Bytes read per step once a chunk holds its minimum; 0 restores the
 * default. Boundaries do not depend on it; tests vary it to show that. */
void cdc_set_read_piece_size (size_t size);

#endif
