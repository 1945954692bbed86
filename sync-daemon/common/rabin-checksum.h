/*
 * The rolling fingerprint that chooses content-defined chunk boundaries:
 * Rabin polynomial arithmetic over GF(2) modulo the polynomial
 * RABIN_POLYNOMIAL, over a window of bytes, kept as a 32-bit value.
 *
 * Every client must cut the same file at the same places, or blocks stop
 * being shared between versions and machines: the polynomial, the window
 * and the arithmetic below are fixed.
 *
 * Calling sequence: rabin_init (or cdc_init) once, before any chunking, on
 * one thread; afterwards the tables are only read, from any thread.
 */
#ifndef LUMV_RABIN_CHECKSUM_H
#define LUMV_RABIN_CHECKSUM_H

#include <glib.h>
#include <stddef.h>

#define RABIN_POLYNOMIAL 0xbfe6b8a5bf378d83ULL
#define RABIN_WINDOW_SIZE 48

/* Builds the tables for a window of `window` bytes. Idempotent. */
void rabin_init (int window);

/* Fingerprint of `len` bytes from scratch: one step per byte with nothing
 * leaving, which leaves the last four bytes read big-endian. */
guint32 rabin_checksum (const unsigned char *buf, size_t len);

/* One step: byte `out` leaves the window and byte `in` enters. */
guint32 rabin_rolling_checksum (guint32 csum, unsigned char out, unsigned char in);

/* The step folded for the chunker's inner loop: with f < 2^32 the table
 * index of a step depends on the leaving byte alone, so
 *   rabin_rolling_checksum (f, out, in) == (f << 8) ^ in ^ table[out]
 * (in 32 bits). Valid after rabin_init. */
const guint32 *rabin_out_table (void);

/* The raw tables, for tests: T (append) and U (removal), 256 entries each. */
const guint64 *rabin_t_table (void);
const guint64 *rabin_u_table (void);

#endif
