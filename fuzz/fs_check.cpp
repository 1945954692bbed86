/*
 * Checks that parsed fs objects survive a round trip: parse_stored_object feeds stored bytes to
 * every parser and to the verifier, and what the generic parser yields goes to
 * check_object_round_trip. The directory or file check then validates object ids, rebuilds a fresh
 * object from copies, serialises it, parses the result back and compares it field by field.
 */
#include "fs_check.h"

#include "fuzz_common.h"
#include "utils.h"

#include <string.h>

namespace tvfuzz {

namespace {

// Fields are compared one by one; a null modifier counts as equal to an empty one, and names are
// compared by length and then by bytes, so embedded zero bytes count.
bool same_entry (const LumvFsDirent *a, const LumvFsDirent *b)
{
    return a->mode == b->mode && strcmp (a->id, b->id) == 0 && a->name_len == b->name_len &&
           memcmp (a->name, b->name, (size_t)a->name_len) == 0 && a->mtime == b->mtime &&
           g_strcmp0 (a->modifier ? a->modifier : "", b->modifier ? b->modifier : "") == 0 &&
           a->size == b->size;
}

} // namespace

void check_dir_round_trip (const LumvDir *dir)
{
    // Entry ids name objects in requests and in the store.
    for (GList *l = dir->entries; l; l = l->next)
        TVFUZZ_CHECK (is_object_id_valid (((const LumvFsDirent *)l->data)->id));
    // Directories with no entries stop here and are neither rebuilt nor serialised.
    if (!dir->entries)
        return;
    // Prepending and then reversing keeps the original order, which the pairwise comparison below
    // relies on.
    GList *copy = nullptr;
    for (GList *l = dir->entries; l; l = l->next)
        copy = g_list_prepend (copy, lumv_dirent_dup ((const LumvFsDirent *)l->data));
    copy = g_list_reverse (copy);

    LumvDir *made = lumv_dir_new (nullptr, copy, dir->version);
    TVFUZZ_CHECK (made->ondisk != nullptr);
    LumvDir *back =
        lumv_dir_from_data (made->dir_id, made->ondisk, made->ondisk_size, made->version);
    TVFUZZ_CHECK (back != nullptr);
    TVFUZZ_CHECK (back->version == dir->version);
    // Equal lengths make the pairwise loop below cover every entry.
    TVFUZZ_CHECK (g_list_length (back->entries) == g_list_length (dir->entries));
    for (GList *a = dir->entries, *b = back->entries; a && b; a = a->next, b = b->next)
        TVFUZZ_CHECK (same_entry ((const LumvFsDirent *)a->data, (const LumvFsDirent *)b->data));
    TVFUZZ_CHECK (lumv_fs_object_data_verify (made->dir_id, made->ondisk, made->ondisk_size,
                                              made->version, TRUE));
    lumv_dir_free (back);
    lumv_dir_free (made);
}

void check_file_round_trip (const LumvFile *file)
{
    for (guint32 i = 0; i < file->n_blocks; i++)
        TVFUZZ_CHECK (is_object_id_valid (file->blk_sha1s[i]));
    // The array is zero-filled with one extra slot, so the list of ids ends with a null pointer.
    char **ids = g_new0 (char *, (gsize)file->n_blocks + 1);
    for (guint32 i = 0; i < file->n_blocks; i++)
        ids[i] = g_strdup (file->blk_sha1s[i]);
    LumvFile *made = lumv_file_new (nullptr, file->version, file->file_size, file->n_blocks, ids);
    char *data = nullptr;
    int len = 0;
    TVFUZZ_CHECK (lumv_file_serialize (made, &data, &len) == 0);
    LumvFile *back = lumv_file_from_data (made->file_id, data, len, file->version);
    TVFUZZ_CHECK (back != nullptr);
    TVFUZZ_CHECK (back->version == file->version && back->file_size == file->file_size);
    TVFUZZ_CHECK (back->n_blocks == file->n_blocks);
    for (guint32 i = 0; i < file->n_blocks; i++)
        TVFUZZ_CHECK (strcmp (back->blk_sha1s[i], file->blk_sha1s[i]) == 0);
    TVFUZZ_CHECK (lumv_fs_object_data_verify (made->file_id, data, len, file->version, TRUE));
    g_free (data);
    lumv_file_unref (back);
    lumv_file_unref (made);
}

void check_object_round_trip (void *obj, int type)
{
    // A null object means the generic parse failed, so there is nothing to check and type is
    // ignored.
    if (!obj)
        return;
    // Every type other than the directory type is treated as a file.
    if (type == LUMV_FS_TYPE_DIR)
        check_dir_round_trip ((const LumvDir *)obj);
    else
        check_file_round_trip ((const LumvFile *)obj);
}

void parse_stored_object (const char *data, int len, int version,
                          std::initializer_list<gboolean> verify_flags)
{
    static const char kId[] = "0123456789abcdef0123456789abcdef01234567";
    int type = 0;
    void *obj = lumv_fs_object_from_data (kId, data, len, version, &type);
    check_object_round_trip (obj, type);
    lumv_fs_object_free (obj);

    // The directory and file parsers get the same bytes whatever the type, so each also sees input
    // meant for the other; their results are only freed.
    lumv_dir_free (lumv_dir_from_data (kId, data, len, version));
    lumv_file_unref (lumv_file_from_data (kId, data, len, version));
    for (gboolean flag : verify_flags)
        lumv_fs_object_data_verify (kId, data, len, version, flag);
}

} // namespace tvfuzz
