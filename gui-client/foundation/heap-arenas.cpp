/*
 * Caps glibc's malloc arenas at two; elsewhere it does nothing.
 */
#include "heap-arenas.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

void limitHeapArenas()
{
#if defined(__GLIBC__)
    mallopt(M_ARENA_MAX, 2);
#endif
}
