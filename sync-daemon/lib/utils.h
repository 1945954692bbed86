/*
 * Small utilities every daemon module shares: UTF-8 and UTF-16 texts, hex
 * text of raw bytes, SHA-1, object-id and UUID checks, members of JSON
 * objects, zlib buffers and a few string helpers.
 *
 * Texts are UTF-8 throughout the daemon. Returned texts and buffers are new
 * copies that the caller frees with g_free unless said otherwise. Functions
 * that can fail return -1 (or NULL) and keep no partial output.
 */
#ifndef LUMV_UTILS_H
#define LUMV_UTILS_H

#include <glib.h>
#include <jansson.h>
#include <stdint.h>

/* Lengths of the text forms, without the NUL. */
#define LUMV_OBJECT_ID_LEN 40
#define LUMV_RAW_ID_LEN 20
#define LUMV_UUID_LEN 36

/* The id of the empty directory and of the empty file: never stored. */
#define EMPTY_SHA1 "0000000000000000000000000000000000000000"

/* UTF-8 to UTF-16 and back; NULL for NULL and on failure (logged). */
gunichar2 *utf8_to_wchar (const char *src);
char *wchar_to_utf8 (const gunichar2 *src);

/* Writes 2n lower-case hex digits and a NUL into `hex_str`. */
void rawdata_to_hex (const unsigned char *rawdata, char *hex_str, int n_bytes);
/* Reads n bytes from 2n hex digits of either case; -1 at a non-hex digit. */
int hex_to_rawdata (const char *hex_str, unsigned char *rawdata, int n_bytes);

/* SHA-1 of the first `len` bytes of `data` into `sha1` (20 bytes); len -1
 * means up to the NUL. */
void calculate_sha1 (unsigned char *sha1, const char *data, int len);

/* Exactly 40 characters 0-9 or a-f. */
gboolean is_object_id_valid (const char *obj_id);
/* A UUID text the platform's parser accepts. */
gboolean is_uuid_valid (const char *uuid_str);
/* A new random UUID text, lower case. */
char *gen_uuid (void);

/* Members of JSON objects. The string getter returns text owned by the object. */
json_int_t json_object_get_int_member (json_t *object, const char *key);
const char *json_object_get_string_member (json_t *object, const char *key);
gboolean json_object_has_member (json_t *object, const char *key);
void json_object_set_int_member (json_t *object, const char *key, json_int_t value);
void json_object_set_string_member (json_t *object, const char *key, const char *value);

/* Deflate or inflate a whole buffer into a new one (g_free). 0 or -1. */
int zlib_compress (unsigned char *input, int inlen, unsigned char **out, int *outlen);
int zlib_decompress (unsigned char *input, int inlen, unsigned char **out, int *outlen);

/* Inflates as zlib_decompress, but refuses (-1, logged) a stream that
 * inflates to more than `max_out` bytes, and stops inflating as soon as it
 * passes that size: a few kilobytes from outside can inflate to gigabytes. */
int zlib_decompress_max (unsigned char *input, int inlen, size_t max_out, unsigned char **out,
                         int *outlen);

/* In place: each byte at which the text stops being valid UTF-8 becomes '?'. */
void replace_invalid_utf8 (char *buf, gsize len);

/* Re-entrant tokeniser; see strtok_r. */
char *lumv_strtok_r (char *s, const char *delim, char **save_ptr);

/* Frees every string of the list and the list. */
void string_list_free (GList *str_list);

/* The name is longer than 4 characters and ends in ".eml", any case. */
gboolean is_eml_file (const char *path);

/* Hash and equality of 20-byte raw ids, for GHashTable. */
guint raw_id_hash (gconstpointer key);
gboolean raw_id_equal (gconstpointer key1, gconstpointer key2);

#endif
