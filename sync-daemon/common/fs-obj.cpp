// Directory and file objects: building, serialising and parsing both stored forms.
#include "fs-obj.h"

#include <limits.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "log.h"
#include "sha1-hasher.h"
#include "utils.h"

#undef DEBUG_FLAG
#define DEBUG_FLAG LUMIVAR_DEBUG_OTHER

namespace {

/* Version-0 records: a 4-byte type, then entries of a 48-byte head (mode,
 * 40 id characters, name length) and the name. */
const size_t V0_TYPE_LEN = 4;
// With a one-byte name an entry takes 48 + 1 = 49 bytes, and the next head follows the name with
// no padding.
const size_t V0_DIRENT_HEAD_LEN = 4 + LUMV_OBJECT_ID_LEN + 4;
/* A file: type, four unused bytes, the size, then raw 20-byte ids. */
const size_t V0_FILE_HEAD_LEN = 16;

// Gives JsonPtr a json_decref release, so every early return in the parsers and serialisers drops
// its JSON tree.
struct JsonFree {
    void operator() (json_t *j) const { json_decref (j); }
};
using JsonPtr = std::unique_ptr<json_t, JsonFree>;

struct GFreeDeleter {
    void operator() (void *p) const { g_free (p); }
};
using GBuf = std::unique_ptr<unsigned char, GFreeDeleter>;

// Reads byte by byte, so the record needs no alignment. For example, bytes 00 00 01 02 give 258.
guint32 get_be32 (const unsigned char *p)
{
    return ((guint32)p[0] << 24) | ((guint32)p[1] << 16) | ((guint32)p[2] << 8) | (guint32)p[3];
}

// The first four bytes form the high half.
guint64 get_be64 (const unsigned char *p)
{
    return ((guint64)get_be32 (p) << 32) | get_be32 (p + 4);
}

// Appends the most significant byte first, the inverse of get_be32.
void put_be32 (std::string &out, guint32 v)
{
    char b[4] = {(char)(v >> 24), (char)(v >> 16), (char)(v >> 8), (char)v};
    out.append (b, 4);
}

void put_be64 (std::string &out, guint64 v)
{
    put_be32 (out, (guint32)(v >> 32));
    put_be32 (out, (guint32)v);
}

/* A name the server sent that would not stay one entry of its folder: empty,
 * holding '/' or NUL, or "." or "..". */
bool dirent_name_refused (const char *name, size_t len)
{
    // Checks the given length rather than strlen, so a NUL inside a JSON string or a version-0
    // record is seen and refused.
    if (len == 0 || memchr (name, '/', len) || memchr (name, '\0', len))
        return true;
    // Only exact "." and ".." are refused; "..." or "..a" pass.
    return (len == 1 && name[0] == '.') || (len == 2 && name[0] == '.' && name[1] == '.');
}

// Every caller gives `hex` LUMV_OBJECT_ID_LEN + 1 bytes.
void sha1_hex (const void *data, size_t len, char *hex)
{
    LumvSha1 sha;
    unsigned char digest[LUMV_RAW_ID_LEN];
    sha.update (data, len);
    sha.finish (digest);
    rawdata_to_hex (digest, hex, LUMV_RAW_ID_LEN);
}

/* A directory id over its entries: for each, the 40 id characters, the
 * name's bytes and the mode as 4 little-endian bytes. */
void compute_v0_dir_id (GList *entries, char *hex)
{
    // Entries are hashed in list order. The mode goes in little-endian although the record stores
    // it big-endian, so the id is not a hash of the record bytes. A mode of 0x00010203 feeds 03 02
    // 01 00. lumv_fs_object_data_verify repeats this exact input to check a version-0 directory
    // id.
    LumvSha1 sha;
    unsigned char digest[LUMV_RAW_ID_LEN];
    for (GList *p = entries; p; p = p->next) {
        LumvFsDirent *d = (LumvFsDirent *)p->data;
        unsigned char mode_le[4] = {(unsigned char)d->mode, (unsigned char)(d->mode >> 8),
                                    (unsigned char)(d->mode >> 16), (unsigned char)(d->mode >> 24)};
        sha.update (d->id, LUMV_OBJECT_ID_LEN);
        sha.update (d->name, (size_t)d->name_len);
        sha.update (mode_le, 4);
    }
    sha.finish (digest);
    rawdata_to_hex (digest, hex, LUMV_RAW_ID_LEN);
}

/* Compresses `text` into a new g_malloc buffer. */
int compress_text (const std::string &text, char **data, int *len)
{
    unsigned char *out = NULL;
    int out_len = 0;
    // zlib_compress takes an int length, so a longer text is refused rather than cut short by the
    // cast.
    if (text.size () > (size_t)INT_MAX)
        return -1;
    // Only on success does the caller get `*data`, which it then owns; on failure both outputs
    // stay untouched.
    if (zlib_compress ((unsigned char *)text.data (), (int)text.size (), &out, &out_len) < 0)
        return -1;
    *data = (char *)out;
    *len = out_len;
    return 0;
}

// Returns NULL when the name or modifier cannot become a JSON string; jansson refuses text that is
// not UTF-8. "modifier" and "size" are written only for regular files, the same fields
// dir_from_json demands for them.
json_t *dirent_to_json (const LumvFsDirent *d)
{
    json_t *obj = json_object ();
    json_t *name = json_stringn (d->name, (size_t)d->name_len);
    if (!obj || !name) {
        json_decref (obj);
        json_decref (name);
        return NULL;
    }
    json_object_set_new (obj, "name", name);
    json_object_set_new (obj, "id", json_string (d->id));
    json_object_set_new (obj, "mode", json_integer (d->mode));
    json_object_set_new (obj, "mtime", json_integer (d->mtime));
    if (S_ISREG (d->mode)) {
        // A missing modifier is written as "" because dir_from_json rejects a regular-file entry
        // that has none.
        json_t *modifier = json_string (d->modifier ? d->modifier : "");
        if (!modifier) {
            json_decref (obj);
            return NULL;
        }
        json_object_set_new (obj, "modifier", modifier);
        json_object_set_new (obj, "size", json_integer (d->size));
    }
    return obj;
}

/* Serialises a version >= 1 directory; sets its id from the text. */
int serialize_dir_v1 (LumvDir *dir)
{
    // The order of these set calls does not reach the text: lumv_fs_json_text sorts the keys, so
    // equal directories always serialise, and hash, the same.
    JsonPtr obj (json_object ());
    json_t *array = json_array ();
    json_object_set_new (obj.get (), "dirents", array);
    json_object_set_new (obj.get (), "type", json_integer (LUMV_FS_TYPE_DIR));
    json_object_set_new (obj.get (), "version", json_integer (dir->version));
    for (GList *p = dir->entries; p; p = p->next) {
        json_t *e = dirent_to_json ((LumvFsDirent *)p->data);
        if (!e) {
            g_warning ("Dir entry %s cannot be stored: its texts are not UTF-8.\n",
                       ((LumvFsDirent *)p->data)->id);
            return -1;
        }
        json_array_append_new (array, e);
    }
    char *text = lumv_fs_json_text (obj.get ());
    if (!text)
        return -1;
    std::string s (text);
    g_free (text);
    // The id is the SHA-1 of the uncompressed text, so it does not depend on zlib's output. The
    // compressed bytes are what is stored.
    sha1_hex (s.data (), s.size (), dir->dir_id);
    // A failure leaves ondisk as it was; lumv_dir_new then also clears the id.
    if (compress_text (s, &dir->ondisk, &dir->ondisk_size) < 0) {
        g_warning ("Failed to compress dir object %s.\n", dir->dir_id);
        return -1;
    }
    return 0;
}

// Builds the record that walk_v0_dir reads back, with numbers big-endian. One entry named "a"
// gives 4 + 48 + 1 = 53 bytes. The id is not computed here.
int serialize_dir_v0 (LumvDir *dir)
{
    std::string out;
    put_be32 (out, LUMV_FS_TYPE_DIR);
    for (GList *p = dir->entries; p; p = p->next) {
        LumvFsDirent *d = (LumvFsDirent *)p->data;
        put_be32 (out, d->mode);
        out.append (d->id, LUMV_OBJECT_ID_LEN);
        put_be32 (out, (guint32)d->name_len);
        out.append (d->name, (size_t)d->name_len);
        // Checked after each entry because ondisk_size is an int, which stops the buffer growing
        // past what it can report.
        if (out.size () > (size_t)INT_MAX) {
            g_warning ("Dir object is too large to store.\n");
            return -1;
        }
    }
    // ondisk gets its own g_malloc copy, released by lumv_dir_free.
    dir->ondisk = (char *)g_memdup2 (out.data (), out.size ());
    dir->ondisk_size = (int)out.size ();
    return 0;
}

/* Decompresses a version >= 1 object into its text; false on failure,
 * also for a text longer than any object holds. */
bool decompress_text (const char *data, int len, std::string &text)
{
    unsigned char *out = NULL;
    int out_len = 0;
    // NULL or non-positive input fails before zlib runs. A text past LUMV_FS_OBJ_MAX_TEXT fails
    // too, so a small object cannot expand without bound.
    if (!data || len <= 0 ||
        zlib_decompress_max ((unsigned char *)data, len, LUMV_FS_OBJ_MAX_TEXT, &out, &out_len) < 0)
        return false;
    text.assign ((const char *)out, (size_t)out_len);
    g_free (out);
    return true;
}

JsonPtr parse_json (const std::string &text, const char *what)
{
    json_error_t err;
    json_t *obj = json_loadb (text.data (), text.size (), 0, &err);
    if (!obj) {
        g_warning ("Failed to load %s json object: %s.\n", what, err.text);
        return JsonPtr ();
    }
    // Valid JSON that is not an object, such as an array, is refused, so the member getters below
    // always get an object.
    if (!json_is_object (obj)) {
        g_warning ("Failed to load %s json object: %s.\n", what, "not an object");
        json_decref (obj);
        return JsonPtr ();
    }
    return JsonPtr (obj);
}

LumvDir *dir_from_json (const char *dir_id, json_t *obj)
{
    // The type is checked first, so a file object handed in as a directory is refused.
    if (json_object_get_int_member (obj, "type") != LUMV_FS_TYPE_DIR) {
        lumivar_debug ("Object %s is not a dir.\n", dir_id);
        return NULL;
    }
    json_int_t version = json_object_get_int_member (obj, "version");
    // Only 1..INT_MAX fits the int version fields. The clamp only serves printing the 64-bit value
    // with %d.
    if (version <= 0 || version > INT_MAX) {
        lumivar_debug ("Dir object %s version should be > 0, version is %d.\n", dir_id,
                       (int)CLAMP (version, (json_int_t)INT_MIN, (json_int_t)INT_MAX));
        return NULL;
    }
    json_t *dirents = json_object_get (obj, "dirents");
    // An empty array is accepted and gives a directory with no entries.
    if (!dirents || !json_is_array (dirents)) {
        lumivar_debug ("No dirents in dir object %s.\n", dir_id);
        return NULL;
    }

    GList *entries = NULL;
    size_t i;
    json_t *e;
    // One bad entry rejects the whole directory: each goto fail frees every entry built so far.
    json_array_foreach (dirents, i, e) {
        // An element that is not an object is treated like one whose id is missing.
        const char *id = json_is_object (e) ? json_object_get_string_member (e, "id") : NULL;
        if (!id) {
            lumivar_debug ("Dirent id not set for dir object %s.\n", dir_id);
            goto fail;
        }
        // Validated before the memcpy below copies exactly LUMV_OBJECT_ID_LEN bytes of it.
        if (!is_object_id_valid (id)) {
            lumivar_debug ("Dirent id is invalid for dir object %s.\n", dir_id);
            goto fail;
        }
        json_t *name = json_object_get (e, "name");
        if (!json_is_string (name)) {
            lumivar_debug ("Dirent name not set for dir object %s.\n", dir_id);
            goto fail;
        }
        // json_string_length counts bytes, including any embedded NUL, so such a name is measured
        // whole and refused. The INT_MAX bound keeps the length within the int name_len.
        size_t name_len = json_string_length (name);
        if (dirent_name_refused (json_string_value (name), name_len) || name_len > INT_MAX) {
            lumivar_debug ("Dirent name is invalid for dir object %s.\n", dir_id);
            goto fail;
        }
        json_int_t mode = json_object_get_int_member (e, "mode");
        // The mode must fit guint32. The mtime below is taken as read, with no range test.
        if (mode < 0 || mode > (json_int_t)G_MAXUINT32) {
            lumivar_debug ("Dirent mode is invalid for dir object %s.\n", dir_id);
            goto fail;
        }
        json_int_t mtime = json_object_get_int_member (e, "mtime");
        const char *modifier = NULL;
        json_int_t size = 0;
        // Only regular files must carry modifier and size. Other entries keep NULL and 0.
        if (S_ISREG ((guint32)mode)) {
            modifier = json_object_get_string_member (e, "modifier");
            if (!modifier) {
                lumivar_debug ("Dirent modifier not set for dir object %s.\n", dir_id);
                goto fail;
            }
            size = json_object_get_int_member (e, "size");
            if (size < 0) {
                lumivar_debug ("Dirent size is invalid for dir object %s.\n", dir_id);
                goto fail;
            }
        }
        // The entry copies the id, name and modifier, so it stays valid after the JSON tree is
        // released.
        LumvFsDirent *d = g_new0 (LumvFsDirent, 1);
        d->version = (int)version;
        d->mode = (guint32)mode;
        memcpy (d->id, id, LUMV_OBJECT_ID_LEN);
        d->name = g_strndup (json_string_value (name), name_len);
        d->name_len = (int)name_len;
        d->mtime = mtime;
        d->modifier = modifier ? g_strdup (modifier) : NULL;
        d->size = size;
        // Prepending and reversing once at the end keeps the array order in linear time.
        entries = g_list_prepend (entries, d);
    }

    {
        // This block scopes `dir` so that the goto fail jumps above do not cross its
        // initialisation, which C++ rejects.
        LumvDir *dir = g_new0 (LumvDir, 1);
        dir->object_type = LUMV_FS_TYPE_DIR;
        dir->version = (int)version;
        g_strlcpy (dir->dir_id, dir_id, sizeof (dir->dir_id));
        dir->entries = g_list_reverse (entries);
        return dir;
    }

fail:
    g_list_free_full (entries, (GDestroyNotify)lumv_dirent_free);
    return NULL;
}

/* Walks the entries of a version-0 directory record. `on_entry` gets each
 * entry's mode, id, name (cut to LUMV_FS_V0_NAME_MAX bytes) and name length.
 * False, logged, for a record that does not consist of whole entries, or
 * holds an entry id that is not an object id or a refused name. */
template <typename F>
bool walk_v0_dir (const char *dir_id, const unsigned char *data, size_t len, F on_entry)
{
    // The walk starts past the 4 type bytes, which callers check before calling it.
    size_t pos = V0_TYPE_LEN;
    while (pos < len) {
        // More than a full head must remain, because even the shortest allowed name needs one
        // byte. For example, 4 + 48 bytes fails here, while 4 + 50 bytes passes with 2 bytes left
        // for the name.
        if (len - pos <= V0_DIRENT_HEAD_LEN) {
            g_warning ("Bad data format for dir objcet %s.\n", dir_id);
            return false;
        }
        const unsigned char *head = data + pos;
        guint32 mode = get_be32 (head);
        const char *id = (const char *)head + 4;
        guint32 name_len = get_be32 (head + 4 + LUMV_OBJECT_ID_LEN);
        pos += V0_DIRENT_HEAD_LEN;
        // The name length comes from the data. Comparing it with the bytes left, rather than
        // adding it to pos, rules out both overflow and reading past the end.
        if ((size_t)name_len > len - pos) {
            g_warning ("Bad data format for dir objcet %s.\n", dir_id);
            return false;
        }
        // Entry ids name objects in requests and in the store.
        char id_text[LUMV_OBJECT_ID_LEN + 1];
        memcpy (id_text, id, LUMV_OBJECT_ID_LEN);
        id_text[LUMV_OBJECT_ID_LEN] = '\0';
        // The id is copied into a terminated buffer because the record holds 40 characters with no
        // NUL.
        if (!is_object_id_valid (id_text)) {
            g_warning ("Bad entry id in dir object %s.\n", dir_id);
            return false;
        }
        const char *name = (const char *)data + pos;
        pos += name_len;
        // Only the first LUMV_FS_V0_NAME_MAX bytes are checked and passed on. pos has already
        // advanced by the full length, so the walk stays in step with the record.
        size_t kept = MIN ((size_t)name_len, (size_t)LUMV_FS_V0_NAME_MAX);
        if (dirent_name_refused (name, kept)) {
            g_warning ("Bad entry name in dir object %s.\n", dir_id);
            return false;
        }
        // `id` here is the raw 40-byte slice; callbacks copy or hash exactly LUMV_OBJECT_ID_LEN
        // bytes of it.
        on_entry (mode, id, name, (int)kept);
    }
    return true;
}

LumvDir *dir_from_v0_data (const char *dir_id, const char *data, int len)
{
    const unsigned char *p = (const unsigned char *)data;
    // Too short, NULL or another type is refused before the walk, which assumes the type bytes are
    // there.
    if (!data || len < (int)V0_TYPE_LEN || get_be32 (p) != LUMV_FS_TYPE_DIR) {
        g_warning ("Data does not contain a directory.\n");
        return NULL;
    }
    GList *entries = NULL;
    bool ok = walk_v0_dir (dir_id, p, (size_t)len,
                           [&] (guint32 mode, const char *id, const char *name, int name_len) {
                               LumvFsDirent *d = g_new0 (LumvFsDirent, 1);
                               d->version = 0;
                               d->mode = mode;
                               memcpy (d->id, id, LUMV_OBJECT_ID_LEN);
                               d->name = g_strndup (name, (gsize)name_len);
                               d->name_len = name_len;
                               entries = g_list_prepend (entries, d);
                           });
    if (!ok) {
        g_list_free_full (entries, (GDestroyNotify)lumv_dirent_free);
        return NULL;
    }
    LumvDir *dir = g_new0 (LumvDir, 1);
    dir->object_type = LUMV_FS_TYPE_DIR;
    dir->version = 0;
    g_strlcpy (dir->dir_id, dir_id, sizeof (dir->dir_id));
    dir->entries = g_list_reverse (entries);
    return dir;
}

// Checks mirror dir_from_json: the type first, then a version in 1..INT_MAX, then the block array.
LumvFile *file_from_json (const char *file_id, json_t *obj)
{
    if (json_object_get_int_member (obj, "type") != LUMV_FS_TYPE_FILE) {
        lumivar_debug ("Object %s is not a file.\n", file_id);
        return NULL;
    }
    json_int_t version = json_object_get_int_member (obj, "version");
    if (version <= 0 || version > INT_MAX) {
        lumivar_debug ("Lumivar object %s version should be > 0, version is %d.\n", file_id,
                       (int)CLAMP (version, (json_int_t)INT_MIN, (json_int_t)INT_MAX));
        return NULL;
    }
    json_t *ids = json_object_get (obj, "block_ids");
    if (!ids || !json_is_array (ids)) {
        lumivar_debug ("No block id array in lumivar object %s.\n", file_id);
        return NULL;
    }
    json_int_t size = json_object_get_int_member (obj, "size");
    size_t n = json_array_size (ids);
    // n is bounded because n_blocks is a guint32. The size only has to be non-negative and is not
    // compared with the blocks.
    if (size < 0 || n > G_MAXUINT32) {
        lumivar_debug ("Bad size or block count in lumivar object %s.\n", file_id);
        return NULL;
    }
    // The n + 1 zeroed slots keep the array NULL-terminated at every step, so g_strfreev can free
    // a partly filled one.
    char **blocks = g_new0 (char *, n + 1);
    for (size_t i = 0; i < n; i++) {
        // A non-string element gives NULL from json_string_value and rejects the file like an
        // invalid id.
        const char *id = json_string_value (json_array_get (ids, i));
        if (!id || !is_object_id_valid (id)) {
            g_strfreev (blocks);
            return NULL;
        }
        blocks[i] = g_strdup (id);
    }
    // The file takes over `blocks`; lumv_file_unref frees them.
    LumvFile *file = lumv_file_new (file_id, (int)version, size, (guint32)n, blocks);
    return file;
}

LumvFile *file_from_v0_data (const char *file_id, const char *data, int len)
{
    const unsigned char *p = (const unsigned char *)data;
    // The list after the 16-byte head must be whole 20-byte ids. For example, len 56 gives (56 -
    // 16) / 20 = 2 blocks, while len 50 leaves 34 bytes and is refused.
    if (!data || len < (int)V0_FILE_HEAD_LEN || (len - V0_FILE_HEAD_LEN) % LUMV_RAW_ID_LEN != 0) {
        g_warning ("[fs mgr] Corrupt lumivar object %s.\n", file_id);
        return NULL;
    }
    if (get_be32 (p) != LUMV_FS_TYPE_FILE) {
        g_warning ("[fd mgr] %s is not a file.\n", file_id);
        return NULL;
    }
    // The size sits at bytes 8..15; bytes 4..7 are skipped. Values beyond G_MAXINT64 would turn
    // negative as gint64, so they are refused.
    guint64 size = get_be64 (p + 8);
    if (size > (guint64)G_MAXINT64) {
        g_warning ("[fs mgr] Corrupt lumivar object %s.\n", file_id);
        return NULL;
    }
    guint32 n = (guint32)((len - V0_FILE_HEAD_LEN) / LUMV_RAW_ID_LEN);
    char **blocks = g_new0 (char *, (gsize)n + 1);
    for (guint32 i = 0; i < n; i++) {
        // Each raw 20-byte id becomes 40 hex characters plus the terminator, 41 bytes.
        blocks[i] = (char *)g_malloc (LUMV_OBJECT_ID_LEN + 1);
        rawdata_to_hex (p + V0_FILE_HEAD_LEN + (size_t)i * LUMV_RAW_ID_LEN, blocks[i],
                        LUMV_RAW_ID_LEN);
    }
    return lumv_file_new (file_id, 0, (gint64)size, n, blocks);
}

} // namespace

