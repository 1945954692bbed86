// The index file: "DIRC" header, entries, extensions, SHA-1 trailer; all
// integers big-endian. Versions 2 and 3 (32-bit times, 70-byte entry head)
// are read; version 4 (64-bit times, 86-byte entry head) is read and
// written.
//
// The file comes from disk and may be damaged in ways the trailer does not
// catch (a file written whole but wrong): every length is checked against
// the bytes before the trailer before it is used.
#include "index.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <openssl/evp.h>

#include "atomic-file.h"
#include "fileops.h"
#include "index-private.h"
#include "log.h"

namespace {

const char SIGNATURE[4] = {'D', 'I', 'R', 'C'};
// The header is the 4-byte signature, then the version, then the entry count, each a 4-byte
// big-endian number.
const size_t HEADER_SIZE = 12;
const size_t TRAILER_SIZE = 20;
// Offsets in the v4 head: ctime 0, mtime 16, dev 32, ino 36, mode 40, uid 44, gid 48, size 56,
// SHA-1 64, flags 84. The bytes between them are written as zeros.
const size_t ENTRY_HEAD_V4 = 86;
// Offsets in the v2/v3 head: ctime 0, mtime 8, dev 16, ino 20, mode 24, uid 28, gid 32, size 40 (8
// bytes), SHA-1 48, flags 68.
const size_t ENTRY_HEAD_V2 = 70;
// The one extension id that is read; any other id is logged and skipped by its length.
const guint32 EXT_MODIFIERS = 1;
const size_t WRITE_BUFFER_SIZE = 8192;

guint16 get_be16 (const unsigned char *p)
{
    return (guint16)((p[0] << 8) | p[1]);
}

guint32 index_get_be32 (const unsigned char *p)
{
    return ((guint32)p[0] << 24) | ((guint32)p[1] << 16) | ((guint32)p[2] << 8) | p[3];
}

guint64 index_get_be64 (const unsigned char *p)
{
    return ((guint64)index_get_be32 (p) << 32) | index_get_be32 (p + 4);
}

void put_be16 (unsigned char *p, guint16 v)
{
    p[0] = (unsigned char)(v >> 8);
    p[1] = (unsigned char)v;
}

void index_put_be32 (unsigned char *p, guint32 v)
{
    // The lowest byte is stored last, so 0x01020304 is written as 01 02 03 04.
    for (int i = 3; i >= 0; i--, v >>= 8)
        p[i] = (unsigned char)v;
}

void index_put_be64 (unsigned char *p, guint64 v)
{
    index_put_be32 (p, (guint32)(v >> 32));
    index_put_be32 (p + 4, (guint32)v);
}

// An entry's length on disk: head, name and 1 to 8 NULs, a multiple of 8.
size_t entry_disk_size (size_t head, size_t namelen)
{
    // With head 86 and a 5-byte name, (86 + 5 + 8) & ~7 = 96, which leaves 5 NULs. A 2-byte name
    // also gives 96, with 8 NULs, so the name is always ended by at least one NUL.
    return (head + namelen + 8) & ~(size_t)7;
}

struct EvpFree {
    void operator() (EVP_MD_CTX *ctx) const { EVP_MD_CTX_free (ctx); }
};
using DigestCtx = std::unique_ptr<EVP_MD_CTX, EvpFree>;

DigestCtx sha1_begin ()
{
    // If the digest cannot be created or started, g_error aborts, so callers never get a null
    // context.
    DigestCtx ctx (EVP_MD_CTX_new ());
    if (!ctx || EVP_DigestInit_ex (ctx.get (), EVP_sha1 (), NULL) != 1)
        g_error ("cannot start a SHA-1 digest");
    return ctx;
}

bool is_folder (const CacheEntry *ce)
{
    return CE_MODE_TYPE (ce->ce_mode) == CE_MODE_DIR;
}

// Owns the decoded entries until they are handed to the index; an early return frees them all in
// the destructor. The caller clears v after the hand-over so nothing is freed twice.
struct EntryList {
    std::vector<CacheEntry *> v;
    ~EntryList ()
    {
        for (CacheEntry *ce : v)
            cache_entry_free (ce);
    }
};

// Decodes the mapped file of `size` bytes. The messages name what is wrong;
// the caller adds "index file corrupt".
class Decoder {
public:
    // The caller ensures size is at least HEADER_SIZE + TRAILER_SIZE, so m_end does not wrap and
    // the 12 header bytes can be read.
    Decoder (const unsigned char *data, size_t size) : m_data (data), m_end (size - TRAILER_SIZE) {}

