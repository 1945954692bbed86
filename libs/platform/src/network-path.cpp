#include "platform/network-path.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <fstream>
#include <sstream>

namespace platform {

namespace {

/* The st_dev of `path` or of its nearest existing parent. */
bool device_of (std::string path, dev_t *dev)
{
    struct stat st;
    for (;;) {
        if (stat (path.c_str (), &st) == 0) {
            *dev = st.st_dev;
            return true;
        }
        size_t slash = path.find_last_of ('/');
        if (slash == std::string::npos)
            return false;
        path = slash == 0 ? std::string ("/") : path.substr (0, slash);
    }
}

/* The file-system type mounted with device `dev`, from mountinfo lines:
 * "ID PARENT MAJOR:MINOR ROOT MOUNTPOINT OPTIONS [TAGS...] - TYPE SOURCE ...". */
std::string fs_type_of (dev_t dev)
{
    std::ifstream in ("/proc/self/mountinfo");
    std::string line;
    std::string want = std::to_string (major (dev)) + ":" + std::to_string (minor (dev));
    while (std::getline (in, line)) {
        std::istringstream fields (line);
        std::string id, parent, devno;
        if (!(fields >> id >> parent >> devno) || devno != want)
            continue;
        size_t sep = line.find (" - ");
        if (sep == std::string::npos)
            continue;
        std::istringstream rest (line.substr (sep + 3));
        std::string type;
        rest >> type;
        return type;
    }
    return {};
}

} // namespace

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

bool is_network_path (const std::string &path)
{
    if (path.compare (0, 2, "//") == 0)
        return true;
    dev_t dev;
    return device_of (path, &dev) && is_network_fs_type (fs_type_of (dev));
}

} // namespace platform
