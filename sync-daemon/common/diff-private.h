/*
 * Shared by the files of the diff module only.
 */
#ifndef LUMV_DIFF_PRIVATE_H
#define LUMV_DIFF_PRIVATE_H

#include "diff.h"

/* A copy of the store set with diff_set_store; false when none is set. */
bool diff_get_store (DiffStore *out);

#endif
