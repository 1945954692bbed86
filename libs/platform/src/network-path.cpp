/*
 * Decides whether a path lives on a network file system without ever touching a network mount.
 * Mountinfo text is parsed into mount points and types. The path is then walked one name at a
 * time, following symbolic links through a PathLookup, and the type of the longest mount point
 * above each step is checked before that step is looked up. is_network_path supplies this
 * process's mountinfo and the real lstat and readlink, while is_network_path_with takes both as
 * arguments so they can be replaced.
 */
#include "platform/network-path.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

namespace platform {

namespace {

/* "\040" and the like, as mountinfo writes blanks and backslashes in
 * paths. */
std::string unescape_mount_path (const std::string &text)
{
    // Turns each backslash followed by three octal digits into one byte: "\040" gives 0*64+4*8+0 =
    // 32, a space. A first digit of 0 to 3 keeps the value within a byte, and any other backslash
    // is copied unchanged.
    std::string out;
    for (size_t i = 0; i < text.size (); ++i) {
        if (text[i] == '\\' && i + 3 < text.size () && text[i + 1] >= '0' && text[i + 1] <= '3' &&
            text[i + 2] >= '0' && text[i + 2] <= '7' && text[i + 3] >= '0' && text[i + 3] <= '7') {
            out += char ((text[i + 1] - '0') * 64 + (text[i + 2] - '0') * 8 + (text[i + 3] - '0'));
            i += 3;
            continue;
        }
        out += text[i];
    }
    return out;
}

struct Mount {
    std::string point;
    std::string type;
};

/* The mounts of mountinfo lines:
 * "ID PARENT MAJOR:MINOR ROOT MOUNTPOINT OPTIONS [TAGS...] - TYPE SOURCE ...". */
std::vector<Mount> parse_mounts (const std::string &mountinfo)
{
    // Only the mount point and the first word after the " - " separator are kept. The separator is
    // searched for because the optional tags before it vary in number. Lines with fewer than five
    // leading fields or no separator are skipped.
    std::vector<Mount> mounts;
    std::istringstream in (mountinfo);
    std::string line;
    while (std::getline (in, line)) {
        std::istringstream fields (line);
        std::string id, parent, devno, root, point;
        if (!(fields >> id >> parent >> devno >> root >> point))
            continue;
        size_t sep = line.find (" - ");
        if (sep == std::string::npos)
            continue;
        std::istringstream rest (line.substr (sep + 3));
        Mount mount;
        rest >> mount.type;
        mount.point = unescape_mount_path (point);
        mounts.push_back (mount);
    }
    return mounts;
}

// Matches whole components: "/home" holds "/home" and "/home/a" but not "/homes". The root mount
// holds every path.
bool is_under (const std::string &path, const std::string &point)
{
    if (point == "/")
        return true;
    return path.compare (0, point.size (), point) == 0 &&
           (path.size () == point.size () || path[point.size ()] == '/');
}

/* The type of the mount that holds `path` (absolute, without "." or ".."),
 * found by its text alone: the last mounted of the longest mount points
 * that hold it. */
std::string fs_type_by_name (const std::vector<Mount> &mounts, const std::string &path)
{
    // The >= lets a later entry with an equally long mount point replace an earlier one, so of two
    // mounts on the same point the later line wins. An empty result means no mount held the path.
    const Mount *best = nullptr;
    for (const Mount &mount : mounts)
        if (is_under (path, mount.point) && (!best || mount.point.size () >= best->point.size ()))
            best = &mount;
    return best ? best->type : std::string ();
}

// Empty names from repeated or edge slashes are dropped, and so is "."; ".." is kept for the
// walker to apply.
std::vector<std::string> split_components (const std::string &path)
{
    std::vector<std::string> parts;
    std::istringstream in (path);
    std::string part;
    while (std::getline (in, part, '/'))
        if (!part.empty () && part != ".")
            parts.push_back (part);
    return parts;
}

std::string read_file (const char *path)
{
    std::ifstream in (path);
    std::ostringstream text;
    text << in.rdbuf ();
    return text.str ();
}

int system_lstat (const std::string &path, struct stat *st)
{
    return lstat (path.c_str (), st);
}

std::string system_readlink (const std::string &path)
{
    // A target longer than 4095 bytes is cut short. A failure gives an empty string, which the
    // walker treats as the end of the search.
    std::vector<char> buf (4096);
    ssize_t n = readlink (path.c_str (), buf.data (), buf.size () - 1);
    return n < 0 ? std::string () : std::string (buf.data (), size_t (n));
}

} // namespace

// Exact, case-sensitive match against the listed type names; anything else, including an empty
// type, counts as local.
bool is_network_fs_type (const std::string &type)
{
    static const char *const kNetwork[] = {
        "nfs",
        "nfs4",
        "cifs",
        "smb3",
        "smbfs",
        "ncpfs",
        "afs",
        "coda",
        "9p",
        "ceph",
        "glusterfs",
        "lustre",
        "davfs",
        "fuse.sshfs",
        "fuse.rclone",
        "fuse.s3fs",
        "fuse.davfs2",
        "fuse.gvfsd-fuse",
        "fuse.glusterfs",
        "fuse.cephfs",
    };
    for (const char *t : kNetwork)
        if (type == t)
            return true;
    return false;
}

bool is_network_path_with (const std::string &path, const std::string &mountinfo,
                           const PathLookup &lookup)
{
    // Paths starting with two slashes count as network paths without any lookup.
    if (path.compare (0, 2, "//") == 0)
        return true;
    const std::vector<Mount> mounts = parse_mounts (mountinfo);
    std::string start = path;
    if (start.empty () || start[0] != '/') {
        // A relative path is made absolute against the working folder; if that folder cannot be
        // read, the answer is false.
        char *cwd = getcwd (nullptr, 0);
        if (!cwd)
            return false;
        start = std::string (cwd) + "/" + start;
        free (cwd);
    }

    /* The path is walked one name at a time; a name is looked at (lstat,
     * readlink) only once its place is known to be on a local mount: a
     * network mount is recognised by its mount point's text, never by
     * asking a server that may not answer. */
    std::vector<std::string> pending = split_components (start);
    // Reversed so that back() is always the next name to visit and link targets can be pushed in
    // front of what remains.
    std::reverse (pending.begin (), pending.end ());
    std::string current;
    int links = 0;
    while (!pending.empty ()) {
        const std::string name = pending.back ();
        pending.pop_back ();
        if (name == "..") {
            // ".." drops the last name from the resolved prefix, so it acts on where links led
            // rather than on the text as written. At the root it stays at the root.
            size_t slash = current.find_last_of ('/');
            current = slash == std::string::npos ? std::string () : current.substr (0, slash);
            continue;
        }
        const std::string candidate = current + "/" + name;
        // The mount is checked before lstat so a name on a network mount is never looked up.
        // Example: with nfs on /mnt/share, "/mnt/share/x" lstats "/mnt", then stops at
        // "/mnt/share" and returns true.
        if (is_network_fs_type (fs_type_by_name (mounts, candidate)))
            return true;
        struct stat st;
        if (lookup.lstat (candidate, &st) != 0)
            return false; /* the nearest existing parent is local */
        if (S_ISLNK (st.st_mode)) {
            // More than 40 links in one walk gives up with false, which also ends link loops.
            if (++links > 40)
                return false;
            const std::string target = lookup.readlink (candidate);
            if (target.empty ())
                return false;
            // The target's names are queued ahead of the rest, in order. A relative target
            // resolves against current, the link's folder, while an absolute one restarts from the
            // root.
            std::vector<std::string> parts = split_components (target);
            for (auto it = parts.rbegin (); it != parts.rend (); ++it)
                pending.push_back (*it);
            if (target[0] == '/')
                current.clear ();
            continue;
        }
        current = candidate;
    }
    // Reached when every name resolved locally. This final mount check also covers "/" itself,
    // whose list of names is empty.
    return is_network_fs_type (fs_type_by_name (mounts, current.empty () ? "/" : current));
}

bool is_network_path (const std::string &path)
{
    if (path.compare (0, 2, "//") == 0)
        return true;
    // An unreadable mountinfo gives empty text, so no mount is found and only the two-slash rule
    // can answer true.
    return is_network_path_with (path, read_file ("/proc/self/mountinfo"),
                                 PathLookup{system_lstat, system_readlink});
}

} // namespace platform
