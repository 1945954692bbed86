/*
 * Password hashes: the password verifier of an encrypted library that names
 * its algorithm, in place of the magic (crypt.h).
 *
 * A hash is 32 bytes written as 64 hex characters, computed over the library
 * id followed by the password with a 32-byte salt: the library's salt for
 * encryption version 3 and above, the fixed 8-byte salt and 24 zero bytes
 * below. The algorithm "argon2id" takes the parameter text "time,memory,
 * parallelism" (memory in KiB); any other name is PBKDF2-HMAC-SHA256 with
 * the parameter text "iterations".
 *
 * Calling sequence: lumv_generate_pwd_hash when a library is made,
 * lumv_verify_pwd_hash when its password is entered.
 *
 * Errors: 0 or -1, logged. Parameters come from commits that the server
 * hands out, so costs beyond the bounds below are refused before any work
 * is done; zero, negative or unreadable values take their defaults.
 * Passwords never reach the log. Stateless and thread-safe.
 */
#ifndef LUMV_PASSWORD_HASH_H
#define LUMV_PASSWORD_HASH_H

#include <glib.h>

#define LUMV_PWD_HASH_PBKDF2_SHA256 "pbkdf2_sha256"
#define LUMV_PWD_HASH_ARGON2ID "argon2id"

#define LUMV_PBKDF2_DEFAULT_ITERATIONS 1000
#define LUMV_PBKDF2_DEFAULT_PARAMS "1000"
#define LUMV_ARGON2_DEFAULT_TIME_COST 2
#define LUMV_ARGON2_DEFAULT_MEMORY_COST 102400
#define LUMV_ARGON2_DEFAULT_PARALLELISM 8
#define LUMV_ARGON2ID_DEFAULT_PARAMS "2,102400,8"

/* The largest costs accepted. */
#define LUMV_PBKDF2_MAX_ITERATIONS 10000000
#define LUMV_ARGON2_MAX_TIME_COST 64
#define LUMV_ARGON2_MAX_MEMORY_COST 1048576 /* KiB: 1 GiB */
#define LUMV_ARGON2_MAX_PARALLELISM 64

/* The costs read from an algorithm name and its parameter text. */
typedef struct LumvPwdHashCost {
    gboolean argon2id; /* FALSE: PBKDF2-HMAC-SHA256 */
    guint32 iterations;
    guint32 time_cost;
    guint32 memory_cost; /* KiB */
    guint32 parallelism;
} LumvPwdHashCost;

/* Reads the costs of `algo` from `params_str` (NULL reads as empty): for
 * argon2id three parts split at ',', each trimmed and read as a decimal
 * number, all three defaults unless there are exactly three; for PBKDF2 one
 * number. -1, logged, when a value exceeds its bound. */
int lumv_pwd_hash_read_params (const char *algo, const char *params_str, LumvPwdHashCost *cost);

/* The hash of the password into `pwd_hash` (65 bytes). Version 3 and above
 * need `repo_salt`, 64 hex characters; below, it is not read. */
int lumv_generate_pwd_hash (int enc_version, const char *repo_id, const char *passwd,
                            const char *repo_salt, const char *algo, const char *params_str,
                            char *pwd_hash);

/* 0 when `passwd` gives `pwd_hash` with the same algorithm and parameters. */
int lumv_verify_pwd_hash (int enc_version, const char *repo_id, const char *passwd,
                          const char *repo_salt, const char *pwd_hash, const char *algo,
                          const char *params_str);

/* An algorithm name and its parameter text. */
typedef struct PwdHashParams {
    char *algo;
    char *params_str;
} PwdHashParams;

/* A known algorithm with its parameters, the default text when none are
 * given; for an unknown name `algo` stays NULL. Free with
 * pwd_hash_params_free. */
PwdHashParams *pwd_hash_params_new (const char *algo, const char *params_str);
void pwd_hash_params_free (PwdHashParams *params);

#endif
