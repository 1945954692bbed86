// The parallel walk over two or three trees and the callbacks that turn it
// into DiffEntry lists.
#include "diff.h"

#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "diff-private.h"
#include "log.h"
#include "utils.h"

namespace {

// Each walk copies the store out under the lock, so a later diff_set_store does not change a walk
// already running; ctx is copied as a pointer only.
std::mutex store_lock;
DiffStore current_store;
bool have_store = false;

bool is_reg (const LumvFsDirent *d)
{
    // A NULL entry, meaning a tree without this name, is neither a file nor a folder.
    return d && S_ISREG (d->mode);
}

bool is_dir (const LumvFsDirent *d)
{
    return d && S_ISDIR (d->mode);
}

// Byte-wise, the shorter name first when one is a prefix of the other.
int name_cmp (const LumvFsDirent *a, const LumvFsDirent *b)
{
    // Compares name_len bytes, not up to a NUL: "ab" against "abc" matches over 2 bytes, and then
    // the shorter one comes first, giving -1.
    size_t la = (size_t)a->name_len, lb = (size_t)b->name_len;
    int c = memcmp (a->name, b->name, std::min (la, lb));
    if (c != 0)
        return c;
    return la < lb ? -1 : (la > lb ? 1 : 0);
}

// Same object, mode and time: nothing to report, nothing to descend into.
bool same_dirent (const LumvFsDirent *a, const LumvFsDirent *b)
{
    // Size and modifier are not compared.
    return strcmp (a->id, b->id) == 0 && a->mode == b->mode && a->mtime == b->mtime;
}

void raw_id (const char *hex, unsigned char *raw)
{
    // Leaves 20 zero bytes for a NULL id or for one that does not decode to 20 bytes.
    if (!hex || hex_to_rawdata (hex, raw, 20) < 0)
        memset (raw, 0, 20);
}

// One folder of one tree: its entries in descending name order, each name
// once. Objects from a server or from old libraries need not be in order
// (a merge walk over unordered lists would pair the wrong names), so the
// order is made here rather than trusted.
struct Level {
    // entries point into dir, so they are valid only while this Level lives.
    LumvDir *dir = nullptr; // owned
    std::vector<LumvFsDirent *> entries;
    size_t pos = 0;

    ~Level () { lumv_dir_free (dir); }

    void take (LumvDir *d)
    {
        // Appends to entries rather than replacing them, so each Level takes a single folder.
        dir = d;
        for (GList *p = d ? d->entries : NULL; p; p = p->next)
            entries.push_back ((LumvFsDirent *)p->data);
        auto desc = [] (const LumvFsDirent *a, const LumvFsDirent *b) {
            return name_cmp (a, b) > 0;
        };
        // Lists already strictly descending are kept as they are. In a descending list equal names
        // sit side by side, so adjacent_find catches any duplicate.
        if (std::is_sorted (entries.begin (), entries.end (), desc) &&
            std::adjacent_find (entries.begin (), entries.end (),
                                [] (const LumvFsDirent *a, const LumvFsDirent *b) {
                                    return name_cmp (a, b) == 0;
                                }) == entries.end ())
            return;
        // stable_sort keeps equal names in their original order, so of duplicates the one met
        // first in the folder's list is kept.
        std::stable_sort (entries.begin (), entries.end (), desc);
        std::vector<LumvFsDirent *> unique;
        for (LumvFsDirent *e : entries) {
            if (!unique.empty () && name_cmp (unique.back (), e) == 0) {
                lumivar_warning ("Dir %s has two entries named %s; using the first.\n", d->dir_id,
                                 e->name);
                continue;
            }
            unique.push_back (e);
        }
        entries.swap (unique);
    }

