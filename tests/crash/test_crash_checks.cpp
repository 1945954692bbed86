/*
 * The checks that judge a restarted daemon must find what they look for:
 * a store check that passes everything would hide every fault.
 */
#include "commit_vectors.h"
#include "crash_checks.h"
#include "temp_dir.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>

namespace fs = std::filesystem;
using namespace tvtest;
using namespace tvtest::crash;

namespace {

// Every object of these tests goes into the one library folder named by this id.
const char kStore[] = "7c1e4a52-93d0-4b6f-a8e2-5d0c9b3f1a74";

std::string deflate_text (const std::string &text)
{
    // compress writes the zlib format that inflate_all reads; the buffer is sized for the worst
    // case and then cut to the length written.
    uLongf len = compressBound (uLong (text.size ()));
    std::string out (len, '\0');
    compress (reinterpret_cast<Bytef *> (out.data ()), &len,
              reinterpret_cast<const Bytef *> (text.data ()), uLong (text.size ()));
    out.resize (len);
    return out;
}

/* Writes `bytes` as object `id` of `type` in the store of kStore. */
void put_object (const TempDir &dir, const std::string &type, const std::string &id,
                 const std::string &bytes)
{
    // The same layout store_problems and load_fs read: data/storage/<type>/<library>/<two
    // hex>/<rest>.
    dir.write ("data/storage/" + type + "/" + kStore + "/" + id.substr (0, 2) + "/" + id.substr (2),
               bytes);
}

// One object, the store it goes into and a fragment of the expected problem text, or nullptr when
// it must pass.
struct StoreCase {
    const char *name;
    const char *type;
    std::string id, bytes;
    const char *problem; // part of the expected problem, or nullptr
};

TEST (CrashChecks, StoreCheckJudgesEachObjectByItsId)
{
    const CommitVector &v = kCommitVectors[0];
    std::string fs_text = R"({"block_ids": [], "size": 0, "type": 1, "version": 1})";
    std::string other = sha1_hex ("something else");
    std::string tampered = v.json;
    // Only the ctime value changes, so the commit_id member still matches the id while the hash of
    // the fields no longer does; 19 is the length of the matched text.
    size_t at = tampered.find ("\"ctime\": 1700000000");
    ASSERT_NE (at, std::string::npos);
    tampered.replace (at, 19, "\"ctime\": 1700000001");

    // Each failing case breaks exactly one rule, and its expected text is a fragment of
    // check_object's message for that rule.
    StoreCase cases[] = {
        {"block", "blocks", sha1_hex ("block bytes"), "block bytes", nullptr},
        {"block under another id", "blocks", other, "block bytes", "does not hash"},
        {"fs object", "fs", sha1_hex (fs_text), deflate_text (fs_text), nullptr},
        {"fs object not compressed", "fs", sha1_hex (fs_text), fs_text, "zlib"},
        {"fs object under another id", "fs", other, deflate_text (fs_text), "does not hash"},
        {"commit", "commits", v.commit_id, v.json, nullptr},
        {"commit under another id", "commits", other, v.json, "commit_id member"},
        {"commit with another time", "commits", v.commit_id, tampered, "do not hash"},
        {"commit that is not JSON", "commits", v.commit_id, "{", "not JSON"},
    };
    for (auto &c : cases) {
        // A fresh folder per case, so each store holds just this object and its leftover.
        TempDir dir;
        put_object (dir, c.type, c.id, c.bytes);
        // A leftover temporary file of a store is not an object.
        put_object (dir, c.type, c.id + ".Ab12Cd", "partial");
        int n = 0;
        auto problems = store_problems (dir.join ("data"), &n);
        // The leftover file is passed over, so exactly one object is counted in every case.
        EXPECT_EQ (n, 1) << c.name;
        if (!c.problem) {
            EXPECT_TRUE (problems.empty ())
                << c.name << ": " << (problems.empty () ? "" : problems[0]);
        } else {
            ASSERT_EQ (problems.size (), 1u) << c.name;
            EXPECT_NE (problems[0].find (c.problem), std::string::npos)
                << c.name << ": " << problems[0];
        }
    }
}

TEST (CrashChecks, HeadTreeMustBeComplete)
{
    std::string file_text = R"({"block_ids": [], "size": 0, "type": 1, "version": 1})";
    // The tree is root folder d holding file a; modes 33188 and 16384 are octal 0100644, a regular
    // file, and 040000, a folder.
    std::string file_id = sha1_hex (file_text);
    std::string dir_text =
        R"({"dirents": [{"id": ")" + file_id +
        R"(", "mode": 33188, "modifier": "m", "mtime": 1, "name": "a", "size": 0}], "type": 3, "version": 1})";
    std::string root_text =
        R"({"dirents": [{"id": ")" + sha1_hex (dir_text) +
        R"(", "mode": 16384, "mtime": 1, "name": "d"}], "type": 3, "version": 1})";
    std::string head = sha1_hex ("head");

    TempDir dir;
    // The head commit holds only root_id: head_tree_problems reads nothing else and does not hash
    // it.
    put_object (dir, "commits", head, R"({"root_id": ")" + sha1_hex (root_text) + R"("})");
    put_object (dir, "fs", sha1_hex (root_text), deflate_text (root_text));
    put_object (dir, "fs", sha1_hex (dir_text), deflate_text (dir_text));
    // With the file object absent, its entry is the one problem reported.
    EXPECT_EQ (head_tree_problems (dir.join ("data"), kStore, head).size (), 1u)
        << "file object missing";
    put_object (dir, "fs", file_id, deflate_text (file_text));
    EXPECT_TRUE (head_tree_problems (dir.join ("data"), kStore, head).empty ());
    fs::remove (dir.join ("data/storage/fs/" + std::string (kStore) + "/" +
                          sha1_hex (dir_text).substr (0, 2) + "/" +
                          sha1_hex (dir_text).substr (2)));
    // With the folder object gone, the walk stops there, so its file is not reported as well and
    // the count stays 1.
    EXPECT_EQ (head_tree_problems (dir.join ("data"), kStore, head).size (), 1u)
        << "folder object missing";
    // An unknown head gives one problem and no walk.
    EXPECT_EQ (head_tree_problems (dir.join ("data"), kStore, sha1_hex ("other")).size (), 1u)
        << "no head commit";
}

TEST (CrashChecks, ConflictCopyAndTemporaryNames)
{
    EXPECT_TRUE (is_conflict_copy_of ("docs/both (LVConflict a@b.c 2026-12-13-18-00-00).txt",
                                      "docs/both.txt"));
    // A name without an extension has the marker at its end, leaving an empty suffix.
    EXPECT_TRUE (is_conflict_copy_of ("noext (LVConflict a@b.c 2026-12-13-18-00-00)", "noext"));
    // The same name in another folder leaves a prefix that differs from the path, so it is not a
    // copy.
    EXPECT_FALSE (is_conflict_copy_of ("other/both (LVConflict a@b.c 2026-12-13-18-00-00).txt",
                                       "docs/both.txt"));
    EXPECT_FALSE (is_conflict_copy_of ("docs/both.txt", "docs/both.txt"));
    EXPECT_TRUE (is_temporary_name ("docs/a.txt~"));
    EXPECT_TRUE (is_temporary_name ("docs/a.txt.sbak"));
    EXPECT_FALSE (is_temporary_name ("docs/a.txt"));
}

} // namespace
