// The reply of the locked-files query ("repo/locked-files").
#include "fuzz_common.h"

#include "http-queries.h"

#include <string.h>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t *data, size_t size)
{
    tvfuzz::init ();
    GList *results = nullptr;
    // Each accepted item must carry a 36-character library id and a non-null locked-file list. On
    // failure the list stays null.
    if (http_parse_locked_files_reply ((const char *)data, (gint64)size, &results)) {
        for (GList *l = results; l; l = l->next) {
            RepoLockedFiles *locked = (RepoLockedFiles *)l->data;
            TVFUZZ_CHECK (strlen (locked->repo_id) == 36 && locked->locked_files);
        }
    } else {
        TVFUZZ_CHECK (results == nullptr);
    }
    // Freed in both branches, each item through repo_locked_files_free.
    g_list_free_full (results, (GDestroyNotify)repo_locked_files_free);
    return 0;
}
