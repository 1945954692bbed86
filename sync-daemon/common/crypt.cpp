/*
 * Password-based encryption of libraries: key derivation per encryption version, password checks
 * against a stored magic, wrapping of a random 32-byte file secret into a hex random key, and
 * whole-buffer encryption of data. lumv_derive_key is the one derivation that every other entry
 * point goes through. The magic is the hex of the key derived from the repo id and the password.
 * For versions 2 and up, the random key is the secret encrypted under the password-derived key,
 * and the LumvCrypt key for file data is derived again from the decrypted secret; version 1 uses
 * the password-derived key directly. All AES work goes through run_cipher with PKCS#7 padding, and
 * failures return -1, mostly after a warning.
 */
#include "crypt.h"

#include <limits.h>
#include <string.h>

#include <memory>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include "log.h"
#include "utils.h"

// Salt of the version 2 PBKDF2 derivation and of the version 1 EVP_BytesToKey derivation; any
// change to these bytes changes every derived key and magic of those versions.
const unsigned char lumv_fixed_salt[LUMV_FIXED_SALT_LEN] = {
    0x3b, 0x7e, 0x1f, 0x0a, 0x9d, 0x52, 0xe8, 0x4c,
};

/* The plain file key that a random key encrypts. */
#define SECRET_LEN 32
/* The random key's bytes: the secret and a whole block of padding. */
#define RANDOM_KEY_LEN 48
// AES block size, used for the padding arithmetic: PKCS#7 always adds 1 to 16 bytes.
#define AES_BLOCK 16

/* Iteration counts of the derivations; fixed, since every client must
 * derive the same keys. */
#define PBKDF2_KEY_ITERATIONS 1000
#define PBKDF2_IV_ITERATIONS 10
// Version 1 runs EVP_BytesToKey with 2^19 = 524288 rounds; version 0 runs it with only 3.
#define BYTES_TO_KEY_V1_COUNT (1 << 19)
#define BYTES_TO_KEY_V0_COUNT 3

