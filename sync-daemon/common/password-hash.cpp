/*
 * Computes a library's password hash as hex text and checks a password against a stored hash.
 * lumv_pwd_hash_read_params turns the algorithm name and its parameter text into costs, applying
 * defaults and upper limits. lumv_generate_pwd_hash then picks a salt by encryption version and
 * runs argon2id or PBKDF2-HMAC-SHA256 over the combined library id and password.
 * lumv_verify_pwd_hash recomputes the hash and compares it with the stored one. Any algorithm name
 * other than argon2id, NULL included, is read as PBKDF2.
 */
#include "password-hash.h"

#include <argon2.h>
#include <limits.h>
#include <string.h>

#include <openssl/evp.h>

#include "crypt.h"
#include "log.h"
#include "utils.h"

#define SALT32_LEN 32
#define PWD_HASH_LEN 32

namespace {

/* One parameter: a decimal number after optional white space; a value below
 * 1 (unreadable text included) gives `dflt`, one above `max` is refused. */
int read_cost (const char *text, guint32 dflt, guint32 max, guint32 *out)
{
    // g_ascii_strtoll skips leading white space and stops at the first non-digit, so "12abc" gives
    // 12 and "abc" gives 0, which takes the default.
    gint64 value = text ? g_ascii_strtoll (text, NULL, 10) : 0;

    if (value < 1) {
        *out = dflt;
        return 0;
    }
    /* Out-of-range text saturates, so it lands here too. */
    if (value > (gint64)max)
        return -1;
    *out = (guint32)value;
    return 0;
}

/* The 32-byte salt of a password hash. */
int fill_salt32 (int enc_version, const char *repo_salt, unsigned char *salt32)
{
    // Zeroed so that any bytes past the fixed salt are defined.
    memset (salt32, 0, SALT32_LEN);
    // Version 3 and above use the library's own salt, and a decode failure fails the hash.
    if (enc_version >= 3)
        return lumv_decode_repo_salt (repo_salt, salt32);
    memcpy (salt32, lumv_fixed_salt, LUMV_FIXED_SALT_LEN);
    return 0;
}

} // namespace

int lumv_pwd_hash_read_params (const char *algo, const char *params_str, LumvPwdHashCost *cost)
{
    g_return_val_if_fail (cost != NULL, -1);

    // Zeroed so that argon2id stays FALSE and the argon2 costs stay 0 on the PBKDF2 path.
    memset (cost, 0, sizeof (*cost));

    if (g_strcmp0 (algo, LUMV_PWD_HASH_ARGON2ID) != 0) {
        if (read_cost (params_str, LUMV_PBKDF2_DEFAULT_ITERATIONS, LUMV_PBKDF2_MAX_ITERATIONS,
                       &cost->iterations) < 0) {
            lumivar_warning ("pbkdf2_sha256 parameters beyond the limit: %s.\n", params_str);
            return -1;
        }
        return 0;
    }

    cost->argon2id = TRUE;
    cost->time_cost = LUMV_ARGON2_DEFAULT_TIME_COST;
    cost->memory_cost = LUMV_ARGON2_DEFAULT_MEMORY_COST;
    cost->parallelism = LUMV_ARGON2_DEFAULT_PARALLELISM;

    // At most three parts: "3,65536" gives two and keeps every default silently, while
    // "3,65536,4,9" leaves "4,9" in the third part, which reads as parallelism 4.
    char **parts = g_strsplit (params_str ? params_str : "", ",", 3);
    int ret = 0;
    if (g_strv_length (parts) == 3) {
        for (int i = 0; i < 3; i++)
            g_strstrip (parts[i]);
        if (read_cost (parts[0], LUMV_ARGON2_DEFAULT_TIME_COST, LUMV_ARGON2_MAX_TIME_COST,
                       &cost->time_cost) < 0 ||
            read_cost (parts[1], LUMV_ARGON2_DEFAULT_MEMORY_COST, LUMV_ARGON2_MAX_MEMORY_COST,
                       &cost->memory_cost) < 0 ||
            read_cost (parts[2], LUMV_ARGON2_DEFAULT_PARALLELISM, LUMV_ARGON2_MAX_PARALLELISM,
                       &cost->parallelism) < 0) {
            lumivar_warning ("argon2id parameters beyond the limit: %s.\n", params_str);
            ret = -1;
        }
    }
    g_strfreev (parts);
    return ret;
}

