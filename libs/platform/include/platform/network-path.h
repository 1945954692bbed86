/*
 * Whether a local folder lies on a network file system, where changes made
 * by other machines may go unnoticed by the file watcher.
 */
#ifndef PLATFORM_NETWORK_PATH_H
#define PLATFORM_NETWORK_PATH_H

#include <string>

namespace platform {

/* True for a path that begins with "//" (a UNC path, without asking the
 * system) and for a path whose file system, or that of its nearest existing
 * parent, is a network one (NFS, SMB, AFS, 9p, Ceph, SSH and WebDAV mounts
 * and the like). False when nothing can be found out. */
bool is_network_path (const std::string &path);

/* True when the file-system type named in /proc/self/mountinfo ("nfs4",
 * "cifs", "fuse.sshfs", ...) is a network one. */
bool is_network_fs_type (const std::string &type);

} // namespace platform

#endif