int dir_version_from_repo_version (int repo_version)
{
    // Any non-zero repo version, negatives included, maps to object version 1.
    return repo_version != 0 ? 1 : 0;
}

LumvFsDirent *lumv_dirent_new (int version, const char *id, guint32 mode, const char *name,
                               gint64 mtime, const char *modifier, gint64 size)
{
    // A NULL id or name gives NULL.
    g_return_val_if_fail (id != NULL && name != NULL, NULL);
    LumvFsDirent *d = g_new0 (LumvFsDirent, 1);
    d->version = version;
    g_strlcpy (d->id, id, sizeof (d->id));
    // Regular files always get LUMV_FS_MODE_FILE_PERMS OR'ed in, so the stored mode can differ
    // from the argument.
    if (S_ISREG (mode))
        mode |= LUMV_FS_MODE_FILE_PERMS;
    d->mode = mode;
    d->name = g_strdup (name);
    d->name_len = (int)strlen (name);
    // Version-0 entries carry no mtime, modifier or size; those fields stay zero.
    if (version >= 1) {
        d->mtime = mtime;
        if (S_ISREG (mode)) {
            d->modifier = g_strdup (modifier);
            d->size = size;
        }
    }
    return d;
}

LumvFsDirent *lumv_dirent_dup (const LumvFsDirent *dent)
{
    g_return_val_if_fail (dent != NULL, NULL);
    // The struct copy brings the id array and scalars along. The name and modifier get their own
    // copies, so either entry can be freed alone.
    LumvFsDirent *d = (LumvFsDirent *)g_memdup2 (dent, sizeof (*dent));
    d->name = g_strndup (dent->name, (gsize)dent->name_len);
    d->modifier = g_strdup (dent->modifier);
    return d;
}

