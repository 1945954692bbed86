/*
 * Whether a local folder lies on a network file system, where changes made
 * by other machines may go unnoticed by the file watcher.
 */
#ifndef PLATFORM_NETWORK_PATH_H
#define PLATFORM_NETWORK_PATH_H

#include <functional>
#include <string>

struct stat;

namespace platform {

/* True for a path that begins with "//" (a UNC path, without asking the
 * system) and for a path whose file system, or that of its nearest existing
 * parent, is a network one (NFS, SMB, AFS, 9p, Ceph, SSH and WebDAV mounts
 * and the like). False when nothing can be found out.
 *
 * Never blocks on a network mount that does not answer: the mount of each
 * place is found from the mount table's text, and only places on local
 * mounts are looked at (to follow symbolic links). */
bool is_network_path (const std::string &path);

/* How is_network_path looks at a local place: lstat and readlink (empty
 * text on failure). */
struct PathLookup {
    std::function<int (const std::string &path, struct stat *st)> lstat;
    std::function<std::string (const std::string &path)> readlink;
};

/* is_network_path with the mount table `mountinfo` (the text of
 * /proc/self/mountinfo) and `lookup` in place of the system's. */
bool is_network_path_with (const std::string &path, const std::string &mountinfo,
                           const PathLookup &lookup);

/* True when the file-system type named in /proc/self/mountinfo ("nfs4",
 * "cifs", "fuse.sshfs", ...) is a network one. */
bool is_network_fs_type (const std::string &type);

} // namespace platform

#endif
