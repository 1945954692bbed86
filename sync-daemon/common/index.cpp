// The index in memory: the sorted entry array, its two hash tables, and the
// add, remove and rename rules. Reading and writing the file: index-file.cpp.
#include "index.h"

#include <errno.h>
#include <stddef.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "index-private.h"
#include "log.h"
#include "name-case.h"
#include "utils.h"

namespace {

int stage_of_key (guint32 key)
{
    // Extracts the stage bits from a flags word, the same bits index_find_position takes as its
    // key.
    return (key & CE_STAGEMASK) >> CE_STAGESHIFT;
}

bool name_equals (const CacheEntry *ce, const char *name, size_t len)
{
    return ce->ce_namelen == len && memcmp (ce->name, name, len) == 0;
}

bool has_prefix (const CacheEntry *ce, const std::string &prefix)
{
    // prefix ends in '/', so "ab/" matches "ab/c" but not "abc".
    return ce->ce_namelen >= prefix.size () &&
           memcmp (ce->name, prefix.data (), prefix.size ()) == 0;
}

// Grows the array in steps of (n + 16) * 3 / 2 until the extra entries fit: from 0 slots it goes
// to 24, then 60, then 114. More than G_MAXUINT32 slots aborts. The entries keep their order and
// count stays the same.
void ensure_room (IndexState *istate, guint32 extra)
{
    guint64 need = (guint64)istate->count + extra;
    if (need <= istate->allocated)
        return;
    guint64 alloc = istate->allocated;
    while (alloc < need)
        alloc = (alloc + 16) * 3 / 2;
    if (alloc > G_MAXUINT32)
        g_error ("index of %" G_GUINT64_FORMAT " entries is too large", need);
    istate->entries = g_renew (CacheEntry *, istate->entries, alloc);
    istate->allocated = (guint32)alloc;
}

// pos may equal count, which appends. The caller must pick a pos that keeps the array sorted.
void insert_at (IndexState *istate, guint32 pos, CacheEntry *ce)
{
    ensure_room (istate, 1);
    memmove (istate->entries + pos + 1, istate->entries + pos,
             (istate->count - pos) * sizeof (CacheEntry *));
    istate->entries[pos] = ce;
    istate->count++;
    index_hash_add (istate, ce);
    istate->changed = 1;
}

// Removes `n` entries from `pos` on in one block move.
void remove_range (IndexState *istate, guint32 pos, guint32 n)
{
    if (n == 0)
        return;
    for (guint32 i = pos; i < pos + n; i++) {
        // Each entry leaves the hashes before it is freed, because the exact hash is keyed by the
        // entry's own name.
        index_hash_remove (istate, istate->entries[i]);
        cache_entry_free (istate->entries[i]);
    }
    memmove (istate->entries + pos, istate->entries + pos + n,
             (istate->count - pos - n) * sizeof (CacheEntry *));
    istate->count -= n;
    istate->changed = 1;
}

// First position whose entry is named `name` at any stage (stage 0 sorts
// first), or where such an entry would go.
guint32 first_position (const IndexState *istate, const char *name)
{
    // A negative result -(i + 1) encodes the insertion point i, so -3 means position 2.
    int pos = index_find_position (istate, name, 0);
    return pos < 0 ? (guint32)(-pos - 1) : (guint32)pos;
}

// The range [*begin, *end) of entries named exactly `name`.
void name_range (const IndexState *istate, const char *name, guint32 *begin, guint32 *end)
{
    size_t len = strlen (name);
    guint32 b = first_position (istate, name);
    guint32 e = b;
    // Entries of one name are adjacent and sorted by stage, so the scan stops at the first other
    // name.
    while (e < istate->count && name_equals (istate->entries[e], name, len))
        e++;
    *begin = b;
    *end = e;
}

// The range of entries whose names begin with `prefix` (ending in '/').
// They are contiguous: everything that begins with the prefix sorts at or
// after the prefix itself and before anything greater that does not.
void prefix_range (const IndexState *istate, const std::string &prefix, guint32 *begin,
                   guint32 *end)
{
    // With the entries "a", "a/b", "a/c" and "a0", the prefix "a/" gives "a/b" and "a/c": "a" is
    // shorter and sorts first, and "a0" sorts after because '0' is greater than '/'.
    guint32 b = first_position (istate, prefix.c_str ());
    guint32 e = b;
    while (e < istate->count && has_prefix (istate->entries[e], prefix))
        e++;
    *begin = b;
    *end = e;
}

bool has_name (const IndexState *istate, const char *name)
{
    guint32 b, e;
    name_range (istate, name, &b, &e);
    return e > b;
}

bool has_entries_below (const IndexState *istate, const char *path)
{
    guint32 b, e;
    prefix_range (istate, std::string (path) + "/", &b, &e);
    return e > b;
}

// Strips the last component of `name` repeatedly; at the first prefix that
// is itself an entry name, removes every entry of that name. This is how a
// file added below an empty-folder entry replaces it.
void remove_nearest_ancestor (IndexState *istate, const char *name)
{
    // For "a/b/c" it tries "a/b" and then "a". If "a/b" is an entry, it is removed and "a" is not
    // checked.
    std::string prefix (name);
    for (;;) {
        size_t slash = prefix.rfind ('/');
        if (slash == std::string::npos)
            return;
        prefix.resize (slash);
        if (has_name (istate, prefix.c_str ())) {
            index_remove_name (istate, prefix.c_str ());
            return;
        }
    }
}

CacheEntry *new_dir_entry (const char *path, const struct stat *st)
{
    // Only the mode and times are set; the size, ids and SHA-1 stay zero from cache_entry_new.
    CacheEntry *ce = cache_entry_new (path);
    ce->ce_mode = CE_MODE_DIR;
    ce->ce_ctime_sec = (guint64)st->st_ctime;
    ce->ce_mtime_sec = (guint64)st->st_mtime;
    return ce;
}

// The mode of a new entry for the stat record `st`.
guint32 mode_from_stat (const struct stat *st)
{
    // Anything that is neither a link nor a folder gets a file mode: executable when the owner's
    // execute bit is set, otherwise a plain file.
    if (S_ISLNK (st->st_mode))
        return CE_MODE_LINK;
    if (S_ISDIR (st->st_mode))
        return CE_MODE_DIR;
    return (st->st_mode & S_IXUSR) ? CE_MODE_EXEC : CE_MODE_FILE;
}

} // namespace