void lumv_dirent_free (LumvFsDirent *dent)
{
    if (!dent)
        return;
    g_free (dent->name);
    g_free (dent->modifier);
    g_free (dent);
}

LumvDir *lumv_dir_new_empty (const char *id, int version)
{
    LumvDir *dir = g_new0 (LumvDir, 1);
    dir->object_type = LUMV_FS_TYPE_DIR;
    dir->version = version;
    // A NULL id gives EMPTY_SHA1. The directory has no entries and no stored form.
    g_strlcpy (dir->dir_id, id ? id : EMPTY_SHA1, sizeof (dir->dir_id));
    return dir;
}

// The directory takes over `entries`, which lumv_dir_free releases.
LumvDir *lumv_dir_new (const char *id, GList *entries, int version)
{
    LumvDir *dir = lumv_dir_new_empty (id, version);
    dir->entries = entries;
    // No entries always means the empty id, whatever `id` was passed, and no stored form;
    // lumv_dir_save skips such a directory.
    if (!entries) {
        memcpy (dir->dir_id, EMPTY_SHA1, sizeof (dir->dir_id));
        return dir;
    }
    // Version >= 1 ignores a passed id, since serialize_dir_v1 overwrites dir_id with the hash of
    // its text.
    if (version >= 1) {
        if (serialize_dir_v1 (dir) < 0) {
            /* No id either: nothing may mistake it for a stored directory. */
            g_free (dir->ondisk);
            dir->ondisk = NULL;
            dir->ondisk_size = 0;
            dir->dir_id[0] = '\0';
        }
    } else {
        // Version 0 keeps a passed id and hashes the entries only when none is given.
        if (!id)
            compute_v0_dir_id (entries, dir->dir_id);
        serialize_dir_v0 (dir);
    }
    return dir;
}

