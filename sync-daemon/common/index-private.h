/*
 * Helpers shared by the two halves of the index module (index.cpp: the
 * array and its rules; index-file.cpp: the file format). Not for other
 * modules.
 */
#ifndef LUMV_INDEX_PRIVATE_H
#define LUMV_INDEX_PRIVATE_H

#include <stddef.h>

#include "index.h"

/* Name order: byte-wise over the shorter name, then the shorter first, then
 * the lower stage. Lengths are full lengths. <0, 0 or >0. */
int index_name_compare (const char *name1, size_t len1, int stage1, const char *name2, size_t len2,
                        int stage2);

/* Creates the array for `count` entries ((count + 16) * 3 / 2 slots) and
 * both hashes, and marks the index initialized. */
void index_init_array (IndexState *istate, guint32 count);

/* Registers an entry in, or takes it out of, both hashes. */
void index_hash_add (IndexState *istate, CacheEntry *ce);
void index_hash_remove (IndexState *istate, CacheEntry *ce);

#endif