    // Checks the header and the trailer; false (logged) when they are bad.
    bool check_header ()
    {
        if (memcmp (m_data, SIGNATURE, sizeof (SIGNATURE)) != 0) {
            g_critical ("bad signature\n");
            return false;
        }
        m_version = index_get_be32 (m_data + 4);
        if (m_version < 2 || m_version > 4) {
            g_critical ("bad index version\n");
            return false;
        }
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int dlen = 0;
        // The digest covers every byte before the trailer, header included, and must equal the 20
        // stored bytes.
        if (EVP_Digest (m_data, m_end, digest, &dlen, EVP_sha1 (), NULL) != 1 ||
            dlen != TRAILER_SIZE || memcmp (digest, m_data + m_end, TRAILER_SIZE) != 0) {
            g_critical ("bad index file sha1 signature\n");
            return false;
        }
        // The count is only read here; decode_entries checks it against the file size.
        m_count = index_get_be32 (m_data + 8);
        return true;
    }

    // Decodes every entry into `out`, in file order.
    bool decode_entries (std::vector<CacheEntry *> &out)
    {
        // In v4 the smallest entry takes entry_disk_size (86, 0) = 88 bytes. So if 880 bytes
        // follow the header before the trailer, a count above 10 is refused.
        size_t head = m_version >= 4 ? ENTRY_HEAD_V4 : ENTRY_HEAD_V2;
        // Checked before allocating: each entry takes at least its head and
        // one NUL, rounded up.
        if (m_count > (m_end - HEADER_SIZE) / entry_disk_size (head, 0)) {
            g_critical ("index file holds fewer entries than its header says\n");
            return false;
        }
        out.reserve (m_count);
        m_off = HEADER_SIZE;
        for (guint32 i = 0; i < m_count; i++) {
            CacheEntry *ce = decode_entry (head);
            if (!ce)
                return false;
            out.push_back (ce);
        }
        return true;
    }

    // Reads the extensions after the entries. `has_modifiers` is set when a
    // modifiers extension was complete.
    bool decode_extensions (std::vector<CacheEntry *> &entries, int *has_modifiers)
    {
        // An extension needs its 8-byte head before the trailer; fewer bytes
        // left over are not an extension.
        while (m_end - m_off >= 8) {
            // Each extension is a 4-byte id, a 4-byte length, then that many bytes of data.
            guint32 id = index_get_be32 (m_data + m_off);
            guint32 len = index_get_be32 (m_data + m_off + 4);
            m_off += 8;
            // len is compared with the bytes left rather than added to m_off, so a huge length
            // cannot wrap the offset.
            if (len > m_end - m_off) {
                g_critical ("index extension %u runs past the end of the file\n", id);
                return false;
            }
            if (id == EXT_MODIFIERS) {
                if (!read_modifiers (entries, (const char *)m_data + m_off, len))
                    return false;
                *has_modifiers = 1;
            } else {
                // An unknown id is logged but does not fail the read; its data is stepped over.
                g_critical ("unknown extension %u.\n", id);
            }
            m_off += len;
        }
        return true;
    }