void lumv_dir_free (LumvDir *dir)
{
    if (!dir)
        return;
    g_list_free_full (dir->entries, (GDestroyNotify)lumv_dirent_free);
    g_free (dir->ondisk);
    g_free (dir);
}

// The file takes over `blk_sha1s`. n_blocks must equal the number of strings in it, because
// lumv_file_unref frees exactly that many. A NULL id becomes "".
LumvFile *lumv_file_new (const char *id, int version, gint64 file_size, guint32 n_blocks,
                         char **blk_sha1s)
{
    LumvFile *file = g_new0 (LumvFile, 1);
    file->object_type = LUMV_FS_TYPE_FILE;
    file->version = version;
    g_strlcpy (file->file_id, id ? id : "", sizeof (file->file_id));
    file->file_size = file_size;
    file->n_blocks = n_blocks;
    file->blk_sha1s = blk_sha1s;
    file->ref_count = 1;
    return file;
}

void lumv_file_ref (LumvFile *file)
{
    // The count is atomic, so references may be taken and dropped on different threads.
    g_atomic_int_inc (&file->ref_count);
}

void lumv_file_unref (LumvFile *file)
{
    // NULL is ignored. Only the drop that brings the count to zero frees the file.
    if (!file || !g_atomic_int_dec_and_test (&file->ref_count))
        return;
    for (guint32 i = 0; i < file->n_blocks; i++)
        g_free (file->blk_sha1s[i]);
    g_free (file->blk_sha1s);
    g_free (file);
}