/* ---- Names and hashes ---- */

int index_name_compare (const char *name1, size_t len1, int stage1, const char *name2, size_t len2,
                        int stage2)
{
    // "ab" against "abc" is equal over 2 bytes, so the shorter sorts first. "a/" sorts before "a0"
    // because '/' is less than '0'.
    int cmp = memcmp (name1, name2, std::min (len1, len2));
    if (cmp != 0)
        return cmp < 0 ? -1 : 1;
    if (len1 != len2)
        return len1 < len2 ? -1 : 1;
    if (stage1 != stage2)
        return stage1 < stage2 ? -1 : 1;
    return 0;
}

void index_init_array (IndexState *istate, guint32 count)
{
    // For count 0 this gives 24 slots; for 100 it gives (100 + 16) * 3 / 2 = 174.
    istate->allocated = (guint32)(((guint64)count + 16) * 3 / 2);
    istate->entries = g_new0 (CacheEntry *, istate->allocated);
    istate->count = 0;
    // Keys of the exact hash are the entries' own names: an entry always
    // leaves the hashes before it is freed.
    istate->name_hash = g_hash_table_new (g_str_hash, g_str_equal);
    // The case-key hash owns its keys, made by lumv_name_case_key_dup, and frees them itself.
    istate->case_name_hash = g_hash_table_new_full (g_str_hash, g_str_equal, g_free, NULL);
    istate->initialized = 1;
    istate->hashes_initialized = 1;
}

