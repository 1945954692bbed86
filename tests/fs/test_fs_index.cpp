// Indexing files into blocks and file objects.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include <openssl/sha.h>

#include "crypt.h"
#include "fs_env.h"
#include "fs_fixture.h"
#include "utils.h"

namespace {

// Builds repeatable pseudo-random bytes. Each 32-byte piece is the SHA-256 of the seed followed by
// an 8-byte big-endian counter, and the result is cut to length; for length 40 the counter runs 0
// and 1, and the 64 bytes are cut to 40. The same seed and length always give the same bytes,
// which the reference ids in kChunkCases depend on.
std::string index_test_data (size_t length, const std::string &seed)
{
    std::string out;
    for (unsigned long long i = 0; out.size () < length; i++) {
        std::string in = seed;
        for (int k = 7; k >= 0; k--)
            in.push_back ((char)(i >> (8 * k)));
        unsigned char d[32];
        SHA256 ((const unsigned char *)in.data (), in.size (), d);
        out.append ((const char *)d, 32);
    }
    out.resize (length);
    return out;
}

std::string sha1_hex (const std::string &data)
{
    unsigned char d[20];
    SHA1 ((const unsigned char *)data.data (), data.size (), d);
    // 20 raw bytes give 40 hex digits plus the terminating NUL.
    char index_hex[41];
    rawdata_to_hex (d, index_hex, 20);
    return index_hex;
}

std::string index_hex (const unsigned char *raw)
{
    char h[41];
    rawdata_to_hex (raw, h, 20);
    return h;
}

class FsIndex : public ::testing::Test {
protected:
    // Indexes `rel` of the worktree; the id as hex, "" on failure.
    std::string index (const std::string &rel, LumvCrypt *crypt = nullptr, bool use_cdc = true,
                       int version = 1)
    {
        unsigned char id[20];
        // A fixed fill means an id the call leaves unwritten shows as a recognisable pattern
        // rather than stack leftovers.
        memset (id, 0xee, sizeof (id));
        gint64 size = -1;
        // Reset before every call, so a 0 seen afterwards can only come from this call.
        report = 1;
        if (lumv_fs_manager_index_blocks (env.fs, TEST_REPO_ID, version, env.wt (rel).c_str (), id,
                                          &size, crypt, TRUE, use_cdc, &report) < 0)
            return "";
        return index_hex (id);
    }

