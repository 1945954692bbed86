// What is done with a diff's result list: rename pairing, the filter of
// redundant folder entries, the commit description and a debug listing.
#include "diff.h"

#include <string.h>

#include <string>
#include <vector>

#include "log.h"
#include "utils.h"

namespace {

// All-zero is what raw_id in diff.cpp writes for an absent or undecodable id, so such entries have
// nothing to be matched on.
bool is_zero_id (const unsigned char *sha1)
{
    static const unsigned char zero[20] = {0};
    return memcmp (sha1, zero, 20) == 0;
}

const char *last_component (const char *path)
{
    const char *slash = strrchr (path, '/');
    return slash ? slash + 1 : path;
}

// Proper prefix as a path: "a" of "a/b", not of "ab".
bool is_parent_path (const char *dir, const char *path)
{
    size_t len = strlen (dir);
    // E.g. dir "a": for "a/b" the first byte matches and path[1] is '/', so true; for "ab" path[1]
    // is 'b', false; for "a" itself path[1] is the NUL, false.
    return strncmp (dir, path, len) == 0 && path[len] == '/';
}

} // namespace

// Pairs a deletion with an addition of the same 20-byte id and replaces both with one renamed
// entry, which goes to the front of the list.
void diff_resolve_renames (GList **results)
{
    g_return_if_fail (results != NULL);

    // Deletions by id (the later one in the list wins); additions, taken
    // from the last to the first. Links are removed in O(1) each.
    GHashTable *deleted = g_hash_table_new (raw_id_hash, raw_id_equal);
    std::vector<GList *> added;
    for (GList *p = *results; p; p = p->next) {
        DiffEntry *de = (DiffEntry *)p->data;
        if (is_zero_id (de->sha1))
            continue;
        // The key is the entry's own sha1 array, so it is valid only as long as that entry is.
        if (de->status == DIFF_STATUS_DELETED || de->status == DIFF_STATUS_DIR_DELETED)
            g_hash_table_replace (deleted, de->sha1, p);
        else if (de->status == DIFF_STATUS_ADDED || de->status == DIFF_STATUS_DIR_ADDED)
            added.push_back (p);
    }

    // Going from the last addition backwards means that, of several additions with one id, the
    // last in the list takes the deletion. The others stay additions, because a paired deletion is
    // removed from the table.
    for (auto it = added.rbegin (); it != added.rend (); ++it) {
        GList *add_link = *it;
        DiffEntry *add = (DiffEntry *)add_link->data;
        GList *del_link = (GList *)g_hash_table_lookup (deleted, add->sha1);
        if (!del_link)
            continue;
        DiffEntry *del = (DiffEntry *)del_link->data;
        // The key points into `del`, which is freed below.
        g_hash_table_remove (deleted, add->sha1);

        // A folder addition makes a directory rename and anything else a file rename; type, id and
        // old name come from the deletion, new_name from the addition.
        char status =
            add->status == DIFF_STATUS_DIR_ADDED ? DIFF_STATUS_DIR_RENAMED : DIFF_STATUS_RENAMED;
        DiffEntry *ren = diff_entry_new (del->type, status, del->sha1, del->name);
        ren->new_name = g_strdup (add->name);

        *results = g_list_delete_link (*results, add_link);
        *results = g_list_delete_link (*results, del_link);
        diff_entry_free (add);
        diff_entry_free (del);
        *results = g_list_prepend (*results, ren);
    }
    g_hash_table_destroy (deleted);
}

// Drops a folder addition that has a deleted file beneath it, and a folder deletion that has an
// added file beneath it; the file entries themselves stay.
void diff_resolve_empty_dirs (GList **results)
{
    g_return_if_fail (results != NULL);
    std::vector<const char *> deleted_files, added_files;
    for (GList *p = *results; p; p = p->next) {
        DiffEntry *de = (DiffEntry *)p->data;
        if (de->status == DIFF_STATUS_DELETED)
            deleted_files.push_back (de->name);
        else if (de->status == DIFF_STATUS_ADDED)
            added_files.push_back (de->name);
    }

    // Links are gathered first and removed after the walk, so the loop never steps onto a freed
    // link, and the name pointers above are not read once freeing begins.
    std::vector<GList *> drop;
    for (GList *p = *results; p; p = p->next) {
        DiffEntry *de = (DiffEntry *)p->data;
        const std::vector<const char *> *others = nullptr;
        if (de->status == DIFF_STATUS_DIR_ADDED)
            others = &deleted_files;
        else if (de->status == DIFF_STATUS_DIR_DELETED)
            others = &added_files;
        if (!others)
            continue;
        for (const char *name : *others) {
            if (is_parent_path (de->name, name)) {
                drop.push_back (p);
                break;
            }
        }
    }
    for (GList *p : drop) {
        diff_entry_free ((DiffEntry *)p->data);
        *results = g_list_delete_link (*results, p);
    }
}

