// The index file: byte-exact agreement with the independent reference
// script's fixtures, reading back, old versions, and damaged files.
#include "index.h"
#include "fs-layer.h"
#include "index_test_util.h"
#include "temp_dir.h"

#include <gtest/gtest.h>
#include <jansson.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using namespace indextest;

namespace {

// Fixtures live in the source tree, so the path is built from tvtest::source_dir() rather than the
// working directory.
std::string fixture_dir ()
{
    return tvtest::source_dir () + "/tests/index/fixtures";
}

// A file that cannot be opened gives an empty string, which the tests check before comparing.
std::string slurp (const std::string &path)
{
    std::ifstream in (path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf ();
    return ss.str ();
}

// Formats a 20-byte id as 40 lowercase hex digits, high nibble first, e.g. byte 0xa7 → "a7",
// matching the manifest's "id" strings.
std::string hex (const unsigned char *raw)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (int i = 0; i < 20; i++) {
        out.push_back (digits[raw[i] >> 4]);
        out.push_back (digits[raw[i] & 15]);
    }
    return out;
}

// One manifest entry; `modifier` is NULL when the manifest has no string for it and otherwise
// points into the manifest's JSON, so it is valid only until the manifest is released.
struct Expected {
    std::string name, id;
    const char *modifier;
    json_int_t ctime, mtime, dev, ino, mode, uid, gid, size, stage;
    bool always_unchanged;
};

Expected expected_of (json_t *e)
{
    Expected x;
    x.name = json_string_value (json_object_get (e, "name"));
    x.id = json_string_value (json_object_get (e, "id"));
    json_t *m = json_object_get (e, "modifier");
    x.modifier = json_is_string (m) ? json_string_value (m) : NULL;
    auto i = [e] (const char *k) { return json_integer_value (json_object_get (e, k)); };
    x.ctime = i ("ctime");
    x.mtime = i ("mtime");
    x.dev = i ("dev");
    x.ino = i ("ino");
    x.mode = i ("mode");
    x.uid = i ("uid");
    x.gid = i ("gid");
    x.size = i ("size");
    x.stage = i ("stage");
    x.always_unchanged = json_is_true (json_object_get (e, "always_unchanged"));
    return x;
}

// Rebuilds a cache entry from a manifest entry alone, so a fixture can be produced in memory
// without reading its file.
CacheEntry *entry_from (const Expected &x)
{
    CacheEntry *ce = cache_entry_new (x.name.c_str ());
    ce->ce_ctime_sec = (guint64)x.ctime;
    ce->ce_mtime_sec = (guint64)x.mtime;
    ce->ce_dev = (guint32)x.dev;
    ce->ce_ino = (guint32)x.ino;
    ce->ce_mode = (guint32)x.mode;
    ce->ce_uid = (guint32)x.uid;
    ce->ce_gid = (guint32)x.gid;
    ce->ce_size = (guint64)x.size;
    // The stage goes into the flag bits from CE_STAGESHIFT up, where ce_stage() reads it back.
    ce->ce_flags |= (guint32)x.stage << CE_STAGESHIFT;
    if (x.always_unchanged)
        ce->ce_flags |= CE_VALID;
    // Parses the 40-digit hex id two digits at a time into the 20 raw bytes.
    for (int i = 0; i < 20; i++)
        ce->sha1[i] = (unsigned char)std::stoi (x.id.substr (2 * i, 2), nullptr, 16);
    ce->modifier = g_strdup (x.modifier);
    return ce;
}

void expect_entry (const CacheEntry *ce, const Expected &x)
{
    SCOPED_TRACE (x.name.substr (0, 40));
    EXPECT_EQ (std::string (ce->name, ce->ce_namelen), x.name);
    EXPECT_EQ (ce->ce_namelen, x.name.size ());
    // The length kept in the flags is capped at 0xfff while ce_namelen holds the real length, e.g.
    // a 5000-byte name gives 0xfff and 5000.
    EXPECT_EQ (ce->ce_flags & CE_NAMEMASK, std::min<size_t> (x.name.size (), 0xfff));
    EXPECT_EQ (ce->ce_ctime_sec, (guint64)x.ctime);
    EXPECT_EQ (ce->ce_mtime_sec, (guint64)x.mtime);
    EXPECT_EQ (ce->ce_dev, (guint32)x.dev);
    EXPECT_EQ (ce->ce_ino, (guint32)x.ino);
    EXPECT_EQ (ce->ce_mode, (guint32)x.mode);
    EXPECT_EQ (ce->ce_uid, (guint32)x.uid);
    EXPECT_EQ (ce->ce_gid, (guint32)x.gid);
    EXPECT_EQ (ce->ce_size, (guint64)x.size);
    EXPECT_EQ ((json_int_t)ce_stage (ce), x.stage);
    EXPECT_EQ ((ce->ce_flags & CE_VALID) != 0, x.always_unchanged);
    EXPECT_EQ (hex (ce->sha1), x.id);
    if (x.modifier) {
        EXPECT_STREQ (ce->modifier, x.modifier);
    } else {
        EXPECT_EQ (ce->modifier, nullptr);
    }
}

// TearDown releases the shared index `is` even when an assertion ended the test early.
class IndexFile : public ::testing::Test {
protected:
    void TearDown () override { discard_index (&is); }
    // Only EXPECTs the write to succeed, so a failed write still returns whatever index-out holds
    // for the byte comparison.
    std::string write_and_load (IndexState &state)
    {
        std::string path = dir.join ("index-out");
        EXPECT_EQ (index_write_to_file (lumv_fs_real (), &state, path.c_str ()), 0);
        return slurp (path);
    }
    tvtest::TempDir dir;
    IndexState is = {};
};

TEST_F (IndexFile, FixturesOfTheReferenceScriptAreWrittenAndReadExactly)
{
    json_error_t err;
    json_t *manifest = json_load_file ((fixture_dir () + "/manifest.json").c_str (), 0, &err);
    ASSERT_NE (manifest, nullptr) << err.text;
    ASSERT_GE (json_array_size (manifest), 6u);

    size_t i;
    json_t *rec;
    json_array_foreach (manifest, i, rec) {
        std::string file = json_string_value (json_object_get (rec, "file"));
        SCOPED_TRACE (file);
        json_t *rw = json_object_get (rec, "rewritten");
        // When a record names a "rewritten" file, both writes are compared with that file instead
        // of the fixture that was read.
        std::string want = slurp (fixture_dir () + "/" + (rw ? json_string_value (rw) : file));
        ASSERT_FALSE (want.empty ());
        bool has_mod = json_is_true (json_object_get (rec, "has_modifiers"));
        std::vector<Expected> exp;
        json_t *entries = json_object_get (rec, "entries");
        for (size_t k = 0; k < json_array_size (entries); k++)
            exp.push_back (expected_of (json_array_get (entries, k)));

        // Built in memory, inserted in reverse order, then written.
        IndexState built = {};
        // Inserting in reverse makes index_add_cache_entry do the sorting, so a correct file
        // cannot come from the manifest's order alone.
        for (auto it = exp.rbegin (); it != exp.rend (); ++it)
            ASSERT_EQ (index_add_cache_entry (&built, entry_from (*it), INDEX_ADD_OK_TO_ADD), 0);
        built.has_modifiers = has_mod;
        EXPECT_EQ (write_and_load (built), want) << "built in memory";
        discard_index (&built);

        // Read from the fixture and written back.
        IndexState read = {};
        // The record's library_version goes to the reader; the return value is the number of
        // entries read.
        int n = index_read_from_file (
            &read, (fixture_dir () + "/" + file).c_str (),
            (int)json_integer_value (json_object_get (rec, "library_version")));
        ASSERT_EQ (n, (int)exp.size ());
        EXPECT_EQ ((json_int_t)read.version, json_integer_value (json_object_get (rec, "version")));
        EXPECT_EQ (read.has_modifiers != 0, has_mod);
        // Reading sizes the array as (count + 16) * 3 / 2, e.g. 5 entries → 31 slots.
        EXPECT_EQ (read.allocated, (exp.size () + 16) * 3 / 2);
        for (size_t k = 0; k < exp.size (); k++)
            expect_entry (read.entries[k], exp[k]);
        expect_consistent (read);
        EXPECT_EQ (write_and_load (read), want) << "read and written back";
        discard_index (&read);
    }
    json_decref (manifest);
}

// A missing index file inside an existing folder reads as an empty, initialized index rather than
// an error.
TEST_F (IndexFile, MissingFileIsAnEmptyVersion4IndexAndTheFirstWriteCreatesIt)
{
    std::string path = dir.join ("index/lib");
    ASSERT_EQ (mkdir (dir.join ("index").c_str (), 0700), 0);
    EXPECT_EQ (index_read_from_file (&is, path.c_str (), 1), 0);
    EXPECT_TRUE (is.initialized);
    EXPECT_EQ (is.version, 4u);
    // The same sizing rule with no entries: (0 + 16) * 3 / 2 = 24.
    EXPECT_EQ (is.allocated, 24u);
    EXPECT_EQ (is.has_modifiers, 1);

    fill (is, {"a", "b/"});
    ASSERT_EQ (index_write_to_file (lumv_fs_real (), &is, path.c_str ()), 0);
    EXPECT_FALSE (g_file_test ((path + ".shadow").c_str (), G_FILE_TEST_EXISTS));
    struct stat st;
    ASSERT_EQ (stat (path.c_str (), &st), 0);
    // After writing, the index records the file's modification time in whole seconds.
    EXPECT_EQ (is.timestamp_sec, (guint32)st.st_mtime);

    // An initialized index is not read again.
    EXPECT_EQ (index_read_from_file (&is, "/nonexistent/x", 1), 2);
    discard_index (&is);
    EXPECT_FALSE (is.initialized);
    EXPECT_EQ (index_read_from_file (&is, path.c_str (), 1), 2);
    EXPECT_EQ (is.version, 4u);
    EXPECT_EQ (names (is), (std::vector<std::string>{"a", "b"}));
}

// Entries marked CE_REMOVE and a repeated name are skipped on write, and the header count covers
// only what is written.
TEST_F (IndexFile, MarkedAndRepeatedEntriesAreNotWrittenNorCounted)
{
    fill (is, {"a", "b", "c"});
    is.entries[1]->ce_flags |= CE_REMOVE;
    // An appended repeat of the last name.
    ASSERT_EQ (index_add_cache_entry (&is, file_entry ("c"), INDEX_ADD_APPEND), 0);
    is.has_modifiers = 1;
    std::string bytes = write_and_load (is);
    ASSERT_GT (bytes.size (), 12u);
    // Bytes 8–11 hold the entry count big-endian: of a, b (removed), c and the repeated c, 2 are
    // written.
    EXPECT_EQ (bytes.substr (8, 4), std::string ("\0\0\0\2", 4));

    IndexState back = {};
    EXPECT_EQ (index_read_from_file (&back, dir.join ("index-out").c_str (), 1), 2);
    EXPECT_EQ (names (back), (std::vector<std::string>{"a", "c"}));
    discard_index (&back);
}

// With the modifiers extension on, a newline in a modifier comes back as a space, and an entry
// without a modifier makes the write fail.
TEST_F (IndexFile, ModifiersAreCheckedBeforeWriting)
{
    fill (is, {"a", "b"});
    is.has_modifiers = 1;
    g_free (is.entries[0]->modifier);
    is.entries[0]->modifier = g_strdup ("two\nlines");
    std::string bytes = write_and_load (is);
    IndexState back = {};
    ASSERT_EQ (index_read_from_file (&back, dir.join ("index-out").c_str (), 1), 2);
    EXPECT_STREQ (back.entries[0]->modifier, "two lines");
    EXPECT_STREQ (back.entries[1]->modifier, "m");
    discard_index (&back);

    LogCapture log;
    g_free (is.entries[1]->modifier);
    is.entries[1]->modifier = NULL;
    int fd = open (dir.join ("direct").c_str (), O_RDWR | O_CREAT, 0644);
    ASSERT_GE (fd, 0);
    // Called directly on a fresh descriptor; it returns -1 and logs the entry lacking a modifier
    // by name.
    EXPECT_EQ (index_write_to_fd (&is, fd), -1);
    close (fd);
    EXPECT_TRUE (log.contains ("BUG: index entry b doesn't have modifier info.\n"));

    // Without the extension no modifier is needed.
    is.has_modifiers = 0;
    // With has_modifiers off, the NULL modifier is allowed and the file is written.
    EXPECT_NE (write_and_load (is), "");
}

TEST_F (IndexFile, FailedWriteLeavesTheOldFile)
{
    std::string path = dir.join ("idx");
    fill (is, {"a"});
    ASSERT_EQ (index_write_to_file (lumv_fs_real (), &is, path.c_str ()), 0);
    std::string before = slurp (path);
    fill (is, {"b"});
    // A folder in place of the .shadow file makes the write fail, and the previous file must keep
    // its exact bytes.
    ASSERT_EQ (mkdir ((path + ".shadow").c_str (), 0700), 0);
    LogCapture log;
    EXPECT_EQ (index_write_to_file (lumv_fs_real (), &is, path.c_str ()), -1);
    EXPECT_EQ (slurp (path), before);
}

/* ---- Damaged files ---- */

// The modifiers extension is the last thing before the trailer of basic.v4.
std::string with_modifiers (const std::string &file, const std::string &texts, size_t old_len)
{
    // Drops the 20-byte trailer, then the old extension: its `old_len` bytes of text and the
    // 8-byte header before them, before appending a new header (tag 1, length) with `texts` and
    // sealing again.
    std::string body = file.substr (0, file.size () - 20);
    body.resize (body.size () - old_len - 8);
    put_be32 (body, 1);
    put_be32 (body, (guint32)texts.size ());
    return seal (body + texts);
}

// An 86-byte entry head ending in `flags`, high byte in byte 84 and low byte in byte 85; the cases
// use it as the name length the reader is given.
std::string entry_head_v4 (guint16 flags)
{
    std::string h (86, '\0');
    h[40] = 0;
    h[42] = (char)0x81;
    h[43] = (char)0xa4;
    h[84] = (char)(flags >> 8);
    h[85] = (char)(flags & 0xff);
    return h;
}

// Each malformed file must be refused with -1, leave the state uninitialized and empty, and log
// its own message.
TEST_F (IndexFile, DamagedFilesAreRefusedWithoutReadingPastTheirEnd)
{
    std::string basic = slurp (fixture_dir () + "/basic.v4");
    std::string nomod = slurp (fixture_dir () + "/nomod.v4");
    ASSERT_FALSE (basic.empty ());
    ASSERT_FALSE (nomod.empty ());
    std::string basic_body = basic.substr (0, basic.size () - 20);
    std::string nomod_body = nomod.substr (0, nomod.size () - 20);

    // Modifier texts of basic.v4 in entry order, from the manifest.
    json_error_t jerr;
    json_t *manifest = json_load_file ((fixture_dir () + "/manifest.json").c_str (), 0, &jerr);
    ASSERT_NE (manifest, nullptr);
    std::string texts;
    json_t *entries = json_object_get (json_array_get (manifest, 0), "entries");
    for (size_t k = 0; k < json_array_size (entries); k++) {
        json_t *m = json_object_get (json_array_get (entries, k), "modifier");
        if (json_is_string (m))
            texts += std::string (json_string_value (m)) + "\n";
    }
    json_decref (manifest);
    // Drops the last line, e.g. "a\nb\n": rfind from index 2 finds the '\n' at 1, leaving "a\n".
    std::string fewer = texts.substr (0, texts.rfind ('\n', texts.size () - 2) + 1);

    // A name without NUL that runs into the trailer; the file is exactly
    // one page, so reading past its end faults.
    std::string overrun = std::string ("DIRC\0\0\0\4\0\0\0\1", 12) + entry_head_v4 (0xfff);
    // 12 header bytes + 86 head bytes = 98, so 3978 'x' plus the 20-byte trailer make 4096; the
    // head claims 4095 name bytes where only 3978 remain.
    overrun += std::string (4096 - 20 - overrun.size (), 'x');

    // The head claims a 3-byte name, but 8 bytes come before the NUL padding.
    std::string short_name = std::string ("DIRC\0\0\0\4\0\0\0\1", 12) + entry_head_v4 (3) +
                             "abcdefgh" + std::string (8, '\0');

    // An extension with tag 9 claims 1000 bytes, yet only 4 follow.
    std::string long_ext = nomod_body;
    put_be32 (long_ext, 9);
    put_be32 (long_ext, 1000);
    long_ext += "abcd";

    std::string too_many = nomod_body;
    too_many[11] = 4;
    // All four count bytes set to 0xff, a count of 2^32 − 1.
    std::string huge_count = nomod_body;
    huge_count.replace (8, 4, "\xff\xff\xff\xff");
    // The header promises one entry, but only 40 bytes follow, fewer than the 86-byte head.
    std::string cut_entry = std::string ("DIRC\0\0\0\4\0\0\0\1", 12) + std::string (40, 'a');

    // These header changes are sealed again below, so only the signature or version check can
    // catch them.
    std::string bad_sig = basic_body;
    bad_sig[0] = 'X';
    std::string bad_version = basic_body;
    bad_version[7] = 5;
    // These two keep their original trailer bytes: one flips a trailer bit, the other a body byte
    // at offset 100, so the digest no longer matches either way.
    std::string bad_trailer = basic;
    bad_trailer.back () ^= 1;
    std::string changed_content = basic;
    changed_content[100] ^= 1;

    struct Case {
        const char *what;
        std::string bytes;
        const char *message;
    } cases[] = {
        {"31 bytes", basic.substr (0, 31), "index file smaller than expected\n"},
        {"bad signature", seal (bad_sig), "bad signature\n"},
        {"bad version", seal (bad_version), "bad index version\n"},
        {"bad trailer", bad_trailer, "bad index file sha1 signature\n"},
        {"content changed under the trailer", changed_content, "bad index file sha1 signature\n"},
        {"one modifier more", with_modifiers (basic, texts + "extra\n", texts.size ()),
         "More modifiers than cache entries.\n"},
        {"one modifier fewer", with_modifiers (basic, fewer, texts.size ()),
         "Less modifiers than cached entries.\n"},
        {"name runs into the trailer", seal (overrun), "index file corrupt\n"},
        {"name longer than its length field", seal (short_name), "index file corrupt\n"},
        {"extension longer than the file", seal (long_ext), "index file corrupt\n"},
        {"more entries than the file holds", seal (too_many), "index file corrupt\n"},
        {"entry count near 2^32", seal (huge_count), "index file corrupt\n"},
        {"entry cut short", seal (cut_entry), "index file corrupt\n"},
    };
    // The overrun case is only meaningful if its sealed file is exactly 4096 bytes, so the padding
    // arithmetic is checked here.
    ASSERT_EQ (seal (overrun).size (), 4096u);
    for (const auto &c : cases) {
        SCOPED_TRACE (c.what);
        std::string path = dir.join ("bad");
        dir.write ("bad", c.bytes);
        LogCapture log;
        IndexState bad = {};
        EXPECT_EQ (index_read_from_file (&bad, path.c_str (), 1), -1);
        EXPECT_FALSE (bad.initialized);
        EXPECT_EQ (bad.count, 0u);
        EXPECT_TRUE (log.contains (c.message));
        // Every case except the too-short file also logs the general corrupt message.
        if (std::string (c.what) != "31 bytes") {
            EXPECT_TRUE (log.contains ("index file corrupt\n"));
        }
        discard_index (&bad);
    }

    // A folder where the index should be cannot be opened.
    ASSERT_EQ (mkdir (dir.join ("folder").c_str (), 0700), 0);
    LogCapture log;
    // A folder at the path fails at open, unlike the missing file, which reads as empty.
    EXPECT_EQ (index_read_from_file (&is, dir.join ("folder").c_str (), 1), -1);
    EXPECT_TRUE (log.contains ("index file open failed\n"));
}

TEST_F (IndexFile, EntriesOutOfOrderInAFileAreSortedOnRead)
{
    // Two names that share their first 4095 bytes compare equal by the
    // length field alone; a file may hold them in either order.
    std::string longer (5000, 'q'), shorter (4096, 'q');
    IndexState w = {};
    // Appended in the wrong order; reading must sort them to "a", the 4096-byte name, then the
    // 5000-byte one, with lookups that agree.
    ASSERT_EQ (index_add_cache_entry (&w, file_entry (longer), INDEX_ADD_APPEND), 0);
    ASSERT_EQ (index_add_cache_entry (&w, file_entry (shorter), INDEX_ADD_APPEND), 0);
    ASSERT_EQ (index_add_cache_entry (&w, file_entry ("a"), INDEX_ADD_APPEND), 0);
    w.has_modifiers = 1;
    std::string path = dir.join ("unsorted");
    ASSERT_EQ (index_write_to_file (lumv_fs_real (), &w, path.c_str ()), 0);
    discard_index (&w);

    LogCapture log;
    ASSERT_EQ (index_read_from_file (&is, path.c_str (), 1), 3);
    EXPECT_EQ (names (is), (std::vector<std::string>{"a", shorter, longer}));
    expect_consistent (is);
}

} // namespace