    FsEnv env;
    int report = 1; // cleared when chunking fails
};

// The chunks of the reference case become blocks named by their SHA-1, and
// the file object gets the reference id.
TEST_F (FsIndex, PlainLibraryStoresEachChunkAsItsBlock)
{
    const FsChunkCase &c = kChunkCases[0];
    // The block size is set to the case's average chunk size, so the chunker runs with the
    // parameters behind the reference lengths and ids.
    env.fs->block_size = (int)c.avg;
    std::string data = index_test_data (c.length, c.seed);
    env.dir.write ("wt/f.bin", data);

    std::string id = index ("f.bin");
    EXPECT_EQ (c.file_id, id);

    LumvFile *file = lumv_fs_manager_get_file (env.fs, TEST_REPO_ID, 1, id.c_str ());
    ASSERT_NE (nullptr, file);
    EXPECT_EQ ((gint64)c.length, file->file_size);
    ASSERT_EQ (c.lengths.size (), file->n_blocks);
    size_t pos = 0;
    for (size_t i = 0; i < c.lengths.size (); i++) {
        std::string chunk = data.substr (pos, c.lengths[i]);
        EXPECT_EQ (sha1_hex (chunk), file->blk_sha1s[i]);
        // Every block hash is checked, but block contents only for the first three blocks and the
        // last, to keep the run short.
        if (i < 3 || i + 1 == c.lengths.size ()) {
            EXPECT_EQ (chunk, env.block (file->blk_sha1s[i]));
        }
        pos += c.lengths[i];
    }
    lumv_file_unref (file);
    // One stored block per chunk: the block count equals the number of chunks.
    EXPECT_EQ ((int)c.lengths.size (), env.block_count ());

    // Indexing again rewrites nothing and gives the same id.
    EXPECT_EQ (id, index ("f.bin"));
}

// Blocks hold the ciphertext of each chunk and are named by the SHA-1 of that ciphertext, not of
// the plain chunk. The key and iv are only fixed patterns; comparing against lumv_encrypt of the
// same chunk relies on one key and iv giving the same bytes each time.
TEST_F (FsIndex, EncryptedLibraryStoresTheEncryptedChunks)
{
    const FsChunkCase &c = kChunkCases[1];
    env.fs->block_size = (int)c.avg;
    std::string data = index_test_data (c.length, c.seed);
    env.dir.write ("wt/f.bin", data);
    unsigned char key[32], iv[16];
    for (int i = 0; i < 32; i++)
        key[i] = (unsigned char)(i * 7 + 1);
    for (int i = 0; i < 16; i++)
        iv[i] = (unsigned char)(i * 3 + 2);
    LumvCrypt *crypt = lumv_crypt_new (2, key, iv);

    std::string id = index ("f.bin", crypt);
    ASSERT_NE ("", id);
    LumvFile *file = lumv_fs_manager_get_file (env.fs, TEST_REPO_ID, 1, id.c_str ());
    ASSERT_NE (nullptr, file);
    ASSERT_EQ (c.lengths.size (), file->n_blocks);
    size_t pos = 0;
    for (size_t i = 0; i < c.lengths.size (); i++) {
        std::string chunk = data.substr (pos, c.lengths[i]);
        char *enc = nullptr;
        int enc_len = 0;
        ASSERT_EQ (0, lumv_encrypt (&enc, &enc_len, chunk.data (), (int)chunk.size (), crypt));
        std::string expected (enc, (size_t)enc_len);
        g_free (enc);
        std::string stored = env.block (file->blk_sha1s[i]);
        EXPECT_EQ (expected, stored) << i;
        EXPECT_EQ (sha1_hex (stored), file->blk_sha1s[i]) << i;
        pos += c.lengths[i];
    }
    lumv_file_unref (file);
    lumv_crypt_free (crypt);
}

// An empty file maps to EMPTY_SHA1 and nothing is written, neither a block nor a file object.
TEST_F (FsIndex, EmptyFileIsTheZeroIdAndWritesNothing)
{
    env.dir.write ("wt/empty", "");
    EXPECT_EQ (EMPTY_SHA1, index ("empty"));
    EXPECT_EQ (0, env.block_count ());
    EXPECT_EQ (0, env.object_count ());
}

TEST_F (FsIndex, OnlyRegularFilesAreIndexed)
{
    env.dir.write ("wt/folder/x", "x");
    // A folder and a missing path both fail before chunking, so report keeps its 1.
    EXPECT_EQ ("", index ("folder"));
    EXPECT_EQ ("", index ("missing"));
    EXPECT_EQ (1, report);

    // A chunking failure (here: no block store to write to) clears the
    // report flag, with either chunker.
    env.dir.write ("wt/f", "data");
    // With no block manager the first chunk cannot be written; the store is put back below, so the
    // fixture is left as it was set up.
    env.fs->block_mgr = nullptr;
    for (bool cdc : {true, false}) {
        report = 1;
        EXPECT_EQ ("", index ("f", nullptr, cdc));
        EXPECT_EQ (0, report);
    }
    env.fs->block_mgr = env.blocks;
}

// Two and a half chunk lengths give three chunks, the last half as long.
TEST_F (FsIndex, FixedSizeChunks)
{
    // 2560 bytes at 1024 per block give 1024 + 1024 + 512, and the last block holds only what is
    // left.
    env.fs->block_size = 1024;
    std::string data = index_test_data (2560, "fixed");
    env.dir.write ("wt/f.bin", data);
    std::string id = index ("f.bin", nullptr, false);
    ASSERT_NE ("", id);
    LumvFile *file = lumv_fs_manager_get_file (env.fs, TEST_REPO_ID, 1, id.c_str ());
    ASSERT_NE (nullptr, file);
    ASSERT_EQ (3u, file->n_blocks);
    const size_t lengths[] = {1024, 1024, 512};
    size_t pos = 0;
    for (int i = 0; i < 3; i++) {
        std::string chunk = data.substr (pos, lengths[i]);
        EXPECT_EQ (sha1_hex (chunk), file->blk_sha1s[i]);
        EXPECT_EQ (chunk, env.block (file->blk_sha1s[i]));
        pos += lengths[i];
    }
    EXPECT_EQ (2560, file->file_size);
    lumv_file_unref (file);

    // Many chunks on the pool come back in file order.
    std::string big = index_test_data (1024 * 200 + 3, "many");
    env.dir.write ("wt/big.bin", big);
    id = index ("big.bin", nullptr, false);
    file = lumv_fs_manager_get_file (env.fs, TEST_REPO_ID, 1, id.c_str ());
    ASSERT_NE (nullptr, file);
    ASSERT_EQ (201u, file->n_blocks);
    for (guint32 i = 0; i < file->n_blocks; i++)
        ASSERT_EQ (sha1_hex (big.substr (i * 1024, 1024)), file->blk_sha1s[i]) << i;
    lumv_file_unref (file);
}

// The block list of a tree names each block once, in the order met.
TEST_F (FsIndex, BlockListOfATree)
{
    env.fs->block_size = 1024;
    // b repeats a's first two blocks and adds "tail", 2048 + 4 = 2052 bytes. The list must
    // therefore hold a's three ids and then the hash of "tail", with each shared id listed once.
    std::string a = index_test_data (2560, "a"), b = a.substr (0, 2048) + "tail";
    env.dir.write ("wt/a", a);
    env.dir.write ("wt/b", b);
    std::string ida = index ("a", nullptr, false), idb = index ("b", nullptr, false);
    GList *entries = nullptr;
    entries =
        g_list_append (entries, lumv_dirent_new (1, ida.c_str (), 0100644, "a", 1, "m", 2560));
    entries =
        g_list_append (entries, lumv_dirent_new (1, idb.c_str (), 0100644, "b", 1, "m", 2052));
    std::string root = save_dir (env.fs, entries);

    BlockList *bl = block_list_new ();
    ASSERT_EQ (0, lumv_fs_manager_get_block_list (env.fs, TEST_REPO_ID, 1, root.c_str (), bl));
    std::vector<std::string> ids;
    for (guint i = 0; i < bl->block_ids->len; i++)
        ids.push_back ((const char *)g_ptr_array_index (bl->block_ids, i));
    EXPECT_EQ (
        std::vector<std::string> ({sha1_hex (a.substr (0, 1024)), sha1_hex (a.substr (1024, 1024)),
                                   sha1_hex (a.substr (2048)), sha1_hex ("tail")}),
        ids);
    block_list_free (bl);

    // With b's file object gone, building the list fails, because each file object has to be
    // loaded to read its blocks.
    lumv_fs_manager_delete_object (env.fs, TEST_REPO_ID, 1, idb.c_str ());
    bl = block_list_new ();
    EXPECT_EQ (-1, lumv_fs_manager_get_block_list (env.fs, TEST_REPO_ID, 1, root.c_str (), bl));
    block_list_free (bl);
}

// A file shorter than its announced size (it shrank) fails instead of
// storing a zero-padded chunk.
TEST_F (FsIndex, FixedSizeShortReadFails)
{
    std::string data = index_test_data (2560, "short");
    env.dir.write ("wt/f.bin", data);
    CDCFileDescriptor cdc;
    memset (&cdc, 0, sizeof (cdc));
    cdc.block_sz = 1024;
    // A declared size of 3000 against 2560 real bytes leaves the third chunk, which starts at
    // 2048, with 512 bytes instead of 952. The call returns -1, leaves blk_sha1s unset, and no
    // zero-padded chunk reaches the store.
    EXPECT_EQ (-1, chunk_file_fixed_size (env.fs, TEST_REPO_ID, 1, env.wt ("f.bin").c_str (), 3000,
                                          nullptr, &cdc));
    EXPECT_EQ (nullptr, cdc.blk_sha1s);
    std::string padded = data.substr (2048) + std::string (3000 - 2560, '\0');
    EXPECT_EQ ("<missing>", env.block (sha1_hex (padded)));
}

TEST_F (FsIndex, DisabledBlockHashGivesNewIdsEachTime)
{
    env.fs->block_size = 1024;
    // With block hashing disabled, indexing the same content twice gives two different ids.
    env.fs->disable_block_hash = TRUE;
    env.dir.write ("wt/f.bin", index_test_data (5000, "random"));
    std::string first = index ("f.bin", nullptr, false);
    std::string second = index ("f.bin", nullptr, false);
    ASSERT_NE ("", first);
    ASSERT_NE ("", second);
    EXPECT_NE (first, second);
}

TEST_F (FsIndex, Version0FileObjectIsTheBinaryForm)
{
    const FsChunkCase &c = kChunkCases[1];
    env.fs->block_size = (int)c.avg;
    env.dir.write ("wt/f.bin", index_test_data (c.length, c.seed));
    // Version 0 gives the reference file_sum as the id, and the stored object passes verification
    // and loads with the right size and block count.
    std::string id = index ("f.bin", nullptr, true, 0);
    EXPECT_EQ (c.file_sum, id);
    EXPECT_TRUE (
        lumv_fs_manager_verify_object (env.fs, TEST_REPO_ID, 0, id.c_str (), TRUE, nullptr));
    LumvFile *file = lumv_fs_manager_get_file (env.fs, TEST_REPO_ID, 0, id.c_str ());
    ASSERT_NE (nullptr, file);
    EXPECT_EQ ((gint64)c.length, file->file_size);
    EXPECT_EQ (c.lengths.size (), file->n_blocks);
    lumv_file_unref (file);
}

// The id computed without storing equals the stored object's id.
TEST_F (FsIndex, FileIdFromChunksWithoutStoring)
{
    const FsChunkCase &c = kChunkCases[2];
    env.dir.write ("wt/f.bin", index_test_data (c.length, c.seed));
    CDCFileDescriptor cdc;
    memset (&cdc, 0, sizeof (cdc));
    cdc.block_min_sz = c.min;
    cdc.block_max_sz = c.max;
    cdc.block_sz = c.avg;
    cdc.block_writer = write_chunk;
    // With FALSE the chunker runs without putting any block in the store, as the zero block count
    // shows. Yet the id derived from the chunk list and cdc.file_sum both match the reference.
    ASSERT_EQ (0, filename_chunk_cdc (env.wt ("f.bin").c_str (), &cdc, nullptr, FALSE));
    EXPECT_EQ (0, env.block_count ());
    unsigned char id[20];
    calculate_file_id_from_cdc (1, &cdc, id);
    EXPECT_EQ (c.file_id, index_hex (id));
    EXPECT_EQ (c.file_sum, index_hex (cdc.file_sum));

    unsigned char stored[20];
    // Writing the file object from the same descriptor gives that same id.
    ASSERT_EQ (0, write_file_object (env.fs, TEST_REPO_ID, 1, &cdc, stored));
    EXPECT_EQ (c.file_id, index_hex (stored));
    // The descriptor lives on the stack, so its array of block hashes has to be freed here.
    g_free (cdc.blk_sha1s);
}

} // namespace