char *lumv_fs_json_text (json_t *object)
{
    // JSON_SORT_KEYS fixes the key order, so one object always yields one text, and the ids hashed
    // from it stay stable.
    char *text = json_dumps (object, JSON_SORT_KEYS);
    if (!text)
        return NULL;
    // The text is copied into g_malloc memory so callers free it with g_free, while json_dumps's
    // own buffer goes back through free.
    char *copy = g_strdup (text);
    free (text);
    return copy;
}

char *lumv_file_json_from_raw_ids (const unsigned char *raw_ids, guint32 n_blocks, gint64 file_size,
                                   int version)
{
    JsonPtr obj (json_object ());
    json_t *array = json_array ();
    char hex[LUMV_OBJECT_ID_LEN + 1];
    // `raw_ids` must hold n_blocks × 20 bytes. Each id is written as 40 hex characters.
    for (guint32 i = 0; i < n_blocks; i++) {
        rawdata_to_hex (raw_ids + (size_t)i * LUMV_RAW_ID_LEN, hex, LUMV_RAW_ID_LEN);
        json_array_append_new (array, json_string (hex));
    }
    json_object_set_new (obj.get (), "block_ids", array);
    json_object_set_new (obj.get (), "size", json_integer (file_size));
    json_object_set_new (obj.get (), "type", json_integer (LUMV_FS_TYPE_FILE));
    json_object_set_new (obj.get (), "version", json_integer (version));
    return lumv_fs_json_text (obj.get ());
}

