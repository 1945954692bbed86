/*
 * Keeps a file's named streams as user extended attributes, using the l-forms of the xattr calls
 * so that a link's own attributes are used rather than its target's. attr_name maps each stream
 * name to its attribute name, and fail_with_errno turns a missing attribute into ENOENT for every
 * operation. A read that finds a value larger than the caller's buffer fetches it whole and copies
 * the front part.
 */
#include "fileops.h"

#include <errno.h>
#include <string.h>
#include <sys/xattr.h>

#include <string>
#include <vector>

namespace {

std::string attr_name (const char *stream)
{
    // "user.file-id" is kept as it is, while "file-id" becomes "user.file-id".
    if (g_str_has_prefix (stream, "user."))
        return stream;
    return std::string ("user.") + stream;
}

// A missing attribute reads as a missing stream.
int fail_with_errno ()
{
    if (errno == ENODATA)
        errno = ENOENT;
    return -1;
}

} // namespace

gssize read_alternate_data_stream (const char *path, const char *stream, void *buf, size_t n)
{
    g_return_val_if_fail (path != NULL && stream != NULL && *stream != '\0', -1);
    g_return_val_if_fail (buf != NULL || n == 0, -1);
    std::string name = attr_name (stream);

    // The value may change between the size query and the read: ERANGE
    // then means it grew, and the size is asked again.
    for (int attempt = 0; attempt < 5; attempt++) {
        ssize_t size = lgetxattr (path, name.c_str (), NULL, 0);
        if (size < 0)
            return fail_with_errno ();
        if ((size_t)size <= n) {
            ssize_t r = lgetxattr (path, name.c_str (), buf, n);
            if (r >= 0)
                return r;
        } else {
            // lgetxattr fails with ERANGE on a buffer smaller than the value, so a larger value is
            // read whole and cut to n bytes.
            std::vector<char> whole (size);
            ssize_t r = lgetxattr (path, name.c_str (), whole.data (), whole.size ());
            if (r >= 0) {
                size_t take = MIN ((size_t)r, n);
                memcpy (buf, whole.data (), take);
                return (gssize)take;
            }
        }
        if (errno != ERANGE)
            return fail_with_errno ();
    }
    // After five ERANGE failures in a row it gives up, leaving errno at ERANGE.
    return -1;
}

int write_alternate_data_stream (const char *path, const char *stream, const void *data, size_t n)
{
    g_return_val_if_fail (path != NULL && stream != NULL && *stream != '\0', -1);
    g_return_val_if_fail (data != NULL || n == 0, -1);
    std::string name = attr_name (stream);
    // "" stands in for the data pointer when n is 0, and flags 0 create or replace the attribute.
    if (lsetxattr (path, name.c_str (), n ? data : "", n, 0) < 0)
        return fail_with_errno ();
    return 0;
}

int remove_alternate_data_stream (const char *path, const char *stream)
{
    g_return_val_if_fail (path != NULL && stream != NULL && *stream != '\0', -1);
    std::string name = attr_name (stream);
    if (lremovexattr (path, name.c_str ()) < 0)
        return fail_with_errno ();
    return 0;
}