namespace {

// Deleter so that the cipher context is freed on every early return of run_cipher.
struct CipherCtxFree {
    void operator() (EVP_CIPHER_CTX *ctx) const { EVP_CIPHER_CTX_free (ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

// Version 1 uses AES-128-CBC and version 3 uses AES-128-ECB; any other value, including unknown
// ones, falls through to AES-256-CBC.
const EVP_CIPHER *cipher_of_version (int version)
{
    if (version == 1)
        return EVP_aes_128_cbc ();
    if (version == 3)
        return EVP_aes_128_ecb ();
    return EVP_aes_256_cbc ();
}

/* Runs a whole buffer through the version's cipher with PKCS#7 padding.
 * `out` must have room for in_len + 16 bytes. */
int run_cipher (bool encrypt, int version, const unsigned char *key, const unsigned char *iv,
                const unsigned char *in, int in_len, unsigned char *out, int *out_len)
{
    CipherCtx ctx (EVP_CIPHER_CTX_new ());
    int len = 0, final_len = 0;

    *out_len = 0;
    if (!ctx)
        return -1;
    // ECB takes no iv, so version 3 passes NULL; the others use the derived iv.
    if (EVP_CipherInit_ex (ctx.get (), cipher_of_version (version), NULL, key,
                           version == 3 ? NULL : iv, encrypt ? 1 : 0) != 1)
        return -1;
    if (EVP_CipherUpdate (ctx.get (), out, &len, in, in_len) != 1)
        return -1;
    // On decryption this is where invalid padding is reported, which is how a wrong key usually
    // shows up.
    if (EVP_CipherFinal_ex (ctx.get (), out + len, &final_len) != 1)
        return -1;
    *out_len = len + final_len;
    return 0;
}

/* Encrypts the 32-byte file key under the key derived from `passwd` and
 * writes the 96 hex characters of the result into `random_key`. */
int encrypt_secret (const char *passwd, int enc_version, const char *repo_salt,
                    const unsigned char *secret, char *random_key)
{
    unsigned char key[LUMV_ENC_KEY_LEN], iv[LUMV_ENC_IV_LEN];
    unsigned char enc[RANDOM_KEY_LEN + AES_BLOCK];
    LumvWipe wipe_key (key, sizeof (key)), wipe_iv (iv, sizeof (iv));
    size_t passwd_len = strlen (passwd);
    int enc_len = 0;

    if (passwd_len > INT_MAX) {
        lumivar_warning ("Password too long.\n");
        return -1;
    }
    // The key and iv come from the password alone (plus the salt for versions 3 and up).
    if (lumv_derive_key (passwd, (int)passwd_len, enc_version, repo_salt, key, iv) < 0)
        return -1;
    // A 32-byte secret is a whole number of blocks, so padding adds a full block: 32 + 16 = 48
    // bytes, the only accepted length.
    if (run_cipher (true, enc_version, key, iv, secret, SECRET_LEN, enc, &enc_len) < 0 ||
        enc_len != RANDOM_KEY_LEN) {
        lumivar_warning ("Failed to encrypt secret key for repo encryption.\n");
        return -1;
    }
    // The 48 encrypted bytes become the 96 hex characters of the random key.
    rawdata_to_hex (enc, random_key, RANDOM_KEY_LEN);
    return 0;
}

/* Decrypts the file key out of `random_key` with the password-derived key
 * and iv. A wrong password almost always fails the padding check; the length
 * check catches the rare padding that happens to look right. */
int decrypt_secret (int enc_version, const unsigned char *key, const unsigned char *iv,
                    const char *random_key, unsigned char *secret)
{
    unsigned char enc[RANDOM_KEY_LEN];
    unsigned char plain[RANDOM_KEY_LEN + AES_BLOCK];
    LumvWipe wipe_plain (plain, sizeof (plain));
    int plain_len = 0;

    if (!random_key || random_key[0] == '\0') {
        lumivar_warning ("Empty random key.\n");
        return -1;
    }
    // The text must be exactly LUMV_RANDOM_KEY_HEX_LEN hex digits before it is decoded into the
    // 48-byte buffer.
    if (!lumv_is_hex_of_len (random_key, LUMV_RANDOM_KEY_HEX_LEN)) {
        lumivar_warning ("Invalid random key.\n");
        return -1;
    }
    hex_to_rawdata (random_key, enc, RANDOM_KEY_LEN);
    // A correct key yields 48 - 16 = 32 bytes of plaintext; any other length is treated as a
    // failed decryption.
    if (run_cipher (false, enc_version, key, iv, enc, RANDOM_KEY_LEN, plain, &plain_len) < 0 ||
        plain_len != SECRET_LEN) {
        lumivar_warning ("Failed to decrypt random key.\n");
        return -1;
    }
    memcpy (secret, plain, SECRET_LEN);
    return 0;
}

} // namespace

LumvCrypt *lumv_crypt_new (int enc_version, const unsigned char *key, const unsigned char *iv)
{
    g_return_val_if_fail (key != NULL && iv != NULL, NULL);

    LumvCrypt *crypt = g_new0 (LumvCrypt, 1);
    crypt->version = enc_version;
    // Version 1 copies only a 16-byte AES-128 key; the rest of the key field stays zero from
    // g_new0.
    memcpy (crypt->key, key, enc_version == 1 ? 16 : LUMV_ENC_KEY_LEN);
    memcpy (crypt->iv, iv, LUMV_ENC_IV_LEN);
    return crypt;
}

void lumv_crypt_free (LumvCrypt *crypt)
{
    if (!crypt)
        return;
    // The whole record, key and iv included, is overwritten before the memory is returned.
    OPENSSL_cleanse (crypt, sizeof (*crypt));
    g_free (crypt);
}

int lumv_encrypt (char **data_out, int *out_len, const char *data_in, int in_len, LumvCrypt *crypt)
{
    g_return_val_if_fail (data_out != NULL && out_len != NULL, -1);

    *data_out = NULL;
    *out_len = 0;
    /* The bound keeps the padded length and the cipher's slack within int. */
    if (!data_in || in_len <= 0 || in_len > INT_MAX - 2 * AES_BLOCK || !crypt) {
        lumivar_warning ("Invalid params.\n");
        return -1;
    }

    // Padded length, e.g. in_len 20 gives 32 and in_len 32 gives 48, since an exact multiple still
    // gets a full padding block.
    int expected = in_len / AES_BLOCK * AES_BLOCK + AES_BLOCK;
    // The extra block is the slack that run_cipher requires; the caller frees the result with
    // g_free.
    auto *out = (unsigned char *)g_try_malloc ((gsize)expected + AES_BLOCK);
    if (!out) {
        lumivar_warning ("failed to allocate the output buffer.\n");
        return -1;
    }
    int len = 0;
    // The result is rejected unless it has exactly the padded length computed above.
    if (run_cipher (true, crypt->version, crypt->key, crypt->iv, (const unsigned char *)data_in,
                    in_len, out, &len) < 0 ||
        len != expected) {
        g_free (out);
        return -1;
    }
    *data_out = (char *)out;
    *out_len = len;
    return 0;
}

int lumv_decrypt (char **data_out, int *out_len, const char *data_in, int in_len, LumvCrypt *crypt)
{
    g_return_val_if_fail (data_out != NULL && out_len != NULL, -1);

    *data_out = NULL;
    *out_len = 0;
    // Ciphertext of these block modes is always whole blocks, so other lengths cannot decrypt.
    if (!data_in || in_len <= 0 || in_len % AES_BLOCK != 0 || in_len > INT_MAX - AES_BLOCK ||
        !crypt) {
        lumivar_warning ("Invalid param(s).\n");
        return -1;
    }

    /* Room for the cipher's slack; the result is checked against in_len. */
    auto *out = (unsigned char *)g_try_malloc ((gsize)in_len + AES_BLOCK);
    if (!out) {
        lumivar_warning ("failed to allocate the output buffer.\n");
        return -1;
    }
    int len = 0;
    // Removing the padding shortens the data by 1 to 16 bytes, so a result longer than the input
    // is rejected.
    if (run_cipher (false, crypt->version, crypt->key, crypt->iv, (const unsigned char *)data_in,
                    in_len, out, &len) < 0 ||
        len > in_len) {
        // Partial plaintext may already be in the buffer, so it is cleared before being freed.
        OPENSSL_cleanse (out, (size_t)in_len + AES_BLOCK);
        g_free (out);
        return -1;
    }
    *data_out = (char *)out;
    *out_len = len;
    return 0;
}

gboolean lumv_is_hex_of_len (const char *text, size_t len)
{
    // strnlen stops at len + 1, so a longer text gives len + 1 and fails without being scanned to
    // its end; NULL and shorter texts fail too.
    if (!text || strnlen (text, len + 1) != len)
        return FALSE;
    for (size_t i = 0; i < len; i++)
        if (!g_ascii_isxdigit (text[i]))
            return FALSE;
    return TRUE;
}

gboolean lumv_crypt_text_equal (const char *a, const char *b)
{
    // NULL never compares equal, not even to NULL.
    if (!a || !b)
        return FALSE;
    size_t len = strlen (a);
    if (strlen (b) != len)
        return FALSE;
    // CRYPTO_memcmp takes the same time wherever the bytes differ; the lengths are compared
    // separately first.
    return CRYPTO_memcmp (a, b, len) == 0;
}

int lumv_decode_repo_salt (const char *repo_salt, unsigned char *salt)
{
    g_return_val_if_fail (salt != NULL, -1);

    // The salt must be exactly LUMV_REPO_SALT_HEX_LEN hex digits before it is decoded.
    if (!lumv_is_hex_of_len (repo_salt, LUMV_REPO_SALT_HEX_LEN)) {
        lumivar_warning ("Invalid salt for repo encryption.\n");
        return -1;
    }
    return hex_to_rawdata (repo_salt, salt, LUMV_REPO_SALT_LEN);
}

int lumv_derive_key (const char *data_in, int in_len, int enc_version, const char *repo_salt,
                     unsigned char *key, unsigned char *iv)
{
    g_return_val_if_fail (data_in != NULL && in_len >= 0, -1);
    g_return_val_if_fail (key != NULL && iv != NULL, -1);

    // Zeroing first leaves the bytes that a shorter derivation does not write at zero, e.g. the
    // AES-128 derivations below fill only 16 key bytes.
    memset (key, 0, LUMV_ENC_KEY_LEN);
    memset (iv, 0, LUMV_ENC_IV_LEN);

    // Versions 2 and up use PBKDF2-HMAC-SHA256. Version 2 uses the fixed salt, and version 3 and
    // up use the library's own salt, which must be valid hex.
    if (enc_version >= 2) {
        unsigned char repo_salt_bin[LUMV_REPO_SALT_LEN];
        const unsigned char *salt = lumv_fixed_salt;
        int salt_len = LUMV_FIXED_SALT_LEN;
        if (enc_version >= 3) {
            if (lumv_decode_repo_salt (repo_salt, repo_salt_bin) < 0)
                return -1;
            salt = repo_salt_bin;
            salt_len = LUMV_REPO_SALT_LEN;
        }
        // The key is derived from the input in 1000 iterations, then the iv from that key in 10;
        // both steps use the same salt.
        if (PKCS5_PBKDF2_HMAC (data_in, in_len, salt, salt_len, PBKDF2_KEY_ITERATIONS,
                               EVP_sha256 (), LUMV_ENC_KEY_LEN, key) != 1 ||
            PKCS5_PBKDF2_HMAC ((const char *)key, LUMV_ENC_KEY_LEN, salt, salt_len,
                               PBKDF2_IV_ITERATIONS, EVP_sha256 (), LUMV_ENC_IV_LEN, iv) != 1)
            goto fail;
        return 0;
    }

    // Version 1 derives a 16-byte key and an iv with EVP_BytesToKey, which returns 0 on failure.
    if (enc_version == 1) {
        if (EVP_BytesToKey (EVP_aes_128_cbc (), EVP_sha1 (), lumv_fixed_salt,
                            (const unsigned char *)data_in, in_len, BYTES_TO_KEY_V1_COUNT, key,
                            iv) == 0)
            goto fail;
        return 0;
    }

    // Version 0 and below derive a key with no salt and no iv; the iv stays all zero.
    if (EVP_BytesToKey (EVP_aes_128_ecb (), EVP_sha1 (), NULL, (const unsigned char *)data_in,
                        in_len, BYTES_TO_KEY_V0_COUNT, key, NULL) == 0)
        goto fail;
    return 0;

// Partly derived material is cleared so that a failed call leaves no usable key in the outputs.
fail:
    OPENSSL_cleanse (key, LUMV_ENC_KEY_LEN);
    OPENSSL_cleanse (iv, LUMV_ENC_IV_LEN);
    lumivar_warning ("Failed to derive key for repo encryption.\n");
    return -1;
}

int lumv_generate_repo_salt (char *repo_salt)
{
    g_return_val_if_fail (repo_salt != NULL, -1);

    unsigned char salt[LUMV_REPO_SALT_LEN];
    // Each library gets fresh random bytes as its salt, returned as hex.
    if (RAND_bytes (salt, sizeof (salt)) != 1) {
        lumivar_warning ("Failed to generate salt for repo encryption.\n");
        return -1;
    }
    rawdata_to_hex (salt, repo_salt, LUMV_REPO_SALT_LEN);
    return 0;
}

int lumv_generate_magic (int enc_version, const char *repo_id, const char *passwd,
                         const char *repo_salt, char *magic)
{
    g_return_val_if_fail (repo_id != NULL && passwd != NULL && magic != NULL, -1);

    // The magic is derived from the repo id together with the password, so the same password gives
    // a different magic in each library.
    LumvSecretText data (repo_id, passwd);
    unsigned char key[LUMV_ENC_KEY_LEN], iv[LUMV_ENC_IV_LEN];
    LumvWipe wipe_key (key, sizeof (key)), wipe_iv (iv, sizeof (iv));

    if (data.size () > INT_MAX) {
        lumivar_warning ("Password too long.\n");
        return -1;
    }
    if (lumv_derive_key (data.data (), (int)data.size (), enc_version, repo_salt, key, iv) < 0)
        return -1;
    // Only the key is published as the magic, and the iv is discarded; versions below 2 derive a
    // 16-byte key, so only 16 bytes are encoded.
    rawdata_to_hex (key, magic, enc_version < 2 ? 16 : LUMV_ENC_KEY_LEN);
    return 0;
}

int lumv_verify_repo_passwd (const char *repo_id, const char *passwd, const char *magic,
                             int enc_version, const char *repo_salt)
{
    g_return_val_if_fail (repo_id != NULL && passwd != NULL, -1);

    // Only versions 1 to 4 are accepted here; a NULL magic is a mismatch.
    if (enc_version < 1 || enc_version > 4) {
        lumivar_warning ("Unsupported enc_version %d.\n", enc_version);
        return -1;
    }
    if (!magic)
        return -1;

    char computed[LUMV_MAGIC_HEX_LEN + 1];
    LumvWipe wipe (computed, sizeof (computed));
    if (lumv_generate_magic (enc_version, repo_id, passwd, repo_salt, computed) < 0)
        return -1;
    // 0 when the recomputed magic matches the stored one, -1 for a wrong password or any failure.
    return lumv_crypt_text_equal (computed, magic) ? 0 : -1;
}

int lumv_generate_random_key (const char *passwd, int enc_version, const char *repo_salt,
                              char *random_key)
{
    g_return_val_if_fail (passwd != NULL && random_key != NULL, -1);

    unsigned char secret[SECRET_LEN];
    LumvWipe wipe (secret, sizeof (secret));
    // The 32 random bytes are the library's secret; the file key is later derived from them by
    // lumv_decrypt_repo_enc_key.
    if (RAND_bytes (secret, sizeof (secret)) != 1) {
        lumivar_warning ("Failed to generate secret key for repo encryption.\n");
        return -1;
    }
    return encrypt_secret (passwd, enc_version, repo_salt, secret, random_key);
}

int lumv_decrypt_repo_enc_key (int enc_version, const char *passwd, const char *random_key,
                               const char *repo_salt, unsigned char *key_out, unsigned char *iv_out)
{
    g_return_val_if_fail (passwd != NULL && key_out != NULL && iv_out != NULL, -1);

    unsigned char key[LUMV_ENC_KEY_LEN], iv[LUMV_ENC_IV_LEN], secret[SECRET_LEN];
    LumvWipe wipe_key (key, sizeof (key)), wipe_iv (iv, sizeof (iv));
    LumvWipe wipe_secret (secret, sizeof (secret));
    size_t passwd_len = strlen (passwd);

    if (enc_version <= 0) {
        lumivar_warning ("Unsupported enc_version %d.\n", enc_version);
        return -1;
    }
    if (passwd_len > INT_MAX) {
        lumivar_warning ("Password too long.\n");
        return -1;
    }
    if (lumv_derive_key (passwd, (int)passwd_len, enc_version, repo_salt, key, iv) < 0)
        return -1;

    // Version 1 has no random key: the password-derived key and iv are the file key and iv.
    if (enc_version == 1) {
        memcpy (key_out, key, LUMV_ENC_KEY_LEN);
        memcpy (iv_out, iv, LUMV_ENC_IV_LEN);
        return 0;
    }

    // For versions 2 and up the password key only unlocks the secret stored in random_key.
    if (decrypt_secret (enc_version, key, iv, random_key, secret) < 0)
        return -1;
    // The file key and iv are derived from the secret with the same version and salt, so they do
    // not depend on the password.
    return lumv_derive_key ((const char *)secret, SECRET_LEN, enc_version, repo_salt, key_out,
                            iv_out);
}

int lumv_update_random_key (const char *old_passwd, const char *old_random_key,
                            const char *new_passwd, int enc_version, const char *repo_salt,
                            char *new_random_key)
{
    g_return_val_if_fail (old_passwd != NULL && new_passwd != NULL, -1);
    g_return_val_if_fail (new_random_key != NULL, -1);

    unsigned char key[LUMV_ENC_KEY_LEN], iv[LUMV_ENC_IV_LEN], secret[SECRET_LEN];
    LumvWipe wipe_key (key, sizeof (key)), wipe_iv (iv, sizeof (iv));
    LumvWipe wipe_secret (secret, sizeof (secret));
    size_t passwd_len = strlen (old_passwd);

    // Version 1 has no random key to re-encrypt, so only versions 2 and up can change it.
    if (enc_version < 2) {
        lumivar_warning ("Unsupported enc_version %d.\n", enc_version);
        return -1;
    }
    if (passwd_len > INT_MAX) {
        lumivar_warning ("Password too long.\n");
        return -1;
    }
    if (lumv_derive_key (old_passwd, (int)passwd_len, enc_version, repo_salt, key, iv) < 0)
        return -1;
    if (decrypt_secret (enc_version, key, iv, old_random_key, secret) < 0)
        return -1;
    // The same secret is re-encrypted under the new password, so the file key derived from it, and
    // all data encrypted with it, stays valid.
    return encrypt_secret (new_passwd, enc_version, repo_salt, secret, new_random_key);
}