    guint32 version () const { return m_version; }

private:
    // The name field in the flags holds the name length, or CE_NAMEMASK, which means "this long or
    // longer"; in that case the name runs to the first NUL before the trailer. A shorter length
    // must be followed by a NUL and contain no NUL of its own, so "a\0b" with length 3 is refused.
    // The whole padded entry must fit before the trailer before anything is allocated, and m_off
    // then moves past its padding.
    CacheEntry *decode_entry (size_t head)
    {
        if (m_end - m_off < head) {
            g_critical ("index entry %zu runs past the end of the file\n", m_off);
            return NULL;
        }
        const unsigned char *p = m_data + m_off;
        const char *name = (const char *)p + head;
        size_t room = m_end - m_off - head;
        // The flags are the last 2 bytes of the head in every version.
        guint16 flags = get_be16 (p + head - 2);
        size_t namelen = flags & CE_NAMEMASK;
        if (namelen == CE_NAMEMASK) {
            const char *nul = (const char *)memchr (name, '\0', room);
            if (!nul) {
                g_critical ("index entry name runs past the end of the file\n");
                return NULL;
            }
            namelen = (size_t)(nul - name);
        } else if (namelen >= room || name[namelen] != '\0' || memchr (name, '\0', namelen)) {
            g_critical ("index entry name does not match its length\n");
            return NULL;
        }
        size_t disk = entry_disk_size (head, namelen);
        if (disk > m_end - m_off) {
            g_critical ("index entry %zu runs past the end of the file\n", m_off);
            return NULL;
        }

        std::string copy (name, namelen);
        CacheEntry *ce = cache_entry_new (copy.c_str ());
        if (head == ENTRY_HEAD_V4) {
            ce->ce_ctime_sec = index_get_be64 (p);
            ce->ce_mtime_sec = index_get_be64 (p + 16);
            ce->ce_dev = index_get_be32 (p + 32);
            ce->ce_ino = index_get_be32 (p + 36);
            ce->ce_mode = index_get_be32 (p + 40);
            ce->ce_uid = index_get_be32 (p + 44);
            ce->ce_gid = index_get_be32 (p + 48);
            ce->ce_size = index_get_be64 (p + 56);
            memcpy (ce->sha1, p + 64, 20);
        } else {
            // v2/v3 times are 32-bit and are widened into the 64-bit fields.
            ce->ce_ctime_sec = index_get_be32 (p);
            ce->ce_mtime_sec = index_get_be32 (p + 8);
            ce->ce_dev = index_get_be32 (p + 16);
            ce->ce_ino = index_get_be32 (p + 20);
            ce->ce_mode = index_get_be32 (p + 24);
            ce->ce_uid = index_get_be32 (p + 28);
            ce->ce_gid = index_get_be32 (p + 32);
            ce->ce_size = index_get_be64 (p + 40);
            memcpy (ce->sha1, p + 48, 20);
        }
        // The flags from the file replace the ones cache_entry_new set, stage and name-length bits
        // included.
        ce->ce_flags = flags;
        m_off += disk;
        return ce;
    }

    // One text per entry that is not a folder, in entry order, each ended
    // by "\n"; text after the last "\n" is ignored.
    bool read_modifiers (std::vector<CacheEntry *> &entries, const char *text, size_t len)
    {
        size_t next = 0;
        const char *p = text;
        const char *end = text + len;
        for (;;) {
            const char *nl = (const char *)memchr (p, '\n', (size_t)(end - p));
            if (!nl)
                break;
            while (next < entries.size () && is_folder (entries[next]))
                next++;
            if (next == entries.size ()) {
                g_warning ("More modifiers than cache entries.\n");
                return false;
            }
            CacheEntry *ce = entries[next++];
            // A second modifiers extension replaces the text from the first; the old string is
            // freed.
            g_free (ce->modifier);
            ce->modifier = g_strndup (p, (gsize)(nl - p));
            p = nl + 1;
        }
        for (; next < entries.size (); next++) {
            if (!is_folder (entries[next])) {
                g_warning ("Less modifiers than cached entries.\n");
                return false;
            }
        }
        return true;
    }

