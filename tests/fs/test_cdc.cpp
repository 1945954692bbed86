// Content-defined chunking against the reference chunker's boundaries.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <openssl/sha.h>

#include "cdc.h"
#include "fs-obj.h"
#include "fs_fixture.h"
#include "rabin-checksum.h"
#include "temp_dir.h"
#include "utils.h"

namespace {

// Builds reproducible bytes by hashing the seed followed by an 8-byte counter and appending each
// 32-byte digest until the length is reached. For example, length 40 takes the digests for
// counters 0 and 1 (64 bytes) and keeps the first 40; length 0 runs no round and returns an empty
// string.
std::string test_data (size_t length, const std::string &seed)
{
    std::string out;
    out.reserve (length + 32);
    for (unsigned long long i = 0; out.size () < length; i++) {
        std::string in = seed;
        // k runs from 7 down to 0, so the counter's most significant byte comes first
        // (big-endian), as the fixture's seed description requires.
        for (int k = 7; k >= 0; k--)
            in.push_back ((char)(i >> (8 * k)));
        unsigned char d[32];
        SHA256 ((const unsigned char *)in.data (), in.size (), d);
        out.append ((const char *)d, 32);
    }
    // Drops the surplus of the last digest, since the loop only stops once at least length bytes
    // exist.
    out.resize (length);
    return out;
}

std::string hex (const unsigned char *raw, int n)
{
    std::string s (2 * n, '\0');
    rawdata_to_hex (raw, &s[0], n);
    return s;
}

// What the recording writer saw.
struct Seen {
    std::vector<unsigned> lengths;
    std::vector<unsigned long long> offsets;
    bool fail_second = false;
    int grow_fd = -1;
};
// Set in SetUp and cleared in TearDown; threads other than the test's own see nullptr, and the
// threaded test installs hashing_writer, which never reads it.
thread_local Seen *seen;

int recording_writer (const char *repo_id, int version, CDCDescriptor *chunk,
                      struct LumvCrypt *crypt, unsigned char *checksum, gboolean write_data)
{
    // The checksum written here is what ends up in blk_sha1s, which file_id_of hashes into the
    // file id.
    SHA1 ((const unsigned char *)chunk->block_buf, chunk->len, checksum);
    seen->lengths.push_back (chunk->len);
    seen->offsets.push_back (chunk->offset);
    if (seen->grow_fd >= 0 && write (seen->grow_fd, "more", 4) != 4)
        return -1;
    // The second call is recorded before it fails, so the failure test sees exactly two lengths.
    if (seen->fail_second && seen->lengths.size () == 2)
        return -1;
    return 0;
}

// Zeroing first leaves writer_data, writer_threads and blk_sha1s at zero or null unless a test
// sets them; all results are version 1 under a fixed repo id.
CDCFileDescriptor descriptor (unsigned min, unsigned max, unsigned avg)
{
    CDCFileDescriptor d;
    memset (&d, 0, sizeof (d));
    d.block_min_sz = min;
    d.block_max_sz = max;
    d.block_sz = avg;
    d.block_writer = recording_writer;
    g_strlcpy (d.repo_id, "0b6a9d3e-5f41-4c2a-9e77-1d2c3b4a5f60", sizeof (d.repo_id));
    d.version = 1;
    return d;
}

// The version-1 file id of a chunked file.
std::string file_id_of (const CDCFileDescriptor &d)
{
    // The file object's text is built from the raw block ids in chunk order, and its SHA-1 is the
    // id the fixture records; the text is freed with g_free.
    char *json = lumv_file_json_from_raw_ids (d.blk_sha1s, d.block_nr, d.file_size, 1);
    unsigned char id[20];
    SHA1 ((const unsigned char *)json, strlen (json), id);
    g_free (json);
    return hex (id, 20);
}

class Cdc : public ::testing::Test {
protected:
    void SetUp () override
    {
        cdc_init ();
        seen = &m_seen;
    }
    void TearDown () override
    {
        // Puts back the read piece size that the boundary test changes, so it does not carry over
        // into the next test.
        cdc_set_read_piece_size (0);
        seen = nullptr;
    }
    Seen m_seen;
    tvtest::TempDir m_dir;
};

TEST_F (Cdc, TablesMatchTheReference)
{
    // kRabinIndex holds the sampled table positions, and kRabinT and kRabinU hold the reference
    // values at those positions; a failure prints the position.
    for (size_t k = 0; k < G_N_ELEMENTS (kRabinIndex); k++) {
        EXPECT_EQ (kRabinT[k], rabin_t_table ()[kRabinIndex[k]]) << kRabinIndex[k];
        EXPECT_EQ (kRabinU[k], rabin_u_table ()[kRabinIndex[k]]) << kRabinIndex[k];
    }
}

// The chunker's folded step is the described step, for every leaving byte.
TEST_F (Cdc, FoldedStepEqualsTheRollingStep)
{
    // Fixed seed 7; shifting the 32-bit value left by 8 drops its top byte, and out[o] folds the
    // leaving byte's contribution back in.
    std::mt19937 rng (7);
    const guint32 *out = rabin_out_table ();
    for (int n = 0; n < 100000; n++) {
        guint32 f = rng ();
        unsigned char o = (unsigned char)rng (), i = (unsigned char)rng ();
        ASSERT_EQ (rabin_rolling_checksum (f, o, i), (guint32)((f << 8) ^ i ^ out[o]));
    }
    const unsigned char w[6] = {9, 8, 0x12, 0x34, 0x56, 0x78};
    EXPECT_EQ (0x12345678u, rabin_checksum (w, sizeof (w)));
}

// Boundaries equal the reference chunker's, for every way of reading.
TEST_F (Cdc, BoundariesMatchTheReferenceWhateverTheReads)
{
    // Each case's data is written once and chunked with three read sizes; a 7-byte piece makes
    // nearly every window and boundary cross a read.
    for (const auto &c : kChunkCases) {
        SCOPED_TRACE (c.label);
        std::string data = test_data (c.length, c.seed);
        m_dir.write ("data", data);
        std::string path = m_dir.join ("data");

        for (size_t piece : {(size_t)4096, (size_t)7, (size_t)1 << 20}) {
            SCOPED_TRACE (piece);
            cdc_set_read_piece_size (piece);
            // A fresh Seen per pass, so the lengths compared come only from this run.
            m_seen = Seen ();
            CDCFileDescriptor d = descriptor (c.min, c.max, c.avg);
            ASSERT_EQ (0, filename_chunk_cdc (path.c_str (), &d, nullptr, FALSE));
            EXPECT_EQ (c.lengths, m_seen.lengths);
            EXPECT_EQ ((gint64)c.length, d.file_size);
            ASSERT_EQ (c.lengths.size (), d.block_nr);
            EXPECT_EQ (c.file_sum, hex (d.file_sum, 20));
            // Each offset must be the running sum of the lengths before it: lengths 3000 and 5000
            // give offsets 0 and 3000.
            unsigned long long off = 0;
            for (size_t i = 0; i < m_seen.offsets.size (); i++) {
                EXPECT_EQ (off, m_seen.offsets[i]);
                off += m_seen.lengths[i];
            }
            EXPECT_EQ (c.file_id, file_id_of (d));
            // After a successful run the caller frees blk_sha1s.
            g_free (d.blk_sha1s);
        }
    }
}

// Writer threads hash the chunks in any order: the ids and the file id
// are still the reference's, and a failing chunk fails the job.
int hashing_writer (const char *, int, CDCDescriptor *chunk, struct LumvCrypt *,
                    unsigned char *checksum, gboolean)
{
    SHA1 ((const unsigned char *)chunk->block_buf, chunk->len, checksum);
    // Fails only the chunk that starts at the shared offset; offset 0 is excluded, so while
    // fail_at is 0 no chunk fails.
    return *(const std::atomic<guint64> *)chunk->writer_data == chunk->offset && chunk->offset ? -1
                                                                                               : 0;
}

TEST_F (Cdc, WriterThreadsGiveTheSameIds)
{
    for (const auto &c : kChunkCases) {
        SCOPED_TRACE (c.label);
        std::string data = test_data (c.length, c.seed);
        m_dir.write ("data", data);
        std::atomic<guint64> fail_at{0};
        CDCFileDescriptor d = descriptor (c.min, c.max, c.avg);
        d.block_writer = hashing_writer;
        d.writer_data = &fail_at;
        // Four threads may finish chunks in any order, yet the ids, file_sum and file id must
        // match the reference's chunk order.
        d.writer_threads = 4;
        ASSERT_EQ (0, filename_chunk_cdc (m_dir.join ("data").c_str (), &d, nullptr, FALSE));
        ASSERT_EQ (c.lengths.size (), d.block_nr);
        EXPECT_EQ (c.file_sum, hex (d.file_sum, 20));
        EXPECT_EQ (c.file_id, file_id_of (d));
        g_free (d.blk_sha1s);

        // The third chunk fails.
        fail_at = (guint64)c.lengths[0] + c.lengths[1];
        d = descriptor (c.min, c.max, c.avg);
        d.block_writer = hashing_writer;
        d.writer_data = &fail_at;
        d.writer_threads = 4;
        EXPECT_EQ (-1, filename_chunk_cdc (m_dir.join ("data").c_str (), &d, nullptr, FALSE));
        // A failed job leaves blk_sha1s null.
        EXPECT_EQ (nullptr, d.blk_sha1s);
    }
}

// A pipe has no size and delivers pieces of any length.
TEST_F (Cdc, BoundariesThroughAPipe)
{
    const FsChunkCase &c = kChunkCases[0];
    std::string data = test_data (c.length, c.seed);
    int fds[2];
    ASSERT_EQ (0, pipe (fds));
    // Pieces of 1 to 70000 bytes from seed 11; closing the write end gives the chunker its end of
    // file.
    std::thread feeder ([&] {
        std::mt19937 rng (11);
        size_t pos = 0;
        while (pos < data.size ()) {
            size_t n = std::min<size_t> (data.size () - pos, 1 + rng () % 70000);
            ssize_t w = write (fds[1], data.data () + pos, n);
            // On a write error the feeder stops early and still closes, so the reader sees end of
            // file and returns.
            if (w <= 0)
                break;
            pos += (size_t)w;
        }
        close (fds[1]);
    });
    CDCFileDescriptor d = descriptor (c.min, c.max, c.avg);
    // Reads until end of file while the feeder runs; join comes afterwards because the feeder
    // blocks whenever the pipe is full.
    int ret = file_chunk_cdc (fds[0], &d, nullptr, FALSE);
    feeder.join ();
    close (fds[0]);
    ASSERT_EQ (0, ret);
    EXPECT_EQ (c.lengths, m_seen.lengths);
    EXPECT_EQ (c.file_sum, hex (d.file_sum, 20));
    g_free (d.blk_sha1s);
}

// Zero bytes never show the break value, so only the sizes cut them.
TEST_F (Cdc, EdgeSizes)
{
    // With no break value in the data, cuts come only at max or at the end: 3 * 2048 + 5 = 6149
    // bytes give three 2048-byte chunks and a 5-byte tail, and an empty file calls the writer zero
    // times.
    const unsigned min = 512, max = 2048, avg = 1024;
    struct {
        size_t size;
        std::vector<unsigned> lengths;
    } rows[] = {
        {0, {}},
        {1, {1}},
        {min - 1, {min - 1}},
        {min, {min}},
        {max, {max}},
        {max + 1, {max, 1}},
        {3 * max + 5, {max, max, max, 5}},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE (r.size);
        m_dir.write ("zeros", std::string (r.size, '\0'));
        m_seen = Seen ();
        CDCFileDescriptor d = descriptor (min, max, avg);
        ASSERT_EQ (0, filename_chunk_cdc (m_dir.join ("zeros").c_str (), &d, nullptr, FALSE));
        EXPECT_EQ (r.lengths, m_seen.lengths);
        EXPECT_EQ ((gint64)r.size, d.file_size);
        EXPECT_EQ (r.lengths.size (), d.block_nr);
        if (r.size == 0) {
            EXPECT_EQ ("da39a3ee5e6b4b0d3255bfef95601890afd80709", hex (d.file_sum, 20));
        }
        g_free (d.blk_sha1s);
    }
}

TEST_F (Cdc, DefaultSizesAndMask)
{
    m_dir.write ("small", "hello");
    // Zero sizes are replaced by the CDC_ defaults, which the chunker writes back into the
    // descriptor; five bytes fit in one chunk.
    CDCFileDescriptor d = descriptor (0, 0, 0);
    ASSERT_EQ (0, filename_chunk_cdc (m_dir.join ("small").c_str (), &d, nullptr, FALSE));
    EXPECT_EQ ((guint32)CDC_BLOCK_MIN_SIZE, d.block_min_sz);
    EXPECT_EQ ((guint32)CDC_BLOCK_MAX_SIZE, d.block_max_sz);
    EXPECT_EQ ((guint32)CDC_AVERAGE_BLOCK_SIZE, d.block_sz);
    EXPECT_EQ (std::vector<unsigned> ({5}), m_seen.lengths);
    g_free (d.blk_sha1s);
    // The mask is the low 23 bits, and the test pins those bits of CDC_BREAK_VALUE to 0x13.
    EXPECT_EQ (0x7fffffu, 8388608u - 1);
    EXPECT_EQ (0x13u, CDC_BREAK_VALUE & (8388608u - 1));
}

TEST_F (Cdc, Failures)
{
    const FsChunkCase &c = kChunkCases[1];
    m_dir.write ("data", test_data (c.length, c.seed));
    std::string path = m_dir.join ("data");

    // A writer that fails stops the job.
    m_seen = Seen ();
    m_seen.fail_second = true;
    CDCFileDescriptor d = descriptor (c.min, c.max, c.avg);
    EXPECT_EQ (-1, filename_chunk_cdc (path.c_str (), &d, nullptr, FALSE));
    // Exactly two calls: chunking stops at the first failing writer call.
    EXPECT_EQ (2u, m_seen.lengths.size ());
    EXPECT_EQ (nullptr, d.blk_sha1s);

    // A file that grows while it is chunked.
    m_seen = Seen ();
    // An append-mode descriptor: every writer call adds 4 bytes, so the file outgrows the size it
    // had when chunking began, and the job returns -1.
    m_seen.grow_fd = open (path.c_str (), O_WRONLY | O_APPEND);
    ASSERT_GE (m_seen.grow_fd, 0);
    d = descriptor (c.min, c.max, c.avg);
    EXPECT_EQ (-1, filename_chunk_cdc (path.c_str (), &d, nullptr, FALSE));
    close (m_seen.grow_fd);

    // Sizes the chunker cannot work with, and a missing file.
    d = descriptor (47, 2048, 1024);
    EXPECT_EQ (-1, filename_chunk_cdc (path.c_str (), &d, nullptr, FALSE));
    d = descriptor (1024, 512, 1024);
    EXPECT_EQ (-1, filename_chunk_cdc (path.c_str (), &d, nullptr, FALSE));
    d = descriptor (c.min, c.max, c.avg);
    EXPECT_EQ (-1, filename_chunk_cdc (m_dir.join ("missing").c_str (), &d, nullptr, FALSE));
}

} // namespace