    // NULL once every entry has been taken.
    LumvFsDirent *current () const { return pos < entries.size () ? entries[pos] : nullptr; }
};

LumvDir *load_dir (const DiffStore &store, const DiffOptions *opt, const char *id)
{
    LumvDir *dir = store.get_dir (store.ctx, opt->store_id, opt->version, id);
    if (!dir)
        g_warning ("Failed to find dir %s:%s.\n", opt->store_id, id);
    return dir;
}

// A merge walk: each round takes the greatest current name over the n trees, gathers the entry
// with that name from every tree that has one, and advances those trees. E.g. tree 0 [c, a] and
// tree 1 [b, a]: c from 0 alone, then b from 1 alone, then a from both.
int walk_level (const DiffStore &store, int n, Level *levels, const std::string &basedir,
                DiffOptions *opt)
{
    int ret = 0;
    for (;;) {
        LumvFsDirent *top = nullptr;
        for (int i = 0; i < n; i++) {
            LumvFsDirent *c = levels[i].current ();
            if (c && (!top || name_cmp (c, top) > 0))
                top = c;
        }
        // ret holds the last callback's result, and a walk that ends without error returns it.
        if (!top)
            return ret;

        LumvFsDirent *dents[3] = {nullptr, nullptr, nullptr};
        for (int i = 0; i < n; i++) {
            LumvFsDirent *c = levels[i].current ();
            if (c && name_cmp (c, top) == 0) {
                dents[i] = c;
                levels[i].pos++;
            }
        }
        // A name present and identical in every tree is skipped, with no callback and no descent.
        // A name missing from any tree is always passed on.
        if (dents[0] && dents[1] && same_dirent (dents[0], dents[1]) &&
            (n == 2 || (dents[2] && same_dirent (dents[0], dents[2]))))
            continue;

        // A name can be a file in one tree and a folder in another. file_cb sees the file sides
        // and dir_cb then sees the folder sides, each with NULL in the other slots.
        LumvFsDirent *files[3] = {nullptr, nullptr, nullptr};
        bool any_file = false;
        for (int i = 0; i < n; i++) {
            if (is_reg (dents[i])) {
                files[i] = dents[i];
                any_file = true;
            }
        }
        if (any_file) {
            ret = opt->file_cb (n, basedir.c_str (), files, opt->data);
            if (ret < 0)
                return ret;
        }

        LumvFsDirent *dirs[3] = {nullptr, nullptr, nullptr};
        bool any_dir = false;
        for (int i = 0; i < n; i++) {
            if (is_dir (dents[i])) {
                dirs[i] = dents[i];
                any_dir = true;
            }
        }
        if (!any_dir)
            continue;
        // Descent is the default; a dir_cb that lists the folder whole clears it.
        gboolean recurse = TRUE;
        ret = opt->dir_cb (n, basedir.c_str (), dirs, opt->data, &recurse);
        if (ret < 0)
            return ret;
        if (!recurse)
            continue;

        // A tree with no folder at this name keeps an empty Level, so everything below shows as
        // missing on that side. A failed load returns -1, and the folders already loaded are freed
        // by the Level destructors.
        Level sub[3];
        for (int i = 0; i < n; i++) {
            if (!dirs[i])
                continue;
            LumvDir *d = load_dir (store, opt, dirs[i]->id);
            if (!d)
                return -1;
            sub[i].take (d);
        }
        // Child paths grow by one name and a slash: "" then "docs/" then "docs/img/".
        ret = walk_level (store, n, sub, basedir + top->name + "/", opt);
        if (ret < 0)
            return ret;
    }
}

// Prepending keeps each insertion O(1); the list ends up in reverse walk order.
void prepend (DiffCallbackData *cb, DiffEntry *de)
{
    *cb->results = g_list_prepend (*cb->results, de);
}

std::string path_of (const char *basedir, const LumvFsDirent *d)
{
    return std::string (basedir) + d->name;
}

bool store_get (DiffStore *out)
{
    std::lock_guard<std::mutex> lock (store_lock);
    if (!have_store)
        return false;
    *out = current_store;
    return true;
}

} // namespace

void diff_set_store (const DiffStore *store)
{
    std::lock_guard<std::mutex> lock (store_lock);
    // NULL clears the store, and later walks fail until a store is set again.
    have_store = store != NULL;
    if (store)
        current_store = *store;
}

bool diff_get_store (DiffStore *out)
{
    return store_get (out);
}

/* ---- Entries ---- */

DiffEntry *diff_entry_new (char type, char status, const unsigned char *sha1, const char *name)
{
    // g_new0 leaves sha1 zero when none is given, and new_name, modifier, mtime, mode and size
    // zero unless set later.
    DiffEntry *de = g_new0 (DiffEntry, 1);
    de->type = type;
    de->status = status;
    if (sha1)
        memcpy (de->sha1, sha1, 20);
    de->name = g_strdup (name);
    return de;
}

