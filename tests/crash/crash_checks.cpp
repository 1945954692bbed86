/*
 * Judges a restarted daemon's state straight from disk. store_problems lists every object file
 * under storage/<type>/<library>/<first two hex>/<rest> and passes its bytes to check_object,
 * which hashes blocks raw, fs objects after inflate_all, and commits by recomputing commit_id_of
 * from chosen fields. head_tree_problems reads one head commit, and walk_tree descends its folder
 * objects through load_fs, reporting each object it cannot read, inflate or parse.
 * worktree_digests, is_conflict_copy_of and is_temporary_name judge the worktree's files by
 * content hash and by name.
 */
#include "crash_checks.h"

#include <jansson.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <string.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

namespace fs = std::filesystem;

namespace tvtest::crash {

namespace {

const char kEmptyId[] = "0000000000000000000000000000000000000000";

// ok is false when the file could not be opened, since a failed open leaves the stream failed; an
// empty file gives "" with ok true, so callers that need content also test for emptiness.
std::string read_file (const fs::path &p, bool *ok = nullptr)
{
    std::ifstream in (p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf ();
    if (ok)
        *ok = bool (in) || in.eof ();
    return ss.str ();
}

// Only lower-case digits count, as sha1_hex writes them: an upper-case name of the right length is
// rejected.
bool is_hex (const std::string &s, size_t len)
{
    if (s.size () != len)
        return false;
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

/* A whole zlib stream inflated; false when it is not one. */
bool inflate_all (const std::string &in, std::string &out)
{
    z_stream zs{};
    if (inflateInit (&zs) != Z_OK)
        return false;
    zs.next_in = reinterpret_cast<Bytef *> (const_cast<char *> (in.data ()));
    zs.avail_in = uInt (in.size ());
    char buf[65536];
    int rc;
    // Output is drained in 64 KiB pieces until the stream end; any zlib error leaves the loop
    // early.
    do {
        zs.next_out = reinterpret_cast<Bytef *> (buf);
        zs.avail_out = sizeof (buf);
        rc = inflate (&zs, Z_NO_FLUSH);
        if (rc != Z_OK && rc != Z_STREAM_END)
            break;
        out.append (buf, sizeof (buf) - zs.avail_out);
    } while (rc != Z_STREAM_END);
    inflateEnd (&zs);
    // Success also needs every input byte used, so a valid stream followed by extra bytes is
    // rejected.
    return rc == Z_STREAM_END && zs.avail_in == 0;
}

/* The id a commit's chosen fields give: root id, creator id, creator name
 * when there is one, description (each with its NUL), then ctime as 8
 * big-endian bytes. */
std::string commit_id_of (json_t *c)
{
    const char *root = json_string_value (json_object_get (c, "root_id"));
    const char *creator = json_string_value (json_object_get (c, "creator"));
    const char *name = json_string_value (json_object_get (c, "creator_name"));
    const char *desc = json_string_value (json_object_get (c, "description"));
    // Missing fields read as NULL: without root or creator no id is made and "" is returned, which
    // differs from any 40-digit id it is compared with.
    if (!root || !creator)
        return "";
    std::string buf;
    buf.append (root, strlen (root) + 1);
    buf.append (creator, strlen (creator) + 1);
    if (name)
        buf.append (name, strlen (name) + 1);
    // An absent description still adds its NUL, while an absent creator name adds nothing.
    // Example: root "r", creator "c", no name or description and ctime 1 give "r\0c\0\0" followed
    // by seven zero bytes and 0x01.
    buf.append (desc ? desc : "", (desc ? strlen (desc) : 0) + 1);
    uint64_t ctime = uint64_t (json_integer_value (json_object_get (c, "ctime")));
    for (int shift = 56; shift >= 0; shift -= 8)
        buf.push_back (char ((ctime >> shift) & 0xff));
    return sha1_hex (buf);
}

/* The problem with one stored object, or "" when it is sound. */
std::string check_object (const std::string &type, const std::string &id, const std::string &bytes)
{
    // Stores are told apart by the name of their top folder; anything not "blocks" or "fs" is read
    // as a commit.
    if (type == "blocks")
        return sha1_hex (bytes) == id ? "" : "block content does not hash to its id";
    if (type == "fs") {
        std::string text;
        if (!inflate_all (bytes, text))
            return "fs object is not a whole zlib stream";
        // An fs object's id is the hash of its inflated text, not of the compressed bytes on disk.
        if (sha1_hex (text) != id)
            return "fs object text does not hash to its id";
        json_t *j = json_loadb (text.data (), text.size (), 0, nullptr);
        // json_integer_value gives 0 for a missing or non-integer member, so a parse failure and
        // an untyped object both fail here.
        bool ok = j && json_integer_value (json_object_get (j, "type")) != 0;
        json_decref (j);
        return ok ? "" : "fs object is not a typed JSON object";
    }
    json_error_t err;
    json_t *c = json_loadb (bytes.data (), bytes.size (), 0, &err);
    if (!c)
        return std::string ("commit is not JSON: ") + err.text;
    std::string problem;
    // The stored commit_id member is checked first, so a commit filed under another id reports
    // that rather than a hash mismatch.
    const char *stored = json_string_value (json_object_get (c, "commit_id"));
    if (!stored || id != stored)
        problem = "commit_id member differs from the id it is stored under";
    else if (commit_id_of (c) != id)
        problem = "commit fields do not hash to its id";
    json_decref (c);
    return problem;
}

/* The decompressed JSON of a stored fs object, NULL when absent or bad. */
json_t *load_fs (const fs::path &store, const std::string &id)
{
    bool ok = false;
    // Objects sit two levels down: the first two hex digits name the folder, the other 38 the
    // file.
    std::string bytes = read_file (store / id.substr (0, 2) / id.substr (2), &ok);
    std::string text;
    if (!ok || bytes.empty () || !inflate_all (bytes, text))
        return nullptr;
    return json_loadb (text.data (), text.size (), 0, nullptr);
}

// Recurses once per folder level; a folder whose object is missing is reported once and its
// contents are not visited.
void walk_tree (const fs::path &store, const std::string &dir_id, const std::string &path,
                std::vector<std::string> &problems)
{
    if (dir_id == kEmptyId)
        return;
    json_t *dir = load_fs (store, dir_id);
    if (!dir) {
        problems.push_back ("folder object " + dir_id + " of '" + path +
                            "' is missing or unreadable");
        return;
    }
    size_t i;
    json_t *e;
    // A folder object without a dirents array walks nothing, as jansson's array macros treat a
    // missing array as empty.
    json_array_foreach (json_object_get (dir, "dirents"), i, e) {
        std::string id = json_string_value (json_object_get (e, "id")) ?: "";
        std::string name = json_string_value (json_object_get (e, "name")) ?: "";
        json_int_t mode = json_integer_value (json_object_get (e, "mode"));
        std::string child = path.empty () ? name : path + "/" + name;
        // The POSIX file-type bits decide: 040000 under the 0170000 mask is a folder, anything
        // else is read as a file.
        if ((mode & 0170000) == 040000) {
            walk_tree (store, id, child, problems);
        } else if (id != kEmptyId) {
            // A file object is only loaded to prove it is present and inflates to JSON; its blocks
            // are not followed.
            json_t *file = load_fs (store, id);
            if (!file)
                problems.push_back ("file object " + id + " of '" + child +
                                    "' is missing or unreadable");
            json_decref (file);
        }
    }
    json_decref (dir);
}

} // namespace

std::string sha1_hex (const std::string &data)
{
    // EVP_Digest writes 20 bytes for SHA-1; each becomes two lower-case hex digits, high nibble
    // first, giving the 40-character ids the stores are checked against.
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest (data.data (), data.size (), md, &len, EVP_sha1 (), nullptr);
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned int k = 0; k < len; k++) {
        out.push_back (hex[md[k] >> 4]);
        out.push_back (hex[md[k] & 15]);
    }
    return out;
}

Digests worktree_digests (const std::string &root)
{
    Digests out;
    std::error_code ec;
    // Errors go to error codes rather than exceptions: a failure to open or advance ends the walk
    // with what was gathered so far.
    for (auto it = fs::recursive_directory_iterator (root, ec);
         !ec && it != fs::recursive_directory_iterator (); it.increment (ec)) {
        // The daemon may be at work while the tree is read: a file can
        // vanish between the listing and the look at it.
        std::error_code fec;
        // Links are skipped before the regular-file test, which would follow them, so a link to a
        // file is not hashed as one.
        if (it->is_symlink (fec) || !it->is_regular_file (fec))
            continue;
        // Keys are relative and '/'-separated: root/docs/a.txt gives "docs/a.txt".
        std::string rel = it->path ().lexically_relative (root).generic_string ();
        out[rel] = sha1_hex (read_file (it->path ()));
    }
    return out;
}

bool is_conflict_copy_of (const std::string &name, const std::string &path)
{
    // The marker may hold anything but '/', so it stays inside the last path component.
    static const std::regex marker (" \\(LVConflict [^/]+\\)");
    std::smatch m;
    if (!std::regex_search (name, m, marker))
        return false;
    // Removing the marker must give back exactly `path`: "docs/both (LVConflict x).txt" leaves
    // "docs/both" + ".txt" = "docs/both.txt", while a copy in another folder fails.
    return m.prefix ().str () + m.suffix ().str () == path;
}

bool is_temporary_name (const std::string &path)
{
    auto ends = [&] (const std::string &s) {
        return path.size () >= s.size () &&
               path.compare (path.size () - s.size (), s.size (), s) == 0;
    };
    // Only the end of the whole path is tested, so "a.txt~" and "a.txt.sbak" match and a "~" in
    // the middle does not.
    return ends ("~") || ends (".sbak");
}

std::vector<std::string> store_problems (const std::string &data_dir, int *n_objects)
{
    std::vector<std::string> problems;
    int count = 0;
    // Each of the three types is walked on its own, and a problem names type, library folder and
    // id.
    for (std::string type : {"blocks", "fs", "commits"}) {
        fs::path top = fs::path (data_dir) / "storage" / type;
        std::error_code ec;
        // A storage folder that is absent yields no entries rather than throwing.
        for (auto &store : fs::directory_iterator (top, ec)) {
            for (auto &sub : fs::directory_iterator (store.path (), ec)) {
                for (auto &obj : fs::directory_iterator (sub.path (), ec)) {
                    // The id joins the two-digit folder name and the file name; a leftover such as
                    // an id with ".Ab12Cd" appended fails the 40-digit test and is neither counted
                    // nor checked.
                    std::string id =
                        sub.path ().filename ().string () + obj.path ().filename ().string ();
                    if (!is_hex (id, 40))
                        continue; // a store's temporary file, not an object
                    count++;
                    bool ok = false;
                    std::string bytes = read_file (obj.path (), &ok);
                    std::string problem = ok ? check_object (type, id, bytes) : "unreadable";
                    if (!problem.empty ())
                        problems.push_back (type + "/" + store.path ().filename ().string () + "/" +
                                            id + ": " + problem);
                }
            }
        }
    }
    if (n_objects)
        *n_objects = count;
    return problems;
}

std::vector<std::string> head_tree_problems (const std::string &data_dir,
                                             const std::string &repo_id, const std::string &head)
{
    std::vector<std::string> problems;
    fs::path commits = fs::path (data_dir) / "storage" / "commits" / repo_id;
    bool ok = false;
    // The commit is read directly from commits/<library> and only its root_id is used; its own
    // hash is left to store_problems.
    std::string text = read_file (commits / head.substr (0, 2) / head.substr (2), &ok);
    // A head that is not 40 characters is reported as missing even if a file exists at that path.
    json_t *c =
        ok && head.size () == 40 ? json_loadb (text.data (), text.size (), 0, nullptr) : nullptr;
    if (!c) {
        problems.push_back ("head commit " + head + " is missing or unreadable");
        return problems;
    }
    std::string root = json_string_value (json_object_get (c, "root_id")) ?: "";
    json_decref (c);
    // The tree's fs objects come from fs/<library>, the same library as the head.
    walk_tree (fs::path (data_dir) / "storage" / "fs" / repo_id, root, "", problems);
    return problems;
}

} // namespace tvtest::crash