    const unsigned char *m_data;
    size_t m_end; // start of the trailer
    size_t m_off = 0;
    guint32 m_version = 0;
    guint32 m_count = 0;
};

bool entry_less (const CacheEntry *a, const CacheEntry *b)
{
    // The full name lengths and the stage decide the order, the same order index_find_position
    // searches in.
    return index_name_compare (a->name, a->ce_namelen, ce_stage (a), b->name, b->ce_namelen,
                               ce_stage (b)) < 0;
}

bool entry_same_key (const CacheEntry *a, const CacheEntry *b)
{
    return index_name_compare (a->name, a->ce_namelen, ce_stage (a), b->name, b->ce_namelen,
                               ce_stage (b)) == 0;
}

// Files written by older clients may order names of 4095 bytes or more
// differently (they compared only the first 4095 bytes); lookups need the
// full order, and no two entries may share name and stage.
void put_in_order (std::vector<CacheEntry *> &entries)
{
    // A file that is already sorted with no repeated name and stage is kept as it is.
    if (std::is_sorted (entries.begin (), entries.end (), entry_less) &&
        std::adjacent_find (entries.begin (), entries.end (), entry_same_key) == entries.end ())
        return;
    g_message ("index entries out of order; sorting them.\n");
    // The sort is stable, so among entries with the same name and stage the first in file order
    // survives and the later ones are freed.
    std::stable_sort (entries.begin (), entries.end (), entry_less);
    std::vector<CacheEntry *> unique;
    unique.reserve (entries.size ());
    for (CacheEntry *ce : entries) {
        if (!unique.empty () && entry_same_key (unique.back (), ce))
            cache_entry_free (ce);
        else
            unique.push_back (ce);
    }
    entries.swap (unique);
}

// Buffered output that feeds the running SHA-1 as it flushes.
class Writer {
public:
    // The digest is created with the writer. Every byte passes through the 8 KB buffer and is
    // hashed in the order written, so the trailer matches what the reader hashes. After the first
    // failed hash update or write, m_ok stays false and later puts do nothing.
    Writer (LumvFs *fs, int fd) : m_fs (fs), m_fd (fd), m_ctx (sha1_begin ()) {}

    void put (const void *data, size_t len)
    {
        const unsigned char *p = (const unsigned char *)data;
        while (len > 0 && m_ok) {
            // Copies only as much as fits in the buffer; when it fills, flush empties it and the
            // loop continues with the rest.
            size_t n = std::min (len, WRITE_BUFFER_SIZE - m_len);
            memcpy (m_buf + m_len, p, n);
            m_len += n;
            p += n;
            len -= n;
            if (m_len == WRITE_BUFFER_SIZE)
                flush ();
        }
    }

    void put_zeros (size_t len)
    {
        // Padding goes out through put in pieces of up to 16 bytes, so it is hashed like any other
        // data.
        static const unsigned char zeros[16] = {0};
        while (len > 0) {
            size_t n = std::min (len, sizeof (zeros));
            put (zeros, n);
            len -= n;
        }
    }

    // Flushes the rest and appends the SHA-1 of everything written.
    bool finish ()
    {
        flush ();
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int dlen = 0;
        // The trailer is written straight to the file, not through the buffer, so it is not part
        // of its own digest. It is written only if every earlier write succeeded.
        if (m_ok && EVP_DigestFinal_ex (m_ctx.get (), digest, &dlen) == 1 && dlen == TRAILER_SIZE)
            m_ok = lumv_fs_writen (m_fs, m_fd, digest, dlen) == (gssize)dlen;
        else
            m_ok = false;
        return m_ok;
    }

