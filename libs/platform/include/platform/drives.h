/*
 * Fixed drives: the local disks on which the client may propose a folder.
 *
 * Windows lists drive roots ("C:\", "D:\") and tells fixed disks from
 * removable, network and optical ones. Here a fixed drive is the root file
 * system, or a file system mounted from a local block device (not a loop,
 * optical, RAM or removable device) whose mount point the user may write
 * to. Each device counts once, at its first mount point, in the order of
 * /proc/self/mounts. Two paths are on the same drive when they lie on the
 * same file system (device number).
 *
 * Nothing is logged; -1 results set errno.
 */
#ifndef PLATFORM_DRIVES_H
#define PLATFORM_DRIVES_H

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

/* Mount points of the fixed drives, "/" first when it is listed first. */
std::vector<std::string> fixed_drive_roots ();

/* The bytes free to the caller on the file system holding `path`: 0 or -1. */
int drive_free_bytes (const std::string &path, uint64_t *bytes);

/* True when both paths exist and lie on one file system. */
bool same_drive (const std::string &a, const std::string &b);

/* The folder of the system's own programs. */
std::string system_directory ();

} // namespace platform

#endif
