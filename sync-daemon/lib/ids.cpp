// SHA-1 digests, object ids, UUIDs and raw-id hashing.
#include "utils.h"

#include <openssl/evp.h>
#include <string.h>

void calculate_sha1 (unsigned char *sha1, const char *data, int len)
{
    // A negative `len` means `data` is a NUL-terminated text. `sha1` must have room for a 20-byte
    // SHA-1 digest.
    size_t n = len < 0 ? strlen (data) : (size_t)len;
    unsigned int out_len = 0;
    EVP_Digest (data, n, sha1, &out_len, EVP_sha1 (), NULL);
}

gboolean is_object_id_valid (const char *obj_id)
{
    if (!obj_id)
        return FALSE;
    int i;
    // The loop stops at the first character past LUMV_OBJECT_ID_LEN, so an overlong id is never
    // scanned in full. Only lower-case hex passes.
    for (i = 0; obj_id[i]; i++) {
        if (i >= LUMV_OBJECT_ID_LEN)
            return FALSE;
        char c = obj_id[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return FALSE;
    }
    return i == LUMV_OBJECT_ID_LEN;
}

gboolean is_uuid_valid (const char *uuid_str)
{
    if (!uuid_str)
        return FALSE;
    return g_uuid_string_is_valid (uuid_str);
}

char *gen_uuid (void)
{
    return g_uuid_string_random ();
}

guint raw_id_hash (gconstpointer key)
{
    const auto *p = static_cast<const unsigned char *> (key);
    // Computes h = h * 31 + byte over the first LUMV_RAW_ID_LEN bytes, wrapping modulo 2^32.
    // Example: bytes 1 then 2 give 1 * 31 + 2 = 33.
    guint32 h = 0;
    for (int i = 0; i < LUMV_RAW_ID_LEN; i++)
        h = h * 31 + p[i];
    return h;
}

gboolean raw_id_equal (gconstpointer key1, gconstpointer key2)
{
    return memcmp (key1, key2, LUMV_RAW_ID_LEN) == 0;
}
