// Whether a worktree file holds the content of a given file version.
#include "wt-fileops.h"

#include <string.h>

#include "cdc.h"
#include "fs-mgr.h"
#include "index.h"
#include "lumivar-session.h"

namespace {

// The id the file would get when cut with the sizes of `cdc`; nothing is
// stored. 0 or -1.
int file_id_with_sizes (LumvFs *fs, const char *path, CDCFileDescriptor cdc,
                        struct LumvCrypt *crypt, int version, unsigned char id[20])
{
    cdc.fs = fs;
    cdc.block_writer = write_chunk;
    cdc.writer_data = lumv ? lumv->fs_mgr : NULL;
    cdc.version = version;
    if (filename_chunk_cdc (path, &cdc, crypt, FALSE) < 0) {
        g_free (cdc.blk_sha1s);
        return -1;
    }
    if (version > 0)
        calculate_file_id_from_cdc (version, &cdc, id);
    else
        memcpy (id, cdc.file_sum, 20);
    g_free (cdc.blk_sha1s);
    return 0;
}

} // namespace

int compare_file_with_id (LumvFs *fs, const char *path, const LumvStat *st,
                          const unsigned char *file_id, struct LumvCrypt *crypt, int version)
{
    g_return_val_if_fail (fs != NULL && path != NULL && st != NULL && file_id != NULL, -1);
    static const unsigned char empty_id[20] = {0};
    if (st->st_size == 0)
        return memcmp (file_id, empty_id, 20);

    // The sizes indexing cuts the file with.
    CDCFileDescriptor sizes;
    memset (&sizes, 0, sizeof (sizes));
    cdc_set_block_size (&sizes, lumv && lumv->fs_mgr ? lumv->fs_mgr->block_size : 0);
    unsigned char id[20];
    if (file_id_with_sizes (fs, path, sizes, crypt, version, id) < 0) {
        g_warning ("Failed to chunk file.\n");
        return -1;
    }
    if (memcmp (id, file_id, 20) == 0)
        return 0;

    // The file may have been cut with the sizes other clients pick by file
    // size, whatever this client's block size is.
    guint32 avg = calculate_chunk_size ((gint64)st->st_size);
    sizes.block_sz = avg;
    sizes.block_min_sz = avg / 4;
    sizes.block_max_sz = avg * 4;
    if (file_id_with_sizes (fs, path, sizes, crypt, version, id) < 0) {
        g_warning ("Failed to chunk file.\n");
        return -1;
    }
    return memcmp (id, file_id, 20);
}

gboolean worktree_file_changed_since_index (LumvFs *fs, const char *path, const LumvStat *st,
                                            const CacheEntry *ce, LumvCrypt *crypt, int version)
{
    g_return_val_if_fail (fs != NULL && path != NULL && st != NULL && ce != NULL, TRUE);
    if ((guint64)st->st_size != ce->ce_size || (guint64)st->st_mtime != ce->ce_mtime_sec)
        return TRUE;
    if (cache_entry_same_file (ce, st))
        return FALSE;
    return compare_file_with_id (fs, path, st, ce->sha1, crypt, version) != 0;
}
