/*
 * How many heaps the C library keeps for the process's threads.
 *
 * By default every thread that allocates while the others hold their heaps
 * gets a heap of its own, up to eight per processor, and each keeps its
 * freed memory resident apart from the others. The client's threads (the
 * daemon's pipes, the transfers, the network's and the toolkit's own)
 * allocate little, so it limits them at start:
 *
 *     int main(...) { limitHeapArenas(); ... }   // before any thread starts
 *
 * A no-op where the C library offers no such control; a port supplies its
 * own here.
 */
#ifndef TV_CLIENT_HEAP_ARENAS_H
#define TV_CLIENT_HEAP_ARENAS_H

// At most two heaps: the first thread's and one that all others share.
void limitHeapArenas();

#endif
