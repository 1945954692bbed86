/*
 * Keeps each block id once, in the order it was first inserted. The pointer array owns the copied
 * strings and the hash table uses those same pointers as keys without freeing them, so the array's
 * free function is the only place the strings are released. Membership tests go through the hash,
 * and iteration goes through the array.
 */
#include "block-list.h"

BlockList *block_list_new (void)
{
    BlockList *bl = g_new0 (BlockList, 1);
    bl->block_hash = g_hash_table_new (g_str_hash, g_str_equal);
    bl->block_ids = g_ptr_array_new_with_free_func (g_free);
    return bl;
}

void block_list_free (BlockList *bl)
{
    if (!bl)
        return;
    g_hash_table_destroy (bl->block_hash);
    g_ptr_array_free (bl->block_ids, TRUE);
    g_free (bl);
}

void block_list_insert (BlockList *bl, const char *block_id)
{
    g_return_if_fail (bl != NULL && block_id != NULL);
    // Duplicates are dropped here, so n_blocks counts distinct ids and equals the array's length.
    if (g_hash_table_contains (bl->block_hash, block_id))
        return;
    char *copy = g_strdup (block_id);
    g_ptr_array_add (bl->block_ids, copy);
    // The value is the id's index in block_ids, taken before the increment: the third distinct id
    // inserted is stored with position 2.
    g_hash_table_insert (bl->block_hash, copy, GUINT_TO_POINTER (bl->n_blocks));
    bl->n_blocks++;
}

BlockList *block_list_difference (BlockList *bl1, BlockList *bl2)
{
    g_return_val_if_fail (bl1 != NULL && bl2 != NULL, NULL);
    BlockList *bl = block_list_new ();
    // Walking bl1's array keeps bl1's order. Ids in bl1 are already distinct, so the insert's
    // duplicate check never drops one here.
    for (guint i = 0; i < bl1->block_ids->len; i++) {
        const char *id = (const char *)g_ptr_array_index (bl1->block_ids, i);
        if (!g_hash_table_contains (bl2->block_hash, id))
            block_list_insert (bl, id);
    }
    return bl;
}
