/*
 * Tests password hashing against the reference vectors in crypto_vectors.h, and checks how cost
 * parameter text is parsed, defaulted and bounded. Most tests produce a hash with
 * lumv_generate_pwd_hash into a buffer of LUMV_PWD_HASH_HEX_LEN plus one bytes, then compare it
 * with a reference hash or pass it to lumv_verify_pwd_hash. Parsing is tested directly through
 * lumv_pwd_hash_read_params. The stored form is tested through pwd_hash_params_new, whose result
 * is released with pwd_hash_params_free.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <chrono>
#include <string>

#include "crypt.h"
#include "crypto_vectors.h"
#include "password-hash.h"

namespace {

const char *kHashRepoId = "0b6a9d3e-5f41-4c2a-9e77-1d2c3b4a5f60";
const char *kHashSaltA = "9f3c2a71e4b85d06c1f7a2e39b4d8c50f16e2a7d3b9c4e81a05f6d2c7b3e9a14";

// Fixes the repo id and the password "secret", so that only version, salt, algorithm and params
// vary. It returns the literal "failed" when generation is negative, so every outcome can be
// compared as a string.
std::string hash_of (int version, const char *salt, const char *algo, const char *params)
{
    // The extra byte holds the terminating NUL, because the buffer is returned as a C string.
    char hash[LUMV_PWD_HASH_HEX_LEN + 1];
    if (lumv_generate_pwd_hash (version, kHashRepoId, "secret", salt, algo, params, hash) < 0)
        return "failed";
    return hash;
}

} // namespace

TEST (PasswordHash, MatchesReferenceAndChecksPassword)
{
    for (const auto &v : kPwdHashVectors) {
        SCOPED_TRACE (std::string ("version ") + std::to_string (v.enc_version) + " " + v.algo +
                      " " + v.params);
        char hash[LUMV_PWD_HASH_HEX_LEN + 1];
        ASSERT_EQ (lumv_generate_pwd_hash (v.enc_version, v.repo_id, v.passwd, v.salt, v.algo,
                                           v.params, hash),
                   0);
        EXPECT_STREQ (hash, v.hash);

        EXPECT_EQ (lumv_verify_pwd_hash (v.enc_version, v.repo_id, v.passwd, v.salt, v.hash, v.algo,
                                         v.params),
                   0);
        // Verification returns 0 only on a match. A different password, or a null stored hash,
        // must give -1 rather than crash or pass.
        EXPECT_EQ (lumv_verify_pwd_hash (v.enc_version, v.repo_id, "secreT", v.salt, v.hash, v.algo,
                                         v.params),
                   -1);
        EXPECT_EQ (lumv_verify_pwd_hash (v.enc_version, v.repo_id, v.passwd, v.salt, nullptr,
                                         v.algo, v.params),
                   -1);
    }
}

TEST (PasswordHash, SaltCountsFromVersionThree)
{
    const auto &v2 = kPwdHashVectors[1];
    // These asserts pin the table order that the rest of the test relies on: index 1 is version 2
    // and index 3 is version 3.
    ASSERT_EQ (v2.enc_version, 2);
    // Below version 3 the fixed salt is used whatever salt text is given.
    EXPECT_EQ (hash_of (2, kHashSaltA, v2.algo, v2.params), v2.hash);
    // Even non-hex text gives the reference hash, so at version 2 the salt argument is never
    // parsed.
    EXPECT_EQ (hash_of (2, "not even hex", v2.algo, v2.params), v2.hash);

    const auto &v3 = kPwdHashVectors[3];
    ASSERT_EQ (v3.enc_version, 3);
    // This is a hex salt of the same length as a valid one. It must hash successfully, and to
    // something other than the reference hash.
    const char *other_salt = "0f3c2a71e4b85d06c1f7a2e39b4d8c50f16e2a7d3b9c4e81a05f6d2c7b3e9a14";
    std::string other = hash_of (3, other_salt, v3.algo, v3.params);
    EXPECT_NE (other, v3.hash);
    EXPECT_NE (other, "failed");
    // At version 3 the salt is parsed. Null, empty, short, and same-length-but-non-hex salts all
    // make generation fail.
    for (const char *bad : {(const char *)nullptr, "", "9f3c",
                            "zz3c2a71e4b85d06c1f7a2e39b4d8c50f16e2a7d3b9c4e81a05f6d2c7b3e9a14"})
        EXPECT_EQ (hash_of (3, bad, v3.algo, v3.params), "failed") << (bad ? bad : "(null)");
}

TEST (PasswordHash, ParameterTextsReadAsTheSameCosts)
{
    // Each row names the text that must give the hash of the reference row.
    struct Case {
        const char *name;
        int vector;
        const char *algo;
        const char *params;
    } cases[] = {
        {"argon2id with spaces", 3, "argon2id", " 2 ,\t1024 , 2 "},
        {"argon2id with two numbers gives all defaults", 6, "argon2id", "2,1024"},
        {"pbkdf2 default from zero", 2, "pbkdf2_sha256", "0"},
        {"pbkdf2 default from text", 2, "pbkdf2_sha256", "many"},
        {"pbkdf2 default from nothing", 2, "pbkdf2_sha256", nullptr},
        {"unknown algorithm is pbkdf2", 4, "sha1", "5000"},
        {"missing algorithm is pbkdf2", 4, nullptr, "5000"},
    };
    // Each case keeps the reference vector's version and salt and changes only algo and params. An
    // equal hash therefore means the text parsed to the reference costs. An unknown or null
    // algorithm falls back to pbkdf2.
    for (const auto &c : cases) {
        SCOPED_TRACE (c.name);
        const auto &v = kPwdHashVectors[c.vector];
        EXPECT_EQ (hash_of (v.enc_version, v.salt, c.algo, c.params), v.hash);
    }
}

TEST (PasswordHash, ReadParams)
{
    struct Case {
        const char *algo;
        const char *params;
        int ret;
        // Selects how a, b and c are read: time, memory and parallelism for argon2id, or only a as
        // the pbkdf2 iteration count.
        gboolean argon2id;
        guint32 a, b, c; // iterations, or time, memory, parallelism
    } cases[] = {
        {"argon2id", "3,2048,4", 0, TRUE, 3, 2048, 4},
        {"argon2id", " 3 , 2048 , 4 ", 0, TRUE, 3, 2048, 4},
        {"argon2id", "3,2048", 0, TRUE, 2, 102400, 8},
        {"argon2id", "", 0, TRUE, 2, 102400, 8},
        {"argon2id", nullptr, 0, TRUE, 2, 102400, 8},
        {"argon2id", "0,-5,x", 0, TRUE, 2, 102400, 8},
        {"argon2id", "0,4096,-1", 0, TRUE, 2, 4096, 8},
        // Split into three parts at most: the third holds "3,4".
        {"argon2id", "1,2048,3,4", 0, TRUE, 1, 2048, 3},
        {"argon2id", "64,1048576,64", 0, TRUE, 64, 1048576, 64},
        {"argon2id", "65,1024,1", -1},
        {"argon2id", "1,1048577,1", -1},
        {"argon2id", "1,1024,65", -1},
        {"argon2id", "1,4294968320,1", -1},
        {"argon2id", "1,99999999999999999999999,1", -1},
        {"pbkdf2_sha256", "5000", 0, FALSE, 5000},
        {"pbkdf2_sha256", " 5000", 0, FALSE, 5000},
        {"pbkdf2_sha256", "0", 0, FALSE, 1000},
        {"pbkdf2_sha256", "-7", 0, FALSE, 1000},
        {"pbkdf2_sha256", "-99999999999999999999", 0, FALSE, 1000},
        {"pbkdf2_sha256", "x", 0, FALSE, 1000},
        {"pbkdf2_sha256", "10000000", 0, FALSE, 10000000},
        {"pbkdf2_sha256", "10000001", -1},
        {"pbkdf2_sha256", "99999999999999999999", -1},
        {"whatever", "2000", 0, FALSE, 2000},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE (std::string (c.algo) + " '" + (c.params ? c.params : "(null)") + "'");
        LumvPwdHashCost cost;
        // Each value at zero, negative or unreadable falls back to its own default. For example,
        // "0,4096,-1" reads as time 2, memory 4096, parallelism 8. Fewer than three parts gives
        // all defaults. Values above 64, 1048576, 64 or 10000000 make the call return -1.
        ASSERT_EQ (lumv_pwd_hash_read_params (c.algo, c.params, &cost), c.ret);
        // Rows with -1 leave their remaining fields zero, so they are not compared.
        if (c.ret < 0)
            continue;
        EXPECT_EQ (cost.argon2id, c.argon2id);
        if (c.argon2id) {
            EXPECT_EQ (cost.time_cost, c.a);
            EXPECT_EQ (cost.memory_cost, c.b);
            EXPECT_EQ (cost.parallelism, c.c);
        } else {
            EXPECT_EQ (cost.iterations, c.a);
        }
    }
}

TEST (PasswordHash, CostsBeyondBoundsAreRefusedQuickly)
{
    // A commit from the server names these; computing them would take
    // gigabytes or minutes.
    struct Case {
        const char *algo;
        const char *params;
    } cases[] = {
        {"argon2id", "1,4194304,1"},
        {"argon2id", "1000,1024,1"},
        {"argon2id", "1,1024,1000"},
        {"pbkdf2_sha256", "2000000000"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE (c.params);
        auto start = std::chrono::steady_clock::now ();
        char hash[LUMV_PWD_HASH_HEX_LEN + 1];
        // Every case exceeds a bound in read_params. Both generation and verification must return
        // -1 before doing any hashing work.
        EXPECT_EQ (
            lumv_generate_pwd_hash (4, kHashRepoId, "secret", kHashSaltA, c.algo, c.params, hash),
            -1);
        EXPECT_EQ (lumv_verify_pwd_hash (4, kHashRepoId, "secret", kHashSaltA,
                                         kPwdHashVectors[4].hash, c.algo, c.params),
                   -1);
        auto elapsed = std::chrono::steady_clock::now () - start;
        // Staying under 200 ms shows that the refusal happens before the expensive computation.
        EXPECT_LT (elapsed, std::chrono::milliseconds (200));
    }
}

// Memory 8 with parallelism 2 passes this code's own bounds. The failure must therefore come from
// the argon2 call, and be reported as a negative return.
TEST (PasswordHash, ArgonRefusalsFromTheLibraryAreFailures)
{
    // Less memory than 8 KiB per lane is refused by argon2 itself.
    EXPECT_EQ (hash_of (4, kHashSaltA, "argon2id", "1,8,2"), "failed");
}

TEST (PasswordHash, ParamsWithDefaults)
{
    struct Case {
        const char *algo;
        const char *params;
        const char *want_algo;
        const char *want_params;
    } cases[] = {
        {"pbkdf2_sha256", nullptr, "pbkdf2_sha256", "1000"},
        {"pbkdf2_sha256", "5000", "pbkdf2_sha256", "5000"},
        {"argon2id", "", "argon2id", "2,102400,8"},
        {"argon2id", "3,2048,4", "argon2id", "3,2048,4"},
        {"scrypt", "1", nullptr, nullptr},
        {nullptr, nullptr, nullptr, nullptr},
    };
    for (const auto &c : cases) {
        // An object is returned even for an unknown or null algorithm; then both algo and
        // params_str are null. Unlike generation, "scrypt" is not mapped to pbkdf2 here. For known
        // algorithms, missing params are filled in as text, so "" becomes "2,102400,8".
        PwdHashParams *p = pwd_hash_params_new (c.algo, c.params);
        ASSERT_NE (p, nullptr);
        EXPECT_STREQ (p->algo, c.want_algo);
        EXPECT_STREQ (p->params_str, c.want_params);
        // Each object from pwd_hash_params_new is released here, including those with null fields.
        pwd_hash_params_free (p);
    }
}
