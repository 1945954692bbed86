/*
 * Block lists: block ids, each kept once, in the order they were first
 * added, with a hash for membership. The upload collects the blocks of the
 * files it sends into one and asks the server which are missing.
 *
 * Calling sequence: block_list_new, block_list_insert for each id,
 * block_list_difference as needed, block_list_free.
 */
#ifndef LUMV_BLOCK_LIST_H
#define LUMV_BLOCK_LIST_H

#include <glib.h>

typedef struct BlockList {
    GHashTable *block_hash; /* id -> position; keys are the array's strings */
    GPtrArray *block_ids;   /* owned strings */
    guint32 n_blocks;
} BlockList;

/* An empty list. */
BlockList *block_list_new (void);

/* Frees the list and its ids; NULL is allowed. */
void block_list_free (BlockList *bl);

/* Adds a copy of `block_id` unless it is there already. */
void block_list_insert (BlockList *bl, const char *block_id);

/* A new list of the ids of `bl1` that are not in `bl2`, in `bl1`'s order. */
BlockList *block_list_difference (BlockList *bl1, BlockList *bl2);

#endif