int lumv_file_serialize (LumvFile *file, char **data, int *len)
{
    if (file->version >= 1) {
        // Hex ids are turned into raw bytes first, so a malformed id fails before any text is
        // built or id changed.
        std::vector<unsigned char> raw ((size_t)file->n_blocks * LUMV_RAW_ID_LEN);
        for (guint32 i = 0; i < file->n_blocks; i++)
            if (hex_to_rawdata (file->blk_sha1s[i], raw.data () + (size_t)i * LUMV_RAW_ID_LEN,
                                LUMV_RAW_ID_LEN) < 0)
                return -1;
        char *text = lumv_file_json_from_raw_ids (raw.data (), file->n_blocks, file->file_size,
                                                  file->version);
        if (!text)
            return -1;
        std::string s (text);
        g_free (text);
        // The id is recomputed from the uncompressed text, overwriting whatever file_id held.
        sha1_hex (s.data (), s.size (), file->file_id);
        if (compress_text (s, data, len) < 0) {
            g_warning ("Failed to compress file object %s.\n", file->file_id);
            return -1;
        }
        return 0;
    }

    // For example, 3 blocks give 16 + 3 × 20 = 76 bytes. The INT_MAX bound keeps the result within
    // the int `*len`.
    size_t total = V0_FILE_HEAD_LEN + (size_t)file->n_blocks * LUMV_RAW_ID_LEN;
    if (total > (size_t)INT_MAX)
        return -1;
    std::string out;
    out.reserve (total);
    put_be32 (out, LUMV_FS_TYPE_FILE);
    // Four zero bytes that file_from_v0_data skips when reading.
    put_be32 (out, 0);
    put_be64 (out, (guint64)file->file_size);
    unsigned char raw[LUMV_RAW_ID_LEN];
    for (guint32 i = 0; i < file->n_blocks; i++) {
        if (hex_to_rawdata (file->blk_sha1s[i], raw, LUMV_RAW_ID_LEN) < 0)
            return -1;
        out.append ((const char *)raw, LUMV_RAW_ID_LEN);
    }
    // The id hashes only the block id list after the 16-byte head, the same span that
    // lumv_fs_object_data_verify hashes.
    sha1_hex (out.data () + V0_FILE_HEAD_LEN, out.size () - V0_FILE_HEAD_LEN, file->file_id);
    *data = (char *)g_memdup2 (out.data (), out.size ());
    *len = (int)out.size ();
    return 0;
}