DiffEntry *diff_entry_new_from_dirent (char type, char status, const LumvFsDirent *dent,
                                       const char *basedir)
{
    unsigned char sha1[20];
    raw_id (dent->id, sha1);
    std::string path = path_of (basedir ? basedir : "", dent);
    DiffEntry *de = diff_entry_new (type, status, sha1, path.c_str ());
    // Only commit entries that add or modify a file, or add or delete a folder, carry the dirent's
    // mtime, mode, modifier and size; deletions and renames carry none.
    if (type == DIFF_TYPE_COMMITS &&
        (status == DIFF_STATUS_ADDED || status == DIFF_STATUS_DIR_ADDED ||
         status == DIFF_STATUS_DIR_DELETED || status == DIFF_STATUS_MODIFIED)) {
        de->mtime = dent->mtime;
        de->mode = dent->mode;
        de->modifier = g_strdup (dent->modifier);
        de->size = dent->size;
    }
    return de;
}

void diff_entry_free (DiffEntry *de)
{
    if (!de)
        return;
    g_free (de->name);
    g_free (de->new_name);
    g_free (de->modifier);
    g_free (de);
}

/* ---- Walks ---- */

int diff_trees (int n, const char *roots[], DiffOptions *opt)
{
    // Only two- and three-way walks are supported, and both callbacks are required.
    g_return_val_if_fail (n == 2 || n == 3, -1);
    g_return_val_if_fail (roots != NULL && opt != NULL && opt->file_cb && opt->dir_cb, -1);
    DiffStore store;
    if (!store_get (&store) || !store.get_dir) {
        g_critical ("diff_trees: no store to read directories from\n");
        return -1;
    }

    // If any root fails to load, the roots already loaded are freed by the Level destructors and
    // -1 is returned.
    Level levels[3];
    for (int i = 0; i < n; i++) {
        LumvDir *d = load_dir (store, opt, roots[i]);
        if (!d)
            return -1;
        levels[i].take (d);
    }
    return walk_level (store, n, levels, "", opt);
}

int diff_twoway_file_cb (int n, const char *basedir, LumvFsDirent *files[], void *data)
{
    DiffCallbackData *cb = (DiffCallbackData *)data;
    // files[0] is the old tree and files[1] the new one. Identical pairs produce nothing;
    // otherwise the entry is deleted, added or modified depending on which sides exist.
    LumvFsDirent *old = files[0], *cur = files[1];

    if (old && !cur) {
        unsigned char sha1[20];
        raw_id (old->id, sha1);
        prepend (cb, diff_entry_new (DIFF_TYPE_COMMITS, DIFF_STATUS_DELETED, sha1,
                                     path_of (basedir, old).c_str ()));
    } else if (!old && cur) {
        prepend (cb,
                 diff_entry_new_from_dirent (DIFF_TYPE_COMMITS, DIFF_STATUS_ADDED, cur, basedir));
    } else if (old && cur && !same_dirent (old, cur)) {
        prepend (
            cb, diff_entry_new_from_dirent (DIFF_TYPE_COMMITS, DIFF_STATUS_MODIFIED, cur, basedir));
    }
    return 0;
}

// An added folder that is neither empty nor folded gets no entry of its own: the walk descends and
// lists each file below it as an addition.
int diff_twoway_dir_cb (int n, const char *basedir, LumvFsDirent *dirs[], void *data,
                        gboolean *recurse)
{
    DiffCallbackData *cb = (DiffCallbackData *)data;
    LumvFsDirent *old = dirs[0], *cur = dirs[1];

    // A deleted folder is always listed. When not folded, the walk still descends and also lists
    // each file below it as deleted.
    if (old && !cur) {
        prepend (cb, diff_entry_new_from_dirent (DIFF_TYPE_COMMITS, DIFF_STATUS_DIR_DELETED, old,
                                                 basedir));
        if (cb->fold_dir_diff)
            *recurse = FALSE;
    } else if (!old && cur) {
        // An empty folder has nothing below it to list; a folded one is
        // listed whole.
        if (strcmp (cur->id, EMPTY_SHA1) == 0 || cb->fold_dir_diff) {
            prepend (cb, diff_entry_new_from_dirent (DIFF_TYPE_COMMITS, DIFF_STATUS_DIR_ADDED, cur,
                                                     basedir));
            *recurse = FALSE;
        }
    }
    return 0;
}

