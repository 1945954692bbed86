// The reply of the folder-permission query ("repo/folder-perm").
#include "fuzz_common.h"

#include "http-queries.h"

#include <string.h>

// Each input is the raw body of a folder-permission reply. A parse that succeeds yields
// RepoFolderPerms items, each with user and group lists of path entries. A refused reply must
// leave results null.
extern "C" int LLVMFuzzerTestOneInput (const uint8_t *data, size_t size)
{
    tvfuzz::init ();
    GList *results = nullptr;
    if (http_parse_folder_perms_reply ((const char *)data, (gint64)size, &results)) {
        for (GList *l = results; l; l = l->next) {
            RepoFolderPerms *perms = (RepoFolderPerms *)l->data;
            TVFUZZ_CHECK (strlen (perms->repo_id) == 36);
            // One inner loop walks both lists. p is a copy of each list head, so advancing it
            // leaves perms untouched.
            for (GList *lists[] = {perms->user_perms, perms->group_perms}; GList * p : lists)
                for (; p; p = p->next) {
                    FolderPermEntry *e = (FolderPermEntry *)p->data;
                    // Paths are handed on normalised: rooted at "/".
                    TVFUZZ_CHECK (e->path && e->path[0] == '/' && e->permission);
                }
        }
    } else {
        TVFUZZ_CHECK (results == nullptr);
    }
    // Both branches free here; a null list is simply empty to GLib.
    g_list_free_full (results, (GDestroyNotify)repo_folder_perms_free);
    return 0;
}