LumvDir *lumv_dir_from_data (const char *dir_id, const char *data, int len, int version)
{
    // Any version <= 0, negatives included, is read as the binary form.
    if (version <= 0)
        return dir_from_v0_data (dir_id, data, len);
    std::string text;
    if (!decompress_text (data, len, text)) {
        g_warning ("Failed to decompress dir object %s.\n", dir_id);
        return NULL;
    }
    JsonPtr obj = parse_json (text, "lumvdir");
    return obj ? dir_from_json (dir_id, obj.get ()) : NULL;
}

LumvFile *lumv_file_from_data (const char *file_id, const char *data, int len, int version)
{
    if (version <= 0)
        return file_from_v0_data (file_id, data, len);
    std::string text;
    if (!decompress_text (data, len, text)) {
        g_warning ("Failed to decompress lumivar object %s.\n", file_id);
        return NULL;
    }
    JsonPtr obj = parse_json (text, "lumivar");
    return obj ? file_from_json (file_id, obj.get ()) : NULL;
}

void *lumv_fs_object_from_data (const char *id, const char *data, int len, int version, int *type)
{
    if (version <= 0) {
        // NULL or too-short data gives type 0, which matches neither kind and ends at the warning.
        // `*type` is set even then.
        int t = (data && len >= (int)V0_TYPE_LEN) ? (int)get_be32 ((const unsigned char *)data) : 0;
        *type = t;
        if (t == LUMV_FS_TYPE_DIR)
            return dir_from_v0_data (id, data, len);
        if (t == LUMV_FS_TYPE_FILE)
            return file_from_v0_data (id, data, len);
        g_warning ("Invalid object type %d.\n", t);
        return NULL;
    }
    std::string text;
    if (!decompress_text (data, len, text)) {
        g_warning ("Failed to decompress fs object %s.\n", id);
        return NULL;
    }
    JsonPtr obj = parse_json (text, "fs");
    if (!obj)
        return NULL;
    // The 64-bit type is compared whole; it is clamped only to fit the int `*type` and the log.
    json_int_t t = json_object_get_int_member (obj.get (), "type");
    *type = (int)CLAMP (t, (json_int_t)INT_MIN, (json_int_t)INT_MAX);
    if (t == LUMV_FS_TYPE_DIR)
        return dir_from_json (id, obj.get ());
    if (t == LUMV_FS_TYPE_FILE)
        return file_from_json (id, obj.get ());
    g_warning ("Invalid fs type %d.\n", *type);
    return NULL;
}