void index_hash_add (IndexState *istate, CacheEntry *ce)
{
    // replace hands the slot to the newest entry. An earlier entry with the same name (another
    // stage) or the same case key stays in the array but not in that hash.
    g_hash_table_replace (istate->name_hash, ce->name, ce);
    g_hash_table_replace (istate->case_name_hash,
                          lumv_name_case_key_dup ({ce->name, ce->ce_namelen}), ce);
}

void index_hash_remove (IndexState *istate, CacheEntry *ce)
{
    // Another entry (another stage, another letter case) may own the key.
    if (g_hash_table_lookup (istate->name_hash, ce->name) == ce)
        g_hash_table_remove (istate->name_hash, ce->name);
    std::string key = lumv_name_case_key ({ce->name, ce->ce_namelen});
    if (g_hash_table_lookup (istate->case_name_hash, key.c_str ()) == ce)
        g_hash_table_remove (istate->case_name_hash, key.c_str ());
}

/* ---- Entries ---- */

CacheEntry *cache_entry_new (const char *name)
{
    g_return_val_if_fail (name != NULL, NULL);
    size_t len = strlen (name);
    if (len >= G_MAXUINT32)
        g_error ("index entry name of %zu bytes is too long", len);
    // The name is stored right after the struct, in the same allocation, and NUL-terminated.
    // Everything else starts at zero, stage included.
    CacheEntry *ce = (CacheEntry *)g_malloc0 (sizeof (CacheEntry) + len + 1);
    memcpy (ce->name, name, len);
    ce->ce_namelen = (guint32)len;
    // The flags start as just the name length, capped at CE_NAMEMASK.
    ce->ce_flags = (guint32)std::min<size_t> (len, CE_NAMEMASK);
    return ce;
}

void cache_entry_free (CacheEntry *ce)
{
    // NULL is accepted. The entry must already be out of the hashes.
    if (!ce)
        return;
    g_free (ce->modifier);
    g_free (ce);
}

void fill_stat_cache_info (CacheEntry *ce, const struct stat *st)
{
    // The nanosecond fields are cleared; dev, ino, uid and gid are narrowed to 32 bits.
    // CE_REGULAR_FILE is only ever added here, never cleared.
    ce->ce_ctime_sec = (guint64)st->st_ctime;
    ce->ce_ctime_nsec = 0;
    ce->ce_mtime_sec = (guint64)st->st_mtime;
    ce->ce_mtime_nsec = 0;
    ce->ce_dev = (guint32)st->st_dev;
    ce->ce_ino = (guint32)st->st_ino;
    ce->ce_uid = (guint32)st->st_uid;
    ce->ce_gid = (guint32)st->st_gid;
    ce->ce_size = (guint64)st->st_size;
    if (S_ISREG (st->st_mode))
        ce->ce_flags |= CE_REGULAR_FILE;
}

gboolean cache_entry_same_file (const CacheEntry *ce, const struct stat *st)
{
    // An entry with inode 0 matches any file.
    return ce->ce_ino == 0 || ce->ce_ino == (guint32)st->st_ino;
}

int cache_entry_match_stat (const CacheEntry *ce, const struct stat *st, unsigned int options)
{
    // The result is 0 when nothing changed, a mask of CHANGE_* bits otherwise, and -1 for an
    // unknown mode. An entry flagged valid counts as unchanged unless options tell the check to
    // ignore that flag. An entry marked for removal always reports type, data and mode as changed.
    if (!(options & MATCH_IGNORE_ALWAYS_VALID) && (ce->ce_flags & CE_ALWAYS_VALID))
        return 0;
    if (!(options & MATCH_IGNORE_VALID) && (ce->ce_flags & CE_VALID))
        return 0;
    if (ce->ce_flags & CE_REMOVE)
        return CHANGE_TYPE | CHANGE_DATA | CHANGE_MODE;

    int changed = 0;
    switch (CE_MODE_TYPE (ce->ce_mode)) {
    case S_IFREG:
        if (!S_ISREG (st->st_mode))
            changed |= CHANGE_TYPE;
        break;
    case S_IFLNK:
        if (!S_ISLNK (st->st_mode))
            changed |= CHANGE_TYPE;
        break;
    case CE_MODE_DIR:
    case CE_MODE_DIR_LINK:
        // Empty-folder entries compare as folders: no time or size test.
        return S_ISDIR (st->st_mode) ? 0 : CHANGE_TYPE;
    default:
        g_warning ("internal error: ce_mode is %o\n", ce->ce_mode);
        return -1;
    }

    // Mail files get their time rewritten (and may be written anew) by
    // mail programs without a change of content: only their size counts.
    if (!is_eml_file (ce->name) && ce->ce_mtime_sec != (guint64)st->st_mtime)
        changed |= CHANGE_MTIME;
    if (ce->ce_size != (guint64)st->st_size)
        changed |= CHANGE_DATA;
    if (!is_eml_file (ce->name) && !cache_entry_same_file (ce, st))
        changed |= CHANGE_INODE;
    return changed;
}

