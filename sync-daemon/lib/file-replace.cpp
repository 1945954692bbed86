#include "fileops.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "log.h"

namespace {

// Makes the rename itself durable; a failure here loses nothing already
// visible, so it is not reported.
void sync_folder (const std::string &folder)
{
    int fd = open (folder.c_str (), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync (fd);
        close (fd);
    }
}

} // namespace

int lumv_replace_file_contents (const char *path, const void *data, size_t len, int mode)
{
    g_return_val_if_fail (path != NULL && *path != '\0', -1);
    g_return_val_if_fail (data != NULL || len == 0, -1);

    std::string target (path);
    size_t slash = target.rfind ('/');
    std::string folder =
        slash == std::string::npos ? "." : (slash == 0 ? "/" : target.substr (0, slash));
    std::string base = slash == std::string::npos ? target : target.substr (slash + 1);
    // A hidden name in the same folder: the rename must not cross file
    // systems, and the worktree scan skips names ending in "~".
    std::string tmp = (slash == std::string::npos ? std::string () : target.substr (0, slash + 1)) +
                      "." + base + ".XXXXXX~";

    int fd = mkstemps (tmp.data (), 1);
    if (fd < 0) {
        int err = errno;
        lumivar_warning ("Failed to create temporary file for %s: %s.\n", path, strerror (err));
        errno = err;
        return -1;
    }
    int err = 0;
    if (fchmod (fd, mode) < 0 || lumv_writen (fd, data, len) < 0 || fsync (fd) < 0)
        err = errno;
    if (close (fd) < 0 && err == 0)
        err = errno;
    if (err == 0 && rename (tmp.c_str (), path) < 0)
        err = errno;
    if (err != 0) {
        unlink (tmp.c_str ());
        lumivar_warning ("Failed to write %s: %s.\n", path, strerror (err));
        errno = err;
        return -1;
    }
    sync_folder (folder);
    return 0;
}