int diff_unmerged_state (int mask)
{
    // Bit 0 of the mask is dropped: 14 and 15 both give 7 and state 1, and 12 gives 6 and state 2.
    // Any other value (0, 1, above 7 or negative) logs and returns 0.
    switch (mask >> 1) {
    case 7:
        return 1;
    case 6:
        return 2;
    case 5:
        return 3;
    case 3:
        return 4;
    case 2:
        return 5;
    case 4:
        return 6;
    default:
        g_warning ("Unexpected unmerged case\n");
        return 0;
    }
}

char *diff_results_to_description (GList *results)
{
    if (!results)
        return NULL;

    // Six groups, in the order they are written out. Each counts its entries and keeps the last
    // path component of the first one met. ADDED and MODIFIED share group 0, and any other status
    // is skipped.
    struct Group {
        int count = 0;
        const char *first = nullptr;
    } groups[6];
    for (GList *p = results; p; p = p->next) {
        DiffEntry *de = (DiffEntry *)p->data;
        int g;
        switch (de->status) {
        case DIFF_STATUS_ADDED:
        case DIFF_STATUS_MODIFIED:
            g = 0;
            break;
        case DIFF_STATUS_DELETED:
            g = 1;
            break;
        case DIFF_STATUS_RENAMED:
            g = 2;
            break;
        case DIFF_STATUS_DIR_RENAMED:
            g = 3;
            break;
        case DIFF_STATUS_DIR_ADDED:
            g = 4;
            break;
        case DIFF_STATUS_DIR_DELETED:
            g = 5;
            break;
        default:
            continue;
        }
        if (groups[g].count++ == 0)
            groups[g].first = last_component (de->name);
    }

    static const char *const one[6] = {
        "Added or modified \"%s\".\n", "Deleted \"%s\".\n",         "Renamed \"%s\".\n",
        "Renamed directory \"%s\".\n", "Added directory \"%s\".\n", "Removed directory \"%s\".\n",
    };
    static const char *const several[6] = {
        "Added or modified \"%s\" and %d more files.\n",
        "Deleted \"%s\" and %d more files.\n",
        "Renamed \"%s\" and %d more files.\n",
        "Renamed \"%s\" and %d more directories.\n",
        "Added \"%s\" and %d more directories.\n",
        "Removed \"%s\" and %d more directories.\n",
    };
    // E.g. three deletions, the first being "d/x.txt", give "Deleted "x.txt" and 2 more files.". A
    // list holding only skipped statuses returns an empty text, not NULL.
    GString *desc = g_string_new ("");
    for (int g = 0; g < 6; g++) {
        if (groups[g].count == 1)
            g_string_append_printf (desc, one[g], groups[g].first);
        else if (groups[g].count > 1)
            g_string_append_printf (desc, several[g], groups[g].first, groups[g].count - 1);
    }
    return g_string_free (desc, FALSE);
}

// One line per entry: type, status, unmerge state, the byte length of the name and then the name,
// plus the same pair for new_name when it is set. An empty list gives an empty text.
char *diff_results_to_debug_text (GList *results)
{
    GString *out = g_string_new ("");
    for (GList *p = results; p; p = p->next) {
        DiffEntry *de = (DiffEntry *)p->data;
        if (de->new_name)
            g_string_append_printf (out, "%c %c %d %u %s %u %s\n", de->type, de->status,
                                    de->unmerge_state, (unsigned)strlen (de->name), de->name,
                                    (unsigned)strlen (de->new_name), de->new_name);
        else
            g_string_append_printf (out, "%c %c %d %u %s\n", de->type, de->status,
                                    de->unmerge_state, (unsigned)strlen (de->name), de->name);
    }
    return g_string_free (out, FALSE);
}
