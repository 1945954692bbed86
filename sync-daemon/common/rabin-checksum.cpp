// Rabin fingerprint tables and steps.
#include "rabin-checksum.h"

#include <mutex>

namespace {

guint64 T[256];   /* T[j] = j * x^deg mod P, with j's bit 0 kept at bit 63 */
guint64 U[256];   /* U[j] = j * x^(8 * (window - 1)) mod P */
guint32 OUT[256]; /* the 32 bits that a leaving byte contributes */
int shift;
std::once_flag tables_once;

int fls64 (guint64 v)
{
    return v ? 63 - __builtin_clzll (v) : -1;
}

/* (nh, nl) reduced modulo p, the 128-bit value brought below x^deg(p). */
guint64 polymod (guint64 nh, guint64 nl, guint64 p)
{
    int k = fls64 (p) - 1;
    if (nh) {
        /* Cancel the top bits of the high half first. */
        int i;
        for (i = 63; i >= 0; i--) {
            if (nh & (1ULL << i)) {
                /* bit 64 + i of the value: subtract p shifted by 64 + i - (k + 1). */
                int s = 64 + i - (k + 1);
                if (s >= 64) {
                    nh ^= p << (s - 64);
                } else {
                    nh ^= p >> (64 - s);
                    nl ^= p << s;
                }
            }
        }
    }
    for (int i = 63; i > k; i--)
        if (nl & (1ULL << i))
            nl ^= p << (i - (k + 1));
    return nl;
}

/* Carry-less product of x and y as (high, low). */
void polymult (guint64 *php, guint64 *plp, guint64 x, guint64 y)
{
    guint64 ph = 0, pl = 0;
    if (x & 1)
        pl = y;
    for (int i = 1; i < 64; i++)
        if (x & (1ULL << i)) {
            ph ^= y >> (64 - i);
            pl ^= y << i;
        }
    *php = ph;
    *plp = pl;
}

guint64 polymmult (guint64 x, guint64 y, guint64 p)
{
    guint64 h, l;
    polymult (&h, &l, x, y);
    return polymod (h, l, p);
}

guint64 append8 (guint64 p, unsigned char m)
{
    return ((p << 8) | m) ^ T[p >> shift];
}

void build_tables (int window)
{
    const guint64 poly = RABIN_POLYNOMIAL;
    int xshift = fls64 (poly);
    shift = xshift - 8;

    guint64 t1 = polymod (0, 1ULL << xshift, poly);
    for (int j = 0; j < 256; j++)
        T[j] = polymmult ((guint64)j, t1, poly) | ((guint64)j << xshift);

    guint64 sizeshift = 1;
    for (int i = 1; i < window; i++)
        sizeshift = append8 (sizeshift, 0);
    for (int j = 0; j < 256; j++) {
        U[j] = polymmult ((guint64)j, sizeshift, poly);
        OUT[j] = (guint32)((U[j] << 8) ^ T[U[j] >> shift]);
    }
}

} // namespace

void rabin_init (int window)
{
    std::call_once (tables_once, build_tables, window);
}

guint32 rabin_checksum (const unsigned char *buf, size_t len)
{
    guint32 f = 0;
    for (size_t i = 0; i < len; i++)
        f = rabin_rolling_checksum (f, 0, buf[i]);
    return f;
}

guint32 rabin_rolling_checksum (guint32 csum, unsigned char out, unsigned char in)
{
    guint64 x = (guint64)csum ^ U[out];
    return (guint32)(((x << 8) | in) ^ T[x >> shift]);
}

const guint32 *rabin_out_table (void)
{
    return OUT;
}

const guint64 *rabin_t_table (void)
{
    return T;
}

const guint64 *rabin_u_table (void)
{
    return U;
}