    bool ok () const { return m_ok; }

private:
    void flush ()
    {
        if (!m_ok || m_len == 0)
            return;
        if (EVP_DigestUpdate (m_ctx.get (), m_buf, m_len) != 1 ||
            lumv_fs_writen (m_fs, m_fd, m_buf, m_len) != (gssize)m_len)
            m_ok = false;
        // The buffer is emptied even after a failure; m_ok keeps anything more from being written.
        m_len = 0;
    }

    LumvFs *m_fs;
    int m_fd;
    DigestCtx m_ctx;
    unsigned char m_buf[WRITE_BUFFER_SIZE];
    size_t m_len = 0;
    bool m_ok = true;
};

void write_entry (Writer &w, const CacheEntry *ce)
{
    // The v4 layout is always written, whatever version was read, and the unused head bytes stay
    // zero.
    unsigned char head[ENTRY_HEAD_V4];
    memset (head, 0, sizeof (head));
    index_put_be64 (head, ce->ce_ctime_sec);
    index_put_be64 (head + 16, ce->ce_mtime_sec);
    index_put_be32 (head + 32, ce->ce_dev);
    index_put_be32 (head + 36, ce->ce_ino);
    index_put_be32 (head + 40, ce->ce_mode);
    index_put_be32 (head + 44, ce->ce_uid);
    index_put_be32 (head + 48, ce->ce_gid);
    index_put_be64 (head + 56, ce->ce_size);
    memcpy (head + 64, ce->sha1, 20);
    // The top four bits of ce_flags are kept, and the name length is capped at CE_NAMEMASK, so a
    // longer name is found by its NUL when it is read back.
    guint32 flags = (ce->ce_flags & 0xf000) | std::min<guint32> (ce->ce_namelen, CE_NAMEMASK);
    put_be16 (head + 84, (guint16)flags);
    w.put (head, sizeof (head));
    w.put (ce->name, ce->ce_namelen);
    // For a 5-byte name this is 96 - 86 - 5 = 5 zero bytes.
    w.put_zeros (entry_disk_size (ENTRY_HEAD_V4, ce->ce_namelen) - ENTRY_HEAD_V4 - ce->ce_namelen);
}

} // namespace

void *map_file_copy_on_write (int fd, size_t len)
{
    // With MAP_PRIVATE, writes to the mapped bytes never reach the file. The result is NULL on
    // failure.
    void *addr = mmap (NULL, len, PROT_READ | PROT_WRITE, MAP_PRIVATE, fd, 0);
    if (addr == MAP_FAILED) {
        g_warning ("MapViewOfFileEx error: %lu.\n", (unsigned long)errno);
        return NULL;
    }
    return addr;
}

void unmap_file (void *addr, size_t len)
{
    // A NULL address is accepted and nothing is unmapped.
    if (addr)
        munmap (addr, len);
}