void lumv_fs_object_free (void *obj)
{
    if (!obj)
        return;
    // Reads the leading int as the object type, so object_type must stay the first member of both
    // LumvDir and LumvFile.
    if (*(int *)obj == LUMV_FS_TYPE_DIR)
        lumv_dir_free ((LumvDir *)obj);
    else
        lumv_file_unref ((LumvFile *)obj);
}

gboolean lumv_fs_object_data_verify (const char *id, const char *data, int len, int version,
                                     gboolean verify_id)
{
    char hex[LUMV_OBJECT_ID_LEN + 1];
    // For version >= 1 the SHA-1 of the text is always compared with the id; `verify_id` is not
    // consulted.
    if (version >= 1) {
        std::string text;
        if (!decompress_text (data, len, text)) {
            g_warning ("Failed to decompress fs object %s.\n", id);
            return FALSE;
        }
        sha1_hex (text.data (), text.size (), hex);
        return strcmp (hex, id) == 0;
    }

    const unsigned char *p = (const unsigned char *)data;
    // As in lumv_fs_object_from_data, NULL or too-short data gives type 0 and ends at the warning.
    int type = (data && len >= (int)V0_TYPE_LEN) ? (int)get_be32 (p) : 0;
    if (type == LUMV_FS_TYPE_FILE) {
        if (len < (int)V0_FILE_HEAD_LEN) {
            g_warning ("[fs mgr] Corrupt lumivar object %s.\n", id);
            return FALSE;
        }
        // For example, len 50 leaves 34 bytes of ids, not a multiple of 20, and is refused.
        if ((len - V0_FILE_HEAD_LEN) % LUMV_RAW_ID_LEN != 0) {
            g_warning ("[fs mgr] Bad lumivar id list length %d.\n", len - (int)V0_FILE_HEAD_LEN);
            return FALSE;
        }
        // Without `verify_id`, a well-formed length is enough.
        if (!verify_id)
            return TRUE;
        sha1_hex (p + V0_FILE_HEAD_LEN, (size_t)len - V0_FILE_HEAD_LEN, hex);
        return strcmp (hex, id) == 0;
    }
    if (type == LUMV_FS_TYPE_DIR) {
        LumvSha1 sha;
        // The walk both validates the record and feeds the hash with the same bytes
        // compute_v0_dir_id uses: id, the kept name bytes, then the mode little-endian.
        bool ok = walk_v0_dir (id, p, (size_t)len,
                               [&] (guint32 mode, const char *eid, const char *name, int name_len) {
                                   unsigned char mode_le[4] = {
                                       (unsigned char)mode, (unsigned char)(mode >> 8),
                                       (unsigned char)(mode >> 16), (unsigned char)(mode >> 24)};
                                   sha.update (eid, LUMV_OBJECT_ID_LEN);
                                   sha.update (name, (size_t)name_len);
                                   sha.update (mode_le, 4);
                               });
        if (!ok)
            return FALSE;
        // Without `verify_id`, a record that walks cleanly passes, and the hash is left
        // unfinished.
        if (!verify_id)
            return TRUE;
        unsigned char digest[LUMV_RAW_ID_LEN];
        sha.finish (digest);
        rawdata_to_hex (digest, hex, LUMV_RAW_ID_LEN);
        return strcmp (hex, id) == 0;
    }
    g_warning ("Invalid meta data type: %d.\n", type);
    return FALSE;
}
