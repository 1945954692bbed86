// The worktree index file. The input is a file without its SHA-1 trailer:
// the target appends the right one, so that inputs reach the entries and
// extensions instead of stopping at the checksum. The reader maps a file
// by its path, so each input is written to a temporary file first. An index
// that loads must be written and load again with the same entries.
#include "fuzz_common.h"

#include "index.h"

#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <string>

namespace {

/* Writes `size` bytes of `data`, and their SHA-1 with `add_trailer`, to a
 * new file at `path`. The old file is removed first: a file cut short and
 * written again is flushed to disk at once by some file systems. */
void write_file (const std::string &path, const uint8_t *data, size_t size, bool add_trailer)
{
    unlink (path.c_str ());
    int fd = open (path.c_str (), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 || (size > 0 && write (fd, data, size) != (ssize_t)size))
        tvfuzz::fail ("cannot write the index file");
    if (add_trailer) {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int dlen = 0;
        if (EVP_Digest (data, size, digest, &dlen, EVP_sha1 (), nullptr) != 1 ||
            write (fd, digest, dlen) != (ssize_t)dlen)
            tvfuzz::fail ("cannot write the index trailer");
    }
    close (fd);
}

bool same_entry (const CacheEntry *a, const CacheEntry *b)
{
    return a->ce_namelen == b->ce_namelen && memcmp (a->name, b->name, a->ce_namelen) == 0 &&
           a->ce_ctime_sec == b->ce_ctime_sec && a->ce_mtime_sec == b->ce_mtime_sec &&
           a->ce_dev == b->ce_dev && a->ce_ino == b->ce_ino && a->ce_mode == b->ce_mode &&
           a->ce_uid == b->ce_uid && a->ce_gid == b->ce_gid && a->ce_size == b->ce_size &&
           (a->ce_flags & 0xf000) == (b->ce_flags & 0xf000) && memcmp (a->sha1, b->sha1, 20) == 0 &&
           g_strcmp0 (a->modifier, b->modifier) == 0;
}

/* Two entries of one name (at different stages) are written once. */
bool has_repeated_names (const IndexState *istate)
{
    for (guint32 i = 1; i < istate->count; i++) {
        const CacheEntry *a = istate->entries[i - 1], *b = istate->entries[i];
        if (a->ce_namelen == b->ce_namelen && memcmp (a->name, b->name, a->ce_namelen) == 0)
            return true;
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t *data, size_t size)
{
    tvfuzz::init ();
    // The first byte chooses: 0 keeps the rest as the whole file (a bad
    // trailer, a short file); otherwise the rest gets its trailer.
    if (size == 0)
        return 0;
    const std::string path = tvfuzz::temp_dir () + "/index";
    const std::string copy = tvfuzz::temp_dir () + "/index.copy";
    write_file (path, data + 1, size - 1, data[0] != 0);

    IndexState istate;
    memset (&istate, 0, sizeof (istate));
    if (index_read_from_file (&istate, path.c_str (), 0) >= 0) {
        // Everything that loads is written whole again and loads again.
        unlink (copy.c_str ());
        int fd = open (copy.c_str (), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        TVFUZZ_CHECK (fd >= 0);
        TVFUZZ_CHECK (index_write_to_fd (&istate, fd) == 0);
        close (fd);
        IndexState again;
        memset (&again, 0, sizeof (again));
        TVFUZZ_CHECK (index_read_from_file (&again, copy.c_str (), 0) >= 0);
        if (!has_repeated_names (&istate)) {
            TVFUZZ_CHECK (again.count == istate.count);
            for (guint32 i = 0; i < istate.count; i++)
                TVFUZZ_CHECK (same_entry (istate.entries[i], again.entries[i]));
        }
        discard_index (&again);
    }
    discard_index (&istate);
    return 0;
}