/* ---- Lookups ---- */

int index_find_position (const IndexState *istate, const char *name, guint32 key)
{
    size_t len = strlen (name);
    int stage = stage_of_key (key);
    // A binary search over the full name, length and stage order of index_name_compare.
    int first = 0, last = (int)istate->count;
    while (first < last) {
        int mid = first + (last - first) / 2;
        const CacheEntry *ce = istate->entries[mid];
        int cmp = index_name_compare (name, len, stage, ce->name, ce->ce_namelen, ce_stage (ce));
        if (cmp == 0)
            return mid;
        if (cmp < 0)
            last = mid;
        else
            first = mid + 1;
    }
    return -first - 1;
}

CacheEntry *index_lookup_name (IndexState *istate, const char *name, int namelen,
                               gboolean ignore_case)
{
    g_return_val_if_fail (istate != NULL && name != NULL, NULL);
    // Before the hashes exist, every lookup finds nothing.
    if (!istate->hashes_initialized)
        return NULL;
    CacheEntry *ce = (CacheEntry *)g_hash_table_lookup (istate->name_hash, name);
    if (ce || !ignore_case)
        return ce;
    // The case-folded key is tried only when no exact match exists and ignore_case is set.
    return (CacheEntry *)g_hash_table_lookup (istate->case_name_hash,
                                              lumv_name_case_key (name).c_str ());
}

namespace {

bool entry_unchanged (const CacheEntry *ce, const struct stat *st)
{
    return ce_stage (ce) == 0 && !(ce->ce_flags & CE_REMOVE) &&
           cache_entry_match_stat (ce, st, 0) == 0;
}

} // namespace

gboolean index_path_unchanged (IndexState *istate, const char *path, const struct stat *st)
{
    // Uses the exact name only. The entry must be at stage 0, not marked for removal, and
    // unchanged against st.
    const CacheEntry *ce = index_lookup_name (istate, path, 0, FALSE);
    return ce && entry_unchanged (ce, st);
}

/* ---- Changes ---- */

int index_add_cache_entry (IndexState *istate, CacheEntry *ce, int options)
{
    g_return_val_if_fail (istate != NULL && ce != NULL, -1);
    if (!istate->initialized)
        index_init_array (istate, 0);

    // Appending skips the order search and the ancestor removal, so the caller must add entries in
    // sorted order.
    if (options & INDEX_ADD_APPEND) {
        insert_at (istate, istate->count, ce);
        return 0;
    }

    // Adding "d/f" while "d" is an empty-folder entry removes "d" first.
    remove_nearest_ancestor (istate, ce->name);

    int pos = index_find_position (istate, ce->name, ce->ce_flags);
    // An equal name and stage is replaced in place; with INDEX_ADD_KEEP_EXISTING the new entry is
    // freed and the old one stays. ce is owned by the index after every 0 result. After -1 it is
    // not, and the caller frees it.
    if (pos >= 0) {
        if (options & INDEX_ADD_KEEP_EXISTING) {
            cache_entry_free (ce);
            return 0;
        }
        CacheEntry *old = istate->entries[pos];
        index_hash_remove (istate, old);
        cache_entry_free (old);
        istate->entries[pos] = ce;
        index_hash_add (istate, ce);
        istate->changed = 1;
        return 0;
    }

    guint32 at = (guint32)(-pos - 1);
    bool removed = false;
    // A stage-0 entry replaces every entry of the same name at higher stages, which sort right
    // after it.
    if (ce_stage (ce) == 0) {
        // Entries of the same name at higher stages follow at once.
        guint32 end = at;
        while (end < istate->count && name_equals (istate->entries[end], ce->name, ce->ce_namelen))
            end++;
        removed = end > at;
        remove_range (istate, at, end - at);
    }
    // Without INDEX_ADD_OK_TO_ADD, a new name is refused with -1 unless it replaced such stage
    // entries.
    if (!(options & INDEX_ADD_OK_TO_ADD) && !removed)
        return -1;
    insert_at (istate, at, ce);
    return 0;
}