int index_read_from_file (IndexState *istate, const char *path, int repo_version)
{
    g_return_val_if_fail (istate != NULL && path != NULL, -1);
    // An index already loaded is not read again; its count is returned.
    if (istate->initialized)
        return (int)istate->count;

    istate->version = INDEX_FORMAT_VERSION;
    // This is the default when the file has no modifiers extension; a complete extension raises it
    // to 1.
    istate->has_modifiers = repo_version > 0;
    istate->timestamp_sec = 0;
    istate->timestamp_nsec = 0;

    int fd = lumv_open_file (path, O_RDONLY);
    if (fd < 0) {
        // A missing file gives an empty index that is marked initialized, and the result is 0.
        // Every other failure returns -1 and leaves istate uninitialized.
        if (errno == ENOENT) {
            index_init_array (istate, 0);
            return 0;
        }
        g_critical ("index file open failed\n");
        return -1;
    }
    LumvStat st;
    LumvFs *fs = lumv_fs_real ();
    if (lumv_fstat (fd, &st) < 0) {
        g_critical ("cannot stat the open index\n");
        lumv_fs_close (fs, fd);
        return -1;
    }
    // The file must hold at least the header and the trailer; the Decoder depends on this.
    if (st.st_size < (off_t)(HEADER_SIZE + TRAILER_SIZE)) {
        g_critical ("index file smaller than expected\n");
        lumv_fs_close (fs, fd);
        return -1;
    }
    // off_t can exceed what size_t holds, and a mapping needs a size_t length.
    if ((guint64)st.st_size > G_MAXSIZE) {
        g_critical ("unable to map index file\n");
        lumv_fs_close (fs, fd);
        return -1;
    }
    size_t size = (size_t)st.st_size;
    void *map = map_file_copy_on_write (fd, size);
    // The descriptor can be closed once the file is mapped; the mapping stays readable.
    lumv_fs_close (fs, fd);
    if (!map) {
        g_critical ("unable to map index file\n");
        return -1;
    }

    Decoder dec ((const unsigned char *)map, size);
    EntryList entries;
    int has_modifiers = istate->has_modifiers;
    bool ok = dec.check_header () && dec.decode_entries (entries.v) &&
              dec.decode_extensions (entries.v, &has_modifiers);
    // The decoded entries hold their own copies of names and fields, so the mapping is released
    // before the result is checked.
    unmap_file (map, size);
    if (!ok) {
        g_critical ("index file corrupt\n");
        return -1;
    }

    put_in_order (entries.v);
    // The count must fit in an int because it is the return value.
    if (entries.v.size () > G_MAXINT) {
        g_critical ("index file corrupt\n");
        return -1;
    }
    istate->version = dec.version ();
    istate->has_modifiers = has_modifiers;
    index_init_array (istate, (guint32)entries.v.size ());
    // Ownership moves to istate one entry at a time; clearing v afterwards keeps the EntryList
    // destructor from freeing them.
    for (CacheEntry *ce : entries.v) {
        istate->entries[istate->count++] = ce;
        index_hash_add (istate, ce);
    }
    entries.v.clear ();
    // Only whole seconds of the file's mtime are kept.
    istate->timestamp_sec = (guint32)st.st_mtime;
    return (int)istate->count;
}

namespace {

// Writes a complete v4 index to fd: header, entries, an optional modifiers extension, and the
// SHA-1 trailer. The entry list is filtered first, so the count in the header and the extension
// length both describe exactly what is written. Both checks run before any byte is written. A
// write failure returns -1, possibly after part of the file was written.
int write_index (LumvFs *fs, IndexState *istate, int fd)
{
    g_return_val_if_fail (istate != NULL && fd >= 0, -1);

    // Entries marked for removal and repeats of the name just written are
    // left out; the header counts what is written.
    std::vector<const CacheEntry *> out;
    out.reserve (istate->count);
    for (guint32 i = 0; i < istate->count; i++) {
        const CacheEntry *ce = istate->entries[i];
        if (ce->ce_flags & CE_REMOVE)
            continue;
        // Only the previously kept entry is compared, so only adjacent entries with the same name
        // are dropped. In sorted order, entries of one name at different stages are adjacent, so
        // just the first of them is written.
        if (!out.empty () && out.back ()->ce_namelen == ce->ce_namelen &&
            memcmp (out.back ()->name, ce->name, ce->ce_namelen) == 0)
            continue;
        out.push_back (ce);
    }

    // Each non-folder text counts with its "\n". The sum must fit the 32-bit length field.
    size_t mod_len = 0;
    if (istate->has_modifiers) {
        for (const CacheEntry *ce : out) {
            if (is_folder (ce))
                continue;
            if (!ce->modifier) {
                g_warning ("BUG: index entry %s doesn't have modifier info.\n", ce->name);
                return -1;
            }
            mod_len += strlen (ce->modifier) + 1;
        }
        if (mod_len > G_MAXUINT32) {
            g_warning ("modifiers of the index do not fit its extension.\n");
            return -1;
        }
    }

    Writer w (fs, fd);
    unsigned char header[HEADER_SIZE];
    memcpy (header, SIGNATURE, 4);
    index_put_be32 (header + 4, INDEX_FORMAT_VERSION);
    index_put_be32 (header + 8, (guint32)out.size ());
    w.put (header, sizeof (header));
    for (const CacheEntry *ce : out)
        write_entry (w, ce);

    if (istate->has_modifiers) {
        unsigned char ext[8];
        index_put_be32 (ext, EXT_MODIFIERS);
        index_put_be32 (ext + 4, (guint32)mod_len);
        w.put (ext, sizeof (ext));
        for (const CacheEntry *ce : out) {
            if (is_folder (ce))
                continue;
            std::string m (ce->modifier);
            // A line break would shift every later text to the wrong entry
            // and make the file unreadable.
            if (m.find ('\n') != std::string::npos) {
                g_warning ("Modifier of %s holds a line break; written with a space.\n", ce->name);
                // A space for each line break keeps the byte count, so mod_len computed above
                // still matches what is written.
                std::replace (m.begin (), m.end (), '\n', ' ');
            }
            m.push_back ('\n');
            w.put (m.data (), m.size ());
        }
    }
    if (!w.finish ())
        return -1;

    LumvStat st;
    // The timestamp comes from the file as written, read back through the same descriptor.
    if (lumv_fs_fstat (fs, fd, &st) < 0)
        return -1;
    istate->timestamp_sec = (guint32)st.st_mtime;
    istate->timestamp_nsec = 0;
    return 0;
}

} // namespace