int lumv_generate_pwd_hash (int enc_version, const char *repo_id, const char *passwd,
                            const char *repo_salt, const char *algo, const char *params_str,
                            char *pwd_hash)
{
    g_return_val_if_fail (repo_id != NULL && passwd != NULL && pwd_hash != NULL, -1);

    LumvPwdHashCost cost;
    unsigned char salt32[SALT32_LEN], hash[PWD_HASH_LEN];
    LumvWipe wipe_hash (hash, sizeof (hash));

    /* The costs are checked before anything is computed. */
    if (lumv_pwd_hash_read_params (algo, params_str, &cost) < 0)
        return -1;
    if (fill_salt32 (enc_version, repo_salt, salt32) < 0)
        return -1;

    LumvSecretText data (repo_id, passwd);
    if (cost.argon2id) {
        int rc =
            argon2id_hash_raw (cost.time_cost, cost.memory_cost, cost.parallelism, data.data (),
                               data.size (), salt32, SALT32_LEN, hash, PWD_HASH_LEN);
        if (rc != ARGON2_OK) {
            lumivar_warning ("argon2id failed: %s.\n", argon2_error_message (rc));
            return -1;
        }
    } else {
        // PKCS5_PBKDF2_HMAC takes an int length, so a longer input is refused before the cast.
        if (data.size () > INT_MAX ||
            PKCS5_PBKDF2_HMAC (data.data (), (int)data.size (), salt32, SALT32_LEN,
                               (int)cost.iterations, EVP_sha256 (), PWD_HASH_LEN, hash) != 1) {
            lumivar_warning ("Failed to compute the password hash.\n");
            return -1;
        }
    }
    // pwd_hash receives the 32 bytes as 64 hex digits.
    rawdata_to_hex (hash, pwd_hash, PWD_HASH_LEN);
    return 0;
}

int lumv_verify_pwd_hash (int enc_version, const char *repo_id, const char *passwd,
                          const char *repo_salt, const char *pwd_hash, const char *algo,
                          const char *params_str)
{
    g_return_val_if_fail (repo_id != NULL && passwd != NULL, -1);

    // A library without a stored hash never verifies.
    if (!pwd_hash)
        return -1;

    char computed[LUMV_PWD_HASH_HEX_LEN + 1];
    LumvWipe wipe (computed, sizeof (computed));
    // A parameter or salt error returns -1, the same result as a wrong password.
    if (lumv_generate_pwd_hash (enc_version, repo_id, passwd, repo_salt, algo, params_str,
                                computed) < 0)
        return -1;
    return lumv_crypt_text_equal (computed, pwd_hash) ? 0 : -1;
}

PwdHashParams *pwd_hash_params_new (const char *algo, const char *params_str)
{
    PwdHashParams *params = g_new0 (PwdHashParams, 1);
    const char *dflt = NULL;

    // An unknown algorithm leaves both fields NULL, and they are logged as "(null)".
    if (g_strcmp0 (algo, LUMV_PWD_HASH_PBKDF2_SHA256) == 0)
        dflt = LUMV_PBKDF2_DEFAULT_PARAMS;
    else if (g_strcmp0 (algo, LUMV_PWD_HASH_ARGON2ID) == 0)
        dflt = LUMV_ARGON2ID_DEFAULT_PARAMS;

    if (dflt) {
        params->algo = g_strdup (algo);
        // NULL or empty parameter text takes the algorithm's default.
        params->params_str = g_strdup (params_str && params_str[0] ? params_str : dflt);
    }
    lumivar_message ("password hash algorithms: %s, params: %s\n",
                     params->algo ? params->algo : "(null)",
                     params->params_str ? params->params_str : "(null)");
    return params;
}

void pwd_hash_params_free (PwdHashParams *params)
{
    if (!params)
        return;
    g_free (params->algo);
    g_free (params->params_str);
    g_free (params);
}