int add_to_index (const char *repo_id, int version, IndexState *istate, const char *path,
                  const char *full_path, const struct stat *st, int add_option,
                  struct LumvCrypt *crypt, IndexCB index_cb, const char *modifier, gboolean *added,
                  void *user_data)
{
    g_return_val_if_fail (
        istate != NULL && path != NULL && st != NULL && index_cb != NULL && added != NULL, -1);

    *added = FALSE;
    if (!S_ISREG (st->st_mode) && !S_ISLNK (st->st_mode) && !S_ISDIR (st->st_mode)) {
        g_warning ("%s: can only add regular files, symbolic links or folders\n", path);
        return -1;
    }
    if (!istate->initialized)
        index_init_array (istate, 0);

    CacheEntry *ce = cache_entry_new (path);
    fill_stat_cache_info (ce, st);
    // A new entry does not carry the CE_REGULAR_FILE flag that fill_stat_cache_info may set.
    ce->ce_flags &= ~CE_REGULAR_FILE;
    ce->ce_mode = mode_from_stat (st);

    CacheEntry *old = index_lookup_name (istate, path, (int)ce->ce_namelen, FALSE);
    if (old) {
        // An unchanged entry is kept: the file is not hashed, *added stays FALSE and the result is
        // 0.
        if (entry_unchanged (old, st)) {
            cache_entry_free (ce);
            return 0;
        }
        // A changed path keeps the mode it already has in the index, not the mode from st.
        ce->ce_mode = old->ce_mode;
    } else {
        // The same path in another letter case, found through the case hash, is removed so that
        // only the new spelling remains.
        CacheEntry *other = index_lookup_name (istate, path, (int)ce->ce_namelen, TRUE);
        if (other) {
            std::string other_name (other->name, other->ce_namelen);
            index_remove_name (istate, other_name.c_str ());
        }
    }

    // index_cb fills ce->sha1 from full_path. If it fails, the new entry is freed and the result
    // is -1; a case variant removed above stays removed.
    if (index_cb (repo_id, version, full_path, ce->sha1, crypt, TRUE, user_data) < 0) {
        cache_entry_free (ce);
        return -1;
    }
    ce->ce_flags |= CE_ADDED;
    ce->modifier = g_strdup (modifier);
    if (index_add_cache_entry (istate, ce, INDEX_ADD_OK_TO_ADD | INDEX_ADD_OK_TO_REPLACE) < 0) {
        g_warning ("unable to add %s to index\n", path);
        cache_entry_free (ce);
        return -1;
    }
    *added = TRUE;
    return 0;
}

int index_add_empty_dir (IndexState *istate, const char *path, const struct stat *st)
{
    g_return_val_if_fail (istate != NULL && path != NULL && st != NULL, -1);
    if (!istate->initialized)
        index_init_array (istate, 0);
    // Returns 0 without change when path is already an entry or has entries below it; 1 means the
    // folder entry was added.
    if (has_name (istate, path) || has_entries_below (istate, path))
        return 0;

    // A folder entry of the same path in another letter case is removed first.
    CacheEntry *other = index_lookup_name (istate, path, 0, TRUE);
    if (other) {
        std::string other_name (other->name, other->ce_namelen);
        index_remove_name (istate, other_name.c_str ());
    }

    CacheEntry *ce = new_dir_entry (path, st);
    ce->ce_flags |= CE_ADDED;
    if (index_add_cache_entry (istate, ce, INDEX_ADD_OK_TO_ADD | INDEX_ADD_OK_TO_REPLACE) < 0) {
        g_warning ("unable to add %s to index\n", path);
        cache_entry_free (ce);
        return -1;
    }
    return 1;
}

