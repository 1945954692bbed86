// UTF-8 <-> UTF-16 conversion, hex text of raw bytes and UTF-8 repair.
#include "utils.h"

#include <string.h>

gunichar2 *utf8_to_wchar (const char *src)
{
    if (!src)
        return NULL;
    gunichar2 *ret = g_utf8_to_utf16 (src, -1, NULL, NULL, NULL);
    if (!ret)
        g_warning ("failed to convert a string from utf8 to wchar");
    return ret;
}

char *wchar_to_utf8 (const gunichar2 *src)
{
    if (!src)
        return NULL;
    char *ret = g_utf16_to_utf8 (src, -1, NULL, NULL, NULL);
    if (!ret)
        g_warning ("failed to convert a string from wchar to utf8");
    return ret;
}

void rawdata_to_hex (const unsigned char *rawdata, char *hex_str, int n_bytes)
{
    static const char digits[] = "0123456789abcdef";
    for (int i = 0; i < n_bytes; i++) {
        hex_str[2 * i] = digits[rawdata[i] >> 4];
        hex_str[2 * i + 1] = digits[rawdata[i] & 0xf];
    }
    hex_str[2 * n_bytes] = '\0';
}

static int hex_value (char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

int hex_to_rawdata (const char *hex_str, unsigned char *rawdata, int n_bytes)
{
    // Decode into a scratch buffer first: a bad digit leaves `rawdata` untouched.
    unsigned char stack_buf[64];
    unsigned char *tmp =
        n_bytes <= (int)sizeof (stack_buf) ? stack_buf : (unsigned char *)g_malloc (n_bytes);
    int ret = 0;
    for (int i = 0; i < n_bytes; i++) {
        // A NUL is not a hex digit, so a short text stops here too.
        int hi = hex_value (hex_str[2 * i]);
        int lo = hi < 0 ? -1 : hex_value (hex_str[2 * i + 1]);
        if (lo < 0) {
            ret = -1;
            break;
        }
        tmp[i] = (unsigned char)((hi << 4) | lo);
    }
    if (ret == 0)
        memcpy (rawdata, tmp, n_bytes);
    if (tmp != stack_buf)
        g_free (tmp);
    return ret;
}

/* Length of the valid UTF-8 sequence starting at `s` (at most `left` bytes
 * long), or 0 when the text stops being valid there. Overlong forms,
 * surrogates and code points above U+10FFFF are invalid. */
static gsize utf8_sequence_len (const unsigned char *s, gsize left)
{
    unsigned char c = s[0];
    if (c < 0x80)
        return 1;
    gsize len;
    unsigned char lo = 0x80, hi = 0xbf; // allowed range of the second byte
    if (c >= 0xc2 && c <= 0xdf) {
        len = 2;
    } else if (c >= 0xe0 && c <= 0xef) {
        len = 3;
        if (c == 0xe0)
            lo = 0xa0; // overlong
        else if (c == 0xed)
            hi = 0x9f; // surrogates
    } else if (c >= 0xf0 && c <= 0xf4) {
        len = 4;
        if (c == 0xf0)
            lo = 0x90; // overlong
        else if (c == 0xf4)
            hi = 0x8f; // above U+10FFFF
    } else {
        return 0;
    }
    if (left < len)
        return 0;
    if (s[1] < lo || s[1] > hi)
        return 0;
    for (gsize i = 2; i < len; i++)
        if (s[i] < 0x80 || s[i] > 0xbf)
            return 0;
    return len;
}

void replace_invalid_utf8 (char *buf, gsize len)
{
    if (!buf)
        return;
    auto *s = reinterpret_cast<unsigned char *> (buf);
    gsize i = 0;
    while (i < len) {
        gsize n = utf8_sequence_len (s + i, len - i);
        if (n == 0) {
            s[i] = '?';
            n = 1;
        }
        i += n;
    }
}
