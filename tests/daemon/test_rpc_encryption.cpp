// Encryption values a client asks for when it creates an encrypted library.
#include "crypt.h"
#include "lumivar-encryption-info.h"
#include "lumivar-error.h"
#include "password-hash.h"
#include "rpc-functions.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Fixed library id passed to every generation and verification call, so the returned repo id can
// be compared against it.
const char kRepo[] = "0f1e2d3c-4b5a-4678-9abc-def012345678";

// Owns one generation result; the destructor drops the info reference and clears the error, so an
// ASSERT that leaves the test early still releases both.
struct Made {
    LumivarEncryptionInfo *info = nullptr;
    GError *error = nullptr;
    ~Made ()
    {
        if (info)
            g_object_unref (info);
        g_clear_error (&error);
    }
};

// Stores the generated values in m for the given version, algorithm and parameters; the password
// defaults to "secret", which the checks below verify against.
void make (Made &m, int version, const char *algo, const char *params,
           const char *passwd = "secret")
{
    m.info = LUMIVAR_ENCRYPTION_INFO (
        lumivar_generate_magic_and_random_key (version, kRepo, passwd, algo, params, &m.error));
}

// True only for a non-null string of exactly len characters, each a lowercase hex digit; an
// uppercase letter stops the strspn count short.
bool is_hex (const char *s, size_t len)
{
    return s && strlen (s) == len && strspn (s, "0123456789abcdef") == len;
}

// Each case states which verifier should be produced and whether a salt is expected: the table has
// salts from version 3 on, and an unrecognised algorithm name falls back to a magic instead of
// failing.
TEST (GenerateEncryptionValues, MagicOrPasswordHashBySaltVersion)
{
    const struct {
        const char *name;
        int version;
        const char *algo;
        const char *params;
        bool pwd_hash;
        bool salt;
    } cases[] = {
        {"v2 magic", 2, nullptr, nullptr, false, false},
        {"v2 argon2id", 2, LUMV_PWD_HASH_ARGON2ID, "2,1024,1", true, false},
        {"v3 magic", 3, nullptr, nullptr, false, true},
        {"v4 pbkdf2", 4, LUMV_PWD_HASH_PBKDF2_SHA256, "1000", true, true},
        {"unknown algorithm gives a magic", 4, "md5", nullptr, false, true},
    };
    for (const auto &c : cases) {
        Made m;
        make (m, c.version, c.algo, c.params);
        // Stops this test at the first case that yields no info, printing the error message when
        // there is one.
        ASSERT_NE (m.info, nullptr) << c.name << (m.error ? m.error->message : "");
        EXPECT_STREQ (lumivar_encryption_info_get_repo_id (m.info), kRepo);
        EXPECT_STREQ (lumivar_encryption_info_get_passwd (m.info), "secret");
        EXPECT_EQ (lumivar_encryption_info_get_enc_version (m.info), c.version);
        const char *magic = lumivar_encryption_info_get_magic (m.info);
        const char *hash = lumivar_encryption_info_get_pwd_hash (m.info);
        const char *salt = lumivar_encryption_info_get_salt (m.info);
        // Exactly one verifier; the other is the empty text.
        EXPECT_STREQ (c.pwd_hash ? magic : hash, "") << c.name;
        // Whichever verifier is in use is 64 hex characters, that is 32 bytes encoded.
        EXPECT_TRUE (is_hex (c.pwd_hash ? hash : magic, 64)) << c.name;
        if (c.salt)
            EXPECT_TRUE (is_hex (salt, 64)) << c.name;
        else
            EXPECT_EQ (salt, nullptr) << c.name;
        // The encrypted random key is 96 hex characters, 48 bytes.
        EXPECT_TRUE (is_hex (lumivar_encryption_info_get_random_key (m.info), 96)) << c.name;

        // The values made here open the library with the same password only.
        const char *salt_arg = c.salt ? salt : "";
        // Each verifier has its own check: the hash path takes the algorithm and params again, the
        // magic path only version and salt; both return 0 on a match and nonzero for the wrong
        // password.
        if (c.pwd_hash) {
            EXPECT_EQ (
                lumv_verify_pwd_hash (c.version, kRepo, "secret", salt_arg, hash, c.algo, c.params),
                0);
            EXPECT_NE (
                lumv_verify_pwd_hash (c.version, kRepo, "wrong", salt_arg, hash, c.algo, c.params),
                0);
        } else {
            EXPECT_EQ (lumv_verify_repo_passwd (kRepo, "secret", magic, c.version, salt_arg), 0)
                << c.name;
            EXPECT_NE (lumv_verify_repo_passwd (kRepo, "wrong", magic, c.version, salt_arg), 0)
                << c.name;
        }
        // Sized for a 32-byte key and a 16-byte IV; decrypting the generated random key with the
        // right password must return 0.
        unsigned char key[32], iv[16];
        EXPECT_EQ (lumv_decrypt_repo_enc_key (c.version, "secret",
                                              lumivar_encryption_info_get_random_key (m.info),
                                              salt_arg, key, iv),
                   0)
            << c.name;
    }
}

TEST (GenerateEncryptionValues, Refusals)
{
    {
        Made m;
        // A null password with no algorithm is rejected with a bad-args error carrying exactly
        // this message.
        m.info = LUMIVAR_ENCRYPTION_INFO (
            lumivar_generate_magic_and_random_key (3, kRepo, nullptr, nullptr, nullptr, &m.error));
        EXPECT_EQ (m.info, nullptr);
        ASSERT_NE (m.error, nullptr);
        EXPECT_EQ (m.error->code, LUMIVAR_ERR_BAD_ARGS);
        EXPECT_STREQ (m.error->message, "Argument should not be null");
    }
    {
        // Costs beyond the bounds give no library rather than an empty hash.
        Made m;
        // Only the middle cost differs from the accepted "2,1024,1" used in the first test, so
        // this refusal comes from that value alone.
        make (m, 4, LUMV_PWD_HASH_ARGON2ID, "2,99999999,1");
        EXPECT_EQ (m.info, nullptr);
        ASSERT_NE (m.error, nullptr);
        EXPECT_EQ (m.error->code, LUMIVAR_ERR_BAD_ARGS);
    }
}

} // namespace
