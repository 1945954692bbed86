// Directory and file objects in both stored forms, against the reference fixture.
#include <gtest/gtest.h>

#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "fs-obj.h"
#include "fs_fixture.h"
#include "utils.h"

namespace {

// A well-formed forty-character id used as the given id, as a dirent's id in the JSON rows, and as
// the expected id when loading objects that the checks below refuse.
const char *ID_A = "8ab7c0e6f1d2a3b4c5d6e7f8091a2b3c4d5e6f70";

std::string stored (const LumvDir *dir)
{
    // A directory with no stored bytes (as for an empty entry list) compares as the empty string
    // instead of building a string from a null pointer.
    return dir->ondisk ? std::string (dir->ondisk, (size_t)dir->ondisk_size) : std::string ();
}

std::string compress (const std::string &text)
{
    unsigned char *out = nullptr;
    int len = 0;
    // EXPECT rather than ASSERT, because gtest's ASSERT macros can only be used in functions that
    // return void.
    EXPECT_EQ (0, zlib_compress ((unsigned char *)text.data (), (int)text.size (), &out, &len));
    std::string s ((const char *)out, (size_t)len);
    g_free (out);
    return s;
}

std::string decompress (const std::string &data)
{
    unsigned char *out = nullptr;
    int len = 0;
    // Returning a marker instead of failing lets callers compare the result of any bytes, so a
    // flipped bit that breaks the zlib stream simply counts as changed content.
    if (zlib_decompress ((unsigned char *)data.data (), (int)data.size (), &out, &len) < 0)
        return "<not zlib>";
    std::string s ((const char *)out, (size_t)len);
    g_free (out);
    return s;
}

// Each entry is built with the given version, so lumv_dirent_new drops the fields that version
// does not keep, and the list stays in the case's order.
GList *make_entries (const FsDirCase &c, int version)
{
    GList *list = nullptr;
    for (const auto &e : c.entries)
        list = g_list_append (
            list, lumv_dirent_new (version, e.id, e.mode, e.name, e.mtime, e.modifier, e.size));
    return list;
}

void expect_entries (const FsDirCase &c, const LumvDir *dir, int version)
{
    // ASSERT leaves the helper on a count mismatch, so the walk below never steps past the end of
    // the list.
    ASSERT_EQ (c.entries.size (), g_list_length (dir->entries));
    const GList *p = dir->entries;
    for (const auto &e : c.entries) {
        const LumvFsDirent *d = (const LumvFsDirent *)p->data;
        EXPECT_STREQ (e.name, d->name);
        EXPECT_EQ ((int)strlen (e.name), d->name_len);
        EXPECT_STREQ (e.id, d->id);
        EXPECT_EQ (e.mode, d->mode);
        EXPECT_EQ (version, d->version);
        // Only version-1 entries carry mtime, modifier and size; version-0 entries are checked on
        // name, id and mode alone.
        if (version >= 1) {
            EXPECT_EQ (e.mtime, d->mtime);
            EXPECT_STREQ (e.modifier, d->modifier);
            // Size is kept for regular files only; any other mode expects 0, as the dirent test
            // below shows for a folder.
            EXPECT_EQ (S_ISREG (e.mode) ? e.size : 0, d->size);
        }
        p = p->next;
    }
}

TEST (FsDir, BuildsTheReferenceFormsAndReadsThemBack)
{
    for (const auto &c : kDirCases) {
        SCOPED_TRACE (c.label);
        // Each case is built in both forms from the same entries; only the stored bytes and the id
        // differ between them.
        for (int version : {1, 0}) {
            LumvDir *dir = lumv_dir_new (nullptr, make_entries (c, version), version);
            if (version == 1) {
                // The version-1 form is zlib-compressed JSON, so it is checked both as text and as
                // the exact reference bytes.
                EXPECT_EQ (c.json, decompress (stored (dir)));
                EXPECT_EQ (c.stored_v1, stored (dir));
                EXPECT_STREQ (c.id_v1, dir->dir_id);
            } else {
                EXPECT_EQ (c.stored_v0, stored (dir));
                EXPECT_STREQ (c.id_v0, dir->dir_id);
            }

            // Loads from the stored bytes under the computed id, so a round trip must rebuild
            // every entry field that the version keeps.
            LumvDir *back =
                lumv_dir_from_data (dir->dir_id, dir->ondisk, dir->ondisk_size, version);
            ASSERT_NE (nullptr, back);
            EXPECT_EQ (LUMV_FS_TYPE_DIR, back->object_type);
            EXPECT_EQ (version, back->version);
            EXPECT_STREQ (dir->dir_id, back->dir_id);
            expect_entries (c, back, version);
            EXPECT_TRUE (lumv_fs_object_data_verify (dir->dir_id, dir->ondisk, dir->ondisk_size,
                                                     version, TRUE));
            lumv_dir_free (back);
            lumv_dir_free (dir);
        }
    }
}

TEST (FsDir, GivenIdIsReplacedInVersion1AndKeptInVersion0)
{
    const FsDirCase &c = kDirCases[0];
    // The given id is ignored in version 1, which takes its id from the reference case; version 0
    // keeps the given id but still stores the reference bytes.
    LumvDir *v1 = lumv_dir_new (ID_A, make_entries (c, 1), 1);
    EXPECT_STREQ (c.id_v1, v1->dir_id);
    LumvDir *v0 = lumv_dir_new (ID_A, make_entries (c, 0), 0);
    EXPECT_STREQ (ID_A, v0->dir_id);
    EXPECT_EQ (c.stored_v0, stored (v0));
    lumv_dir_free (v1);
    lumv_dir_free (v0);
}

TEST (FsDir, NoEntriesIsTheEmptyIdAndNothingSerialised)
{
    for (int version : {1, 0}) {
        // A null entry list gives EMPTY_SHA1 in both versions, whatever id is passed, and no
        // stored bytes.
        LumvDir *dir = lumv_dir_new (ID_A, nullptr, version);
        EXPECT_STREQ (EMPTY_SHA1, dir->dir_id);
        EXPECT_EQ (nullptr, dir->ondisk);
        EXPECT_EQ (0, dir->ondisk_size);
        lumv_dir_free (dir);
    }
}

TEST (FsDirent, NewSetsFilePermissionsAndDropsVersion1FieldsForVersion0)
{
    // A bare regular-file mode (0100000) comes back with permissions 0644 added.
    LumvFsDirent *f = lumv_dirent_new (1, ID_A, 0100000, "f", 5, "m", 9);
    EXPECT_EQ (0100644u, f->mode);
    EXPECT_EQ (5, f->mtime);
    EXPECT_STREQ ("m", f->modifier);
    EXPECT_EQ (9, f->size);

    LumvFsDirent *dup = lumv_dirent_dup (f);
    EXPECT_STREQ ("f", dup->name);
    EXPECT_STREQ ("m", dup->modifier);
    // The duplicate holds its own copy of the modifier, not the same pointer.
    EXPECT_NE (f->modifier, dup->modifier);

    // A folder entry drops the modifier and size even in version 1.
    LumvFsDirent *d = lumv_dirent_new (1, ID_A, 040000, "d", 5, "m", 9);
    EXPECT_EQ (040000u, d->mode);
    EXPECT_EQ (nullptr, d->modifier);
    EXPECT_EQ (0, d->size);

    // Version 0 drops mtime, modifier and size even for a regular file.
    LumvFsDirent *old = lumv_dirent_new (0, ID_A, 0100755, "x", 5, "m", 9);
    EXPECT_EQ (0, old->mtime);
    EXPECT_EQ (nullptr, old->modifier);
    EXPECT_EQ (0, old->size);

    lumv_dirent_free (f);
    lumv_dirent_free (dup);
    lumv_dirent_free (d);
    lumv_dirent_free (old);
    // Freeing a null dirent is accepted.
    lumv_dirent_free (nullptr);
}

char **dup_ids (const std::vector<std::string> &ids)
{
    // g_new0 gives one extra zeroed slot, so the array ends in a null pointer; it is handed to
    // lumv_file_new and not freed by the caller here.
    char **out = g_new0 (char *, ids.size () + 1);
    for (size_t i = 0; i < ids.size (); i++)
        out[i] = g_strdup (ids[i].c_str ());
    return out;
}

TEST (FsFile, BuildsTheReferenceFormsAndReadsThemBack)
{
    for (const auto &c : kFileCases) {
        SCOPED_TRACE (c.label);
        // Each forty-character hex id packs into 20 raw bytes, stored back to back.
        std::vector<unsigned char> raw (c.ids.size () * 20);
        for (size_t i = 0; i < c.ids.size (); i++)
            ASSERT_EQ (0, hex_to_rawdata (c.ids[i].c_str (), raw.data () + i * 20, 20));
        // JSON built straight from raw ids must match the reference text that lumv_file_new
        // serialises.
        char *json = lumv_file_json_from_raw_ids (raw.data (), (guint32)c.ids.size (), c.size, 1);
        EXPECT_EQ (c.json, json);
        g_free (json);

        for (int version : {1, 0}) {
            LumvFile *file =
                lumv_file_new (nullptr, version, c.size, (guint32)c.ids.size (), dup_ids (c.ids));
            char *data = nullptr;
            int len = 0;
            ASSERT_EQ (0, lumv_file_serialize (file, &data, &len));
            std::string bytes (data, (size_t)len);
            EXPECT_EQ (version ? c.stored_v1 : c.stored_v0, bytes);
            EXPECT_STREQ (version ? c.id_v1 : c.id_v0, file->file_id);

            LumvFile *back = lumv_file_from_data (file->file_id, data, len, version);
            ASSERT_NE (nullptr, back);
            EXPECT_EQ (LUMV_FS_TYPE_FILE, back->object_type);
            EXPECT_EQ (c.size, back->file_size);
            ASSERT_EQ (c.ids.size (), back->n_blocks);
            for (size_t i = 0; i < c.ids.size (); i++)
                EXPECT_STREQ (c.ids[i].c_str (), back->blk_sha1s[i]);
            // A freshly loaded file has a reference count of 1; the ref/unref pair below leaves it
            // at 1, and the second unref releases it.
            EXPECT_EQ (1, back->ref_count);
            EXPECT_TRUE (lumv_fs_object_data_verify (file->file_id, data, len, version, TRUE));

            lumv_file_ref (back);
            lumv_file_unref (back);
            lumv_file_unref (back);
            lumv_file_unref (file);
            g_free (data);
        }
    }
}

TEST (FsObject, DispatchesOnTheStoredType)
{
    const FsDirCase &d = kDirCases[1];
    const FsFileCase &f = kFileCases[0];
    // The rows hold references into the fixture cases, which outlive this loop.
    struct {
        const std::string &data;
        const char *id;
        int version;
        int type;
    } rows[] = {
        {d.stored_v1, d.id_v1, 1, LUMV_FS_TYPE_DIR},
        {d.stored_v0, d.id_v0, 0, LUMV_FS_TYPE_DIR},
        {f.stored_v1, f.id_v1, 1, LUMV_FS_TYPE_FILE},
        {f.stored_v0, f.id_v0, 0, LUMV_FS_TYPE_FILE},
    };
    for (const auto &r : rows) {
        int type = 0;
        void *obj =
            lumv_fs_object_from_data (r.id, r.data.data (), (int)r.data.size (), r.version, &type);
        ASSERT_NE (nullptr, obj);
        EXPECT_EQ (r.type, type);
        // Each loaded object starts with its type field, which is why the first int can be read
        // whatever the object's kind.
        EXPECT_EQ (r.type, *(int *)obj);
        lumv_fs_object_free (obj);
    }
    int type = 0;
    // A well-formed version-1 object of type 2 (neither folder nor file) is refused.
    std::string other = compress ("{\"type\": 2, \"version\": 1}");
    EXPECT_EQ (nullptr,
               lumv_fs_object_from_data (ID_A, other.data (), (int)other.size (), 1, &type));
    // In version 0 the type is a 4-byte big-endian header; type 2 is refused there too.
    EXPECT_EQ (nullptr, lumv_fs_object_from_data (ID_A, "\0\0\0\2", 4, 0, &type));
}

// One flipped bit anywhere in a stored object is caught. Two exceptions that
// leave the content as it was: the padding bits of a zlib stream's last
// deflate byte, and the size in a version-0 file header (its id covers the id
// list only).
TEST (FsObject, AnyFlippedBitFailsVerification)
{
    struct Obj {
        std::string data;
        std::string id;
        int version;
        // The first byte to flip; version-0 files start at 16, past the header whose size field
        // the id does not cover.
        size_t from;
    };
    std::vector<Obj> objs;
    for (const auto &c : kDirCases) {
        objs.push_back ({c.stored_v1, c.id_v1, 1, 0});
        objs.push_back ({c.stored_v0, c.id_v0, 0, 0});
    }
    for (const auto &c : kFileCases) {
        objs.push_back ({c.stored_v1, c.id_v1, 1, 0});
        // A version-0 file with no block ids is all header, so there would be no byte past offset
        // 16 to flip.
        if (!c.ids.empty ())
            objs.push_back ({c.stored_v0, c.id_v0, 0, 16});
    }
    for (const auto &o : objs) {
        ASSERT_TRUE (lumv_fs_object_data_verify (o.id.c_str (), o.data.data (), (int)o.data.size (),
                                                 o.version, TRUE));
        for (size_t i = o.from; i < o.data.size (); i++) {
            std::string bad = o.data;
            // Byte i gets bit i % 8 flipped, so the flipped position cycles through each bit; for
            // example byte 10 has bit 2 flipped.
            bad[i] ^= (char)(1 << (i % 8));
            // A zlib stream ends with a 4-byte Adler-32 checksum, so a change that leaves the
            // inflated text equal is expected only in the byte just before it.
            if (o.version == 1 && decompress (bad) == decompress (o.data)) {
                EXPECT_EQ (o.data.size () - 5, i) << "only the last deflate byte has padding";
                continue;
            }
            EXPECT_FALSE (lumv_fs_object_data_verify (o.id.c_str (), bad.data (), (int)bad.size (),
                                                      o.version, TRUE))
                << "version " << o.version << " id " << o.id << " byte " << i;
        }
    }
}

// Wraps one dirent's JSON in a version-1 folder object; the keys are in the same order as the
// reference JSON.
std::string dir_json (const std::string &dirent)
{
    return "{\"dirents\": [" + dirent + "], \"type\": 3, \"version\": 1}";
}

// Builds a regular-file dirent (33188 is 0100644) with a valid id; the name must already be quoted
// JSON, and any extra text follows "size": 1, so the negative-size row repeats that key.
std::string dirent_json (const std::string &name, const std::string &extra = "")
{
    return "{\"id\": \"" + std::string (ID_A) +
           "\", \"mode\": 33188, \"modifier\": \"m\", "
           "\"mtime\": 1, \"name\": " +
           name + ", \"size\": 1" + extra + "}";
}

TEST (FsDir, Version1LoadRefusesBadObjects)
{
    struct {
        const char *label;
        std::string json;
    } rows[] = {
        {"well formed", ""},
        {"not JSON", "{\"dirents\": ["},
        {"not a dir", "{\"dirents\": [], \"type\": 1, \"version\": 1}"},
        {"version 0", "{\"dirents\": [], \"type\": 3, \"version\": 0}"},
        {"no dirents", "{\"type\": 3, \"version\": 1}"},
        {"no id", dir_json ("{\"mode\": 16384, \"mtime\": 1, \"name\": \"a\"}")},
        {"bad id", dir_json ("{\"id\": \"ABC\", \"mode\": 16384, \"mtime\": 1, \"name\": \"a\"}")},
        {"no name", dir_json ("{\"id\": \"" + std::string (ID_A) + "\", \"mode\": 16384}")},
        {"file without modifier",
         dir_json ("{\"id\": \"" + std::string (ID_A) + "\", \"mode\": 33188, \"name\": \"a\"}")},
        {"empty name", dir_json (dirent_json ("\"\""))},
        {"dot", dir_json (dirent_json ("\".\""))},
        {"dot dot", dir_json (dirent_json ("\"..\""))},
        {"slash", dir_json (dirent_json ("\"a/b\""))},
        {"NUL", dir_json (dirent_json ("\"a\\u0000b\""))},
        {"negative size", dir_json (dirent_json ("\"a\"", ", \"size\": -1"))},
        {"mode beyond 32 bits", dir_json ("{\"id\": \"" + std::string (ID_A) +
                                          "\", \"mode\": 4294983680, \"name\": \"a\"}")},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE (r.label);
        // The empty row stands for the well-formed case, whose name "a..b" shows that dots inside
        // a name are accepted.
        std::string json = r.json.empty () ? dir_json (dirent_json ("\"a..b\"")) : r.json;
        std::string data = compress (json);
        LumvDir *dir = lumv_dir_from_data (ID_A, data.data (), (int)data.size (), 1);
        // Only the well-formed row loads; every other row must give null.
        EXPECT_EQ (r.json.empty (), dir != nullptr);
        // Also runs with null for the refused rows, so lumv_dir_free accepts null.
        lumv_dir_free (dir);
    }
    // Bytes that are not a zlib stream are refused.
    EXPECT_EQ (nullptr, lumv_dir_from_data (ID_A, "garbage", 7, 1));
}

TEST (FsFile, Version1LoadRefusesBadObjects)
{
    const std::string ok = "\"" + std::string (ID_A) + "\"";
    struct {
        const char *label;
        std::string json;
        bool loads;
    } rows[] = {
        {"well formed", "{\"block_ids\": [" + ok + "], \"size\": 5, \"type\": 1, \"version\": 1}",
         true},
        {"not a file", "{\"block_ids\": [], \"size\": 5, \"type\": 3, \"version\": 1}", false},
        {"version 0", "{\"block_ids\": [], \"size\": 5, \"type\": 1, \"version\": 0}", false},
        {"no ids", "{\"size\": 5, \"type\": 1, \"version\": 1}", false},
        {"id not a string", "{\"block_ids\": [1], \"size\": 5, \"type\": 1, \"version\": 1}",
         false},
        {"bad id", "{\"block_ids\": [\"00\"], \"size\": 5, \"type\": 1, \"version\": 1}", false},
        {"negative size", "{\"block_ids\": [], \"size\": -5, \"type\": 1, \"version\": 1}", false},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE (r.label);
        std::string data = compress (r.json);
        LumvFile *file = lumv_file_from_data (ID_A, data.data (), (int)data.size (), 1);
        EXPECT_EQ (r.loads, file != nullptr);
        // Runs with null for the refused rows, so lumv_file_unref accepts null.
        lumv_file_unref (file);
    }
}

/* A few bytes from the server may inflate to gigabytes: a version-1
 * object whose text is longer than any object holds is refused (a sound
 * object padded with white space, which JSON allows), whichever way it is
 * loaded; one of exactly the longest text still loads. */
TEST (FsObject, Version1TextsBeyondTheLimitAreRefused)
{
    // The smallest valid folder and file texts, padded below with spaces up to each row's length.
    const std::string dir = "{\"dirents\": [], \"type\": 3, \"version\": 1}";
    const std::string file = "{\"block_ids\": [], \"size\": 0, \"type\": 1, \"version\": 1}";
    auto load_dir = [] (const std::string &data) {
        LumvDir *d = lumv_dir_from_data (ID_A, data.data (), (int)data.size (), 1);
        // Freed before returning; only whether the pointer was null is reported.
        lumv_dir_free (d);
        return d != nullptr;
    };
    auto load_file = [] (const std::string &data) {
        LumvFile *f = lumv_file_from_data (ID_A, data.data (), (int)data.size (), 1);
        lumv_file_unref (f);
        return f != nullptr;
    };
    auto load_any = [] (const std::string &data) {
        int type = 0;
        void *obj = lumv_fs_object_from_data (ID_A, data.data (), (int)data.size (), 1, &type);
        // The returned type decides which release function to use.
        if (obj && type == LUMV_FS_TYPE_DIR)
            lumv_dir_free ((LumvDir *)obj);
        else if (obj)
            lumv_file_unref ((LumvFile *)obj);
        return obj != nullptr;
    };
    struct {
        const char *label;
        const std::string &json;
        size_t length;
        std::function<bool (const std::string &)> load;
        bool loads;
    } rows[] = {
        {"folder of the longest text", dir, LUMV_FS_OBJ_MAX_TEXT, load_dir, true},
        {"folder one byte longer", dir, LUMV_FS_OBJ_MAX_TEXT + 1, load_dir, false},
        {"file one byte longer", file, LUMV_FS_OBJ_MAX_TEXT + 1, load_file, false},
        {"either, one byte longer", file, LUMV_FS_OBJ_MAX_TEXT + 1, load_any, false},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE (r.label);
        std::string text = r.json;
        // Pads with trailing spaces until the text is exactly r.length bytes long.
        text.append (r.length - text.size (), ' ');
        std::string data = compress (text);
        // Drops the padded text before loading so only the compressed copy stays in memory.
        text = std::string ();
        // Spaces compress well, so a payload under 1 MiB still inflates past the limit; this is
        // the case being guarded against.
        ASSERT_LT (data.size (), 1024u * 1024);
        EXPECT_EQ (r.loads, r.load (data));
    }
}

std::string be32 (unsigned v)
{
    // Encodes v as four big-endian bytes, most significant first.
    return std::string ({(char)(v >> 24), (char)(v >> 16), (char)(v >> 8), (char)v});
}

// A version-0 entry is a mode, a forty-character id, a name length and the name; the length is
// passed separately so that rows can state a length that does not match the name.
std::string v0_entry (const std::string &name, unsigned name_len)
{
    return be32 (0100644) + ID_A + be32 (name_len) + name;
}

TEST (FsDir, Version0LoadChecksLengthsAndNames)
{
    struct {
        const char *label;
        std::string data;
        // The expected number of entries, or -1 where the load must fail.
        int entries; // -1: refused
    } rows[] = {
        {"two entries", be32 (3) + v0_entry ("b", 1) + v0_entry ("a", 1), 2},
        {"no entries", be32 (3), 0},
        {"not a dir", be32 (1) + v0_entry ("a", 1), -1},
        {"short", std::string ("\0\0", 2), -1},
        {"name past the end", be32 (3) + v0_entry ("abc", 4), -1},
        {"huge name length", be32 (3) + v0_entry ("abc", 0xffffffffu), -1},
        {"empty name", be32 (3) + v0_entry ("", 0) + v0_entry ("a", 1), -1},
        {"dot dot", be32 (3) + v0_entry ("..", 2), -1},
        {"slash", be32 (3) + v0_entry ("a/b", 3), -1},
        {"NUL", be32 (3) + v0_entry (std::string ("a\0b", 3), 3), -1},
        {"id not an object id",
         be32 (3) + be32 (0100644) + std::string (37, '.') + "/ab" + be32 (1) + "a", -1},
        {"bytes after the last entry", be32 (3) + v0_entry ("a", 1) + "xyz", -1},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE (r.label);
        LumvDir *dir = lumv_dir_from_data (ID_A, r.data.data (), (int)r.data.size (), 0);
        if (r.entries < 0) {
            EXPECT_EQ (nullptr, dir);
        } else {
            ASSERT_NE (nullptr, dir);
            EXPECT_EQ ((guint)r.entries, g_list_length (dir->entries));
        }
        lumv_dir_free (dir);
    }
}

TEST (FsDir, Version0NamesAreCutTo255Bytes)
{
    std::string long_name (300, 'n');
    // The 300-byte name is consumed in full, so parsing resumes at the following entry.
    std::string data = be32 (3) + v0_entry (long_name, 300) + v0_entry ("a", 1);
    LumvDir *dir = lumv_dir_from_data (ID_A, data.data (), (int)data.size (), 0);
    ASSERT_NE (nullptr, dir);
    ASSERT_EQ (2u, g_list_length (dir->entries));
    const LumvFsDirent *first = (const LumvFsDirent *)dir->entries->data;
    // Only the first 255 bytes of the name are kept, and name_len reports the cut length.
    EXPECT_EQ (255, first->name_len);
    EXPECT_EQ (std::string (255, 'n'), first->name);
    EXPECT_STREQ ("a", ((const LumvFsDirent *)dir->entries->next->data)->name);
    lumv_dir_free (dir);
}

TEST (FsFile, Version0LengthMustBeHeaderPlusWholeIds)
{
    // Four big-endian words: type 1 (file), two zero words, then 7, which loads as the file size;
    // the last row sets the top bit of the third word, which makes the size negative.
    std::string head = be32 (1) + be32 (0) + be32 (0) + be32 (7);
    // Twenty bytes of 0x11 read back as forty '1' hex digits.
    std::string id (20, '\x11');
    struct {
        std::string data;
        bool loads;
    } rows[] = {
        {head + id, true},                   // 36 bytes: one block
        {(head + id).substr (0, 35), false}, // 35 bytes
        {head, true},                        // no block
        {head.substr (0, 15), false},
        {be32 (3) + head.substr (4) + id, false},                          // not a file
        {be32 (1) + be32 (0) + be32 (0x80000000u) + be32 (0) + id, false}, // negative size
    };
    for (const auto &r : rows) {
        LumvFile *file = lumv_file_from_data (ID_A, r.data.data (), (int)r.data.size (), 0);
        EXPECT_EQ (r.loads, file != nullptr) << r.data.size ();
        // Only the one-block row has a block id and size to check.
        if (file && r.data.size () == 36) {
            EXPECT_EQ (7, file->file_size);
            EXPECT_STREQ ("1111111111111111111111111111111111111111", file->blk_sha1s[0]);
        }
        lumv_file_unref (file);
    }
}

TEST (FsDir, VersionOfObjectsFollowsTheStorageVersion)
{
    // Repository version 0 gives version-0 objects; versions 1 and 2 both give version 1.
    EXPECT_EQ (0, dir_version_from_repo_version (0));
    EXPECT_EQ (1, dir_version_from_repo_version (1));
    EXPECT_EQ (1, dir_version_from_repo_version (2));
}

} // namespace
