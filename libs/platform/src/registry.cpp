/*
 * Stores registry keys and values for two roots in text files, one in the user's config folder and
 * one machine-wide whose path an environment variable can override. Reads go through load, which
 * parses the whole file on each call and takes no lock. Writes go through modify, which holds an
 * exclusive flock on a sibling ".lock" file, reloads the file under it, lets a callback edit the
 * parsed document and rewrites the file only when the callback returns Write. Keys become section
 * paths through full_path, names match in any letter case, and DWORD values are kept as four
 * little-endian bytes.
 */
#include "platform/registry.h"

#include "platform/files.h"
#include "registry-file.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>

namespace platform {

using regfile::Document;
using regfile::Line;
using regfile::Section;

namespace {

// reg_file_path reads this on every call; when it is unset or empty, the default below is used.
const char kMachineRegistryEnv[] = "TINDERVALE_MACHINE_REGISTRY";
const char kMachineRegistryDefault[] = "/etc/tindervale/registry.ini";

// The result of a change: write the file, leave it alone, or fail.
enum class Change { Write, Keep, Fail };

// Always returns -1 so callers can write `return fail (...)`; err may be null.
int fail (std::string *err, const std::string &what)
{
    if (err)
        *err = what;
    return -1;
}

// For "/etc/tindervale/registry.ini" this gives "/etc/tindervale"; a path with no slash gives ".".
std::string parent_of (const std::string &path)
{
    size_t slash = path.find_last_of ('/');
    return slash == std::string::npos ? std::string (".") : path.substr (0, slash);
}

/* Reads the root's file; a missing file is an empty tree. */
bool load (RegRoot root, Document *doc, std::string *err = nullptr)
{
    std::string path = reg_file_path (root);
    std::string text;
    // Only ENOENT is tolerated, so a missing file loads as a document with no sections; any other
    // read error fails.
    if (read_file (path, &text) < 0 && errno != ENOENT) {
        fail (err, "cannot read " + path + ": " + strerror (errno));
        return false;
    }
    *doc = regfile::parse (text);
    return true;
}

/* Runs `change` on the root's tree under the file's lock and replaces the
 * file when the change asks for it. `change` sets *err when it fails. */
template <typename F> int modify (RegRoot root, std::string *err, F change)
{
    // The user's tree gets a 0700 folder and a 0600 file; the machine's tree gets 0755 and 0644.
    const bool user = root == RegRoot::CurrentUser;
    std::string path = reg_file_path (root);
    if (make_dirs (parent_of (path), user ? 0700 : 0755, err) < 0)
        return -1;

    // Writers of one root serialise on this sibling file; its flock is released when the
    // descriptor is closed below.
    std::string lock_path = path + ".lock";
    int lock = open (lock_path.c_str (), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock < 0)
        return fail (err, "cannot open " + lock_path + ": " + strerror (errno));
    // flock can be interrupted by a signal while it waits. EINTR retries; any other error closes
    // the lock file and fails.
    while (flock (lock, LOCK_EX) < 0) {
        if (errno != EINTR) {
            fail (err, "cannot lock " + lock_path + ": " + strerror (errno));
            close (lock);
            return -1;
        }
    }

    int rc = -1;
    Document doc;
    // The file is read only once the lock is held, so the change sees the latest contents and no
    // other writer can slip in between read and write.
    if (load (root, &doc, err)) {
        switch (change (doc)) {
        case Change::Write:
            rc = write_file_atomic (path, regfile::format (doc), user ? 0600 : 0644, err);
            break;
        // Keep reports success without rewriting the file, as when creating a key that already
        // exists.
        case Change::Keep:
            rc = 0;
            break;
        // The callback has already set *err before returning Fail.
        case Change::Fail:
            rc = -1;
            break;
        }
    }
    close (lock); /* releases the lock */
    return rc;
}

// Rejects ASCII control bytes and DEL; bytes from 0x80 up pass, so UTF-8 names are accepted.
bool printable_key (const std::string &key)
{
    for (unsigned char c : key)
        if (c < 0x20 || c == 0x7f)
            return false;
    return true;
}

// Returns the existing section of path in any letter case, or appends an empty one at the end. The
// reference stays valid only until doc.sections next changes.
Section &ensure_section (Document &doc, const std::string &path)
{
    Section *section = regfile::find_section (doc, path);
    if (section)
        return *section;
    doc.sections.push_back (Section{path, {}});
    return doc.sections.back ();
}

} // namespace

// Little-endian: 0x12345678 is stored as the bytes 78 56 34 12.
RegValue RegValue::dword (uint32_t n)
{
    std::string bytes (4, '\0');
    for (int i = 0; i < 4; ++i)
        bytes[i] = char ((n >> (8 * i)) & 0xff);
    return {kRegDword, bytes};
}

// Fails unless the data is exactly four bytes, then rebuilds the number from the last byte down,
// the inverse of dword.
bool RegValue::to_dword (uint32_t *out) const
{
    if (data.size () != 4)
        return false;
    uint32_t n = 0;
    for (int i = 3; i >= 0; --i)
        n = (n << 8) | (unsigned char)data[i];
    *out = n;
    return true;
}

const char *reg_root_name (RegRoot root)
{
    return root == RegRoot::CurrentUser ? "HKEY_CURRENT_USER" : "HKEY_LOCAL_MACHINE";
}

std::string reg_file_path (RegRoot root)
{
    if (root == RegRoot::CurrentUser)
        return config_home () + "/tindervale/registry.ini";
    const char *env = getenv (kMachineRegistryEnv);
    return env && *env ? std::string (env) : std::string (kMachineRegistryDefault);
}

// A key that exists, or is the parent of an existing section, leaves the file untouched and
// returns 0.
int reg_create_key (RegRoot root, const std::string &key, std::string *err)
{
    if (!printable_key (key))
        return fail (err, "invalid key name");
    std::string path = regfile::full_path (root, key);
    return modify (root, err, [&] (Document &doc) {
        if (regfile::key_exists (doc, path))
            return Change::Keep;
        ensure_section (doc, path);
        return Change::Write;
    });
}

// A file that cannot be read counts as no key.
bool reg_key_exists (RegRoot root, const std::string &key)
{
    Document doc;
    return load (root, &doc) && regfile::key_exists (doc, regfile::full_path (root, key));
}

// The section is created when missing, so setting a value also creates its key. A name already
// present in any letter case is overwritten in place, keeping its spelling and position; a new
// name goes at the end of the section.
int reg_set_value (RegRoot root, const std::string &key, const std::string &name,
                   const RegValue &value, std::string *err)
{
    if (!printable_key (key))
        return fail (err, "invalid key name");
    std::string path = regfile::full_path (root, key);
    return modify (root, err, [&] (Document &doc) {
        Section &section = ensure_section (doc, path);
        Line *line = regfile::find_value (section, name);
        if (line) {
            line->value = value;
        } else {
            Line added;
            added.is_value = true;
            added.name = name;
            added.value = value;
            section.lines.push_back (std::move (added));
        }
        return Change::Write;
    });
}

// Returns -1 both when the file cannot be read and when the key or value is absent; *out is
// untouched then.
int reg_get_value (RegRoot root, const std::string &key, const std::string &name, RegValue *out)
{
    Document doc;
    if (!load (root, &doc))
        return -1;
    Section *section = regfile::find_section (doc, regfile::full_path (root, key));
    Line *line = section ? regfile::find_value (*section, name) : nullptr;
    if (!line)
        return -1;
    *out = line->value;
    return 0;
}

// The user's tree wins; the machine's tree is asked only when the user lookup fails, and found_in
// reports which one answered.
int reg_get_value_user_first (const std::string &key, const std::string &name, RegValue *out,
                              RegRoot *found_in)
{
    for (RegRoot root : {RegRoot::CurrentUser, RegRoot::LocalMachine}) {
        if (reg_get_value (root, key, name, out) == 0) {
            if (found_in)
                *found_in = root;
            return 0;
        }
    }
    return -1;
}

int reg_delete_value (RegRoot root, const std::string &key, const std::string &name,
                      std::string *err)
{
    std::string path = regfile::full_path (root, key);
    return modify (root, err, [&] (Document &doc) {
        Section *section = regfile::find_section (doc, path);
        Line *line = section ? regfile::find_value (*section, name) : nullptr;
        if (!line) {
            fail (err, "no value \"" + name + "\" in " + path);
            return Change::Fail;
        }
        // find_value returns a pointer into section->lines, so subtracting data() turns it back
        // into the index erase needs.
        section->lines.erase (section->lines.begin () + (line - section->lines.data ()));
        return Change::Write;
    });
}

int reg_delete_tree (RegRoot root, const std::string &key, std::string *err)
{
    std::string path = regfile::full_path (root, key);
    // A key that names the root itself, such as an empty one, gives a path equal to the root's
    // name and is refused.
    if (path == reg_root_name (root))
        return fail (err, "the root cannot be deleted");
    return modify (root, err, [&] (Document &doc) {
        if (!regfile::key_exists (doc, path)) {
            fail (err, "no key " + path);
            return Change::Fail;
        }
        // Matching ignores case and requires a separator after the prefix: with want
        // "hkey_local_machine\a", sections "...\A" and "...\a\B" go, while "...\AB" stays.
        std::string want = regfile::fold (path);
        std::erase_if (doc.sections, [&] (const Section &s) {
            std::string have = regfile::fold (s.path);
            return have == want || have.compare (0, want.size () + 1, want + "\\") == 0;
        });
        return Change::Write;
    });
}

} // namespace platform