int index_write_to_fd (IndexState *istate, int fd)
{
    // Writes through the real filesystem only; there is no flush of other files and no atomic
    // replace.
    return write_index (lumv_fs_real (), istate, fd);
}

int index_write_to_file (LumvFs *fs, IndexState *istate, const char *path)
{
    g_return_val_if_fail (fs != NULL && istate != NULL && path != NULL, -1);
    std::string folder (path);
    size_t slash = folder.rfind ('/');
    // "a/b/idx" gives "a/b", "/idx" gives "/", and "idx" gives ".".
    folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : folder.substr (0, slash));

    // The index names file objects and blocks that were not flushed one by
    // one (atomic-file.h): they reach the disk before the index does.
    if (lumv_fs_flush_all (fs, folder.c_str ()) < 0) {
        g_warning ("Failed to write shadow index: %s.\n", strerror (errno));
        return -1;
    }
    LumvAtomicFileOptions opts;
    memset (&opts, 0, sizeof (opts));
    opts.mode = LUMV_AF_MODE_DEFAULT;
    opts.flush = LUMV_AF_FLUSH_ALL;
    opts.temp = LUMV_AF_TEMP_SUFFIX;
    opts.suffix = ".shadow";
    // The new index is written to a file named with the ".shadow" suffix, and the commit puts it
    // in place of path. A rollback leaves the old index untouched.
    LumvAtomicFile *af = lumv_atomic_file_hold (fs, path, &opts);
    if (!af) {
        g_warning ("Failed to open shadow index: %s.\n", strerror (errno));
        return -1;
    }
    // errno is cleared so that a failure which sets none is reported as EIO; the value is restored
    // after the warning, for the caller.
    errno = 0;
    if (write_index (fs, istate, lumv_atomic_file_fd (af)) < 0) {
        int err = errno ? errno : EIO;
        g_warning ("Failed to write shadow index: %s.\n", strerror (err));
        lumv_atomic_file_rollback (af);
        errno = err;
        return -1;
    }
    if (lumv_atomic_file_commit (af) < 0) {
        // errno is saved before g_warning can change it and is restored for the caller.
        int err = errno;
        g_warning ("Failed to update index errno=%d %s\n", err, strerror (err));
        errno = err;
        return -1;
    }
    return 0;
}