int index_insert_empty_dir_entry (IndexState *istate, const char *path, const struct stat *st)
{
    g_return_val_if_fail (istate != NULL && path != NULL && st != NULL, 0);
    if (!istate->initialized)
        index_init_array (istate, 0);
    // Unlike index_add_empty_dir, this does not set CE_ADDED or remove case variants, and it
    // returns 0 whether or not the entry was added.
    if (has_name (istate, path) || has_entries_below (istate, path))
        return 0;
    CacheEntry *ce = new_dir_entry (path, st);
    if (index_add_cache_entry (istate, ce, INDEX_ADD_OK_TO_ADD | INDEX_ADD_OK_TO_REPLACE) < 0)
        cache_entry_free (ce);
    return 0;
}

int index_remove_entry_at (IndexState *istate, int pos)
{
    g_return_val_if_fail (istate != NULL && pos >= 0 && (guint32)pos < istate->count, 0);
    remove_range (istate, (guint32)pos, 1);
    // The result is 1 when another entry now sits at pos, so a caller walking the array can stay
    // at pos.
    return (guint32)pos < istate->count ? 1 : 0;
}

int index_remove_name (IndexState *istate, const char *name)
{
    g_return_val_if_fail (istate != NULL && name != NULL, 0);
    guint32 b, e;
    // Removes the name at every stage; a name that is absent removes nothing.
    name_range (istate, name, &b, &e);
    remove_range (istate, b, e - b);
    return 0;
}

gboolean index_holds_path (const IndexState *istate, const char *path)
{
    g_return_val_if_fail (istate != NULL && path != NULL, FALSE);
    return has_name (istate, path) || has_entries_below (istate, path);
}

int index_remove_path (IndexState *istate, const char *path, gboolean *not_found)
{
    g_return_val_if_fail (istate != NULL && path != NULL, 0);
    guint32 b, e;
    // The exact name is tried first. Only when there is none is the whole subtree under path + "/"
    // removed. *not_found tells whether either range held anything.
    name_range (istate, path, &b, &e);
    if (e == b)
        prefix_range (istate, std::string (path) + "/", &b, &e);
    remove_range (istate, b, e - b);
    if (not_found)
        *not_found = e == b;
    return 0;
}

