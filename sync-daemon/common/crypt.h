/*
 * Encryption of a library's blocks and of the values that guard its file key.
 *
 * Every commit of an encrypted library carries its encryption version, a
 * password verifier (the magic here, or a password hash: password-hash.h),
 * the file key encrypted under a key derived from the password (the "random
 * key") and, from version 3 on, the library's own salt. This module derives
 * keys from passwords, makes and checks those values, recovers the file key
 * and encrypts and decrypts blocks with it. "data" below is the library id
 * followed directly by the password.
 *
 * Calling sequence. A new library: lumv_generate_repo_salt (version 3 and
 * above), lumv_generate_magic (or lumv_generate_pwd_hash) and
 * lumv_generate_random_key. A password entered for an existing library:
 * lumv_verify_repo_passwd (or lumv_verify_pwd_hash), then
 * lumv_decrypt_repo_enc_key, whose key and iv go into lumv_crypt_new; each
 * block then goes through lumv_encrypt or lumv_decrypt.
 *
 * Errors: functions return 0 or -1 (NULL for objects) and leave no output
 * behind. They log why they failed, except lumv_encrypt and lumv_decrypt
 * when the cipher refuses the data (a wrong key, a corrupted block): their
 * callers know what the block was and report it. Salts and random keys come from the server:
 * they must have their exact length and hold only hex digits (either case),
 * or they are refused before any work. Passwords and keys never reach the
 * log, and buffers that held them are wiped before they are released.
 *
 * The functions keep no state and may be called from any thread.
 */
#ifndef LUMV_CRYPT_H
#define LUMV_CRYPT_H

#include <glib.h>
#include <stddef.h>

#include <string.h>
#include <string>

#include <openssl/crypto.h>

#define LUMV_ENC_KEY_LEN 32
#define LUMV_ENC_IV_LEN 16
#define LUMV_REPO_SALT_LEN 32

/* Lengths of the hex texts, without the NUL. A version-1 magic has 32. */
#define LUMV_REPO_SALT_HEX_LEN 64
#define LUMV_MAGIC_HEX_LEN 64
#define LUMV_RANDOM_KEY_HEX_LEN 96
#define LUMV_PWD_HASH_HEX_LEN 64

/* The fixed salt of versions 1 and 2. It is the same in every installation,
 * since values that the server or another client made for a library must
 * verify here. */
#define LUMV_FIXED_SALT_LEN 8
extern const unsigned char lumv_fixed_salt[LUMV_FIXED_SALT_LEN];

/* The cipher context of one library. Version 1 uses AES-128-CBC with the
 * first 16 key bytes (the rest are zero), version 3 AES-128-ECB with the
 * first 16 and no iv, every other version AES-256-CBC. */
typedef struct LumvCrypt {
    int version;
    unsigned char key[LUMV_ENC_KEY_LEN];
    unsigned char iv[LUMV_ENC_IV_LEN];
} LumvCrypt;

/* A new context holding a copy of 16 key bytes for version 1 and 32 for the
 * others, and of the 16 iv bytes. Free with lumv_crypt_free. */
LumvCrypt *lumv_crypt_new (int enc_version, const unsigned char *key, const unsigned char *iv);

/* Wipes the key and iv and frees the context; NULL is allowed. */
void lumv_crypt_free (LumvCrypt *crypt);

/* Encrypts `in_len` bytes with PKCS#7 padding into a new buffer (g_free) of
 * in_len rounded down to a multiple of 16, plus 16, bytes. */
int lumv_encrypt (char **data_out, int *out_len, const char *data_in, int in_len, LumvCrypt *crypt);

/* Decrypts `in_len` bytes, a positive multiple of 16, into a new buffer
 * (g_free). Fails for wrong padding (a wrong key, a corrupted block). */
int lumv_decrypt (char **data_out, int *out_len, const char *data_in, int in_len, LumvCrypt *crypt);

/* Derives a key (32 bytes, zero-filled past what the version uses) and an iv
 * (16 bytes, zero for version 0 and below) from `data_in`. Version 3 and
 * above need `repo_salt`, 64 hex characters; below, it is not read. */
int lumv_derive_key (const char *data_in, int in_len, int enc_version, const char *repo_salt,
                     unsigned char *key, unsigned char *iv);

/* Decodes the library's salt text (exactly 64 hex characters) into 32 bytes;
 * -1, logged, for any other text. */
int lumv_decode_repo_salt (const char *repo_salt, unsigned char *salt);

/* True when `text` has exactly `len` characters, all hex digits. */
gboolean lumv_is_hex_of_len (const char *text, size_t len);

/* True when both texts are present and equal; the time taken does not
 * depend on where they differ. For comparing password verifiers. */
gboolean lumv_crypt_text_equal (const char *a, const char *b);

/* 32 random bytes as 64 hex characters and a NUL into `repo_salt` (65 bytes). */
int lumv_generate_repo_salt (char *repo_salt);

/* The magic of a password into `magic` (65 bytes): 32 hex characters for
 * versions below 2, 64 otherwise. */
int lumv_generate_magic (int enc_version, const char *repo_id, const char *passwd,
                         const char *repo_salt, char *magic);

/* 0 when `passwd` gives `magic`. Versions 1 to 4 only. */
int lumv_verify_repo_passwd (const char *repo_id, const char *passwd, const char *magic,
                             int enc_version, const char *repo_salt);

/* Draws a new 32-byte file key and writes it, encrypted under the key derived
 * from `passwd` alone, as 96 hex characters and a NUL into `random_key`
 * (97 bytes). */
int lumv_generate_random_key (const char *passwd, int enc_version, const char *repo_salt,
                              char *random_key);

/* Recovers the library's file key (32 bytes) and iv (16 bytes) from the
 * password and the random key (96 hex characters; not read for version 1,
 * whose file key is derived from the password directly). Fails for version 0
 * and below and for a wrong password. */
int lumv_decrypt_repo_enc_key (int enc_version, const char *passwd, const char *random_key,
                               const char *repo_salt, unsigned char *key_out,
                               unsigned char *iv_out);

/* Re-encrypts the file key of `old_random_key` for `new_passwd` into
 * `new_random_key` (97 bytes). Versions 2 and above. */
int lumv_update_random_key (const char *old_passwd, const char *old_random_key,
                            const char *new_passwd, int enc_version, const char *repo_salt,
                            char *new_random_key);

/* Wipes a buffer holding a key or a password when it goes out of scope. */
class LumvWipe {
public:
    LumvWipe (void *buf, size_t len) : m_buf (buf), m_len (len) {}
    ~LumvWipe () { OPENSSL_cleanse (m_buf, m_len); }
    LumvWipe (const LumvWipe &) = delete;
    LumvWipe &operator= (const LumvWipe &) = delete;

private:
    void *m_buf;
    size_t m_len;
};

/* The concatenation of two texts (a library id and a password), wiped when
 * it goes out of scope. */
class LumvSecretText {
public:
    LumvSecretText (const char *a, const char *b)
    {
        size_t la = strlen (a), lb = strlen (b);
        /* Reserved up front so that no reallocation leaves a copy behind. */
        m_text.reserve (la + lb);
        m_text.append (a, la).append (b, lb);
    }
    ~LumvSecretText () { OPENSSL_cleanse (m_text.data (), m_text.size ()); }
    LumvSecretText (const LumvSecretText &) = delete;
    LumvSecretText &operator= (const LumvSecretText &) = delete;

    const char *data () const { return m_text.data (); }
    size_t size () const { return m_text.size (); }

private:
    std::string m_text;
};

#endif
