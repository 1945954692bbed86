/*
 * Lists fixed drives from /proc/self/mounts. "/" is always included; any other mount is included
 * when its source is a non-removable local block device that the process can write to. Only the
 * first mount point of each device id is kept, so bind mounts appear once. The other functions
 * answer free-space and same-device questions with statvfs and stat.
 */
#include "platform/drives.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>

namespace platform {

namespace {

/* Mount table fields escape blanks, tabs, newlines and backslashes as
 * three octal digits. */
std::string unescape_mount_field (const std::string &field)
{
    std::string out;
    for (size_t i = 0; i < field.size (); ++i) {
        // "/mnt/my\040disk" becomes "/mnt/my disk"; a backslash not followed by three octal digits
        // is kept as written.
        if (field[i] == '\\' && i + 3 < field.size ()) {
            const std::string digits = field.substr (i + 1, 3);
            if (digits.find_first_not_of ("01234567") == std::string::npos) {
                out += char (std::stoi (digits, nullptr, 8));
                i += 3;
                continue;
            }
        }
        out += field[i];
    }
    return out;
}

bool read_flag (const std::string &path)
{
    std::ifstream in (path);
    int value = 0;
    // A missing or unreadable flag file reads as 0, so the device counts as not removable.
    return in >> value && value != 0;
}

/* A local disk that stays: not a loop, optical, RAM or removable device. */
bool fixed_device (const std::string &source)
{
    if (source.compare (0, 5, "/dev/") != 0)
        return false;
    // Resolves links such as /dev/disk/by-uuid entries to the kernel's device name, which the
    // prefix list and the sysfs lookup need.
    char *real = realpath (source.c_str (), nullptr);
    if (!real)
        return false;
    std::string dev = real;
    free (real);
    std::string name = dev.substr (dev.find_last_of ('/') + 1);
    for (const std::string skip : {"loop", "sr", "ram", "zram", "nbd"})
        if (name.compare (0, skip.size (), skip) == 0)
            return false;
    // A partition's removable flag is its disk's, one folder up in sysfs.
    std::string sys = "/sys/class/block/" + name;
    char *sys_real = realpath (sys.c_str (), nullptr);
    // Without a sysfs entry there is no removable flag to read, so the device counts as fixed.
    if (!sys_real)
        return true;
    std::string sys_dir = sys_real;
    free (sys_real);
    return !read_flag (sys_dir + "/removable") && !read_flag (sys_dir + "/../removable");
}

} // namespace

std::vector<std::string> fixed_drive_roots ()
{
    std::vector<std::string> roots;
    std::ifstream mounts ("/proc/self/mounts");
    std::set<dev_t> seen;
    std::string line;
    while (std::getline (mounts, line)) {
        std::istringstream fields (line);
        std::string source, target;
        if (!(fields >> source >> target))
            continue;
        source = unescape_mount_field (source);
        target = unescape_mount_field (target);
        const bool root = target == "/";
        // "/" is kept even when it is not writable or not on a block device.
        if (!root && (!fixed_device (source) || access (target.c_str (), W_OK) != 0))
            continue;
        struct stat st;
        if (stat (target.c_str (), &st) != 0 || !seen.insert (st.st_dev).second)
            continue;
        roots.push_back (target);
    }
    return roots;
}

int drive_free_bytes (const std::string &path, uint64_t *bytes)
{
    struct statvfs vfs;
    if (statvfs (path.c_str (), &vfs) != 0)
        return -1;
    *bytes = uint64_t (vfs.f_bavail) * uint64_t (vfs.f_frsize);
    return 0;
}

bool same_drive (const std::string &a, const std::string &b)
{
    struct stat sa, sb;
    return stat (a.c_str (), &sa) == 0 && stat (b.c_str (), &sb) == 0 && sa.st_dev == sb.st_dev;
}

std::string system_directory ()
{
    return "/usr";
}

} // namespace platform