int index_rename_path (IndexState *istate, const char *old_path, const char *new_path,
                       gboolean *not_found, IndexRenameCB cb, void *user_data)
{
    g_return_val_if_fail (istate != NULL && old_path != NULL && new_path != NULL, -1);
    if (not_found)
        *not_found = FALSE;

    guint32 b, e;
    name_range (istate, old_path, &b, &e);
    // Entries named exactly old_path are moved; otherwise everything below old_path + "/" is
    // moved.
    bool exact = e > b;
    if (!exact)
        prefix_range (istate, std::string (old_path) + "/", &b, &e);
    if (e == b) {
        if (not_found)
            *not_found = TRUE;
        return 0;
    }

    // The copies keep the order of the originals: all share the new path
    // as prefix and the rest of each name is unchanged.
    size_t old_len = strlen (old_path);
    std::vector<CacheEntry *> copies;
    copies.reserve (e - b);
    for (guint32 i = b; i < e; i++) {
        const CacheEntry *src = istate->entries[i];
        // With old "a" and new "b/c", "a/x/y" becomes "b/c/x/y": src->name + old_len keeps the
        // "/x/y".
        std::string name = std::string (new_path) + (src->name + old_len);
        CacheEntry *ce = cache_entry_new (name.c_str ());
        guint32 len_flags = ce->ce_flags;
        // Fields laid out before ce_namelen come from the source. The flags are then set back to
        // those cache_entry_new made for the new name, so they hold only the new name's length.
        memcpy (ce, src, offsetof (CacheEntry, ce_namelen));
        ce->ce_flags = len_flags;
        ce->modifier = g_strdup (src->modifier);
        copies.push_back (ce);
    }
    // The originals are freed before the target is cleared, so an entry found both under old_path
    // and under new_path cannot be freed twice.
    remove_range (istate, b, e - b);

    // Anything at or below new_path goes, and so does the nearest entry naming a folder above it.
    index_remove_path (istate, new_path, NULL);
    remove_nearest_ancestor (istate, new_path);
    if (has_name (istate, new_path)) {
        g_warning ("BUG: %s should not exist in index after remove.\n", new_path);
        for (CacheEntry *ce : copies)
            cache_entry_free (ce);
        return -1;
    }

    // One merge of the two sorted runs in place of one block move per copy.
    ensure_room (istate, (guint32)copies.size ());
    std::vector<CacheEntry *> merged;
    merged.reserve (istate->count + copies.size ());
    guint32 i = 0;
    size_t j = 0;
    while (i < istate->count || j < copies.size ()) {
        if (j == copies.size ()) {
            merged.push_back (istate->entries[i++]);
            continue;
        }
        if (i == istate->count) {
            merged.push_back (copies[j++]);
            continue;
        }
        const CacheEntry *a = istate->entries[i];
        const CacheEntry *c = copies[j];
        int cmp = index_name_compare (a->name, a->ce_namelen, ce_stage (a), c->name, c->ce_namelen,
                                      ce_stage (c));
        if (cmp < 0) {
            merged.push_back (istate->entries[i++]);
        } else {
            // On an equal name and stage the copy wins and the old entry is freed.
            if (cmp == 0) {
                index_hash_remove (istate, istate->entries[i]);
                cache_entry_free (istate->entries[i++]);
            }
            merged.push_back (copies[j++]);
        }
    }
    std::copy (merged.begin (), merged.end (), istate->entries);
    istate->count = (guint32)merged.size ();
    // The copies are hashed after the merge; the entries they replaced have already left the
    // hashes.
    for (CacheEntry *ce : copies)
        index_hash_add (istate, ce);
    istate->changed = 1;

    // The callback runs only for a subtree rename, once per moved entry, after all of them are in
    // the index.
    if (cb && !exact)
        for (CacheEntry *ce : copies)
            cb (ce, user_data);
    return 0;
}

void index_remove_marked_entries (IndexState *istate)
{
    g_return_if_fail (istate != NULL);
    // Compacts the array in place and keeps the order; changed is set only when something was
    // removed.
    guint32 kept = 0;
    for (guint32 i = 0; i < istate->count; i++) {
        CacheEntry *ce = istate->entries[i];
        if (ce->ce_flags & CE_REMOVE) {
            index_hash_remove (istate, ce);
            cache_entry_free (ce);
        } else {
            istate->entries[kept++] = ce;
        }
    }
    if (kept != istate->count) {
        istate->count = kept;
        istate->changed = 1;
    }
}

void discard_index (IndexState *istate)
{
    g_return_if_fail (istate != NULL);
    // Frees every entry, the array and both hashes, and returns the state to uninitialized, so the
    // next index_read_from_file reads the file again.
    for (guint32 i = 0; i < istate->count; i++)
        cache_entry_free (istate->entries[i]);
    g_free (istate->entries);
    istate->entries = NULL;
    if (istate->name_hash)
        g_hash_table_destroy (istate->name_hash);
    if (istate->case_name_hash)
        g_hash_table_destroy (istate->case_name_hash);
    istate->name_hash = NULL;
    istate->case_name_hash = NULL;
    istate->count = 0;
    istate->allocated = 0;
    istate->changed = 0;
    istate->initialized = 0;
    istate->hashes_initialized = 0;
}