int diff_threeway_file_cb (int n, const char *basedir, LumvFsDirent *files[], void *data)
{
    DiffCallbackData *cb = (DiffCallbackData *)data;
    // m is the merged tree and p1, p2 the parents. A file is modified only when it differs from
    // every parent that has it, deleted only when both parents had it, and added only when neither
    // did. If it is absent in the merge and in one parent, nothing is reported.
    LumvFsDirent *m = files[0], *p1 = files[1], *p2 = files[2];

    if (m && p1 && p2) {
        if (!same_dirent (m, p1) && !same_dirent (m, p2))
            prepend (cb, diff_entry_new_from_dirent (DIFF_TYPE_COMMITS, DIFF_STATUS_MODIFIED, m,
                                                     basedir));
    } else if (!m && p1 && p2) {
        unsigned char sha1[20];
        raw_id (p1->id, sha1);
        prepend (cb, diff_entry_new (DIFF_TYPE_COMMITS, DIFF_STATUS_DELETED, sha1,
                                     path_of (basedir, p1).c_str ()));
    } else if (m && (p1 || p2)) {
        LumvFsDirent *p = p1 ? p1 : p2;
        if (!same_dirent (m, p))
            prepend (cb, diff_entry_new_from_dirent (DIFF_TYPE_COMMITS, DIFF_STATUS_MODIFIED, m,
                                                     basedir));
    } else if (m) {
        prepend (cb, diff_entry_new_from_dirent (DIFF_TYPE_COMMITS, DIFF_STATUS_ADDED, m, basedir));
    }
    return 0;
}

int diff_threeway_dir_cb (int n, const char *basedir, LumvFsDirent *dirs[], void *data,
                          gboolean *recurse)
{
    // Folders are never reported and recurse stays TRUE, so every folder that differs is walked
    // and only files come out. fold_dir_diff has no effect on three-way walks.
    return 0;
}

int diff_commit_roots (const char *store_id, int version, const char *root1, const char *root2,
                       GList **results, gboolean fold_dir_diff)
{
    g_return_val_if_fail (store_id != NULL && root1 != NULL && root2 != NULL && results != NULL,
                          -1);
    DiffCallbackData data = {results, fold_dir_diff};
    DiffOptions opt = {};
    // A store id longer than the field is truncated.
    g_strlcpy (opt.store_id, store_id, sizeof (opt.store_id));
    opt.version = version;
    opt.file_cb = diff_twoway_file_cb;
    opt.dir_cb = diff_twoway_dir_cb;
    opt.data = &data;
    // root1 is the old tree (files[0] in the callbacks) and root2 the new one.
    const char *roots[2] = {root1, root2};
    int ret = diff_trees (2, roots, &opt);
    // Renames are paired even when the walk failed, over whatever entries it gathered before
    // failing.
    diff_resolve_renames (results);
    return ret;
}

int diff_merge_roots (const char *store_id, int version, const char *merged_root,
                      const char *p1_root, const char *p2_root, GList **results,
                      gboolean fold_dir_diff)
{
    g_return_val_if_fail (store_id != NULL && merged_root && p1_root && p2_root && results != NULL,
                          -1);
    DiffCallbackData data = {results, fold_dir_diff};
    DiffOptions opt = {};
    g_strlcpy (opt.store_id, store_id, sizeof (opt.store_id));
    opt.version = version;
    opt.file_cb = diff_threeway_file_cb;
    opt.dir_cb = diff_threeway_dir_cb;
    opt.data = &data;
    // The merged root is tree 0 and the parents are trees 1 and 2, the order in which
    // diff_threeway_file_cb reads them.
    const char *roots[3] = {merged_root, p1_root, p2_root};
    int ret = diff_trees (3, roots, &opt);
    diff_resolve_renames (results);
    return ret;
}
